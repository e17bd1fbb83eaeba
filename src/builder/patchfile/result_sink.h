// ResultSink: takes a decoded NEW file without storing it, keeping its
// length and whether it equals an expected byte run.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/stream.h"

namespace zpt {

class ResultSink final : public SinkStream {
 public:
  explicit ResultSink(std::span<const uint8_t> expected) : expected_(expected) {}

  bool write(const uint8_t* data, std::size_t size) override {
    if (matches_) {
      matches_ = size <= expected_.size() - written_ &&
                 (size == 0 || std::memcmp(data, expected_.data() + written_, size) == 0);
    }
    written_ += size;
    return true;
  }

  uint64_t size() const { return written_; }
  // True when exactly the expected bytes were written.
  bool matchesExpected() const { return matches_ && written_ == expected_.size(); }

 private:
  std::span<const uint8_t> expected_;
  uint64_t written_ = 0;
  bool matches_ = true;
};

}  // namespace zpt
