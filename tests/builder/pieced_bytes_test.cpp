#include "builder/pieced_bytes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace zpt::testing {
namespace {

// Every run of a file cut into three pieces (one of a single byte) reads as
// the same run of the whole: in place or gathered, copied, and compared.
TEST(PiecedBytesTest, ReadsEveryRunAcrossThePieces) {
  std::vector<uint8_t> whole(40);
  std::iota(whole.begin(), whole.end(), uint8_t{1});
  const std::span<const uint8_t> all(whole);
  PiecedBytes pieces(all.first(13));
  pieces.append(all.subspan(13, 0));  // left out
  pieces.append(all.subspan(13, 1));
  pieces.append(all.subspan(14));
  ASSERT_EQ(pieces.size(), whole.size());
  for (std::size_t offset = 0; offset <= whole.size(); ++offset) {
    for (std::size_t length = 0; offset + length <= whole.size(); ++length) {
      SCOPED_TRACE(::testing::Message() << offset << "+" << length);
      const std::vector<uint8_t> expected(whole.begin() + offset, whole.begin() + offset + length);
      std::vector<uint8_t> scratch(length + 1, 0xEE);
      const uint8_t* run = pieces.run(offset, length, scratch.data());
      EXPECT_EQ(std::vector<uint8_t>(run, run + length), expected);
      std::vector<uint8_t> copied(length);
      EXPECT_EQ(pieces.copy(offset, copied.data(), length), length);
      EXPECT_EQ(copied, expected);
      EXPECT_TRUE(pieces.matches(offset, expected.data(), length));
      if (length > 0) {
        std::vector<uint8_t> changed = expected;
        changed.back() ^= 1;
        EXPECT_FALSE(pieces.matches(offset, changed.data(), length));
      }
    }
  }
  // Past the end: a copy stops there, and nothing matches.
  std::vector<uint8_t> tail(8);
  EXPECT_EQ(pieces.copy(36, tail.data(), tail.size()), 4u);
  EXPECT_FALSE(pieces.matches(36, tail.data(), tail.size()));
  EXPECT_FALSE(pieces.matches(41, tail.data(), 0));
}

}  // namespace
}  // namespace zpt::testing
