/*
 * Follows the control stream block by block as a decoder would, but only counts, so neither OLD
 * nor the literals are needed. A stream that runs out ends the walk and marks the census
 * incomplete.
 */
#include "builder/patchfile/block_census.h"

#include <algorithm>

#include "engine/bit_reader.h"
#include "engine/block_mode.h"
#include "module/format.h"

namespace zpt {

BlockCensus countBlocks(const ModuleHeader& header, SourceStream& archive, uint8_t keyByte) {
  BlockCensus census;
  ControlBitReader control(archive, header.controlLength, keyByte);
  if (control.allocationFailed()) {
    census.complete = false;
    return census;
  }
  const uint32_t blockSize = std::min<uint32_t>(header.blockSize, format::kMaxBlockSize);
  uint32_t total = 0;
  for (uint32_t i = 0; i < header.blockCount && !control.overrun(); ++i) {
    // The last block takes what is left: 1000 bytes in blocks of 300 end with one of 100. The
    // total thus never passes newSize, and the subtraction cannot wrap.
    const uint32_t length = std::min(blockSize, header.newSize - total);
    // Read in its own statement, since the order of two reads within one expression is not fixed.
    const uint8_t high = control.readBit();
    const auto mode = static_cast<BlockMode>(high * 2 + control.readBit());
    ++census.blocksPerMode[static_cast<std::size_t>(mode)];
    if (mode == BlockMode::MergeOld) {
      // In this mode each byte has a bit, and a 0 marks one taken from the literals.
      for (uint32_t j = 0; j < length; ++j) census.literalBytes += control.readBit() == 0;
    } else if (mode == BlockMode::SeekOld) {
      uint8_t offset[3];
      // Read only to step past it.
      control.readBytes(offset, 3);
    } else if (mode == BlockMode::Literal) {
      census.literalBytes += length;
    }
    total += length;
  }
  census.complete = !control.overrun();
  return census;
}

}  // namespace zpt
