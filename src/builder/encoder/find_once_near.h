// findOnceNear: where a run of bytes lies in another file, judged only where
// the answer is certain: the one place near an expected offset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace zpt {

// The offset in `text` where `pattern` begins, if it occurs exactly once
// among the places within `span` bytes of `expected`; nothing if it occurs
// there never or more than once.
inline std::optional<uint64_t> findOnceNear(std::span<const uint8_t> text,
                                            std::span<const uint8_t> pattern,
                                            uint64_t expected, uint64_t span) {
  const auto from = text.begin() + static_cast<std::ptrdiff_t>(
                                       expected > span ? expected - span : 0);
  const auto to = text.begin() + static_cast<std::ptrdiff_t>(
                                     std::min<uint64_t>(text.size(), expected + span));
  if (from >= to) return std::nullopt;
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  const auto found = std::search(from, to, searcher);
  if (found == to || std::search(found + 1, to, searcher) != to) return std::nullopt;
  return static_cast<uint64_t>(found - text.begin());
}

}  // namespace zpt
