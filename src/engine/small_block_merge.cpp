#include "engine/small_block_merge.h"

#include "module/processor_features.h"

namespace zpt {

const std::array<MergeSteps, 256> kMergeSteps = tableOfPatterns(mergeStepsFor);
#ifdef ZPT_MERGE_BY_SHUFFLE
const std::array<MergeShuffle, 256> kMergeShuffles = tableOfPatterns(mergeShuffleFor);
#endif

bool byteShuffleAvailable() {
#if defined(__x86_64__)
  static const bool has = processorHasSsse3();
  return has;
#elif defined(__aarch64__)
  return true;  // NEON is part of every ARM64 processor
#else
  return false;
#endif
}

}  // namespace zpt
