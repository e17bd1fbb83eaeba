// ResultSink: takes a decoded NEW file without storing it, keeping its
// length, its CRC-32 and whether it equals an expected byte run.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "module/crc32.h"
#include "platform/stream.h"

namespace zpt {

class ResultSink final : public SinkStream {
 public:
  explicit ResultSink(std::span<const uint8_t> expected = {}) : expected_(expected) {}

  bool write(const uint8_t* data, std::size_t size) override {
    crc_ = crc32Update(data, size, crc_);
    if (matches_) {
      matches_ = size <= expected_.size() - written_ &&
                 (size == 0 || std::memcmp(data, expected_.data() + written_, size) == 0);
    }
    written_ += size;
    return true;
  }

  uint64_t size() const { return written_; }
  uint32_t crc() const { return crc_; }
  // True when exactly the expected bytes were written.
  bool matchesExpected() const { return matches_ && written_ == expected_.size(); }

 private:
  std::span<const uint8_t> expected_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
  bool matches_ = true;
};

}  // namespace zpt
