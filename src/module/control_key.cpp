/*
 * Reduces a password's 32-bit hash to a single key byte, so different passwords can give the same
 * key.
 */
#include "module/control_key.h"

#include "module/crc32.h"
#include "module/format.h"

namespace zpt {

uint8_t controlKeyByte(std::string_view password, uint8_t flags) {
  uint32_t key = keyHash(password);
  // Only the modifier's low byte affects the result, since the cut to 8 bits follows.
  if (flags & format::kKeyModifierFlag) key ^= format::kKeyModifier;
  return static_cast<uint8_t>(key);
}

}  // namespace zpt
