/*
 * Builds small PE images in memory and checks where contentsEnd places the end of the program. A
 * certificate table that reaches exactly to the end of the file moves that end to the table's
 * start; otherwise the full length is expected.
 */
#include "platform/program_contents.h"

#include <gtest/gtest.h>

#include <vector>

#include "module/bytes.h"
#include "platform/memory_stream.h"

namespace zpt::platform {
namespace {

constexpr uint32_t kPeHeader = 0x80;
// The certificate entry: fifth data directory behind a PE32+ optional
// header's 112 fixed bytes, which start 24 bytes into the PE header.
constexpr uint32_t kCertificateEntry = kPeHeader + 24 + 112 + 4 * 8;

// A PE32+ file of `size` bytes whose certificate entry says `start` and
// `length`.
std::vector<uint8_t> peFile(uint32_t size, uint32_t start, uint32_t length) {
  std::vector<uint8_t> bytes(size, 0x5A);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The field at 0x3C holds the offset of the PE header.
  writeU32le(bytes.data(), 0x3C, kPeHeader);
  const uint8_t signature[] = {'P', 'E', 0, 0};
  std::copy(std::begin(signature), std::end(signature), bytes.begin() + kPeHeader);
  // The optional header's magic, 0x020B little-endian, marks PE32+.
  bytes[kPeHeader + 24] = 0x0B;
  bytes[kPeHeader + 25] = 0x02;
  writeU32le(bytes.data(), kCertificateEntry, start);
  writeU32le(bytes.data(), kCertificateEntry + 4, length);
  return bytes;
}

TEST(ProgramContentsTest, EndsWhereATrailingCertificateBegins) {
  struct Case {
    const char* label;
    std::vector<uint8_t> bytes;
    uint64_t end;
  };
  // The certificate entry stays valid here, so only the missing MZ can give the full length.
  std::vector<uint8_t> elf = peFile(4096, 3000, 1096);
  elf[0] = 0x7F;
  elf[1] = 'E';
  // The PE32+ position holds zeros, so 3000 is found only by reading the PE32 position.
  std::vector<uint8_t> pe32 = peFile(4096, 0, 0);
  pe32[kPeHeader + 24] = 0x0B;
  pe32[kPeHeader + 25] = 0x01;
  // PE32's directories start 16 bytes earlier.
  writeU32le(pe32.data(), kCertificateEntry - 16, 3000);
  writeU32le(pe32.data(), kCertificateEntry - 12, 1096);
  std::vector<uint8_t> headerOutside = peFile(4096, 3000, 1096);
  std::vector<uint8_t> cut = peFile(4096, 3000, 1096);
  // The certificate entry would sit at byte 296, beyond these 200 bytes.
  cut.resize(200);
  // Adding the entry's 168 and more bytes to this offset in 32 bits would wrap round to a small
  // one.
  writeU32le(headerOutside.data(), 0x3C, 0xFFFFFF00u);
  // Only 3000 + 1096 meets the length of 4096; 4000 falls short and 5000 overshoots.
  const Case cases[] = {
      {"signed", peFile(4096, 3000, 1096), 3000},
      {"unsigned", peFile(4096, 0, 0), 4096},
      {"PE32, signed", pe32, 3000},
      {"table not at the end", peFile(4096, 3000, 1000), 4096},
      {"table past the end", peFile(4096, 3000, 2000), 4096},
      {"not a PE file", elf, 4096},
      {"PE header beyond the file", headerOutside, 4096},
      {"cut inside the PE header", cut, 200},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    MemorySource source(c.bytes);
    EXPECT_EQ(contentsEnd(source), c.end) << c.label;
  }
}

}  // namespace
}  // namespace zpt::platform
