// Patcher::decodeBlocks: rebuilds NEW block by block from OLD, the literal
// stream and the control stream.
#include <algorithm>

#include "engine/bit_reader.h"
#include "engine/block_mode.h"
#include "engine/patcher.h"
#include "module/control_key.h"
#include "module/format.h"

namespace zpt {
namespace {

uint32_t readSeekOffset(ControlBitReader& control) {
  uint8_t bytes[3];
  control.readBytes(bytes, 3);
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16;
}

}  // namespace

PatchStatus Patcher::decodeBlocks(const ModuleHeader& header, SourceStream& oldFile,
                                  SinkStream& newFile, SourceStream& archive) {
  ControlBitReader control(archive, header.controlLength,
                           controlKeyByte(password_, header.flags));
  if (control.allocationFailed()) return PatchStatus::OutOfMemory;
  archive.seek(static_cast<uint32_t>(moduleOffset_ + header.dataOffset));
  hooks_.start(*this);

  const uint32_t steps = stepCount_ > 0 ? static_cast<uint32_t>(stepCount_) : 1;
  const uint32_t interval = std::max<uint32_t>((header.blockCount - 1) / steps, 1);
  // The installer refuses larger blocks; the clamp keeps direct callers safe.
  const uint32_t blockSize = std::min<uint32_t>(header.blockSize, format::kMaxBlockSize);
  uint8_t block[format::kMaxBlockSize] = {};
  oldFile.seek(0);

  uint32_t total = 0;
  for (uint32_t i = 0; i < header.blockCount; ++i) {
    if (i % interval == 0) hooks_.step(*this);
    const uint32_t length = std::min(blockSize, header.newSize - total);
    const uint8_t high = control.readBit();
    const auto mode = static_cast<BlockMode>(high * 2 + control.readBit());
    switch (mode) {
      case BlockMode::CopyOld:
        oldFile.read(block, length);
        break;
      case BlockMode::MergeOld:
        oldFile.read(block, length);
        for (uint32_t j = 0; j < length; ++j) {
          if (control.readBit() == 0) block[j] = static_cast<uint8_t>(archive.readByte());
        }
        break;
      case BlockMode::SeekOld:
        oldFile.seek(readSeekOffset(control));
        oldFile.read(block, length);
        break;
      case BlockMode::Literal:
        archive.read(block, length);
        break;
    }
    newFile.write(block, length);
    total += length;
  }
  hooks_.finish(*this);
  return PatchStatus::Ok;
}

}  // namespace zpt
