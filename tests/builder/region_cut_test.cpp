#include <gtest/gtest.h>

#include "builder/chain/large_file_chain.h"

namespace zpt::testing {
namespace {

// A region ends on a page, a little early, where that leaves a whole
// number of blocks behind it; else a few bytes late, as it always did.
TEST(RegionCutTest, EndsOnAPageWhereTheBlocksAllow) {
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    uint64_t previous, cut, stage;
    uint16_t blockSize;
    uint64_t earliest;
    bool paged;
  } cases[] = {
      {0, 15 * kMiB, 87397592, 20, 0, true},               // blocks of 20: a page in 5 does
      {0, 15 * kMiB, 87397592, 45, 0, true},               // odd blocks: one page in 45
      {15 * kMiB, 30 * kMiB, 200 * kMiB, 1024, 0, true},   // already whole blocks: no move
      {0, 15 * kMiB, 87397592, 16, 0, false},              // 8 bytes over whole blocks anywhere
      {4100, 15 * kMiB + 4100, 60 * kMiB + 3, 64, 0, false},  // odd stage, even blocks
      {0, 15 * kMiB, 87397592, 45, 15 * kMiB - 4096, false},  // the page lies too early
  };
  for (const Case& c : cases) {
    const uint64_t cut = regionCut(c.previous, c.cut, c.stage, c.blockSize, c.earliest);
    const uint64_t region = cut - c.previous;
    EXPECT_EQ((c.stage - region) % c.blockSize, 0u) << c.blockSize;
    if (c.paged) {
      EXPECT_EQ(region % 4096, 0u) << c.blockSize;
      EXPECT_LE(cut, c.cut);
      EXPECT_LE(c.cut - cut, 256u << 10);
    } else {
      EXPECT_GE(cut, c.cut);
      EXPECT_LT(cut - c.cut, c.blockSize);
    }
  }
}

}  // namespace
}  // namespace zpt::testing
