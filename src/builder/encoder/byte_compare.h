// Fast comparisons of two byte runs, eight bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zpt {

inline uint64_t load64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// How many of the `length` bytes at `a` and `b` differ; once more than
// `limit` are found, some number above `limit`.
inline uint32_t countDifferentBytes(const uint8_t* a, const uint8_t* b, uint32_t length,
                                    uint32_t limit = UINT32_MAX) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  uint32_t count = 0;
  uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    if (count > limit) return count;
    const uint64_t x = load64(a + i) ^ load64(b + i);
    // The high bit of each byte of `nonzero` is set when that byte of x is.
    const uint64_t nonzero = (((x & kLow7) + kLow7) | x) & ~kLow7;
    // Gathers the eight flags into the top byte as their sum.
    count += static_cast<uint32_t>(((nonzero >> 7) * 0x0101010101010101ull) >> 56);
  }
  for (; i < length; ++i) count += a[i] != b[i];
  return count;
}

// Length of the common prefix of the runs at `a` and `b`, at most `limit`.
inline uint32_t commonPrefix(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t i = 0;
  for (; i + 8 <= limit; i += 8) {
    const uint64_t x = load64(a + i) ^ load64(b + i);
    if (x != 0) {
      // The first byte in memory is the low byte on a little-endian machine.
      const int skipped = std::endian::native == std::endian::little ? std::countr_zero(x)
                                                                     : std::countl_zero(x);
      return i + static_cast<uint32_t>(skipped / 8);
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

}  // namespace zpt
