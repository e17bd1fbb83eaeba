#include "builder/reach_report.h"

#include <gtest/gtest.h>

#include <random>

#include "builder/plan_test_support.h"
#include "module/format.h"

namespace zpt::testing {
namespace {

// OLD of 16 MiB and 64 KiB; NEW drops 100 bytes past the reach, so from
// there on nothing can be copied, although OLD holds all of it.
TEST(ReachReportTest, CountsLiteralsThatOldHoldsPastTheReach) {
  std::mt19937 random(31);
  const std::size_t reach = format::kSeekReach;
  const auto old = randomBytes(random, reach + 65536);
  std::vector<uint8_t> newBytes(old.begin(), old.begin() + reach + 1000);
  newBytes.insert(newBytes.end(), old.begin() + reach + 1100, old.end());
  const BlockPlan plan = planWithIndex(old, newBytes, 1024);
  ASSERT_EQ(decodePlan(old, newBytes, plan), newBytes);
  const uint64_t found = literalsFoundPastReach(old, newBytes, plan);
  // All whole literal blocks but the one that straddles the cut.
  const uint64_t literalBlocks = plan.blocksPerMode()[static_cast<int>(BlockMode::Literal)];
  EXPECT_GE(found, (literalBlocks - 2) * 1024);
  EXPECT_LE(found, literalBlocks * 1024);
  EXPECT_GT(found, 60000u);

  // The same cut within the reach costs nothing: SeekOld jumps it.
  const std::vector<uint8_t> small(old.begin(), old.begin() + 100000);
  std::vector<uint8_t> cut(small.begin(), small.begin() + 50000);
  cut.insert(cut.end(), small.begin() + 50100, small.end());
  EXPECT_EQ(literalsFoundPastReach(small, cut, planWithIndex(small, cut, 1024)), 0u);
}

}  // namespace
}  // namespace zpt::testing
