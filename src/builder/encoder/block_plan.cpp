/*
 * Counts the modes of a block plan, replays its blocks through forEachBlock to find where it reads
 * and leaves OLD, and adjusts and joins plans made separately so that one can follow another.
 */
#include "builder/encoder/block_plan.h"

#include "module/format.h"

namespace zpt {

std::array<uint32_t, 4> BlockPlan::blocksPerMode() const {
  std::array<uint32_t, 4> counts{};
  for (BlockMode mode : modes) ++counts[static_cast<std::size_t>(mode)];
  return counts;
}

uint64_t BlockPlan::oldEnd(uint64_t newSize) const {
  uint64_t end = 0;
  forEachBlock(newSize, [&](BlockMode mode, uint64_t oldAt, uint64_t, uint64_t length) {
    if (mode != BlockMode::Literal) end = std::max(end, oldAt + length);
  });
  return end;
}

uint64_t BlockPlan::endPosition(uint64_t newSize) const {
  uint64_t end = 0;
  forEachBlock(newSize, [&](BlockMode mode, uint64_t oldAt, uint64_t, uint64_t length) {
    end = mode == BlockMode::Literal ? oldAt : oldAt + length;
  });
  return end;
}

void BlockPlan::startAnywhere(uint64_t from) {
  uint64_t at = from;
  for (BlockMode& mode : modes) {
    if (mode == BlockMode::SeekOld) return;
    if (mode == BlockMode::Literal) continue;
    if (mode == BlockMode::CopyOld && at < format::kSeekReach) {
      mode = BlockMode::SeekOld;
      // No SeekOld stands before this block, so its offset goes to the front. With blockSize 16
      // and `from` 100, MergeOld then CopyOld become Literal then SeekOld to 116.
      seekOffsets.insert(seekOffsets.begin(), static_cast<uint32_t>(at));
      return;
    }
    mode = BlockMode::Literal;
    at += blockSize;
  }
}

void BlockPlan::append(const BlockPlan& later) {
  modes.insert(modes.end(), later.modes.begin(), later.modes.end());
  seekOffsets.insert(seekOffsets.end(), later.seekOffsets.begin(), later.seekOffsets.end());
  bits += later.bits;
  literalBits += later.literalBits;
}

}  // namespace zpt
