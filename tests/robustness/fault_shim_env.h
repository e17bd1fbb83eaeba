// Preloads the fault shim (fault_shim.cpp) into an installer about to be
// started: called in the child, before exec.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace zpt::testing {

// `faults` are "NAME=value" settings of the shim.
inline void useFaultShim(const std::vector<std::string>& faults) {
  ::setenv("LD_PRELOAD", ZPT_FAULT_SHIM_PATH, 1);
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

}  // namespace zpt::testing
