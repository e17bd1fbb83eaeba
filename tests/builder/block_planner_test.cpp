/*
 * Checks how NEW is split into blocks and a mode is chosen for each, so that NEW can be rebuilt
 * from OLD in few bits. The tests make OLD and NEW from fixed random seeds, plan them with or
 * without an index of OLD, and then look at the modes, the seek offsets or the bit count. All but
 * the one with an empty OLD also pass the plan to decodePlan and compare the result with NEW, so a
 * cheap plan that rebuilds wrong bytes fails too.
 */
#include "builder/encoder/block_planner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "builder/plan_test_support.h"

namespace zpt::testing {
namespace {

using enum BlockMode;

// Copies the parts, so the result does not depend on the vectors they were cut from.
std::vector<uint8_t> concat(std::initializer_list<std::span<const uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (auto part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// Covers the bytes from `from` up to but not including `to`, and needs from <= to <= bytes.size().
// The view points into the caller's vector, which must outlive it.
std::span<const uint8_t> slice(const std::vector<uint8_t>& bytes, std::size_t from,
                               std::size_t to) {
  return std::span<const uint8_t>(bytes).subspan(from, to - from);
}

// Plans in which the best coding is plain to see, block by block of 16.
TEST(BlockPlannerTest, ChoosesTheCheapestModes) {
  std::mt19937 random(1);
  const auto old = randomBytes(random, 128);
  const auto fresh = randomBytes(random, 16);
  auto edited = old;
  // Byte 20 lies in block 1 (16 to 31) and byte 100 in block 6 (96 to 111), so just these two
  // blocks differ from OLD and are expected as MergeOld.
  edited[20] ^= 1;
  edited[100] ^= 0x40;
  struct Case {
    const char* label;
    std::vector<uint8_t> newBytes;
    std::vector<BlockMode> modes;
    // One offset into OLD for each SeekOld, in block order. With the halves swapped, block 0 jumps
    // to 64 and block 4 back to 0, while the blocks between follow on and need no offset.
    std::vector<uint32_t> seekOffsets;
  } cases[] = {
      {"identical", old, {CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, CopyOld}, {}},
      {"two bytes changed", edited,
       {CopyOld, MergeOld, CopyOld, CopyOld, CopyOld, CopyOld, MergeOld, CopyOld}, {}},
      // Literal holds the OLD position across the inserted block.
      {"block inserted", concat({slice(old, 0, 64), fresh, slice(old, 64, 128)}),
       {CopyOld, CopyOld, CopyOld, CopyOld, Literal, CopyOld, CopyOld, CopyOld, CopyOld}, {}},
      {"block deleted", concat({slice(old, 0, 48), slice(old, 64, 128)}),
       {CopyOld, CopyOld, CopyOld, SeekOld, CopyOld, CopyOld, CopyOld}, {64}},
      {"halves swapped", concat({slice(old, 64, 128), slice(old, 0, 64)}),
       {SeekOld, CopyOld, CopyOld, CopyOld, SeekOld, CopyOld, CopyOld, CopyOld}, {64, 0}},
      {"longer than OLD", concat({old, fresh}),
       {CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, CopyOld, Literal}, {}},
      {"last block short", concat({slice(old, 0, 40)}), {CopyOld, CopyOld, CopyOld}, {}},
      {"empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const BlockPlan plan = planWithIndex(old, c.newBytes, 16);
    EXPECT_EQ(plan.modes, c.modes) << c.label;
    EXPECT_EQ(plan.seekOffsets, c.seekOffsets) << c.label;
    // The planner's own total must agree with what codedBits counts for the same plan.
    EXPECT_EQ(plan.bits, codedBits(old, c.newBytes, plan)) << c.label;
    EXPECT_EQ(decodePlan(old, c.newBytes, plan), c.newBytes) << c.label;
  }
}

TEST(BlockPlannerTest, NeverReadsPastTheEndOfOld) {
  // Only NEW's first 10 bytes are in OLD: the block that straddles OLD's end
  // cannot be merged, since the decoder would see stale bytes there.
  std::mt19937 random(2);
  const auto old = randomBytes(random, 10);
  auto newBytes = old;
  newBytes.insert(newBytes.end(), 6, 0);
  for (uint16_t blockSize : {4, 16}) {
    const BlockPlan plan = planWithIndex(old, newBytes, blockSize);
    EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes);
    // Follows the decoder's place in OLD: a copied or merged block moves it on by its length, a
    // Literal leaves it. With blocks of 4, two copies reach position 8; a third would end at 12,
    // past OLD's 10 bytes.
    uint64_t position = 0;
    for (std::size_t i = 0; i < plan.modes.size(); ++i) {
      const uint64_t length = std::min<uint64_t>(blockSize, newBytes.size() - i * blockSize);
      if (plan.modes[i] == CopyOld || plan.modes[i] == MergeOld) {
        EXPECT_LE(position + length, old.size());
        position += length;
      }
    }
  }
}

TEST(BlockPlannerTest, EmptyOldGivesLiterals) {
  std::mt19937 random(3);
  const auto newBytes = randomBytes(random, 50);
  const BlockPlan plan = planWithIndex({}, newBytes, 16);
  EXPECT_EQ(plan.modes, (std::vector<BlockMode>{Literal, Literal, Literal, Literal}));
  // 50 bytes make blocks of 16, 16, 16 and 2. Each costs 2 bits for its mode and each literal byte
  // 8 bits: 8 + 400 = 408.
  EXPECT_EQ(plan.bits, 4 * 2 + 8 * 50u);
}

TEST(BlockPlannerTest, WithoutIndexNoSeek) {
  std::mt19937 random(4);
  const auto old = randomBytes(random, 256);
  // The cheap way to start would be a jump to offset 128, but with nullptr as the index there is
  // nothing to look it up in.
  const auto newBytes = concat({slice(old, 128, 256), slice(old, 0, 128)});
  const BlockPlan plan = planBlocks(old, newBytes, 32, nullptr, PlannerSettings{});
  for (BlockMode mode : plan.modes) EXPECT_NE(mode, SeekOld);
  EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes);
}

// Insertions and deletions that are no whole number of blocks, edits and
// repetitive data: any beam width decodes right and costs what is coded, and
// keeping many positions alive pays over keeping one.
TEST(BlockPlannerTest, BeamWidthsOnShiftedData) {
  std::mt19937 random(5);
  uint64_t narrowTotal = 0;
  uint64_t wideTotal = 0;
  for (int round = 0; round < 20; ++round) {
    // Odd rounds pass 4 instead of 256 to get the repetitive data, in which many places of OLD
    // look alike.
    const auto old = randomBytes(random, 4000, round % 2 ? 4 : 256);
    auto newBytes = old;
    for (int edit = 0; edit < 10; ++edit) {
      const std::size_t at = random() % newBytes.size();
      if (edit % 3 == 0) {
        newBytes.insert(newBytes.begin() + at, random() % 9, uint8_t(random()));
      } else if (edit % 3 == 1) {
        // Adding up to 8 to `at` can run past the end, so the end of the range is capped at the
        // size. `at` is below the size, so the range is never reversed.
        newBytes.erase(newBytes.begin() + at,
                       newBytes.begin() + std::min(newBytes.size(), at + random() % 9));
      } else {
        newBytes[at] ^= 0x11;
      }
    }
    for (uint32_t width : {1u, 16u}) {
      const BlockPlan plan = planWithIndex(old, newBytes, 8, {.beamWidth = width});
      EXPECT_EQ(decodePlan(old, newBytes, plan), newBytes) << round;
      EXPECT_EQ(plan.bits, codedBits(old, newBytes, plan)) << round;
      (width == 1 ? narrowTotal : wideTotal) += plan.bits;
    }
  }
  // Compares the sums over all 20 rounds, so a single round in which the narrow beam does as well
  // does not matter.
  EXPECT_LT(wideTotal, narrowTotal);
}

}  // namespace
}  // namespace zpt::testing
