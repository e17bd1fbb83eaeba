// PlannedFile: a file that a dry run of the installer would have made, and
// the sink that takes it from the decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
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

// Takes a decoded NEW file: its size and CRC-32, and, when asked to keep
// them, its first `keep` bytes, for which room is made at once. A file
// longer than that, or room that cannot be had, keeps none (lost()): the
// memory taken never exceeds what was asked for, and nothing throws while
// the decoder writes.
class PlannedFileSink final : public SinkStream {
 public:
  explicit PlannedFileSink(uint64_t keep = 0) {
    if (keep == 0) return;
    try {
      if (keep > bytes_.max_size()) throw std::bad_alloc();
      bytes_.reserve(static_cast<std::size_t>(keep));
      keep_ = true;
    } catch (const std::bad_alloc&) {
      lost_ = true;
    }
  }

  bool write(const uint8_t* data, std::size_t size) override {
    crc_ = crc32Update(data, size, crc_);
    size_ += size;
    if (!keep_) return true;
    if (bytes_.capacity() - bytes_.size() < size) {
      std::vector<uint8_t>().swap(bytes_);
      keep_ = false;
      lost_ = true;
    } else {
      bytes_.insert(bytes_.end(), data, data + size);
    }
    return true;
  }

  uint32_t crc() const { return crc_; }
  // Bytes were to be kept and are not.
  bool lost() const { return lost_; }
  PlannedFile take(int madeBy) {
    PlannedFile file{size_, crc_, nullptr, {}, madeBy};
    if (keep_) file.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes_));
    return file;
  }

 private:
  bool keep_ = false;
  bool lost_ = false;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace zpt
