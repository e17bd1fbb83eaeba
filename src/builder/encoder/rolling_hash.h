// A polynomial hash of a fixed-size window of bytes that slides one byte at
// a time in constant time: sum(byte[j] * kMultiplier^(window - 1 - j)),
// modulo 2^64.
#pragma once

#include <cstdint>
#include <vector>

namespace zpt {

class RollingHash {
 public:
  explicit RollingHash(uint32_t window) : window_(window) {
    for (uint32_t i = 1; i < window_; ++i) topPower_ *= kMultiplier;
  }

  // Moves a hash `steps` bytes on at once, 1 <= steps <= window. Its
  // products are independent of each other, where rolling byte by byte
  // chains one multiplication on the last: an index of every 24th offset
  // is hashed several times faster.
  class Leap {
   public:
    Leap(const RollingHash& hash, uint32_t steps) : window_(hash.window_) {
      // power(i) = kMultiplier^i; leaving byte j weighs power(window - 1 -
      // j + steps) once moved on, entering byte t power(steps - 1 - t).
      std::vector<uint64_t> power(std::size_t{window_} + steps, 1);
      for (std::size_t i = 1; i < power.size(); ++i) power[i] = power[i - 1] * kMultiplier;
      scale_ = power[steps];
      for (uint32_t j = 0; j < steps; ++j) {
        leaving_.push_back(power[window_ - 1 - j + steps]);
        entering_.push_back(power[steps - 1 - j]);
      }
    }
    // The hash of the window at `bytes` + steps, given `hash` of the one at
    // `bytes`; the bytes up to `bytes` + steps + window must be readable.
    uint64_t operator()(uint64_t hash, const uint8_t* bytes) const {
      uint64_t left = 0;
      uint64_t entered = 0;
      const uint8_t* entering = bytes + window_;
      for (std::size_t j = 0; j < leaving_.size(); ++j) {
        left += bytes[j] * leaving_[j];
        entered += entering[j] * entering_[j];
      }
      return hash * scale_ - left + entered;
    }

   private:
    uint32_t window_;
    uint64_t scale_ = 1;
    std::vector<uint64_t> leaving_;
    std::vector<uint64_t> entering_;
  };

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
