// What the SeekOld reach costs a module: SeekOld goes only to the first
// 16 MiB of OLD, and beyond it the OLD position moves only in step with NEW.
// Once NEW has dropped bytes of OLD past 16 MiB, data that OLD still holds
// further on can only be stored as literal bytes.
#pragma once

#include <cstdint>
#include <span>

#include "builder/block_plan.h"

namespace zpt {

// Bytes of the plan's Literal blocks whose contents OLD holds past the
// SeekOld reach. 0 when OLD ends within the reach.
uint64_t literalsFoundPastReach(std::span<const uint8_t> oldBytes,
                                std::span<const uint8_t> newBytes, const BlockPlan& plan);

}  // namespace zpt
