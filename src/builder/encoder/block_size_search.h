// Chooses the block size of a module: plans NEW against OLD with each size
// that the effort level tries and keeps the cheapest plan.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "builder/encoder/block_plan.h"
#include "builder/encoder/effort.h"

namespace zpt {

// Work done and work to do, in bytes indexed or planned.
struct WorkMeter {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
};

// The cheapest plan over the sizes of `effort`, or for `fixedBlockSize`
// alone when it is not 0. Large inputs are ranked on a sample of NEW first.
// Both cores work; `tick` is called on this thread now and then to show
// `meter`. `copiedAhead` bytes that the module copies before `newBytes`, one
// CopyOld block per block, count in the ranking: they favour larger blocks.
BlockPlan searchBlockSize(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                          const Effort& effort, uint16_t fixedBlockSize, WorkMeter& meter,
                          const std::function<void()>& tick, uint64_t copiedAhead = 0);

}  // namespace zpt
