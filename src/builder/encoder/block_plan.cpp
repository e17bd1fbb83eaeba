#include "builder/encoder/block_plan.h"

namespace zpt {

std::array<uint32_t, 4> BlockPlan::blocksPerMode() const {
  std::array<uint32_t, 4> counts{};
  for (BlockMode mode : modes) ++counts[static_cast<std::size_t>(mode)];
  return counts;
}

uint64_t BlockPlan::oldEnd(uint64_t newSize) const {
  uint64_t end = 0;
  forEachBlock(newSize, [&](BlockMode mode, uint64_t oldAt, uint64_t, uint64_t length) {
    if (mode != BlockMode::Literal) end = std::max(end, oldAt + length);
  });
  return end;
}

}  // namespace zpt
