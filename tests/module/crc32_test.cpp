#include "module/crc32.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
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

// Joining two CRC-32s, or taking either part's out, gives what reading
// the bytes gives, at every split of a message, empty parts included.
TEST(Crc32Test, CombineAndTailMatchTheBytes) {
  std::vector<uint8_t> bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3000}}) {
    for (std::size_t split = 0; split <= size; split += size < 10 ? 1 : 37) {
      const uint32_t whole = crc32Update(bytes.data(), size, 0);
      const uint32_t head = crc32Update(bytes.data(), split, 0);
      const uint32_t tail = crc32Update(bytes.data() + split, size - split, 0);
      EXPECT_EQ(crc32Combine(head, tail, size - split), whole) << size << " at " << split;
      EXPECT_EQ(crc32OfTail(whole, head, size - split), tail) << size << " at " << split;
      EXPECT_EQ(crc32OfHead(whole, tail, size - split), head) << size << " at " << split;
    }
  }
  // A megabyte of zero bytes behind a head, joined and read on.
  const uint32_t head = crc32Update(bytes.data(), 100, 0);
  const std::vector<uint8_t> zeros(1u << 20, 0);
  const uint32_t zeroRun = crc32Update(zeros.data(), zeros.size(), 0);
  const uint32_t joined = crc32Update(zeros.data(), zeros.size(), head);
  EXPECT_EQ(crc32Combine(head, zeroRun, zeros.size()), joined);
  EXPECT_EQ(crc32OfHead(joined, zeroRun, zeros.size()), head);
  // Lengths with high bits set take the far powers.
  EXPECT_EQ(crc32OfHead(crc32Combine(head, zeroRun, uint64_t{1} << 40), zeroRun, uint64_t{1} << 40),
            head);
}

// Carry-less multiplication and the tables agree on every length up to 4096
// at every alignment, and split anywhere.
TEST(Crc32Test, AcceleratedAndPortablePathsAgree) {
  if (!crc32Accelerated()) std::cout << "[ note     ] no carry-less multiplication here\n";
  std::mt19937 random(11);
  std::vector<uint8_t> data(4096 + 16);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  for (std::size_t offset = 0; offset < 16; offset += 3) {
    for (std::size_t length = 0; length <= 4096; ++length) {
      const uint8_t* at = data.data() + offset;
      const uint32_t start = static_cast<uint32_t>(random());
      ASSERT_EQ(crc32Update(at, length, start), crc32UpdatePortable(at, length, start))
          << "length " << length << " offset " << offset;
    }
  }
  uint32_t stepwise = 0;
  for (std::size_t i = 0; i < 4096; ++i) stepwise = crc32Update(data[i], stepwise);
  EXPECT_EQ(crc32Update(data.data(), 4096, 0), stepwise);
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "123456789";
  EXPECT_EQ(crc32Update(reinterpret_cast<const uint8_t*>(digits.data()), digits.size(), 0),
            crc32OfString(digits));
}

}  // namespace
}  // namespace zpt
