/*
 * Packs module offsets into a fixed block and unpacks them again, with a count word whose two
 * halves must agree before an offset is read.
 */
#include "module/directory.h"

#include <algorithm>

#include "module/bytes.h"

namespace zpt {

std::optional<std::vector<uint32_t>> decodeDirectory(
    const uint8_t (&block)[format::kDirectorySize]) {
  const uint32_t countWord = readU32le(block, format::kCountWordOffset);
  const uint32_t count = countWord & 0xFF;
  // The high half holds the count's complement: for 3 modules the word is 0xFFFC0003, its inverse
  // 0x0003FFFC, and the shift gives 3 again.
  const uint32_t complement = (~countWord) >> 16;
  if (count < 1 || count > format::kMaxModules || complement != count) return std::nullopt;
  std::vector<uint32_t> offsets(count);
  for (uint32_t i = 0; i < count; ++i) offsets[i] = readU32le(block, 4 * i);
  return offsets;
}

void encodeDirectory(const std::vector<uint32_t>& offsets,
                     uint8_t (&block)[format::kDirectorySize]) {
  std::fill(std::begin(block), std::end(block), uint8_t{0});
  const auto count = static_cast<uint32_t>(offsets.size());
  for (uint32_t i = 0; i < count; ++i) writeU32le(block, 4 * i, offsets[i]);
  writeU32le(block, format::kCountWordOffset, ((0xFFFFu - count) << 16) | (count & 0xFF));
}

}  // namespace zpt
