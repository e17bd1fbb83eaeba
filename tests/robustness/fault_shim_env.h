// Faults for a program about to be started: the settings alone for an
// installer image built with the fault hooks (fault_shim.cpp linked in
// front of its system calls; windows_fault_hooks.h on Windows), or the
// fault shim preloaded into a program linked against the shared C library
// (the builder; the installer's dynamic build where no hooked image is
// made).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace zpt::testing {

// The installer image with fault hooks built in: the one ZPT_TESTS_FAULT_INSTALLER
// names (another system's), else this build's; "" when the tests preload
// the shim into the dynamic build instead.
inline std::string hookedInstaller() {
  const char* hooked = std::getenv("ZPT_TESTS_FAULT_INSTALLER");
  if (hooked != nullptr) return hooked;
#ifdef ZPT_SPU_FAULTS_PATH
  return ZPT_SPU_FAULTS_PATH;
#else
  return "";
#endif
}

// The installer image that fault tests run.
inline std::string faultInstaller() {
  return hookedInstaller().empty() ? ZPT_SPU_SHIMMABLE_PATH : hookedInstaller();
}

// Whether `status` is that of a run the faults ended as a kill would: by
// SIGKILL (as the test fixture reports it), or with the status a shell
// gives a killed program, where the hooks end the process themselves.
inline bool endedByFault(int status) { return status == 1000 + SIGKILL || status == 128 + SIGKILL; }

// `faults` are "NAME=value" settings of the shim, for the installer
// (`preload`: false where its image has the hooks) or for the builder.
// Called in the child, before exec.
inline void setFaults(const std::vector<std::string>& faults, bool preload) {
  if (preload) ::setenv("LD_PRELOAD", ZPT_FAULT_SHIM_PATH, 1);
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

inline void useFaultShim(const std::vector<std::string>& faults) {
  setFaults(faults, hookedInstaller().empty());
}

inline void useFaultShimInBuilder(const std::vector<std::string>& faults) {
  setFaults(faults, true);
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
