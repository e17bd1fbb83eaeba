// Effort levels -1 to -9: how widely the block size is searched and how many
// OLD positions the planner keeps alive. Higher levels are slower and find
// smaller modules; the default sits close to the top level in size.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/encoder/block_planner.h"

namespace zpt {

inline constexpr int kDefaultEffort = 6;

struct Effort {
  // Block sizes tried first, ascending.
  std::vector<uint16_t> coarseSizes;
  // Sizes tried next, those between the neighbours of the best coarse size.
  std::vector<uint16_t> fineSizes;
  // With a large NEW, sizes are ranked on a sample of it and only the best
  // `finalists` are planned in full; otherwise every size is planned in full.
  bool sample = true;
  uint32_t finalists = 1;
  // The samples' indexes hold every this many OLD offsets at least. The
  // smallest blocks' index otherwise holds every offset, and takes most of
  // the time of a fast search.
  uint32_t leastSampleStride = 1;
  // Where an index of OLD takes much memory, one index is held at a time:
  // finalists are planned in turn, each with an index that looks blocks up
  // by its own size and on both cores, instead of side by side with one
  // index each: half the memory.
  bool shareLargeIndex = true;
  // The memory that the indexes of one search use at once at most (one
  // alone may take more: it then waits until it is alone). Searches made
  // side by side share it out.
  uint64_t indexBudget = uint64_t{120} << 20;
  // For a NEW of more than kLargeNew bytes, where each full plan takes
  // seconds, a finalist whose sampled cost is more than this many
  // thousandths above the best is not planned in full (0: all are).
  uint32_t largeFinalistMargin = 0;
  static constexpr uint64_t kLargeNew = 32 << 20;
  // Full plans of blocks of kSparseFrom bytes and more look OLD up in an
  // index of every few offsets, as the samples do, and look each block up
  // at as many shifts: a match at any offset is still found, for a fraction
  // of the index's time and memory; only where a window recurs more often
  // than the planner follows may another match be kept.
  bool sparseFullIndex = true;
  static constexpr uint16_t kSparseFrom = 16;
  // After the full plans, sizes that the sample may have charged for not
  // finding OLD's position are ranked again from where the best plan has
  // it (see rankAgainInStep).
  bool rankAgainInStep = true;
  PlannerSettings planner;
};

// `level` from 1 to 9.
Effort effortLevel(int level);

}  // namespace zpt
