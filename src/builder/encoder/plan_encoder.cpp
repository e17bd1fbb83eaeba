#include "builder/encoder/plan_encoder.h"

#include <algorithm>

#include "builder/encoder/control_bit_writer.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// The literal bytes `plan` stores: its Literal blocks, and the bytes of its
// MergeOld blocks that differ from OLD.
uint64_t literalBytesOf(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                        const BlockPlan& plan) {
  uint64_t count = 0;
  std::size_t oldAt = 0;
  std::size_t newAt = 0;
  std::size_t nextSeek = 0;
  for (BlockMode mode : plan.modes) {
    const std::size_t length = std::min<std::size_t>(plan.blockSize, newBytes.size() - newAt);
    if (mode == BlockMode::SeekOld) oldAt = plan.seekOffsets[nextSeek++];
    if (mode == BlockMode::Literal) {
      count += length;
    } else {
      if (mode == BlockMode::MergeOld) {
        for (std::size_t j = 0; j < length; ++j) count += oldBytes[oldAt + j] != newBytes[newAt + j];
      }
      oldAt += length;
    }
    newAt += length;
  }
  return count;
}

}  // namespace

EncodedBlocks encodePlan(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                         const BlockPlan& plan, uint64_t* literalsPastReach,
                         std::size_t literalOffset) {
  uint64_t pastReach = 0;
  ControlBitWriter control;
  EncodedBlocks encoded;
  encoded.blockCount = static_cast<uint32_t>(plan.modes.size());
  // Room for the bytes the plan stores, no more: the buffer becomes the
  // module as it is (a chain keeps many modules of a large file at once),
  // and trimming it afterwards would copy it.
  encoded.literals.reserve(literalOffset + literalBytesOf(oldBytes, newBytes, plan));
  platform::adviseLargePages(encoded.literals.data(), encoded.literals.capacity());
  encoded.literals.resize(literalOffset);
  std::size_t oldAt = 0;  // the decoder's OLD position
  std::size_t newAt = 0;
  std::size_t nextSeek = 0;
  for (BlockMode mode : plan.modes) {
    const std::size_t length = std::min<std::size_t>(plan.blockSize, newBytes.size() - newAt);
    const uint8_t* target = newBytes.data() + newAt;
    control.writeMode(mode);
    switch (mode) {
      case BlockMode::CopyOld:
        oldAt += length;
        break;
      case BlockMode::MergeOld:
        for (std::size_t j = 0; j < length; ++j) {
          const bool keep = oldBytes[oldAt + j] == target[j];
          control.writeBit(keep ? 1 : 0);
          if (!keep) encoded.literals.push_back(target[j]);
        }
        oldAt += length;
        break;
      case BlockMode::SeekOld:
        oldAt = plan.seekOffsets[nextSeek++];
        control.writeBits(static_cast<uint32_t>(oldAt), format::kSeekOffsetBits);
        oldAt += length;
        break;
      case BlockMode::Literal:
        encoded.literals.insert(encoded.literals.end(), target, target + length);
        if (oldAt >= format::kSeekReach) pastReach += length;
        break;
    }
    newAt += length;
  }
  encoded.control = control.takeBytes();
  if (literalsPastReach) *literalsPastReach = pastReach;
  return encoded;
}

std::size_t controlBytesOf(const BlockPlan& plan, uint64_t newSize) {
  uint64_t bits = 0;
  uint64_t at = 0;
  for (BlockMode mode : plan.modes) {
    const uint64_t length = std::min<uint64_t>(plan.blockSize, newSize - at);
    bits += 2;
    if (mode == BlockMode::MergeOld) bits += length;
    if (mode == BlockMode::SeekOld) bits += format::kSeekOffsetBits;
    at += length;
  }
  return static_cast<std::size_t>((bits + 7) / 8);
}

}  // namespace zpt
