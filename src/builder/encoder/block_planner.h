// planBlocks: the cheapest coding of NEW against OLD for one block size that
// a beam search finds. It keeps several candidate OLD positions alive from
// block to block and decides between them only once later blocks have shown
// which one pays.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "builder/encoder/block_plan.h"
#include "builder/encoder/match_index.h"

namespace zpt {

struct PlannerSettings {
  uint32_t beamWidth = 8;       // OLD positions kept alive after each block
  uint32_t seekCandidates = 4;  // exact matches per block offered as SeekOld
  uint32_t chainLimit = 32;     // index entries examined per block
};

// `index` covers OLD offsets below the SeekOld reach (or is null: no
// SeekOld). Blocks of `blockSize` (1 to 1024) bytes. `progress`, when given,
// is advanced by the NEW bytes planned so far. OLD's position stands at
// `startPosition` before the first block (for the later part of a NEW
// planned apart).
BlockPlan planBlocks(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                     uint16_t blockSize, const MatchIndex* index,
                     const PlannerSettings& settings,
                     std::atomic<uint64_t>* progress = nullptr, uint32_t startPosition = 0);

}  // namespace zpt
