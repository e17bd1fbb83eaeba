#include "engine/file_crc.h"

#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {

uint32_t crc32OfFile(const std::string& path) {
  const auto file = platform::InputFile::open(path);
  return file ? crc32OfStream(*file) : 0;
}

uint32_t crc32OfStream(SourceStream& stream) {
  stream.seek(0);
  uint32_t value = 0;
  uint8_t piece[16 * 1024];
  while (const std::size_t got = stream.read(piece, sizeof piece)) {
    value = crc32Update(piece, got, value);
  }
  stream.seek(0);
  return value;
}

}  // namespace zpt
