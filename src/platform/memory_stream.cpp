/*
 * Copies bytes out of a span from a moving position, and appends written bytes to a vector.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace zpt {

std::size_t MemorySource::read(uint8_t* dest, std::size_t size) {
  // Must precede the subtraction below, which would wrap around if seek() had gone past the end.
  if (position_ >= bytes_.size()) return 0;
  const std::size_t count = std::min<uint64_t>(size, bytes_.size() - position_);
  std::memcpy(dest, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

int MemorySource::readByte() {
  if (position_ >= bytes_.size()) return kEnd;
  return bytes_[position_++];
}

bool MemorySink::write(const uint8_t* data, std::size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
  return true;
}

}  // namespace zpt
