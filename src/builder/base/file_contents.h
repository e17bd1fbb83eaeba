// The contents of an OLD or NEW file, loaded for building a module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/base/default_init_allocator.h"
#include "builder/base/file_source.h"

namespace zpt {

// Moved, not copied: `bytes` lies in `storage`, or in the storage of the
// file loaded beside it.
struct FileContents {
  FileContents() = default;
  FileContents(FileContents&&) = default;
  FileContents& operator=(FileContents&&) = default;
  FileContents(const FileContents&) = delete;
  FileContents& operator=(const FileContents&) = delete;

  std::span<const uint8_t> bytes;  // the first keepAtMost bytes
  uint64_t size = 0;               // of the whole file
  uint32_t crc = 0;                // CRC-32 of the whole file
  ByteBuffer storage;
};

// Contents held elsewhere, as a module is built from them.
struct ContentsView {
  std::span<const uint8_t> bytes;
  uint64_t size = 0;
  uint32_t crc = 0;
};

inline ContentsView viewOf(const FileContents& contents) {
  return {contents.bytes, contents.size, contents.crc};
}

// Gives back the memory of the kept bytes past the first `keep` where
// `contents` owns its storage; they must not be read again, and read as
// zeros where the system took them back.
void releaseKeptBytesPast(FileContents& contents, uint64_t keep);

// Reads `source` whole for its size and CRC-32, keeping its first
// `keepAtMost` bytes. False with a message in `error` when it cannot be read
// ("cannot read X: why").
bool loadFile(const FileSource& source, uint64_t keepAtMost, FileContents& contents,
              std::string& error);

// Loads two files as loadFile does, both at once, into one buffer: the
// kept bytes of the second right behind those of the first, which owns the
// buffer and must be kept as long as the second. A chain of modules reads
// the tail of OLD and the head of NEW as one run. Each file's failure goes
// to its own error; true when both were read.
bool loadSideBySide(const FileSource& firstSource, uint64_t firstKeep,
                    const FileSource& secondSource, uint64_t secondKeep, FileContents& first,
                    FileContents& second, std::string errors[2]);

}  // namespace zpt
