// KnownSums: the CRC-32s of the files one run of the installer has written
// or read in full, each with the file's stamp at that time.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace zpt {

// A chain of modules reads each file it writes twice more: as the next
// link's OLD and as the NEW name of the link after it. Found again under the
// same stamp (the same file, size and times; the system sets the change
// time on every write), a file holds what it held when it was summed. A
// change that keeps the stamp fits only within one tick of the system's
// clock, and could as well come right after a sum was read; NEW is checked
// against the bytes written either way. That holds only for files no other
// account may write: another writer can time a change to fall within the
// tick, so the sum of such a file is neither kept nor found.
class KnownSums {
 public:
  // Keeps `crc` for the file of `stamp`, in place of what it had before. A
  // stamp without a file number (the system could not tell, or its file
  // system numbers no files) is neither kept nor found.
  void note(const platform::FileStamp& stamp, uint32_t crc);
  std::optional<uint32_t> find(const platform::FileStamp& stamp) const;

 private:
  static bool sameFile(const platform::FileStamp& a, const platform::FileStamp& b) {
    return a.device == b.device && a.file == b.file;
  }
  std::vector<std::pair<platform::FileStamp, uint32_t>> sums_;
};

}  // namespace zpt
