#include "builder/block_size_search.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

#include "builder/match_index.h"
#include "builder/parallel_tasks.h"
#include "module/format.h"

namespace zpt {
namespace {

// The sample that ranks block sizes: slices spread evenly over NEW.
constexpr std::size_t kSampleSlices = 16;
constexpr std::size_t kSliceBytes = 64 * 1024;
constexpr std::size_t kSampleBytes = kSampleSlices * kSliceBytes;

// The size used when NEW is empty and there are no blocks at all.
constexpr uint16_t kEmptyBlockSize = 1024;

// SeekOld reaches only this far into OLD, so nothing beyond is indexed.
uint64_t indexedEnd(std::span<const uint8_t> oldBytes) {
  return std::min<uint64_t>(oldBytes.size(), format::kSeekReach);
}

// The sizes that differ in effect: all sizes at or above the NEW size give
// one block, so only the first of them is kept.
std::vector<uint16_t> usefulSizes(const std::vector<uint16_t>& sizes, std::size_t newSize) {
  std::vector<uint16_t> useful;
  for (uint16_t size : sizes) {
    useful.push_back(size);
    if (size >= newSize) break;
  }
  return useful;
}

// Ranking indexes every stride-th OLD offset only, with a window short
// enough that every match of a block still shows at one of its shifts.
uint32_t sampleStride(uint16_t blockSize) { return std::max(1, blockSize / 4); }

uint64_t sampleCost(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                    uint16_t blockSize, const PlannerSettings& planner, WorkMeter& meter) {
  const uint32_t stride = sampleStride(blockSize);
  const MatchIndex index(oldBytes, blockSize - stride + 1, 0, format::kSeekReach, stride);
  meter.done += indexedEnd(oldBytes) / stride;
  uint64_t bits = 0;
  for (std::size_t k = 0; k < kSampleSlices; ++k) {
    const std::size_t start = (newBytes.size() - kSliceBytes) * k / (kSampleSlices - 1);
    bits += planBlocks(oldBytes, newBytes.subspan(start, kSliceBytes), blockSize, &index,
                       planner, &meter.done)
                .bits;
  }
  return bits;
}

BlockPlan fullPlan(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                   uint16_t blockSize, const PlannerSettings& planner, WorkMeter& meter) {
  const MatchIndex index(oldBytes, blockSize, 0, format::kSeekReach);
  meter.done += indexedEnd(oldBytes);
  return planBlocks(oldBytes, newBytes, blockSize, &index, planner, &meter.done);
}

// The `count` sizes of smallest sampled cost; on a tie the larger size,
// whose module installs with fewer blocks.
std::vector<uint16_t> rankOnSample(std::span<const uint8_t> oldBytes,
                                   std::span<const uint8_t> newBytes,
                                   const std::vector<uint16_t>& sizes, const Effort& effort,
                                   std::size_t count, WorkMeter& meter,
                                   const std::function<void()>& tick) {
  std::vector<uint64_t> costs(sizes.size());
  runTasks(
      sizes.size(),
      [&](std::size_t i) {
        costs[i] = sampleCost(oldBytes, newBytes, sizes[i], effort.planner, meter);
      },
      tick);
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return costs[a] != costs[b] ? costs[a] < costs[b] : sizes[a] > sizes[b];
  });
  std::vector<uint16_t> best;
  for (std::size_t i = 0; i < count; ++i) best.push_back(sizes[order[i]]);
  return best;
}

}  // namespace

BlockPlan searchBlockSize(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                          const Effort& effort, uint16_t fixedBlockSize, WorkMeter& meter,
                          const std::function<void()>& tick) {
  if (newBytes.empty()) {
    BlockPlan empty;
    empty.blockSize = fixedBlockSize != 0 ? fixedBlockSize : kEmptyBlockSize;
    return empty;
  }
  std::vector<uint16_t> sizes = fixedBlockSize != 0
                                    ? std::vector<uint16_t>{fixedBlockSize}
                                    : usefulSizes(effort.blockSizes, newBytes.size());
  const uint64_t fullWork = indexedEnd(oldBytes) + newBytes.size();
  const bool sample = effort.finalists > 0 && sizes.size() > effort.finalists &&
                      newBytes.size() > 2 * kSampleBytes;
  if (sample) {
    for (uint16_t size : sizes) {
      meter.total += indexedEnd(oldBytes) / sampleStride(size) + kSampleBytes;
    }
    meter.total += effort.finalists * fullWork;
    sizes = rankOnSample(oldBytes, newBytes, sizes, effort, effort.finalists, meter, tick);
  } else {
    meter.total += sizes.size() * fullWork;
  }

  std::mutex mutex;
  BlockPlan best;
  runTasks(
      sizes.size(),
      [&](std::size_t i) {
        BlockPlan plan = fullPlan(oldBytes, newBytes, sizes[i], effort.planner, meter);
        const std::lock_guard lock(mutex);
        const bool better = best.modes.empty() || plan.bits < best.bits ||
                            (plan.bits == best.bits && plan.blockSize > best.blockSize);
        if (better) best = std::move(plan);
      },
      tick);
  return best;
}

}  // namespace zpt
