/*
 * Remembers file sums in a flat list searched from the front, holding at most one entry per device
 * and file number.
 */
#include "engine/known_sums.h"

#include <algorithm>

namespace zpt {

void KnownSums::note(const platform::FileStamp& stamp, uint32_t crc) {
  if (stamp.empty() || stamp.writableByOthers) return;
  // Matching by file, not by whole stamp, also drops a sum taken before a rewrite.
  std::erase_if(sums_, [&](const auto& known) { return sameFile(known.first, stamp); });
  sums_.emplace_back(stamp, crc);
}

std::optional<uint32_t> KnownSums::find(const platform::FileStamp& stamp) const {
  if (stamp.empty() || stamp.writableByOthers) return std::nullopt;
  const auto known = std::find_if(sums_.begin(), sums_.end(),
                                  [&](const auto& entry) { return entry.first == stamp; });
  if (known == sums_.end()) return std::nullopt;
  return known->second;
}

}  // namespace zpt
