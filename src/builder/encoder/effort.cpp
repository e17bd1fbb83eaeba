#include "builder/encoder/effort.h"

#include <algorithm>

namespace zpt {
namespace {

// Native code does best at blocks of 4 to 16 bytes, text at 24 to 64, data
// with few changes at the largest sizes; the cost changes smoothly with the
// size, so a coarse pass finds the region and a fine one the best size.
const std::vector<uint16_t> kCoarse = {8, 16, 32, 64, 128, 256, 1024};
const std::vector<uint16_t> kHalfway = {6, 12, 24, 48, 96, 192, 512};
const std::vector<uint16_t> kFine = {4,  5,  6,  7,  8,  10,  12,  14,  16,  20,  24,  28,  32,
                                     40, 48, 56, 64, 80, 96, 128, 192, 256, 384, 512, 768, 1024};
const std::vector<uint16_t> kNone = {};

struct Level {
  const std::vector<uint16_t>* coarse;
  const std::vector<uint16_t>* fine;
  bool sample;
  uint32_t finalists;
  uint32_t leastSampleStride;
  PlannerSettings planner;  // beam width, SeekOld candidates, chain limit
};

constexpr int kLevels = 9;
// On a large NEW, sizes more than half a percent behind on the sample are
// not worth seconds of planning each.
constexpr uint32_t kLargeFinalistMargin = 5;
const Level kLevelTable[kLevels] = {
    {&kCoarse, &kNone, true, 1, 2, {2, 1, 8}},
    {&kCoarse, &kHalfway, true, 1, 1, {4, 2, 16}},
    {&kCoarse, &kHalfway, true, 2, 1, {4, 2, 16}},
    {&kCoarse, &kFine, true, 2, 1, {6, 3, 24}},
    {&kCoarse, &kFine, true, 2, 1, {8, 4, 32}},
    {&kCoarse, &kFine, true, 3, 1, {10, 4, 32}},
    {&kCoarse, &kFine, true, 4, 1, {12, 6, 48}},
    {&kCoarse, &kFine, true, 6, 1, {16, 6, 64}},
    {&kCoarse, &kFine, true, 8, 1, {32, 8, 64}},
};

}  // namespace

Effort effortLevel(int level) {
  const Level& row = kLevelTable[std::clamp(level, 1, kLevels) - 1];
  Effort effort;
  effort.coarseSizes = *row.coarse;
  effort.fineSizes = *row.fine;
  effort.sample = row.sample;
  effort.finalists = row.finalists;
  effort.leastSampleStride = row.leastSampleStride;
  effort.planner = row.planner;
  // The top level finds all it can, whatever memory it takes.
  const bool top = level >= kLevels;
  effort.shareLargeIndex = !top;
  effort.largeFinalistMargin = top ? 0 : kLargeFinalistMargin;
  effort.sparseFullIndex = !top;
  // The fast levels rank on the sample alone.
  effort.rankAgainInStep = row.fine == &kFine;
  return effort;
}

}  // namespace zpt
