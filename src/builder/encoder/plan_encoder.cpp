#include "builder/encoder/plan_encoder.h"

#include <algorithm>

#include "builder/encoder/byte_compare.h"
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
  plan.forEachBlock(newBytes.size(), [&](BlockMode mode, uint64_t oldAt, uint64_t newAt,
                                         uint64_t length) {
    if (mode == BlockMode::Literal) count += length;
    if (mode == BlockMode::MergeOld) {
      count += countDifferentBytes(oldBytes.data() + oldAt, newBytes.data() + newAt,
                                   static_cast<uint32_t>(length));
    }
  });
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
  plan.forEachBlock(newBytes.size(), [&](BlockMode mode, uint64_t oldAt, uint64_t newAt,
                                         uint64_t length) {
    const uint8_t* target = newBytes.data() + newAt;
    control.writeMode(mode);
    switch (mode) {
      case BlockMode::CopyOld:
        break;
      case BlockMode::MergeOld:
        for (uint64_t j = 0; j < length; ++j) {
          const bool keep = oldBytes[oldAt + j] == target[j];
          control.writeBit(keep ? 1 : 0);
          if (!keep) encoded.literals.push_back(target[j]);
        }
        break;
      case BlockMode::SeekOld:
        control.writeBits(static_cast<uint32_t>(oldAt), format::kSeekOffsetBits);
        break;
      case BlockMode::Literal:
        encoded.literals.insert(encoded.literals.end(), target, target + length);
        if (oldAt >= format::kSeekReach) pastReach += length;
        break;
    }
  });
  encoded.control = control.takeBytes();
  if (literalsPastReach) *literalsPastReach = pastReach;
  return encoded;
}

std::size_t controlBytesOf(const BlockPlan& plan, uint64_t newSize) {
  uint64_t bits = 0;
  plan.forEachBlock(newSize, [&](BlockMode mode, uint64_t, uint64_t, uint64_t length) {
    bits += 2;
    if (mode == BlockMode::MergeOld) bits += length;
    if (mode == BlockMode::SeekOld) bits += format::kSeekOffsetBits;
  });
  return static_cast<std::size_t>((bits + 7) / 8);
}

}  // namespace zpt
