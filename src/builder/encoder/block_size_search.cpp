#include "builder/encoder/block_size_search.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "builder/encoder/block_cost.h"
#include "builder/encoder/byte_compare.h"
#include "builder/encoder/find_once_near.h"
#include "builder/encoder/match_index.h"
#include "builder/encoder/parallel_tasks.h"
#include "module/format.h"

namespace zpt {
namespace {

// Nine tenths or more of `bits` are Literal blocks: little was found in OLD.
bool nearlyAllLiteral(uint64_t literalBits, uint64_t bits) {
  return literalBits >= bits / 10 * 9;
}

// The cost of one slice of the sample at one size.
struct SliceCost {
  uint64_t bits = 0;
  uint64_t literalBits = 0;
  uint64_t lookups = 0;  // blocks looked up in OLD's index
  bool allLiteral() const { return nearlyAllLiteral(literalBits, bits); }
};

// The sample that ranks block sizes for a large NEW: slices spread evenly.
constexpr std::size_t kSampleSlices = 16;
constexpr std::size_t kSliceBytes = 64 * 1024;
constexpr std::size_t kSampleBytes = kSampleSlices * kSliceBytes;

// Where a full index of OLD is larger than this, the planning levels that
// save memory hold one index at a time.
constexpr uint64_t kLargeIndexBytes = 48 << 20;
// A sparse full index of blocks of this size and more has a roomy table:
// their lookups follow few entries each. Smaller ones keep four entries a
// bucket, where a roomy table would take more memory than its entries.
constexpr uint16_t kRoomyFrom = 128;
// Lookups in a full plan that pay for a grouped index, per entry.
constexpr uint64_t kEntriesPerLookup = 16;
// An index larger than this is dropped after use instead of kept.
constexpr uint64_t kKeptIndexBytes = 16 << 20;

// The size used when NEW is empty and there are no blocks at all.
constexpr uint16_t kEmptyBlockSize = 1024;

// Where a large NEW is cut, to plan its halves on both cores at once: a
// block boundary near the middle whose surroundings, kSeamContext bytes
// either side, OLD holds exactly once near where NEW's proportions put
// them, at `oldAt`.
struct Seam {
  uint64_t newAt = 0;  // 0: no such boundary was found
  uint64_t oldAt = 0;
  // Where the second half's plan starts OLD's position: at `oldAt` where a
  // plan of the first half can end there, at 0 where it cannot.
  uint64_t start = 0;
};
constexpr std::size_t kSeamContext = 256;
constexpr int kSeamProbes = 16;
constexpr uint64_t kSeamStep = 64 * 1024;
constexpr uint64_t kSeamSpan = 4 << 20;
constexpr uint64_t kInStepProbe = 1 << 20;
constexpr std::size_t kInStepBytes = 32;

// True when NEW before the seam is OLD moved by the seam's offset, probed
// every kInStepProbe bytes back to where OLD lies within the SeekOld reach.
// Past the reach a plan only keeps its place in OLD by copying along, so
// it ends at `oldAt` only if that holds.
bool copiedInStep(std::span<const uint8_t> old, std::span<const uint8_t> fresh, const Seam& seam) {
  for (uint64_t at = seam.newAt;; at -= kInStepProbe) {
    const uint64_t oldAt = seam.oldAt - (seam.newAt - at);
    if (oldAt < format::kSeekReach) return true;
    if (std::memcmp(fresh.data() + at, old.data() + oldAt, kInStepBytes) != 0) return false;
    if (at < kInStepProbe || seam.oldAt < seam.newAt - at + kInStepProbe) return false;
  }
}

Seam seamOf(std::span<const uint8_t> old, std::span<const uint8_t> fresh, uint16_t blockSize) {
  for (int probe = 0; probe < kSeamProbes; ++probe) {
    const uint64_t at = (fresh.size() / 2 + probe * kSeamStep) / blockSize * blockSize;
    if (at < kSeamContext || at + kSeamContext > fresh.size()) break;
    const std::optional<uint64_t> found =
        findOnceNear(old, fresh.subspan(at - kSeamContext, 2 * kSeamContext),
                     at * old.size() / fresh.size(), kSeamSpan);
    if (!found) continue;
    Seam seam{at, *found + kSeamContext, 0};
    if (seam.oldAt > UINT32_MAX) continue;
    if (seam.oldAt < format::kSeekReach || copiedInStep(old, fresh, seam)) seam.start = seam.oldAt;
    return seam;
  }
  return {};
}

// Sets the bits of `plan` from its blocks: those of its parts no longer add
// up once a part's start was changed.
void countBits(BlockPlan& plan, std::span<const uint8_t> old, std::span<const uint8_t> fresh) {
  plan.bits = 0;
  plan.literalBits = 0;
  plan.forEachBlock(fresh.size(), [&](BlockMode mode, uint64_t oldAt, uint64_t newAt,
                                      uint64_t length) {
    const auto size = static_cast<uint32_t>(length);
    switch (mode) {
      case BlockMode::CopyOld:
        plan.bits += cost::copyOld();
        break;
      case BlockMode::SeekOld:
        plan.bits += cost::seekOld();
        break;
      case BlockMode::MergeOld:
        plan.bits += cost::mergeOld(
            size, countDifferentBytes(old.data() + oldAt, fresh.data() + newAt, size));
        break;
      case BlockMode::Literal:
        plan.bits += cost::literal(size);
        plan.literalBits += cost::literal(size);
        break;
    }
  });
}

// Ranking indexes every stride-th OLD offset only, with a window short
// enough that every match of a block still shows at one of its shifts. A
// block costs `stride` lookups and the index OLD / `stride` entries; with
// the sample (1 MiB) far smaller than the indexed OLD (up to 16 MiB), one
// and a half times the root of the block size balances the two. Blocks
// under 16 bytes keep windows of most of their length: with windows of a
// few bytes, lookups run into unrelated offsets, the sample misses matches
// and small sizes lose the ranking they would win in full.
uint32_t sampleStride(uint16_t blockSize) {
  const auto root = static_cast<uint32_t>(std::sqrt(static_cast<double>(blockSize)));
  return std::max<uint32_t>(1, blockSize < 16 ? 3 * root / 4 : 3 * root / 2);
}

// The stride of a sparse full plan's index: closer together than the
// sample's, as a whole NEW is looked up in it.
uint32_t fullPlanStride(uint16_t blockSize) {
  const auto root = static_cast<uint32_t>(std::sqrt(static_cast<double>(blockSize)));
  return std::max<uint32_t>(1, 3 * root / 4);
}

class SizeSearch {
 public:
  SizeSearch(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
             const Effort& effort, WorkMeter& meter, const std::function<void()>& tick,
             uint64_t copiedAhead)
      : old_(oldBytes),
        new_(newBytes),
        effort_(effort),
        meter_(meter),
        tick_(tick),
        indexed_(std::min<uint64_t>(oldBytes.size(), format::kSeekReach)),
        copiedAhead_(copiedAhead),
        indexes_(workerThreads()) {}

