// Faults for an installer about to be started: the fault shim
// (fault_shim.cpp) preloaded into the dynamically linked build, or the
// settings alone for a build with fault hooks of its own (the Windows one,
// windows_fault_hooks.h).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace zpt::testing {

// ZPT_TESTS_FAULT_INSTALLER names an installer image with fault hooks
// built in; "" when the tests preload the shim.
inline std::string hookedInstaller() {
  const char* hooked = std::getenv("ZPT_TESTS_FAULT_INSTALLER");
  return hooked != nullptr ? hooked : "";
}

// The installer image that fault tests run.
inline std::string faultInstaller() {
  return hookedInstaller().empty() ? ZPT_SPU_SHIMMABLE_PATH : hookedInstaller();
}

// Whether `status` is that of a run the faults ended as a kill would: by
// SIGKILL (as the test fixture reports it), or with the status a shell
// gives a killed program, where the hooks end the process themselves.
inline bool endedByFault(int status) { return status == 1000 + SIGKILL || status == 128 + SIGKILL; }

// `faults` are "NAME=value" settings of the shim. Called in the child,
// before exec.
inline void useFaultShim(const std::vector<std::string>& faults) {
  if (hookedInstaller().empty()) ::setenv("LD_PRELOAD", ZPT_FAULT_SHIM_PATH, 1);
  for (const std::string& fault : faults) {
    const auto equals = fault.find('=');
    ::setenv(fault.substr(0, equals).c_str(), fault.substr(equals + 1).c_str(), 1);
  }
#if ZPT_SANITIZED
  // The shim comes before the sanitizer's run-time library.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(given ? given : "") + ":verify_asan_link_order=0";
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
}

// Starts the patch "./patch" in `folder` with the shim set to `stop` (a
// ZPT_FAULT_STOP_… setting), its output discarded and a time limit set, and
// waits until it stops there or ends. `status` receives what waitpid saw.
inline pid_t startPatchUntilStopped(const std::string& folder, const std::string& stop,
                                    int& status) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::alarm(20);
    useFaultShim({stop});
    ::execl("./patch", "patch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  status = 0;
  ::waitpid(child, &status, WUNTRACED);
  return child;
}

}  // namespace zpt::testing
