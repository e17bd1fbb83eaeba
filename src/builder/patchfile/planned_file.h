// PlannedFile: a file that a dry run of the installer would have made, and
// the sink that takes it from the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/crc32.h"
#include "platform/stream.h"

namespace zpt {

struct PlannedFile {
  uint64_t size = 0;
  uint32_t crc = 0;
  // Its bytes, kept only when a later module may read them (shared with a
  // backup copy of it); otherwise null.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  // A file on disk with the same contents (a backup copy of a file the run
  // has not replaced), read in place of `bytes`; empty for none.
  std::string sameAsOnDisk;
  // The module that made it (from 1), NEW file or backup copy; 0 for none.
  int madeBy = 0;
};

// Takes a decoded NEW file: its size and CRC-32, and its bytes when `keep`.
class PlannedFileSink final : public SinkStream {
 public:
  explicit PlannedFileSink(bool keep) : keep_(keep) {}

  bool write(const uint8_t* data, std::size_t size) override {
    crc_ = crc32Update(data, size, crc_);
    size_ += size;
    if (keep_) bytes_.insert(bytes_.end(), data, data + size);
    return true;
  }

  uint32_t crc() const { return crc_; }
  PlannedFile take(int madeBy) {
    PlannedFile file{size_, crc_, nullptr, {}, madeBy};
    if (keep_) file.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes_));
    return file;
  }

 private:
  bool keep_;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace zpt
