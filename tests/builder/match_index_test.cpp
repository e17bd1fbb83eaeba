#include "builder/encoder/match_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace zpt {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The indexed offsets whose window equals `window`, found through the index.
std::vector<uint32_t> matches(const MatchIndex& index, const std::vector<uint8_t>& old,
                              const std::string& window, uint32_t limit = 1000) {
  std::vector<uint32_t> found;
  index.forEachCandidate(reinterpret_cast<const uint8_t*>(window.data()), limit,
                         [&](uint32_t q) {
                           if (std::memcmp(old.data() + q, window.data(), window.size()) == 0) {
                             found.push_back(q);
                           }
                           return true;
                         });
  return found;
}

// The lookups give the same offsets in the same order whether the buckets
// are chains or runs side by side.
class MatchIndexLayoutTest : public testing::TestWithParam<bool> {
 protected:
  IndexShape shape(uint32_t stride = 1) const { return {.stride = stride, .grouped = GetParam()}; }
};
INSTANTIATE_TEST_SUITE_P(Layouts, MatchIndexLayoutTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Grouped" : "Chained"; });

TEST_P(MatchIndexLayoutTest, FindsEveryOffsetHighestFirst) {
  const auto old = bytesOf("abcdXabcdYabcdZabc");
  const MatchIndex index(old, 4, 0, 1000, shape());
  EXPECT_EQ(matches(index, old, "abcd"), (std::vector<uint32_t>{10, 5, 0}));
  EXPECT_EQ(matches(index, old, "bcdY"), (std::vector<uint32_t>{6}));
  EXPECT_EQ(matches(index, old, "zzzz"), (std::vector<uint32_t>{}));
  // The last window that fits starts at size - window.
  EXPECT_EQ(matches(index, old, "Zabc"), (std::vector<uint32_t>{14}));
}

TEST(MatchIndexTest, TableGrowsWithTheOffsetsIndexed) {
  // One to five offsets: the smallest table, not one sized for 2^30 buckets.
  for (std::size_t extra = 0; extra < 5; ++extra) {
    const std::vector<uint8_t> old(8 + extra, 'a');
    const MatchIndex index(old, 8, 0, 1000);
    EXPECT_EQ(index.bucketCount(), 16u) << extra;
    EXPECT_EQ(matches(index, old, "aaaaaaaa").size(), extra + 1);
  }
  const std::vector<uint8_t> large(1 << 16, 'b');
  EXPECT_EQ(MatchIndex(large, 4, 0, 1 << 16).bucketCount(), std::size_t{1} << 14);
}

TEST_P(MatchIndexLayoutTest, KeepsToItsStretchAndStride) {
  const auto old = bytesOf("ababababababababab");
  struct Case {
    uint32_t begin, end, stride;
    std::vector<uint32_t> expected;
  } cases[] = {
      {0, 1000, 1, {14, 12, 10, 8, 6, 4, 2, 0}},
      {3, 9, 1, {8, 6, 4}},
      {0, 1000, 4, {12, 8, 4, 0}},
      {2, 1000, 3, {14, 8, 2}},
      {20, 1000, 1, {}},
  };
  for (const Case& c : cases) {
    const MatchIndex index(old, 4, c.begin, c.end, shape(c.stride));
    EXPECT_EQ(matches(index, old, "abab"), c.expected) << c.begin << " " << c.stride;
  }
}

TEST_P(MatchIndexLayoutTest, StopsAtTheLimitAndWhenAsked) {
  const std::vector<uint8_t> old(100, 7);
  const MatchIndex index(old, 8, 0, 1000, shape());
  EXPECT_EQ(matches(index, old, std::string(8, '\7'), 5).size(), 5u);
  int visits = 0;
  index.forEachCandidate(old.data(), 50, [&](uint32_t) { return ++visits < 3; });
  EXPECT_EQ(visits, 3);
}

// Looking up many shifts at once (rolled hashes, more than one batch of
// them) visits exactly what one lookup per shift visits, in the same order,
// and stops everything when asked.
TEST_P(MatchIndexLayoutTest, LooksUpShiftsAsOneLookupEach) {
  std::vector<uint8_t> old(4096);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * i % 7 + i / 600);
  const MatchIndex index(old, 5, 0, 4096, shape(3));
  const uint8_t* target = old.data() + 1000;
  const uint32_t shifts = 130;
  std::vector<std::pair<uint32_t, uint32_t>> oneByOne, atOnce;
  for (uint32_t shift = 0; shift < shifts; ++shift) {
    index.forEachCandidate(target + shift, 6, [&](uint32_t q) {
      oneByOne.push_back({shift, q});
      return true;
    });
  }
  index.forEachCandidateAtShifts(target, shifts, 6, [&](uint32_t shift, uint32_t q) {
    atOnce.push_back({shift, q});
    return true;
  });
  EXPECT_GT(oneByOne.size(), 2 * shifts);
  EXPECT_EQ(atOnce, oneByOne);
  std::size_t visits = 0;
  index.forEachCandidateAtShifts(target, shifts, 6, [&](uint32_t, uint32_t) { return ++visits < 9; });
  EXPECT_EQ(visits, 9u);
}

