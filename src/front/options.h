// The installer's command line: -V/-L lists, -P<pwd> gives the password,
// -?/-H shows the usage text.
#pragma once

#include <string>
#include <vector>

namespace zpt {

struct Options {
  enum class Outcome { Run, Usage, BadArgument };
  Outcome outcome = Outcome::Run;
  bool listing = false;
  std::string password;
};

// Reads the arguments after the program path, left to right; the first one
// that asks for the usage text or is not understood ends the scan.
Options parseOptions(const std::vector<std::string>& arguments);

}  // namespace zpt
