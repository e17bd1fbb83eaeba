// Writes a control stream as one string of bits, least significant bit of
// each byte first: the mirror image of the installer's ControlBitReader.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/block_mode.h"

namespace zpt {

class ControlBitWriter {
 public:
  void writeBit(uint32_t bit) {
    if ((bitCount_ & 7) == 0) bytes_.push_back(0);
    if (bit & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bitCount_ & 7));
    ++bitCount_;
  }
  // The low `count` bits of `value`, lowest first.
  void writeBits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) writeBit(value >> i);
  }
  // The mode's high bit first.
  void writeMode(BlockMode mode) {
    const auto code = static_cast<uint32_t>(mode);
    writeBit(code >> 1);
    writeBit(code);
  }

  uint64_t bitCount() const { return bitCount_; }
  // The bytes so far, unscrambled; bits left over in the last byte are 0.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> takeBytes() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bitCount_ = 0;
};

}  // namespace zpt
