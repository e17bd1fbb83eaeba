// PiecedSource: a source stream over bytes held in pieces, for decoding a
// module against an OLD file that is never copied into one buffer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "builder/pieced_bytes.h"
#include "platform/stream.h"

namespace zpt {

class PiecedSource final : public SourceStream {
 public:
  explicit PiecedSource(const PiecedBytes& bytes) : bytes_(bytes) {}

  std::size_t read(uint8_t* dest, std::size_t size) override {
    const std::size_t done = position_ < bytes_.size() ? bytes_.copy(position_, dest, size) : 0;
    position_ += done;
    return done;
  }
  int readByte() override {
    uint8_t byte = 0;
    return read(&byte, 1) == 1 ? byte : kEnd;
  }
  void seek(uint64_t offset) override { position_ = offset; }
  uint64_t position() const override { return position_; }
  uint64_t size() const override { return bytes_.size(); }
  // Only the first piece lies in one run; readers take the rest by read().
  std::span<const uint8_t> front(uint64_t bytes) override {
    const std::span<const uint8_t> first = bytes_.first();
    return first.first(static_cast<std::size_t>(std::min<uint64_t>(bytes, first.size())));
  }

 private:
  const PiecedBytes& bytes_;
  uint64_t position_ = 0;
};

}  // namespace zpt
