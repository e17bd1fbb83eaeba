// BlockPlan: the mode of every block of a module and the offsets of its
// SeekOld blocks, before it is coded.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/block_mode.h"

namespace zpt {

struct BlockPlan {
  uint16_t blockSize = 0;
  std::vector<BlockMode> modes;       // one per block, in block order
  std::vector<uint32_t> seekOffsets;  // one per SeekOld block, in block order
  // Control bits plus 8 for every literal byte.
  uint64_t bits = 0;
  // The part of `bits` that Literal blocks take.
  uint64_t literalBits = 0;
  // Blocks that the planner looked up in OLD's index.
  uint64_t lookups = 0;

  std::array<uint32_t, 4> blocksPerMode() const;
  // Where the furthest OLD bytes that the blocks of a NEW file of
  // `newSize` bytes read end.
  uint64_t oldEnd(uint64_t newSize) const;
  // Where OLD's position stands after the last block.
  uint64_t endPosition(uint64_t newSize) const;
  // Makes a plan made with OLD's position at `from` right wherever the
  // blocks before it leave the position: up to the first SeekOld, the first
  // CopyOld within the SeekOld reach becomes a SeekOld to where the planner
  // had the position, and the CopyOld and MergeOld blocks before it become
  // Literal. `bits` is not changed.
  void startAnywhere(uint64_t from = 0);
  // Appends the blocks of `later`, a plan of the bytes of NEW behind these
  // made from where this plan leaves OLD's position.
  void append(const BlockPlan& later);

  // Calls visit(mode, oldAt, newAt, length) for each block of a NEW file of
  // `newSize` bytes in order: where it reads OLD (where the OLD position
  // stands, for a Literal block), where it lies in NEW, and its length.
  template <class Visit>
  void forEachBlock(uint64_t newSize, Visit&& visit) const {
    uint64_t oldAt = 0;
    uint64_t newAt = 0;
    std::size_t nextSeek = 0;
    for (BlockMode mode : modes) {
      const uint64_t length = std::min<uint64_t>(blockSize, newSize - newAt);
      if (mode == BlockMode::SeekOld) oldAt = seekOffsets[nextSeek++];
      visit(mode, oldAt, newAt, length);
      if (mode != BlockMode::Literal) oldAt += length;
      newAt += length;
    }
  }
};

}  // namespace zpt
