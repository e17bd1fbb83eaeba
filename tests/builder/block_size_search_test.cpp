#include "builder/encoder/block_size_search.h"

#include <gtest/gtest.h>

#include <random>

#include "builder/encoder/plan_encoder.h"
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

// A full plan of blocks of 16 bytes and more looked up in an index of every
// few offsets finds the matches at every offset that an index of each
// offset finds: NEW moves pieces of OLD to odd offsets, and the plans are
// the same.
TEST(BlockSizeSearchTest, SparseIndexFindsMatchesAtEveryOffset) {
  std::mt19937 random(14);
  const auto old = randomBytes(random, 400000);
  std::vector<uint8_t> newBytes;
  for (int piece = 0; piece < 40; ++piece) {
    const std::size_t at = random() % (old.size() - 5000);
    newBytes.insert(newBytes.end(), old.begin() + at, old.begin() + at + 1000 + random() % 4000);
    newBytes.push_back(static_cast<uint8_t>(random()));
  }
  for (const uint16_t size : {16, 40, 128, 256, 1024}) {
    Effort sparse = effortLevel(6);
    Effort dense = sparse;
    dense.sparseFullIndex = false;
    WorkMeter meter;
    const BlockPlan fromSparse = searchBlockSize(old, newBytes, sparse, size, meter, {});
    const BlockPlan fromDense = searchBlockSize(old, newBytes, dense, size, meter, {});
    EXPECT_EQ(fromSparse.modes, fromDense.modes) << size;
    EXPECT_EQ(fromSparse.seekOffsets, fromDense.seekOffsets) << size;
    EXPECT_EQ(decodePlan(old, newBytes, fromSparse), newBytes) << size;
  }
}

// A NEW of over 32 MiB is planned in two halves at once, cut where both
// files agree near the middle. Copied in step from within the SeekOld reach
// up to there, the second half starts where the first ends and copies on;
// when NEW dropped bytes past the reach, it starts anywhere. Either way the
// halves join into a plan that rebuilds NEW and whose bits add up.
TEST(BlockSizeSearchTest, LargeNewIsPlannedInHalves) {
  std::mt19937 random(15);
  const auto old = randomBytes(random, 36 << 20);
  struct Case {
    std::size_t at;  // where NEW differs from OLD
    bool dropped;    // 100 bytes dropped there, else 100 inserted
  } cases[] = {{1 << 20, false}, {17 << 20, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> newBytes(old.begin(), old.begin() + c.at);
    if (!c.dropped) newBytes.insert(newBytes.end(), 100, 0xA5);
    newBytes.insert(newBytes.end(), old.begin() + c.at + (c.dropped ? 100 : 0), old.end());
    WorkMeter meter;
    const BlockPlan plan = searchBlockSize(old, newBytes, effortLevel(1), 0, meter, {});
    EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes) << c.at;
    const EncodedBlocks encoded = encodePlan(old, newBytes, plan);
    EXPECT_EQ((plan.bits + 7) / 8, encoded.control.size() + encoded.literals.size()) << c.at;
    if (!c.dropped) {
      EXPECT_LT(plan.bits / 8, newBytes.size() / 100);
    }
  }
}

// A large NEW is ranked on slices of it, and each slice must first find
// OLD's position by a block that OLD holds exactly. Here NEW changed one
// byte in 4 KiB, where blocks of 64 bytes and more cost least, and every
// 20th byte over a stretch that several slices fall in: there only small
// blocks match exactly, though in full the large ones run on in step. The
// result still costs no more than large blocks planned in full.
TEST(BlockSizeSearchTest, SizesThatRunInStepAreNotLostOnTheSample) {
  std::mt19937 random(16);
  const auto old = randomBytes(random, 9 << 18);
  auto newBytes = old;
  for (std::size_t at = 0; at + 4096 <= newBytes.size(); at += 4096) {
    newBytes[at + random() % 4096] ^= 0x5A;
  }
  for (std::size_t at = 512 << 10; at < 1200 << 10; at += 20) newBytes[at] ^= 0x5A;
  const Effort effort = effortLevel(6);
  WorkMeter meter;
  const BlockPlan plan = searchBlockSize(old, newBytes, effort, 0, meter, {});
  EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes);
  for (const uint16_t size : {64, 128}) {
    EXPECT_LE(plan.bits, planWithIndex(old, newBytes, size, effort.planner).bits) << size;
  }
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
