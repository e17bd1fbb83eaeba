// The installer's run: banner, options, module directory, then every module
// in turn, listed or installed.
#pragma once

#include <string>
#include <vector>

namespace zpt {

// `arguments` are those after the program path; the executable is found
// through the platform. Returns the exit status.
int runInstaller(const std::vector<std::string>& arguments);

// As above, with the modules read from `executable` rather than the running
// program's own file, so that a run can be driven in-process.
int runInstaller(const std::vector<std::string>& arguments, const std::string& executable);

}  // namespace zpt
