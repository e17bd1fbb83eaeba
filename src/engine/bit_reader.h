// ControlBitReader: loads a module's control stream into memory, undoing its
// scramble, and hands it out as one string of bits, least significant bit of
// each byte first.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/stream.h"

namespace zpt {

class ControlBitReader {
 public:
  // Loads `size` bytes from `source`, which stands at the first control byte,
  // each XORed with the low 8 bits of `key`. Bytes missing at the end of the
  // source are loaded as 0xFF XOR the key byte. Afterwards `source` stands
  // `size` bytes further on.
  ControlBitReader(SourceStream& source, uint32_t size, uint32_t key);

  uint8_t readBit() {
    if (bitPosition_ > 7) nextByte();
    return (currentByte_ >> bitPosition_++) & 1;
  }
  uint8_t readByte();
  // Stores `count` successive readByte() results in `dest`; none for a count
  // of 0 or below.
  void readBytes(uint8_t* dest, int16_t count);

  uint32_t size() const { return size_; }
  // The loaded bytes, descrambled, and what every byte beyond them reads as.
  const uint8_t* bytes() const { return buffer_.get(); }
  uint8_t beyondEnd() const { return static_cast<uint8_t>(0xFF ^ keyByte_); }
  // How many bits were read so far.
  uint64_t bitsRead() const { return static_cast<uint64_t>(byteIndex_ * 8 + bitPosition_); }
  // True when the buffer could not be allocated; the reader then holds nothing.
  bool allocationFailed() const { return allocationFailed_; }
  // True once a read needed a bit beyond the loaded bytes. Such bits read as
  // those of 0xFF XOR the key byte, like bytes missing from the source.
  bool overrun() const { return overrun_; }

 private:
  void nextByte();

  static constexpr uint8_t kBitMasks[8] = {1, 2, 4, 8, 16, 32, 64, 128};
  int64_t byteIndex_ = -1;
  uint8_t currentByte_ = 0;
  uint8_t bitPosition_ = 8;
  uint32_t size_;
  uint8_t keyByte_;
  bool allocationFailed_ = false;
  bool overrun_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace zpt
