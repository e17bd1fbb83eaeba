/*
 * Compares the merge implementations with a plain loop that serves as the reference, over all 256
 * patterns. The shuffle variant is compared only when it is compiled in and byteShuffleAvailable()
 * reports it usable at run time.
 */
#include "engine/small_block_merge.h"

#include <gtest/gtest.h>

#include <random>

namespace zpt {
namespace {

// Byte by byte: each replaced byte takes the next literal.
uint64_t mergeOneByOne(uint64_t word, uint64_t literals, uint32_t pattern) {
  for (unsigned k = 0; k < 8; ++k) {
    if ((pattern >> k) & 1) {
      word = (word & ~(uint64_t{0xFF} << (8 * k))) | ((literals & 0xFF) << (8 * k));
      // The literals advance only on a set bit: pattern 0b101 puts literal 0 into byte 0 and
      // literal 1 into byte 2.
      literals >>= 8;
    }
  }
  return word;
}

// Every pattern, with random words and literals.
TEST(SmallBlockMergeTest, BothWaysMergeLikeByteByByte) {
  // The fixed seed repeats the same words on each run.
  std::mt19937_64 random(7);
  for (uint32_t pattern = 0; pattern < 256; ++pattern) {
    SCOPED_TRACE(pattern);
    const uint64_t word = random();
    const uint64_t literals = random();
    const uint64_t expected = mergeOneByOne(word, literals, pattern);
    EXPECT_EQ(MergeBySteps::merge(word, literals, pattern), expected);
    EXPECT_EQ(MergeBySteps::literalCount(pattern), static_cast<uint32_t>(std::popcount(pattern)));
#ifdef ZPT_MERGE_BY_SHUFFLE
    if (byteShuffleAvailable()) {
      EXPECT_EQ(MergeByShuffle::merge(word, literals, pattern), expected);
      EXPECT_EQ(MergeByShuffle::literalCount(pattern),
                static_cast<uint32_t>(std::popcount(pattern)));
    }
#endif
  }
}

}  // namespace
}  // namespace zpt
