#include "builder/encoder/block_plan.h"

namespace zpt {

std::array<uint32_t, 4> BlockPlan::blocksPerMode() const {
  std::array<uint32_t, 4> counts{};
  for (BlockMode mode : modes) ++counts[static_cast<std::size_t>(mode)];
  return counts;
}

}  // namespace zpt
