/*
 * Checks the order, descrambling and end behaviour of control bits by loading a known byte
 * sequence from memory and comparing what comes back. The constructor takes the source, the number
 * of bytes to load and a key. Reads advance the reader, so the order of calls within a test
 * matters.
 */
#include "engine/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/memory_stream.h"

namespace zpt {
namespace {

TEST(ControlBitReaderTest, BitsComeLeastSignificantFirst) {
  const std::vector<uint8_t> bytes = {0x58};
  MemorySource source(bytes);
  ControlBitReader reader(source, 1, 0);
  std::vector<int> bits;
  for (int i = 0; i < 8; ++i) bits.push_back(reader.readBit());
  EXPECT_EQ(bits, (std::vector<int>{0, 0, 0, 1, 1, 0, 1, 0}));
  EXPECT_FALSE(reader.overrun());
}

TEST(ControlBitReaderTest, ByteAcrossByteBoundary) {
  const std::vector<uint8_t> bytes = {0x58, 0x05};
  MemorySource source(bytes);
  ControlBitReader reader(source, 2, 0);
  // Skipping three bits leaves the byte straddling both inputs: 0x0558 >> 3 is 0xAB in its low
  // eight bits.
  for (int i = 0; i < 3; ++i) reader.readBit();
  EXPECT_EQ(reader.readByte(), 0xAB);
}

TEST(ControlBitReaderTest, ThreeBytesMakeA24BitOffset) {
  const std::vector<uint8_t> bytes = {0x34, 0x12, 0x00};
  MemorySource source(bytes);
  ControlBitReader reader(source, 3, 0);
  uint8_t value[4] = {};
  reader.readBytes(value, 3);
  EXPECT_EQ(value[0] | value[1] << 8 | value[2] << 16, 0x1234);
}

TEST(ControlBitReaderTest, KeyByteDescramblesAndOnlyLowBitsCount) {
  const std::vector<uint8_t> bytes = {0x58 ^ 0x3C, 0x05 ^ 0x3C};
  // Both keys end in 0x3C, so the higher bits of 0x1233C must not change the result.
  for (uint32_t key : {0x3Cu, 0x1233Cu}) {
    MemorySource source(bytes);
    ControlBitReader reader(source, 2, key);
    EXPECT_EQ(reader.readByte(), 0x58);
    EXPECT_EQ(reader.readByte(), 0x05);
  }
}

TEST(ControlBitReaderTest, MissingBytesLoadAsFFXorKey) {
  const std::vector<uint8_t> bytes = {0x00, 0x11};
  MemorySource source(bytes);
  ControlBitReader reader(source, 6, 0x0F);
  EXPECT_EQ(reader.readByte(), 0x0F);
  EXPECT_EQ(reader.readByte(), 0x1E);
  // The source holds two of the six bytes requested; the other four read as 0xFF ^ 0x0F = 0xF0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(reader.readByte(), 0xF0);
  // Overrun is judged against the six bytes requested, so a short source alone does not set it.
  EXPECT_FALSE(reader.overrun());
  EXPECT_EQ(source.position(), 2u);
}

TEST(ControlBitReaderTest, SizeZeroReadsNothingAndCountsBelowOneReadNoBits) {
  const std::vector<uint8_t> bytes = {0xAA};
  MemorySource source(bytes);
  ControlBitReader reader(source, 0, 0);
  EXPECT_EQ(source.position(), 0u);
  uint8_t dest[2] = {7, 7};
  reader.readBytes(dest, 0);
  reader.readBytes(dest, -5);
  EXPECT_EQ(dest[0], 7);
  EXPECT_FALSE(reader.overrun());
  // Past the loaded bytes: bits of 0xFF XOR key, flagged, never out of bounds.
  EXPECT_EQ(reader.readByte(), 0xFF);
  EXPECT_TRUE(reader.overrun());
}

}  // namespace
}  // namespace zpt
