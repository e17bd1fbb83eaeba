/*
 * Computes the three check words by XORing text CRCs with header fields, and verifies a header by
 * computing them afresh and comparing. The producer's CRC enters both checkA and checkB, and
 * checkC ties those two together.
 */
#include "module/check_words.h"

#include "module/crc32.h"

namespace zpt {
namespace {

// The magic is hashed as text, so a NUL within it ends the hash early.
uint32_t magicCrc(const ModuleHeader& header) {
  const auto* text = reinterpret_cast<const char*>(header.magic.data());
  return crc32OfString(std::string_view(text, header.magic.size()));
}

// flags enters checkB as a signed byte widened with its sign.
uint32_t signExtendedFlags(uint8_t flags) {
  // With bit 7 set the upper 24 bits become ones: 0x80 gives 0xFFFFFF80, while 0x01 stays
  // 0x00000001. A plain unsigned widening would change checkB for such modules.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(flags)));
}

}  // namespace

CheckWords computeCheckWords(const ModuleHeader& header, std::string_view producer,
                             std::string_view newName, std::string_view comment) {
  CheckWords words;
  const uint32_t producerCrc = crc32OfString(producer);
  words.checkA = magicCrc(header) ^ producerCrc ^ header.newSize ^ header.passwordCrc;
  words.checkB = crc32OfString(newName) ^ producerCrc ^ crc32OfString(comment) ^
                 signExtendedFlags(header.flags);
  words.checkC = (words.checkA << format::kCheckWordShift) ^ words.checkB;
  return words;
}

bool verifyHeaderChecks(const ModuleHeader& header, std::string_view producer,
                        std::string_view newName, std::string_view comment) {
  const CheckWords expected = computeCheckWords(header, producer, newName, comment);
  // Built from the stored words, so this tests that the three agree among themselves; once checkA
  // and checkB match, it equals the computed checkC.
  const uint32_t expectedC = (header.checkA << format::kCheckWordShift) ^ header.checkB;
  return header.checkA == expected.checkA && header.checkB == expected.checkB &&
         header.checkC == expectedC;
}

}  // namespace zpt
