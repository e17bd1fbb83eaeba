// Effort levels -1 to -9: how widely the block size is searched and how many
// OLD positions the planner keeps alive. Higher levels are slower and find
// smaller modules; the default sits close to the top level in size.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/block_planner.h"

namespace zpt {

inline constexpr int kDefaultEffort = 6;

struct Effort {
  // Block sizes tried, ascending.
  std::vector<uint16_t> blockSizes;
  // Ranks all sizes on a sample of NEW and plans only the best `finalists`
  // in full; 0 plans every size in full.
  uint32_t finalists = 0;
  PlannerSettings planner;
};

// `level` from 1 to 9.
Effort effortLevel(int level);

}  // namespace zpt
