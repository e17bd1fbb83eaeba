#include "module/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zpt {
namespace {

TEST(Crc32Test, CheckValues) {
  EXPECT_EQ(crc32OfString("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32OfString("abc"), 0x352441C2u);
  EXPECT_EQ(crc32OfString(""), 0u);
  EXPECT_EQ(keyHash("abc"), 0x42237156u);
  EXPECT_EQ(keyHash(""), 0u);
  // One character: the index XOR is with 0.
  EXPECT_EQ(keyHash("Q"), crc32OfString("Q"));
}

TEST(Crc32Test, TextEndsAtNulAndHighBitCountsAsByte) {
  EXPECT_EQ(crc32OfString(std::string_view("abc\0def", 7)), 0x352441C2u);
  EXPECT_EQ(crc32OfString("\xE9"), crc32Update(233u, 0u));
}

TEST(Crc32Test, BlockUpdateMatchesByteSteps) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(1031);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  for (std::size_t length : {0, 1, 7, 8, 9, 128, 1031}) {
    uint32_t stepwise = 0;
    for (std::size_t i = 0; i < length; ++i) stepwise = crc32Update(data[i], stepwise);
    EXPECT_EQ(crc32Update(data.data(), length, 0), stepwise) << length;
    // Split anywhere: the running value carries over.
    const std::size_t half = length / 3;
    EXPECT_EQ(crc32Update(data.data() + half, length - half, crc32Update(data.data(), half, 0)),
              stepwise);
  }
}

}  // namespace
}  // namespace zpt
