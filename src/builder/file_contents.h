// The contents of an OLD or NEW file, loaded for building a module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/pieced_bytes.h"
#include "platform/platform.h"

namespace zpt {

struct FileContents {
  std::vector<uint8_t> bytes;  // the first keepAtMost bytes
  uint64_t size = 0;           // of the whole file
  uint32_t crc = 0;            // CRC-32 of the whole file
};

// Contents held elsewhere, as a module is built from them.
struct ContentsView {
  PiecedBytes bytes;
  uint64_t size = 0;
  uint32_t crc = 0;
};

inline ContentsView viewOf(const FileContents& contents) {
  return {std::span<const uint8_t>(contents.bytes), contents.size, contents.crc};
}

// Reads `path` whole for its size and CRC-32, keeping its first
// `keepAtMost` bytes; a link at `path` is followed only with Links::Follow.
// False with a message in `error` when it cannot be read ("cannot read X:
// why").
bool loadFile(const std::string& path, uint64_t keepAtMost, FileContents& contents,
              std::string& error, platform::Links links = platform::Links::Follow);

}  // namespace zpt