  BlockPlan fixed(uint16_t blockSize);
  BlockPlan search();

 private:
  std::vector<uint16_t> useful(const std::vector<uint16_t>& sizes) const;
  void evaluate(const std::vector<uint16_t>& sizes, bool sampled);
  void planInFull(const std::vector<uint16_t>& sizes);
  void planWithIndex(const std::vector<uint16_t>& sizes, const MatchIndex& index);
  std::vector<SliceCost> sampleCost(uint16_t blockSize, MatchIndex& index);
  BlockPlan fullPlan(uint16_t blockSize, MatchIndex& index);
  uint32_t fullStride(uint16_t blockSize) const;
  bool roomyFull(uint16_t blockSize) const {
    return fullStride(blockSize) > 1 && blockSize >= kRoomyFrom;
  }
  uint32_t strideOfSample(uint16_t blockSize) const {
    return std::max(sampleStride(blockSize), effort_.leastSampleStride);
  }
  bool lookupsMany(const std::vector<uint16_t>& sizes, uint32_t stride) const;
  void keep(BlockPlan&& plan);
  std::vector<uint16_t> cheapest(std::size_t count) const;
  std::vector<uint16_t> finerAround(uint16_t best) const;
  uint64_t sliceStart(std::size_t k) const;
  void startSlicesAlong(const BlockPlan& plan);
  std::vector<uint16_t> mayStillWin() const;
  void rankAgainInStep();

