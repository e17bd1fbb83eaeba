// Where the installer's process starts: the system calls the image's entry
// point with nothing in hand. It splits the command line into main's
// arguments as the C run time would, runs the static constructors (which
// main starts through __main, as the compiler arranges on Windows), calls
// main, and ends the process with its status after the functions
// registered to run at exit.
#include <windows.h>

#include <cstddef>
#include <cstdlib>

#include "platform/linux_runtime/cxx_runtime.h"
#include "platform/windows_runtime/command_line.h"

extern "C" {
int main(int argc, char** argv);
[[noreturn]] void zptStartProcess();
void __main();

// Put there by the linker: a count (or -1), the constructors, a null.
using StaticFunction = void (*)();
extern StaticFunction __CTOR_LIST__[];
extern StaticFunction __DTOR_LIST__[];
}

namespace {

// Functions to run at exit, newest first (static objects' destructors).
constexpr int kAtExitSlots = 64;
void (*atExit[kAtExitSlots])();
int atExitCount = 0;

void runStaticDestructors() {
  for (StaticFunction* destructor = __DTOR_LIST__ + 1; *destructor; ++destructor) (*destructor)();
}

}  // namespace

extern "C" {

void zptStartProcess() {
  const char* line = ::GetCommandLineA();
  std::size_t bytes = 0;
  const int argc = zpt::runtime::splitCommandLine(line, nullptr, nullptr, &bytes);
  auto** argv = static_cast<char**>(
      ::HeapAlloc(::GetProcessHeap(), 0, (argc + 1) * sizeof(char*) + bytes));
  if (!argv) zpt::runtime::endForLackOfMemory();
  zpt::runtime::splitCommandLine(line, argv, reinterpret_cast<char*>(argv + argc + 1), &bytes);
  exit(main(argc, argv));
}

// Runs the constructors once, last listed first, as the compiler's own
// start-up code does.
void __main() {
  static bool done = false;
  if (done) return;
  done = true;
  std::size_t count = 0;
  while (__CTOR_LIST__[count + 1]) ++count;
  for (std::size_t i = count; i >= 1; --i) __CTOR_LIST__[i]();
  atexit(runStaticDestructors);
}

int atexit(void (*function)()) noexcept {
  if (atExitCount == kAtExitSlots) return -1;
  atExit[atExitCount++] = function;
  return 0;
}

void exit(int status) noexcept {
  while (atExitCount > 0) atExit[--atExitCount]();
  ::ExitProcess(static_cast<UINT>(status));
}

}  // extern "C"
