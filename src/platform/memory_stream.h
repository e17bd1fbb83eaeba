// In-memory streams over a byte span and a growing byte vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/stream.h"

namespace zpt {

// Views the bytes without owning them, so they must outlive this source.
class MemorySource final : public SourceStream {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::size_t read(uint8_t* dest, std::size_t size) override;
  int readByte() override;
  // Takes any offset unchecked; past the end, read() gives 0 and readByte() gives kEnd.
  void seek(uint64_t offset) override { position_ = offset; }
  uint64_t position() const override { return position_; }
  uint64_t size() const override { return bytes_.size(); }
  // Counts from the first byte whatever the position, which stays put, and is cut to what exists:
  // asking 100 of 40 bytes gives 40.
  std::span<const uint8_t> front(uint64_t bytes) override {
    return bytes_.first(static_cast<std::size_t>(std::min<uint64_t>(bytes, bytes_.size())));
  }

 private:
  std::span<const uint8_t> bytes_;
  uint64_t position_ = 0;
};

// Owns what is written; a later write may reallocate, invalidating pointers into bytes().
class MemorySink final : public SinkStream {
 public:
  bool write(const uint8_t* data, std::size_t size) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zpt
