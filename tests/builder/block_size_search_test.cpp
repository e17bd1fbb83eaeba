#include "builder/encoder/block_size_search.h"

#include <gtest/gtest.h>

#include <random>

#include "builder/plan_test_support.h"

namespace zpt::testing {
namespace {

std::vector<uint8_t> editedCopy(std::mt19937& random, std::vector<uint8_t> bytes, int edits) {
  for (int i = 0; i < edits; ++i) bytes[random() % bytes.size()] ^= 0x5A;
  return bytes;
}

TEST(BlockSizeSearchTest, FixedSizeIsKept) {
  std::mt19937 random(11);
  const auto old = randomBytes(random, 3000);
  const auto newBytes = editedCopy(random, old, 5);
  WorkMeter meter;
  const BlockPlan plan = searchBlockSize(old, newBytes, effortLevel(6), 100, meter, {});
  EXPECT_EQ(plan.blockSize, 100);
  EXPECT_EQ(plan.modes.size(), 30u);
  EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes);
  EXPECT_EQ(meter.done.load(), meter.total.load());
}

// Small inputs are planned in full at every size tried, so the result is
// the cheapest of the sizes the level names.
TEST(BlockSizeSearchTest, PicksTheCheapestSize) {
  std::mt19937 random(12);
  const auto old = randomBytes(random, 20000);
  struct Case {
    int edits;
    int level;
  } cases[] = {{0, 6}, {3, 6}, {40, 6}, {400, 6}, {3, 1}, {400, 9}};
  for (const Case& c : cases) {
    const auto newBytes = editedCopy(random, old, c.edits);
    WorkMeter meter;
    const Effort effort = effortLevel(c.level);
    const BlockPlan plan = searchBlockSize(old, newBytes, effort, 0, meter, {});
    EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes);
    for (uint16_t size : effort.coarseSizes) {
      EXPECT_LE(plan.bits, planWithIndex(old, newBytes, size, effort.planner).bits)
          << c.edits << " edits, size " << size;
    }
  }
}

TEST(BlockSizeSearchTest, FewEditsGiveLargeBlocks) {
  std::mt19937 random(13);
  const auto old = randomBytes(random, 100000);
  WorkMeter meter;
  const BlockPlan plan = searchBlockSize(old, editedCopy(random, old, 2), effortLevel(6), 0,
                                         meter, {});
  EXPECT_GE(plan.blockSize, 256);
}

TEST(BlockSizeSearchTest, EmptyNewHasNoBlocks) {
  const std::vector<uint8_t> old(100, 1);
  WorkMeter meter;
  const BlockPlan plan = searchBlockSize(old, {}, effortLevel(6), 0, meter, {});
  EXPECT_TRUE(plan.modes.empty());
  EXPECT_GE(plan.blockSize, 1);
  EXPECT_LE(plan.blockSize, 1024);
  EXPECT_EQ(plan.bits, 0u);
}

}  // namespace
}  // namespace zpt::testing
