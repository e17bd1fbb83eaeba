// Codes a BlockPlan into the control bits and literal bytes of a module.
#pragma once

#include <cstdint>
#include <span>

#include "builder/block_plan.h"
#include "builder/module_writer.h"

namespace zpt {

// `plan` must fit the files: CopyOld and MergeOld read inside OLD, SeekOld
// offsets lie below the SeekOld reach, CopyOld blocks match exactly.
// `literalsPastReach`, when given, receives the bytes of the Literal blocks
// coded while the OLD position stands past the SeekOld reach: there the
// position only moves in step with NEW, so once NEW has dropped bytes of OLD
// everything after is stored as literals.
EncodedBlocks encodePlan(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                         const BlockPlan& plan, uint64_t* literalsPastReach = nullptr);

}  // namespace zpt
