// The contents of an OLD or NEW file, loaded for building a module.
#pragma once

#include <cstdint>
#include <memory>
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

// The steps of loadFile, for loading several files at once: a file opened
// for loading, with its size and times as they were then.
struct OpenedFile {
  std::string path;
  std::unique_ptr<platform::InputFile> file;
  platform::FileStamp before;
};

// False with a message in `error` when `source` cannot be opened.
bool openForLoad(const FileSource& source, OpenedFile& opened, std::string& error);
// The bytes loadFile keeps of `opened`.
uint64_t keptBytes(const OpenedFile& opened, uint64_t keepAtMost);
// Room for `bytes` bytes, in large pages: the planner reads files at random.
ByteBuffer roomFor(uint64_t bytes);
// Reads the kept part into `room`, which has its size, and the rest only
// for the CRC. False with a message in `error` when the file changed while
// it was read or could not be read in full.
bool readOpened(OpenedFile& opened, std::span<uint8_t> room, FileContents& contents,
                std::string& error);

}  // namespace zpt
