// ControlBitReader: loads a module's control stream into memory, undoing its
// scramble, and hands it out as one string of bits, least significant bit of
// each byte first.
#pragma once

#include <cstdint>
#include <memory>

#include "module/bytes.h"
#include "platform/stream.h"

namespace zpt {

class ControlBitReader {
 public:
  // Loads `size` bytes from `source`, which stands at the first control byte,
  // each XORed with the low 8 bits of `key`. Bytes missing at the end of the
  // source are loaded as 0xFF XOR the key byte. Afterwards `source` stands
  // `size` bytes further on.
  ControlBitReader(SourceStream& source, uint32_t size, uint32_t key);

  // The most bits one readBits() call returns.
  static constexpr unsigned kMaxBits = 56;

  uint8_t readBit() { return static_cast<uint8_t>(readBits(1)); }
  // The next `count` bits (1 to kMaxBits), the first one read lowest.
  uint64_t readBits(unsigned count) {
    if (available_ < count) refill();
    const uint64_t value = cache_ & ((uint64_t{1} << count) - 1);
    cache_ >>= count;
    available_ -= count;
    return value;
  }
  // Whether the next `count` bits (1 to kMaxBits) are all 0, without
  // reading them.
  bool nextBitsZero(unsigned count) {
    if (available_ < count) refill();
    return (cache_ & ((uint64_t{1} << count) - 1)) == 0;
  }
  // How many of the next bits, up to `limit`, are 0 before the first 1
  // (bits beyond the loaded bytes as below), without reading them.
  uint64_t zeroBitsAhead(uint64_t limit) const;
  uint8_t readByte() { return static_cast<uint8_t>(readBits(8)); }
  // Stores `count` successive readByte() results in `dest`; none for a count
  // of 0 or below.
  void readBytes(uint8_t* dest, int16_t count);

  uint32_t size() const { return size_; }
  // The loaded bytes, descrambled, for a decoder that reads bits by position.
  const uint8_t* bytes() const { return buffer_.get(); }
  // Moves on to bit `bit` of the stream (not before bitsRead()).
  void skipTo(uint64_t bit);
  // How many bits were read so far.
  uint64_t bitsRead() const { return next_ * 8 - available_; }
  // At least kMaxBits bits from bit `bit` of the stream on, the first one
  // lowest, without reading them (bits beyond the loaded bytes as above).
  uint64_t peekBitsAt(uint64_t bit) const;
  // True when the buffer could not be allocated; the reader then holds nothing.
  bool allocationFailed() const { return allocationFailed_; }
  // True once a read needed a bit beyond the loaded bytes. Such bits read as
  // those of 0xFF XOR the key byte, like bytes missing from the source.
  bool overrun() const { return bitsRead() > uint64_t{size_} * 8; }

 private:
  // Tops the cache up to at least kMaxBits bits; inline, as every few
  // blocks do it, but for the last bytes of the stream.
  void refill() {
    const uint64_t word =
        next_ + 8 <= size_ ? readU64le(buffer_.get(), next_) : peekBitsAt(next_ * 8);
    // Whole bytes only, as many as fit beside the bits still unread.
    cache_ |= word << available_;
    const unsigned taken = (63 - available_) / 8;
    next_ += taken;
    available_ += 8 * taken;
  }
  // What every byte beyond the loaded ones reads as.
  uint8_t beyondEnd() const { return static_cast<uint8_t>(0xFF ^ keyByte_); }

  // Bits not yet read, the next one lowest; `available_` of them are valid.
  uint64_t cache_ = 0;
  unsigned available_ = 0;
  uint64_t next_ = 0;  // the first byte not yet in the cache
  uint32_t size_;
  uint8_t keyByte_;
  bool allocationFailed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace zpt