  std::span<const uint8_t> old_;
  std::span<const uint8_t> new_;
  const Effort& effort_;
  WorkMeter& meter_;
  const std::function<void()>& tick_;
  uint64_t indexed_;  // OLD bytes within the SeekOld reach
  uint64_t copiedAhead_;
  // The control bits of the CopyOld blocks ahead of NEW, in full or for
  // the share of NEW that the sample covers.
  uint64_t aheadBits(uint16_t blockSize, bool sampled) const {
    const uint64_t bits = (copiedAhead_ + blockSize - 1) / blockSize * 2;
    return sampled ? bits * kSampleBytes / new_.size() : bits;
  }
  uint64_t fullIndexBytes(uint16_t blockSize) const {
    const uint32_t stride = fullStride(blockSize);
    return MatchIndex::memoryFor(indexed_ / stride, roomyFull(blockSize));
  }
  uint64_t sampleIndexBytes(uint16_t blockSize) const {
    return MatchIndex::memoryFor(indexed_ / strideOfSample(blockSize));
  }

  std::vector<MatchIndex> indexes_;  // one per worker thread, reused
  // Calls `use` with `worker`'s index, which takes about `bytes`, once the
  // indexes in use by the other workers leave room for it in the budget
  // (beside OLD, NEW and one small index kept for reuse per worker).
  template <typename Use>
  auto withIndex(unsigned worker, uint64_t bytes, const Use& use) {
    {
      std::unique_lock lock(budgetMutex_);
      budgetFreed_.wait(lock, [&] {
        return indexBytesInUse_ == 0 || indexBytesInUse_ + bytes <= effort_.indexBudget;
      });
      indexBytesInUse_ += bytes;
    }
    auto result = use(indexes_[worker]);
    if (bytes > kKeptIndexBytes) indexes_[worker] = MatchIndex();
    {
      const std::lock_guard lock(budgetMutex_);
      indexBytesInUse_ -= bytes;
    }
    budgetFreed_.notify_all();
    return result;
  }
  std::mutex mutex_;
  std::mutex budgetMutex_;
  std::condition_variable budgetFreed_;
  uint64_t indexBytesInUse_ = 0;
  std::map<uint16_t, uint64_t> costs_;  // bits, sampled or in full
  std::map<uint16_t, std::vector<SliceCost>> slices_;  // of the sampled sizes
  uint64_t sampledLiteralBits(uint16_t blockSize) const {
    uint64_t bits = 0;
    for (const SliceCost& slice : slices_.at(blockSize)) bits += slice.literalBits;
    return bits;
  }
  std::vector<uint32_t> starts_;  // OLD's position at each slice's start
  BlockPlan best_;
};

// The sizes that differ in effect: all sizes at or above the NEW size give
// one block, so only the first of them is kept.
std::vector<uint16_t> SizeSearch::useful(const std::vector<uint16_t>& sizes) const {
  std::vector<uint16_t> result;
  for (uint16_t size : sizes) {
    result.push_back(size);
    if (size >= new_.size()) break;
  }
  return result;
}

// Where slice `k` of the sample starts in NEW.
uint64_t SizeSearch::sliceStart(std::size_t k) const {
  return (new_.size() - kSliceBytes) * k / (kSampleSlices - 1);
}

// The sample's cost at `blockSize`, slice by slice. Each slice starts with
// OLD's position at 0, or where `starts_` has it once a full plan gave them.
std::vector<SliceCost> SizeSearch::sampleCost(uint16_t blockSize, MatchIndex& index) {
  const uint32_t stride = strideOfSample(blockSize);
  index.rebuild(old_, blockSize - stride + 1, 0, format::kSeekReach, {.stride = stride});
  meter_.done += indexed_ / stride;
  std::vector<SliceCost> slices;
  for (std::size_t k = 0; k < kSampleSlices; ++k) {
    const uint32_t position = starts_.empty() ? 0 : starts_[k];
    const BlockPlan slice = planBlocks(old_, new_.subspan(sliceStart(k), kSliceBytes), blockSize,
                                       &index, effort_.planner, &meter_.done, position);
    slices.push_back({slice.bits, slice.literalBits, slice.lookups});
  }
  return slices;
}

// The stride of the index a full plan at `blockSize` looks blocks up in.
uint32_t SizeSearch::fullStride(uint16_t blockSize) const {
  return effort_.sparseFullIndex && blockSize >= Effort::kSparseFrom ? fullPlanStride(blockSize) : 1;
}

BlockPlan SizeSearch::fullPlan(uint16_t blockSize, MatchIndex& index) {
  const uint32_t stride = fullStride(blockSize);
  index.rebuild(
      old_, blockSize - stride + 1, 0, format::kSeekReach,
      {.stride = stride, .roomy = roomyFull(blockSize), .grouped = lookupsMany({blockSize}, stride)});
  meter_.done += indexed_;
  return planBlocks(old_, new_, blockSize, &index, effort_.planner, &meter_.done);
}

// Whether full plans of `sizes` look up enough blocks in an index of every
// `stride`-th offset to pay for building it grouped: about one lookup per
// 16 entries, as the sample has them, or, for a size not sampled, as many
// as half its blocks.
bool SizeSearch::lookupsMany(const std::vector<uint16_t>& sizes, uint32_t stride) const {
  uint64_t most = 0;
  for (const uint16_t size : sizes) {
    const auto sampled = slices_.find(size);
    uint64_t lookups = new_.size() / size / 2;
    if (sampled != slices_.end()) {
      lookups = 0;
      for (const SliceCost& slice : sampled->second) lookups += slice.lookups;
      lookups = lookups * new_.size() / kSampleBytes;
    }
    most = std::max(most, lookups);
  }
  return most * kEntriesPerLookup >= indexed_ / stride;
}

// Keeps the cheaper plan; on a tie the larger size, which installs faster.
void SizeSearch::keep(BlockPlan&& plan) {
  const std::lock_guard lock(mutex_);
  const uint64_t bits = plan.bits + aheadBits(plan.blockSize, false);
  costs_[plan.blockSize] = bits;
  const uint64_t bestBits =
      best_.modes.empty() ? UINT64_MAX : best_.bits + aheadBits(best_.blockSize, false);
  if (best_.modes.empty() || bits < bestBits ||
      (bits == bestBits && plan.blockSize > best_.blockSize)) {
    best_ = std::move(plan);
  }
}

void SizeSearch::evaluate(const std::vector<uint16_t>& sizes, bool sampled) {
  runTasks(
      sizes.size(),
      [&](std::size_t i, unsigned worker) {
        if (sampled) {
          std::vector<SliceCost> slices =
              withIndex(worker, sampleIndexBytes(sizes[i]),
                        [&](MatchIndex& index) { return sampleCost(sizes[i], index); });
          uint64_t bits = aheadBits(sizes[i], true);
          for (const SliceCost& slice : slices) bits += slice.bits;
          const std::lock_guard lock(mutex_);
          costs_[sizes[i]] = bits;
          slices_[sizes[i]] = std::move(slices);
        } else {
          keep(withIndex(worker, fullIndexBytes(sizes[i]),
                         [&](MatchIndex& index) { return fullPlan(sizes[i], index); }));
        }
      },
      tick_);
}

// Plans `sizes` in full. Sizes of kMaxWindow bytes and more look blocks up
// by the same first bytes, so they share one index. Where an index of
// every offset of OLD is large and the effort allows, one index is held at
// a time (the workers' sampling indexes are released first): the sizes are
// planned in turn, each group of sizes that look blocks up by the same
// window with its own. A shorter window than a size's would fill the
// lookups with offsets whose first bytes alone match, and a size planned
// with it would lose to the smallest for want of the matches it has.
void SizeSearch::planInFull(const std::vector<uint16_t>& sizes) {
  const uint16_t smallest = *std::min_element(sizes.begin(), sizes.end());
  const bool large = indexed_ * MatchIndex::kBytesPerEntry > kLargeIndexBytes;
  if (smallest < MatchIndex::kMaxWindow && !(large && effort_.shareLargeIndex)) {
    evaluate(sizes, false);
    return;
  }
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint16_t>> byWindow;  // window, stride
  for (const uint16_t size : sizes) {
    const uint32_t stride = fullStride(size);
    const uint32_t window = std::min<uint32_t>(size - stride + 1, MatchIndex::kMaxWindow);
    byWindow[{window, stride}].push_back(size);
  }
  indexes_.resize(1);
  for (const auto& [lookup, group] : byWindow) {
    MatchIndex& index = indexes_.front();
    index.rebuild(old_, lookup.first, 0, format::kSeekReach,
                  {.stride = lookup.second,
                   .roomy = roomyFull(group.front()),
                   .grouped = lookupsMany(group, lookup.second),
                   .builders = workerThreads()});
    meter_.done += indexed_;
    planWithIndex(group, index);
  }
  indexes_.clear();
}

// Plans `sizes` in full with the one `index` they share.
void SizeSearch::planWithIndex(const std::vector<uint16_t>& sizes, const MatchIndex& index) {
  // A large NEW, or a size planned alone, is planned in halves where a
  // seam is found, so that even a single size keeps both cores busy (below
  // the top level only).
  const bool halves = effort_.shareLargeIndex &&
                      (new_.size() > Effort::kLargeNew || sizes.size() < workerThreads());
  std::vector<Seam> seams(sizes.size());
  std::vector<std::pair<std::size_t, int>> parts;  // a size's index; 0 whole, 1 and 2 halves
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (halves) {
      seams[i] = seamOf(old_, new_, sizes[i]);
    }
    if (seams[i].newAt == 0) parts.push_back({i, 0});
    if (seams[i].newAt != 0) parts.insert(parts.end(), {{i, 1}, {i, 2}});
  }
  std::vector<BlockPlan> plans(parts.size());
  auto plan = [&](std::size_t i, std::span<const uint8_t> part, uint64_t start) {
    return planBlocks(old_, part, sizes[i], &index, effort_.planner, &meter_.done,
                      static_cast<uint32_t>(start));
  };
  runTasks(
      parts.size(),
      [&](std::size_t t, unsigned) {
        const auto [i, half] = parts[t];
        const Seam& seam = seams[i];
        plans[t] = half == 0   ? plan(i, new_, 0)
                   : half == 1 ? plan(i, new_.first(seam.newAt), 0)
                               : plan(i, new_.subspan(seam.newAt), seam.start);
      },
      tick_);
  for (std::size_t t = 0; t < parts.size(); ++t) {
    const auto [i, half] = parts[t];
    const Seam& seam = seams[i];
    if (half != 1) continue;
    const uint64_t end = plans[t].endPosition(seam.newAt);
    if (end != seam.start && seam.start >= format::kSeekReach) {
      // The first half lost its place in OLD past the reach after all.
      meter_.total += new_.size() - seam.newAt;
      plans[t + 1] = plan(i, new_.subspan(seam.newAt), end);
    } else if (end != seam.start) {
      plans[t + 1].startAnywhere(seam.start);
    }
  }
  for (std::size_t t = 0; t < parts.size(); ++t) {
    const auto [i, half] = parts[t];
    if (half == 0) keep(std::move(plans[t]));
    if (half != 1) continue;
    plans[t].append(plans[t + 1]);
    plans[t + 1] = {};
    countBits(plans[t], old_, new_);
    keep(std::move(plans[t]));
  }
}

std::vector<uint16_t> SizeSearch::cheapest(std::size_t count) const {
  std::vector<std::pair<uint64_t, int>> ranked;
  for (const auto& [size, bits] : costs_) ranked.push_back({bits, -int{size}});
  std::sort(ranked.begin(), ranked.end());
  std::vector<uint16_t> sizes;
  for (std::size_t i = 0; i < std::min(count, ranked.size()); ++i) {
    sizes.push_back(static_cast<uint16_t>(-ranked[i].second));
  }
  return sizes;
}

// The fine sizes strictly between the coarse neighbours of `best`.
std::vector<uint16_t> SizeSearch::finerAround(uint16_t best) const {
  const std::vector<uint16_t>& coarse = effort_.coarseSizes;
  const auto at = std::find(coarse.begin(), coarse.end(), best);
  const int low = at == coarse.begin() || at == coarse.end() ? 0 : *(at - 1);
  const int high = at == coarse.end() || at + 1 == coarse.end() ? 65536 : *(at + 1);
  std::vector<uint16_t> sizes;
  for (uint16_t size : useful(effort_.fineSizes)) {
    if (size > low && size < high && !costs_.count(size)) sizes.push_back(size);
  }
  return sizes;
}

BlockPlan SizeSearch::fixed(uint16_t blockSize) {
  meter_.total += indexed_ + new_.size();
  evaluate({blockSize}, false);
  return std::move(best_);
}

BlockPlan SizeSearch::search() {
  const std::vector<uint16_t> coarse = useful(effort_.coarseSizes);
  const bool sampled = effort_.sample && new_.size() > 2 * kSampleBytes;
  // The fine pass usually tries about two sizes per coarse step.
  const std::size_t expected =
      coarse.size() + (effort_.fineSizes.empty() ? 0 : 2 * effort_.fineSizes.size() / coarse.size());
  if (sampled) {
    meter_.total += expected * (indexed_ / 2 + kSampleBytes) +
                    effort_.finalists * (indexed_ + new_.size());
  } else {
    meter_.total += expected * (indexed_ + new_.size());
  }
  evaluate(coarse, sampled);
  if (!effort_.fineSizes.empty()) evaluate(finerAround(cheapest(1).front()), sampled);
  if (sampled) {
    std::vector<uint16_t> finalists = cheapest(std::max<uint32_t>(effort_.finalists, 1));
    // Where Literal blocks make nine tenths of the cost, sizes within a
    // thousandth of the best differ in little but literal bytes, the same at
    // every size: one plan will do.
    const uint16_t first = finalists.front();
    const uint64_t best = costs_[first];
    if (nearlyAllLiteral(sampledLiteralBits(first), best)) {
      std::erase_if(finalists, [&](uint16_t size) {
        return size != first && costs_[size] - best < best / 1000;
      });
    }
    if (effort_.largeFinalistMargin > 0 && new_.size() > Effort::kLargeNew) {
      std::erase_if(finalists, [&](uint16_t size) {
        return costs_[size] - best > best / 1000 * effort_.largeFinalistMargin;
      });
    }
    costs_.clear();
    planInFull(finalists);
    if (effort_.rankAgainInStep) rankAgainInStep();
  }
  return std::move(best_);
}

// OLD's position where each slice starts, as `plan` has it.
void SizeSearch::startSlicesAlong(const BlockPlan& plan) {
  starts_.assign(kSampleSlices, 0);
  std::size_t k = 0;
  plan.forEachBlock(new_.size(), [&](BlockMode mode, uint64_t oldAt, uint64_t newAt,
                                     uint64_t length) {
    for (; k < kSampleSlices && sliceStart(k) < newAt + length; ++k) {
      const uint64_t ahead = mode == BlockMode::Literal ? 0 : sliceStart(k) - newAt;
      starts_[k] = static_cast<uint32_t>(std::min<uint64_t>(oldAt + ahead, old_.size()));
    }
  });
}

// The sampled sizes not planned in full that may have lost on the sample
// for want of OLD's position: some of their slices are nearly all Literal
// where the best's are not, and on the other slices they cost less.
std::vector<uint16_t> SizeSearch::mayStillWin() const {
  const uint16_t best = best_.blockSize;
  if (!slices_.count(best)) return {};
  const std::vector<SliceCost>& theirs = slices_.at(best);
  std::vector<uint16_t> sizes;
  for (const auto& [size, mine] : slices_) {
    if (costs_.count(size)) continue;
    uint64_t mineBits = 0;
    uint64_t theirBits = 0;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < kSampleSlices; ++k) {
      if (mine[k].allLiteral() && !theirs[k].allLiteral()) continue;
      mineBits += mine[k].bits;
      theirBits += theirs[k].bits;
      ++kept;
    }
    mineBits += aheadBits(size, true) * kept / kSampleSlices;
    theirBits += aheadBits(best, true) * kept / kSampleSlices;
    if (kept < kSampleSlices && mineBits < theirBits) sizes.push_back(size);
  }
  return sizes;
}

