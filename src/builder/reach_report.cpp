// The Literal blocks go into a table by the hash of their contents, and one
// rolling hash over OLD past the reach looks every offset up there; a small
// bit filter in front keeps the table lookups rare.
#include "builder/reach_report.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "builder/rolling_hash.h"
#include "module/format.h"

namespace zpt {

uint64_t literalsFoundPastReach(std::span<const uint8_t> oldBytes,
                                std::span<const uint8_t> newBytes, const BlockPlan& plan) {
  const uint32_t blockSize = plan.blockSize;
  if (oldBytes.size() < uint64_t{format::kSeekReach} + blockSize) return 0;
  const RollingHash rolling(blockSize);
  std::unordered_map<uint64_t, std::vector<uint32_t>> blocksByHash;
  for (uint32_t i = 0; i < plan.modes.size(); ++i) {
    const uint64_t at = uint64_t{i} * blockSize;
    if (plan.modes[i] == BlockMode::Literal && at + blockSize <= newBytes.size()) {
      blocksByHash[rolling.of(newBytes.data() + at)].push_back(i);
    }
  }
  if (blocksByHash.empty()) return 0;

  const unsigned filterBits = std::clamp<unsigned>(std::bit_width(blocksByHash.size()) + 6, 10, 28);
  std::vector<uint64_t> filter((std::size_t{1} << filterBits) / 64);
  for (const auto& entry : blocksByHash) {
    const uint32_t bit = RollingHash::bucket(entry.first, filterBits);
    filter[bit / 64] |= uint64_t{1} << (bit % 64);
  }

  uint64_t bytes = 0;
  const uint8_t* old = oldBytes.data();
  const std::size_t last = oldBytes.size() - blockSize;
  uint64_t hash = rolling.of(old + format::kSeekReach);
  for (std::size_t q = format::kSeekReach;; ++q) {
    const uint32_t bit = RollingHash::bucket(hash, filterBits);
    if (filter[bit / 64] >> (bit % 64) & 1) {
      if (auto it = blocksByHash.find(hash); it != blocksByHash.end()) {
        // Blocks found leave the table, so each is compared until found only.
        auto& blocks = it->second;
        std::erase_if(blocks, [&](uint32_t block) {
          const uint8_t* contents = newBytes.data() + std::size_t{block} * blockSize;
          const bool match = std::memcmp(old + q, contents, blockSize) == 0;
          if (match) bytes += blockSize;
          return match;
        });
        if (blocks.empty()) blocksByHash.erase(it);
        if (blocksByHash.empty()) break;
      }
    }
    if (q == last) break;
    hash = rolling.roll(hash, old[q], old[q + blockSize]);
  }
  return bytes;
}

}  // namespace zpt
