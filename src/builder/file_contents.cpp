#include "builder/file_contents.h"

#include <algorithm>

#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {

bool loadFile(const std::string& path, uint64_t keepAtMost, FileContents& contents,
              std::string& error, platform::Links links) {
  platform::OpenFailure why;
  const auto file = platform::InputFile::open(path, &why, links);
  if (!file) {
    error = "cannot read " + path + ": " + platform::openFailureText(why);
    return false;
  }
  const platform::FileStamp before = file->stamp();
  const uint64_t expected = before.size;
  // The kept part is read in place; the rest only passes through for the CRC.
  const auto kept = static_cast<std::size_t>(std::min(expected, keepAtMost));
  contents.bytes = std::vector<uint8_t>();
  contents.bytes.reserve(kept);
  platform::adviseLargePages(contents.bytes.data(), kept);
  contents.bytes.resize(kept);
  contents.size = file->read(contents.bytes.data(), kept);
  contents.bytes.resize(static_cast<std::size_t>(contents.size));
  contents.crc = crc32Update(contents.bytes.data(), contents.bytes.size(), 0);
  // The rest, unless the file ended early, passes through for the CRC.
  if (contents.size == kept) {
    std::vector<uint8_t> buffer(1 << 20);
    while (const std::size_t got = file->read(buffer.data(), buffer.size())) {
      contents.crc = crc32Update(buffer.data(), got, contents.crc);
      contents.size += got;
    }
  }
  // A file still being written would give a module for contents that never
  // existed.
  if (file->stamp() != before) {
    error = path + " changed while it was read; run again once it is complete";
    return false;
  }
  if (contents.size != expected) {
    error = "cannot read " + path + " in full";
    return false;
  }
  return true;
}

}  // namespace zpt
