// What each block mode costs in the module, in bits: control bits plus 8 for
// every literal byte. A module's size is the header, the texts, the control
// bits rounded up to bytes and the literal bytes.
#pragma once

#include <cstdint>

#include "module/format.h"

namespace zpt::cost {

inline constexpr uint32_t kModeBits = 2;
inline constexpr uint32_t kSeekBits = kModeBits + format::kSeekOffsetBits;
inline constexpr uint32_t kLiteralByteBits = 8;

inline constexpr uint32_t copyOld() { return kModeBits; }
// One keep bit per byte, and the replaced bytes themselves.
inline constexpr uint32_t mergeOld(uint32_t length, uint32_t replaced) {
  return kModeBits + length + kLiteralByteBits * replaced;
}
inline constexpr uint32_t seekOld() { return kSeekBits; }
inline constexpr uint32_t literal(uint32_t length) {
  return kModeBits + kLiteralByteBits * length;
}

}  // namespace zpt::cost
