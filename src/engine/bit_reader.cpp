#include "engine/bit_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace zpt {
namespace {

// XORs every byte with `key`, eight at a time: the same key byte in every
// lane, so the order of bytes within a word does not matter.
void descramble(uint8_t* bytes, std::size_t size, uint8_t key) {
  const uint64_t lanes = key * uint64_t{0x0101010101010101};
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word ^= lanes;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < size; ++i) bytes[i] ^= key;
}

}  // namespace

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
  // Touching fresh memory page by page costs more than reading into it.
  platform::adviseLargePages(buffer_.get(), size_);
  const std::size_t got = source.read(buffer_.get(), size_);
  for (std::size_t i = got; i < size_; ++i) buffer_[i] = 0xFF;
  descramble(buffer_.get(), size_, keyByte_);
}

uint64_t ControlBitReader::peekBitsAt(uint64_t bit) const {
  const uint64_t index = bit >> 3;
  uint64_t word = 0;
  for (uint64_t k = 0; k < 8; ++k) {
    word |= uint64_t{index + k < size_ ? buffer_[index + k] : beyondEnd()} << (8 * k);
  }
  return word >> (bit & 7);
}

uint64_t ControlBitReader::zeroBitsAhead(uint64_t limit) const {
  const uint64_t start = bitsRead();
  for (uint64_t bit = start; bit - start < limit; bit += kMaxBits) {
    const uint64_t word = peekBitsAt(bit) & ((uint64_t{1} << kMaxBits) - 1);
    if (word != 0) {
      return std::min<uint64_t>(bit - start + static_cast<unsigned>(std::countr_zero(word)),
                                limit);
    }
  }
  return limit;
}

void ControlBitReader::skipTo(uint64_t bit) {
  cache_ = 0;
  available_ = 0;
  next_ = bit >> 3;
  if ((bit & 7) != 0) readBits(static_cast<unsigned>(bit & 7));
}

void ControlBitReader::readBytes(uint8_t* dest, int16_t count) {
  for (int16_t i = 0; i < count; ++i) dest[i] = readByte();
}

}  // namespace zpt
