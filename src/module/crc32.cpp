#include "module/crc32.h"

#include <array>

namespace zpt {
namespace {

// Eight tables for slicing-by-8: table 0 is the standard CRC-32 table, table k
// advances a byte through k further zero bytes. Built at compile time.
constexpr std::array<std::array<uint32_t, 256>, 8> makeTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < 8; ++k) {
      const uint32_t prev = tables[k - 1][n];
      tables[k][n] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr auto kTables = makeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du);

}  // namespace

uint32_t crc32Update(uint32_t byte, uint32_t value) {
  return (value >> 8) ^ kTables[0][(value ^ byte ^ 0xFF) & 0xFF] ^ 0xFF000000u;
}

uint32_t crc32Update(const uint8_t* data, std::size_t size, uint32_t value) {
  uint32_t c = ~value;
  while (size >= 8) {
    const uint32_t low = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                              uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    c = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
        kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][data[4]] ^
        kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *data++) & 0xFF];
  return ~c;
}

uint32_t crc32OfString(std::string_view text) {
  uint32_t value = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    value = crc32Update(static_cast<uint8_t>(ch), value);
  }
  return value;
}

uint32_t keyHash(std::string_view text) {
  uint32_t value = 0;
  uint32_t index = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    value = crc32Update(static_cast<uint8_t>(ch), value) ^ index++;
  }
  return value;
}

}  // namespace zpt
