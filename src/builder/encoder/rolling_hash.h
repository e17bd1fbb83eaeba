// A polynomial hash of a fixed-size window of bytes that slides one byte at
// a time in constant time: sum(byte[j] * kMultiplier^(window - 1 - j)),
// modulo 2^64.
#pragma once

#include <cstdint>

namespace zpt {

class RollingHash {
 public:
  explicit RollingHash(uint32_t window) : window_(window) {
    for (uint32_t i = 1; i < window_; ++i) topPower_ *= kMultiplier;
  }

  uint32_t window() const { return window_; }

  uint64_t of(const uint8_t* bytes) const {
    uint64_t hash = 0;
    for (uint32_t j = 0; j < window_; ++j) hash = hash * kMultiplier + bytes[j];
    return hash;
  }
  // The hash of the window one byte further on: `leaving` drops out at the
  // front, `entering` comes in at the back.
  uint64_t roll(uint64_t hash, uint8_t leaving, uint8_t entering) const {
    return (hash - leaving * topPower_) * kMultiplier + entering;
  }
  // Spreads a hash over `bits` bits for a table index.
  static uint32_t bucket(uint64_t hash, unsigned bits) {
    return static_cast<uint32_t>(((hash ^ (hash >> 31)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }

 private:
  static constexpr uint64_t kMultiplier = 0x100000001B3ull * 0x5851F42D4C957F2Dull | 1;
  uint32_t window_;
  uint64_t topPower_ = 1;
};

}  // namespace zpt
