// Counts a module's blocks by mode and its literal bytes by walking its
// control stream, without OLD.
#pragma once

#include <array>
#include <cstdint>

#include "module/header.h"
#include "platform/stream.h"

namespace zpt {

struct BlockCensus {
  std::array<uint32_t, 4> blocksPerMode{};  // by BlockMode code
  uint64_t literalBytes = 0;                // the literal stream's length
  // False when the blocks need more control bits than the module holds.
  bool complete = true;
};

// `archive` stands at the module's first control byte; `keyByte` undoes
// the control stream's scramble.
BlockCensus countBlocks(const ModuleHeader& header, SourceStream& archive, uint8_t keyByte);

}  // namespace zpt
