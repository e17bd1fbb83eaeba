// The members of InputFile that only combine the steps each system's layer
// takes in its own way (map, readBuffered).
#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace zpt::platform {

std::span<const uint8_t> InputFile::front(uint64_t bytes) {
  if (!mapTried_) {
    mapTried_ = true;
    map(std::min(bytes, size()));
  }
  return {map_, static_cast<std::size_t>(std::min(bytes, mapSize_))};
}

std::size_t InputFile::read(uint8_t* dest, std::size_t size) {
  if (position_ >= mapSize_) return readBuffered(dest, size);
  const auto count = static_cast<std::size_t>(std::min<uint64_t>(size, mapSize_ - position_));
  std::memcpy(dest, map_ + position_, count);
  position_ += count;
  return count + (count < size ? readBuffered(dest + count, size - count) : 0);
}

int InputFile::readByte() {
  uint8_t byte;
  return read(&byte, 1) == 1 ? byte : kEnd;
}

}  // namespace zpt::platform