// A grouped index of many entries built by two threads, each half of OLD
// by one, holds what one thread builds, in the same order.
TEST(MatchIndexTest, GroupedIndexBuiltInHalvesIsTheSame) {
  std::vector<uint8_t> old(3 << 20);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 % 13 + i / 4099);
  const MatchIndex alone(old, 4, 0, UINT32_MAX, {.grouped = true});
  const MatchIndex inHalves(old, 4, 0, UINT32_MAX, {.grouped = true, .builders = 2});
  for (const std::size_t at : {0u, 12345u, 1u << 20, (3u << 20) - 4}) {
    std::vector<uint32_t> fromAlone, fromHalves;
    alone.forEachCandidate(&old[at], 1u << 30, [&](uint32_t q) {
      fromAlone.push_back(q);
      return true;
    });
    inHalves.forEachCandidate(&old[at], 1u << 30, [&](uint32_t q) {
      fromHalves.push_back(q);
      return true;
    });
    EXPECT_GT(fromAlone.size(), 100u) << at;
    EXPECT_EQ(fromHalves, fromAlone) << at;
  }
}

// A hash moved on by any number of bytes up to the window is the hash of
// the window there, as rolling it byte by byte gives.
TEST(MatchIndexTest, HashLeapsAsItRolls) {
  std::vector<uint8_t> bytes(300);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
  for (const uint32_t window : {1u, 5u, 64u}) {
    const RollingHash hash(window);
    for (uint32_t steps = 1; steps <= window; ++steps) {
      const RollingHash::Leap leap(hash, steps);
      for (const std::size_t at : {0u, 17u, 100u}) {
        EXPECT_EQ(leap(hash.of(&bytes[at]), &bytes[at]), hash.of(&bytes[at + steps]))
            << window << " " << steps << " " << at;
      }
    }
  }
}

TEST_P(MatchIndexLayoutTest, RebuildReplacesTheLastIndex) {
  const auto first = bytesOf("0123456789");
  const auto second = bytesOf("9876543210");
  MatchIndex index(first, 3, 0, 1000, {.grouped = !GetParam()});
  EXPECT_EQ(matches(index, first, "234"), (std::vector<uint32_t>{2}));
  index.rebuild(second, 2, 0, 1000, shape());
  EXPECT_EQ(index.window(), 2u);
  EXPECT_EQ(matches(index, second, "32"), (std::vector<uint32_t>{6}));
  EXPECT_EQ(matches(index, second, "23"), (std::vector<uint32_t>{}));
  // Too short for one window: nothing is indexed.
  index.rebuild(second, 11, 0, 1000, shape());
  EXPECT_EQ(matches(index, second, "98765432100"), (std::vector<uint32_t>{}));
}

}  // namespace
}  // namespace zpt
