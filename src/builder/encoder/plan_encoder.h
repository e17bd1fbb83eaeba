// Codes a BlockPlan into the control bits and literal bytes of a module.
#pragma once

#include <cstdint>
#include <span>

#include "builder/encoder/block_plan.h"
#include "builder/patchfile/module_writer.h"

namespace zpt {

// `plan` must fit the files: CopyOld and MergeOld read inside OLD, SeekOld
// offsets lie below the SeekOld reach, CopyOld blocks match exactly.
// `literalsPastReach`, when given, receives the bytes of the Literal blocks
// coded while the OLD position stands past the SeekOld reach: there the
// position only moves in step with NEW, so once NEW has dropped bytes of OLD
// everything after is stored as literals.
// `literalOffset` zero bytes go before the literals, room for a module's
// front (see writeModuleFront), so that the literals need no second copy.
EncodedBlocks encodePlan(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                         const BlockPlan& plan, uint64_t* literalsPastReach = nullptr,
                         std::size_t literalOffset = 0);

// The control stream's length in bytes for `plan` over NEW of `newSize`.
std::size_t controlBytesOf(const BlockPlan& plan, uint64_t newSize);

}  // namespace zpt
