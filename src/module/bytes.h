// Little-endian field access by offset into a byte block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zpt {

// None of these helpers checks bounds: the caller must make sure the block holds the field's full
// width from `offset`.
inline uint16_t readU16le(const uint8_t* bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t readU32le(const uint8_t* bytes, std::size_t offset) {
  // Each byte is widened to unsigned before its shift; as a plain int, a byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) |
         (uint32_t{bytes[offset + 2]} << 16) | (uint32_t{bytes[offset + 3]} << 24);
}

// The same 32 bits taken as two's complement, so FF FF FF FF reads as -1.
inline int32_t readI32le(const uint8_t* bytes, std::size_t offset) {
  return static_cast<int32_t>(readU32le(bytes, offset));
}

// Eight bytes at once, for hot loops: one load on little-endian machines.
inline uint64_t readU64le(const uint8_t* bytes, std::size_t offset) {
  uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // memcpy allows any alignment of `bytes + offset`, which a cast to a uint64_t pointer would
    // not.
    std::memcpy(&value, bytes + offset, 8);
  } else {
    // On other byte orders the value is assembled bytewise, with the same result.
    for (std::size_t i = 0; i < 8; ++i) value |= uint64_t{bytes[offset + i]} << (8 * i);
  }
  return value;
}

// The low byte goes first: 0x1234 is stored as 34 12, which readU16le turns back into 0x1234.
inline void writeU16le(uint8_t* bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void writeU32le(uint8_t* bytes, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Mirrors readU64le: both branches leave the same bytes in the block, whatever the machine's own
// byte order.
inline void writeU64le(uint8_t* bytes, std::size_t offset, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes + offset, &value, 8);
  } else {
    for (std::size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace zpt