// A slice of the sample starts with no OLD position and must find one by a
// block that OLD holds exactly. Where NEW changed a little all along, as a
// table whose entries all moved, large blocks find none: the sample charges
// them the whole slice as Literal blocks, where in full they run on in step
// from before. So the sizes that may have lost that way are ranked again,
// with the best on slices that start where its plan has OLD's position,
// and the cheapest of them, if cheaper than the best, is planned in full.
void SizeSearch::rankAgainInStep() {
  std::vector<uint16_t> sizes = mayStillWin();
  if (sizes.empty()) return;
  const uint16_t best = best_.blockSize;
  startSlicesAlong(best_);
  sizes.push_back(best);
  // Only the sizes sampled again are ranked; the full plans' costs are in
  // best_, and nothing reads them after this.
  costs_.clear();
  meter_.total += sizes.size() * (indexed_ / 2 + kSampleBytes);
  indexes_.resize(workerThreads());
  evaluate(sizes, true);
  const uint16_t cheapestNow = cheapest(1).front();
  if (cheapestNow == best) return;
  meter_.total += indexed_ + new_.size();
  planInFull({cheapestNow});
}

}  // namespace

BlockPlan searchBlockSize(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                          const Effort& effort, uint16_t fixedBlockSize, WorkMeter& meter,
                          const std::function<void()>& tick, uint64_t copiedAhead) {
  if (newBytes.empty()) {
    BlockPlan empty;
    empty.blockSize = fixedBlockSize != 0 ? fixedBlockSize : kEmptyBlockSize;
    return empty;
  }
  SizeSearch search(oldBytes, newBytes, effort, meter, tick, copiedAhead);
  return fixedBlockSize != 0 ? search.fixed(fixedBlockSize) : search.search();
}

}  // namespace zpt
