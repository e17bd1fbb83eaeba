// zpt-spu: a self-installing patch. The modules it installs ride behind its
// own program image.
#include <string>
#include <vector>

#include "front/installer.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  zpt::platform::startProcess();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zpt::runInstaller(arguments);
}
