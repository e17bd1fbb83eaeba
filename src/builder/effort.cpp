#include "builder/effort.h"

#include <algorithm>

namespace zpt {
namespace {

// Sizes from 4 to 1024, about a quarter apart below 64 and a half apart
// above: native code does best at 4 to 16, text at 24 to 64, data with few
// changes at the largest sizes.
const std::vector<uint16_t> kFineSizes = {4,  5,  6,   7,   8,   10,  12,  14,  16,  20,
                                          24, 28, 32,  40,  48,  56,  64,  96,  128, 192,
                                          256, 384, 512, 768, 1024};
const std::vector<uint16_t> kMediumSizes = {4,  6,  8,   12,  16,  24,  32,  48,
                                            64, 96, 128, 256, 512, 1024};
const std::vector<uint16_t> kCoarseSizes = {4, 8, 16, 32, 64, 128, 256, 1024};

struct Level {
  const std::vector<uint16_t>* sizes;
  uint32_t finalists;
  uint32_t beamWidth;
  uint32_t seekCandidates;
  uint32_t chainLimit;
  bool seekEveryBlock;
};

constexpr int kLevels = 9;
const Level kLevelTable[kLevels] = {
    {&kCoarseSizes, 1, 2, 1, 8, false},   {&kCoarseSizes, 1, 4, 2, 16, false},
    {&kMediumSizes, 1, 4, 2, 16, false},  {&kMediumSizes, 2, 6, 3, 24, false},
    {&kMediumSizes, 2, 8, 4, 32, false},  {&kFineSizes, 3, 8, 4, 32, false},
    {&kFineSizes, 4, 12, 6, 64, true},    {&kFineSizes, 6, 16, 8, 128, true},
    {&kFineSizes, 0, 32, 8, 256, true},
};

}  // namespace

Effort effortLevel(int level) {
  const Level& row = kLevelTable[std::clamp(level, 1, kLevels) - 1];
  Effort effort;
  effort.blockSizes = *row.sizes;
  effort.finalists = row.finalists;
  effort.planner = {row.beamWidth, row.seekCandidates, row.chainLimit, row.seekEveryBlock};
  return effort;
}

}  // namespace zpt
