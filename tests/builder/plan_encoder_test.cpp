#include "builder/encoder/plan_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "builder/plan_test_support.h"
#include "module/format.h"

namespace zpt::testing {
namespace {

using enum BlockMode;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The decoder's worked example, coded: CopyOld, Literal (OLD stays at 4),
// MergeOld keeping bytes 1 and 4, SeekOld to 2 with a short last block.
TEST(PlanEncoderTest, CodesTheWorkedExample) {
  const auto old = bytesOf("ABCDEFGH");
  const auto fresh = bytesOf("ABCDwxyzE12HCD");
  BlockPlan plan;
  plan.blockSize = 4;
  plan.modes = {CopyOld, Literal, MergeOld, SeekOld};
  plan.seekOffsets = {2};
  const EncodedBlocks encoded = encodePlan(old, fresh, plan);
  EXPECT_EQ(encoded.control, (std::vector<uint8_t>{0x6C, 0x26, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encoded.literals, bytesOf("wxyz12"));
  // Room for exactly the bytes stored: the buffer becomes the module as it
  // is, with MergeOld's kept bytes not reserved.
  EXPECT_EQ(encoded.literals.capacity(), encoded.literals.size());
  EXPECT_EQ(encoded.blockCount, 4u);
  EXPECT_EQ(decodePlan(old, fresh, plan), fresh);
  // MergeOld read up to 8; the SeekOld back to 2 reads less far.
  EXPECT_EQ(plan.oldEnd(fresh.size()), 8u);
}

// OLD of 16 MiB and 64 KiB; NEW drops 100 bytes past the reach, so from
// there on nothing can be copied and every block is a literal.
TEST(PlanEncoderTest, CountsLiteralsCodedPastTheReach) {
  std::mt19937 random(31);
  const std::size_t reach = format::kSeekReach;
  const auto old = randomBytes(random, reach + 65536);
  std::vector<uint8_t> fresh(old.begin(), old.begin() + reach + 1000);
  fresh.insert(fresh.end(), old.begin() + reach + 1100, old.end());
  const BlockPlan plan = planWithIndex(old, fresh, 1024);
  uint64_t pastReach = 0;
  encodePlan(old, fresh, plan, &pastReach);
  const uint64_t literalBlocks = plan.blocksPerMode()[static_cast<int>(Literal)];
  EXPECT_GT(pastReach, 60000u);
  EXPECT_LE(pastReach, literalBlocks * 1024);
  EXPECT_EQ(decodePlan(old, fresh, plan), fresh);

  // The same cut within the reach: SeekOld jumps it.
  const std::vector<uint8_t> small(old.begin(), old.begin() + 100000);
  std::vector<uint8_t> cut(small.begin(), small.begin() + 50000);
  cut.insert(cut.end(), small.begin() + 50100, small.end());
  encodePlan(small, cut, planWithIndex(small, cut, 1024), &pastReach);
  EXPECT_EQ(pastReach, 0u);
}

}  // namespace
}  // namespace zpt::testing
