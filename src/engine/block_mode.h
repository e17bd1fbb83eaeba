// The 2-bit code of one block; the first bit drawn is the high bit.
#pragma once

#include <cstdint>

namespace zpt {

enum class BlockMode : uint8_t {
  CopyOld = 0,   // next bytes of OLD
  MergeOld = 1,  // next bytes of OLD, each kept (bit 1) or replaced by a literal (bit 0)
  SeekOld = 2,   // OLD moved to a 24-bit offset first, then its next bytes
  Literal = 3,   // next bytes of the literal stream; OLD stands still
};

}  // namespace zpt
