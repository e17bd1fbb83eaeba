#include "builder/file_contents.h"

#include <algorithm>

#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {

bool loadFile(const std::string& path, uint64_t keepAtMost, FileContents& contents,
              std::string& error) {
  const auto file = platform::InputFile::open(path);
  if (!file || platform::isDirectory(path)) {
    error = "cannot read " + path;
    return false;
  }
  const uint64_t expected = file->size();
  contents.bytes.clear();
  contents.bytes.reserve(static_cast<std::size_t>(std::min(expected, keepAtMost)));
  contents.size = 0;
  contents.crc = 0;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const std::size_t got = file->read(buffer.data(), buffer.size());
    if (got == 0) break;
    contents.crc = crc32Update(buffer.data(), got, contents.crc);
    const uint64_t room = keepAtMost - std::min(keepAtMost, contents.size);
    const auto kept = static_cast<std::size_t>(std::min<uint64_t>(got, room));
    contents.bytes.insert(contents.bytes.end(), buffer.data(), buffer.data() + kept);
    contents.size += got;
  }
  if (contents.size != expected) {
    error = "cannot read " + path + " in full";
    return false;
  }
  return true;
}

}  // namespace zpt
