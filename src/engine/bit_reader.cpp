#include "engine/bit_reader.h"

#include <new>

namespace zpt {

ControlBitReader::ControlBitReader(SourceStream& source, uint32_t size, uint32_t key)
    : size_(size), keyByte_(static_cast<uint8_t>(key)) {
  // A failed allocation is a status, never an exception or an abort, in
  // every build (a sanitizer's allocator may return null but never throws).
  buffer_.reset(new (std::nothrow) uint8_t[size_]);
  if (!buffer_) {
    size_ = 0;
    allocationFailed_ = true;
    return;
  }
  const std::size_t got = source.read(buffer_.get(), size_);
  for (std::size_t i = got; i < size_; ++i) buffer_[i] = 0xFF;
  for (std::size_t i = 0; i < size_; ++i) buffer_[i] ^= keyByte_;
}

void ControlBitReader::nextByte() {
  ++byteIndex_;
  if (byteIndex_ < static_cast<int64_t>(size_)) {
    currentByte_ = buffer_[static_cast<std::size_t>(byteIndex_)];
  } else {
    currentByte_ = static_cast<uint8_t>(0xFF ^ keyByte_);
    overrun_ = true;
  }
  bitPosition_ = 0;
}

uint8_t ControlBitReader::readByte() {
  uint8_t result = 0;
  for (int i = 0; i < 8; ++i) result |= static_cast<uint8_t>(kBitMasks[i] * readBit());
  return result;
}

void ControlBitReader::readBytes(uint8_t* dest, int16_t count) {
  for (int16_t i = 0; i < count; ++i) dest[i] = readByte();
}

}  // namespace zpt
