/*
 * Searches what earlier modules of the run noted, for known sums and protected files.
 */
#include "engine/run_state.h"

#include <algorithm>

#include "platform/platform.h"

namespace zpt {

bool RunState::knowsContents(uint32_t crc) const {
  return std::find(known_.begin(), known_.end(), crc) != known_.end();
}

bool RunState::isProtected(const std::string& name) const {
  // Asks the platform, since differing names can mean one file.
  return std::any_of(protected_.begin(), protected_.end(),
                     [&](const std::string& kept) { return platform::sameFile(kept, name); });
}

}  // namespace zpt
