/*
 * Feeds hand-built blocks to decodeDirectory and checks the bytes encodeDirectory writes. A block
 * holds 127 little-endian offsets and then a count word, with the count in its low byte and the
 * count's 16-bit complement in its upper half.
 */
#include "module/directory.h"

#include <gtest/gtest.h>

#include "module/bytes.h"

namespace zpt {
namespace {

std::optional<std::vector<uint32_t>> decodeWithCountWord(uint32_t countWord) {
  uint8_t block[format::kDirectorySize] = {};
  // Entry i holds 1000 + i, so a count of 127 must end at 1126.
  for (uint32_t i = 0; i < 127; ++i) writeU32le(block, 4 * i, 1000 + i);
  writeU32le(block, format::kCountWordOffset, countWord);
  return decodeDirectory(block);
}

TEST(DirectoryTest, CountWordCases) {
  struct Case {
    uint32_t countWord;
    int expectedCount;  // -1: invalid
  } cases[] = {
      {0xFFFE0001u, 1},   {0xFFFE5A01u, 1},  // bits 8 to 15 are not examined
      {0xFFFF0000u, -1},  // count 0, although its complement matches
      {0xFF80007Fu, 127}, {0xFF7F0080u, -1}, {0xFF3700C8u, -1},  // 127, 128, 200
      {0x00000001u, -1},  // no complement
  };
  for (const Case& c : cases) {
    const auto offsets = decodeWithCountWord(c.countWord);
    if (c.expectedCount < 0) {
      EXPECT_FALSE(offsets) << std::hex << c.countWord;
      continue;
    }
    ASSERT_TRUE(offsets) << std::hex << c.countWord;
    ASSERT_EQ(offsets->size(), static_cast<std::size_t>(c.expectedCount));
    EXPECT_EQ(offsets->front(), 1000u);
    EXPECT_EQ(offsets->back(), 1000u + c.expectedCount - 1);
  }
}

TEST(DirectoryTest, EncodeWritesCountWordAndZeroEntries) {
  // The block starts uninitialized, so the zero in entry 1 has to come from encodeDirectory.
  uint8_t block[format::kDirectorySize];
  encodeDirectory({0x1234}, block);
  EXPECT_EQ(readU32le(block, 0), 0x1234u);
  EXPECT_EQ(readU32le(block, 4), 0u);
  // Count 1 has the complement 0xFFFE, stored low byte first.
  EXPECT_EQ(block[508], 0x01);
  EXPECT_EQ(block[509], 0x00);
  EXPECT_EQ(block[510], 0xFE);
  EXPECT_EQ(block[511], 0xFF);
}

}  // namespace
}  // namespace zpt
