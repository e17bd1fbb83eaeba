#include "builder/encoder/block_plan.h"

#include <algorithm>

namespace zpt {

std::array<uint32_t, 4> BlockPlan::blocksPerMode() const {
  std::array<uint32_t, 4> counts{};
  for (BlockMode mode : modes) ++counts[static_cast<std::size_t>(mode)];
  return counts;
}

uint64_t BlockPlan::oldEnd(uint64_t newSize) const {
  uint64_t end = 0;
  uint64_t oldAt = 0;
  uint64_t newAt = 0;
  std::size_t nextSeek = 0;
  for (BlockMode mode : modes) {
    const uint64_t length = std::min<uint64_t>(blockSize, newSize - newAt);
    if (mode == BlockMode::SeekOld) oldAt = seekOffsets[nextSeek++];
    if (mode != BlockMode::Literal) {
      oldAt += length;
      end = std::max(end, oldAt);
    }
    newAt += length;
  }
  return end;
}

}  // namespace zpt
