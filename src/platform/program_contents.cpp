#include "platform/program_contents.h"

#include <cstring>

namespace zpt::platform {
namespace {

uint32_t littleEndianAt(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

bool readPiece(SourceStream& program, uint64_t offset, uint8_t* dest, std::size_t size) {
  program.seek(offset);
  return program.read(dest, size) == size;
}

}  // namespace

// The certificate table is named by the fifth data directory of the PE
// header, as a file offset and a length.
uint64_t contentsEnd(SourceStream& program) {
  const uint64_t size = program.size();
  uint8_t start[2];
  uint8_t word[4];
  if (!readPiece(program, 0, start, 2) || std::memcmp(start, "MZ", 2) != 0 ||
      !readPiece(program, 0x3C, word, 4)) {
    return size;
  }
  const uint64_t header = littleEndianAt(word);
  uint8_t signature[4];
  uint8_t magic[2];
  if (!readPiece(program, header, signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0 ||
      !readPiece(program, header + 24, magic, 2)) {
    return size;
  }
  // The data directories follow the optional header's fixed part: 96 bytes
  // in a PE32 file, 112 in a PE32+ file; each is 8 bytes.
  const uint64_t directories = header + 24 + (magic[0] == 0x0B && magic[1] == 0x02 ? 112 : 96);
  uint8_t security[8];
  if (!readPiece(program, directories + 4 * 8, security, 8)) return size;
  const uint64_t tableStart = littleEndianAt(security);
  const uint64_t tableLength = littleEndianAt(security + 4);
  return tableStart != 0 && tableLength != 0 && tableStart + tableLength == size ? tableStart
                                                                                 : size;
}

}  // namespace zpt::platform
