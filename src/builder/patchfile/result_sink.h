// ResultSink: takes a decoded NEW file without storing it, keeping its
// length, its CRC-32 and whether it equals an expected byte run.
#pragma once

#include <cstdint>

#include "builder/pieced_bytes.h"
#include "module/crc32.h"
#include "platform/stream.h"

namespace zpt {

class ResultSink final : public SinkStream {
 public:
  explicit ResultSink(PiecedBytes expected = {}) : expected_(expected) {}

  bool write(const uint8_t* data, std::size_t size) override {
    crc_ = crc32Update(data, size, crc_);
    matches_ = matches_ && expected_.matches(written_, data, size);
    written_ += size;
    return true;
  }

  uint64_t size() const { return written_; }
  uint32_t crc() const { return crc_; }
  // True when exactly the expected bytes were written.
  bool matchesExpected() const { return matches_ && written_ == expected_.size(); }

 private:
  PiecedBytes expected_;
  uint64_t written_ = 0;
  uint32_t crc_ = 0;
  bool matches_ = true;
};

}  // namespace zpt
