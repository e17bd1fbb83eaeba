// The beam search behind planBlocks. States are OLD positions, each with the
// cheapest cost found to reach it. From position p a block can go CopyOld or
// MergeOld to p + length, or Literal and stay at p (holding the position
// across inserted data); any exact match q of the block can be reached by
// SeekOld from the cheapest state, landing at q + length. After each block
// the cheapest `beamWidth` positions survive.
#include "builder/encoder/block_planner.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "builder/base/default_init_allocator.h"
#include "builder/encoder/block_cost.h"
#include "builder/encoder/byte_compare.h"

namespace zpt {
namespace {

// One surviving state after a block, and how it was reached. Trivial, so
// that the rows of slots are not filled before they are written.
struct Slot {
  uint64_t cost;
  uint32_t position;  // OLD position after the block
  uint8_t from;       // the previous block's slot it came from
  BlockMode mode;
};

inline bool cheaper(const Slot& a, const Slot& b) {
  return a.cost != b.cost ? a.cost < b.cost : a.position < b.position;
}

struct SeekTarget {
  uint32_t offset;
  uint32_t extension;  // bytes that match beyond the block
  uint32_t distance;   // from the cheapest state's position
};

// The previous block's positions, for finding a candidate that lands where
// a Literal block from one of them stays. Entries are cleared by stamping.
class PositionTable {
 public:
  explicit PositionTable(uint32_t capacity) {
    std::size_t size = 16;
    while (size < 4 * std::size_t{capacity}) size *= 2;
    entries_.resize(size);
    mask_ = static_cast<uint32_t>(size - 1);
  }
  void clear() { ++stamp_; }
  void insert(uint32_t position, uint32_t value) {
    uint32_t i = slotOf(position);
    while (entries_[i].stamp == stamp_) i = (i + 1) & mask_;
    entries_[i] = {position, value, stamp_};
  }
  // The value stored for `position`, or kAbsent.
  uint32_t find(uint32_t position) const {
    for (uint32_t i = slotOf(position);; i = (i + 1) & mask_) {
      if (entries_[i].stamp != stamp_) return kAbsent;
      if (entries_[i].position == position) return entries_[i].value;
    }
  }
  static constexpr uint32_t kAbsent = UINT32_MAX;

 private:
  struct Entry {
    uint32_t position = 0;
    uint32_t value = 0;
    uint32_t stamp = 0;
  };
  uint32_t slotOf(uint32_t position) const { return (position * 0x9E3779B1u) >> 7 & mask_; }
  std::vector<Entry> entries_;
  uint32_t mask_ = 0;
  uint32_t stamp_ = 0;
};

// Slots are kept for a window of blocks, small enough to stay in the cache.
// When it is full, the cheapest path is traced back and all but the last
// kOverlapBlocks blocks are decided; those are planned again from the
// decided state, so every decision has that many blocks of hindsight (paths
// agree again after a few blocks in practice).
constexpr std::size_t kSlotsPerWindow = std::size_t{1} << 16;
constexpr uint32_t kOverlapBlocks = 64;
constexpr uint32_t kMaxBeamWidth = 255;

class BeamSearch {
 public:
  BeamSearch(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
             uint16_t blockSize, const MatchIndex* index, const PlannerSettings& settings)
      : old_(oldBytes),
        new_(newBytes),
        blockSize_(blockSize),
        blockCount_(static_cast<uint32_t>((newBytes.size() + blockSize - 1) / blockSize)),
        index_(index),
        settings_(settings),
        width_(std::clamp<uint32_t>(settings.beamWidth, 1, kMaxBeamWidth)),
        windowBlocks_(std::min(blockCount_, static_cast<uint32_t>(std::max<std::size_t>(
                                                kSlotsPerWindow / width_, 4 * kOverlapBlocks)))),
        extensionLimit_(std::clamp<uint32_t>(4u * blockSize, 64, 1024)),
        previousPositions_(width_) {
    slots_.resize(std::size_t{windowBlocks_} * width_);
    counts_.resize(windowBlocks_);
    candidates_.resize(2 * std::size_t{width_} + settings_.seekCandidates);
    continuations_.resize(width_);
  }

  BlockPlan run(std::atomic<uint64_t>* progress, uint32_t startPosition);

 private:
  uint32_t lengthOf(uint32_t block) const {
    const uint64_t start = uint64_t{block} * blockSize_;
    return static_cast<uint32_t>(std::min<uint64_t>(blockSize_, new_.size() - start));
  }
  Slot* row(uint32_t r) { return &slots_[std::size_t{r} * width_]; }
  void step(uint32_t block, const Slot* previous, uint32_t previousCount, Slot* out,
            uint32_t& outCount);
  uint32_t offer(const Slot& candidate);
  void offerSeeks(uint32_t block, uint32_t length, const Slot& best);
  uint32_t keepCheapest(Slot* out);
  void commit(uint32_t firstBlock, uint32_t rows, uint32_t lastRow, BlockPlan& plan,
              Slot& restart);

  std::span<const uint8_t> old_;
  std::span<const uint8_t> new_;
  uint32_t blockSize_;
  uint32_t blockCount_;
  const MatchIndex* index_;
  PlannerSettings settings_;
  uint32_t width_;
  uint32_t windowBlocks_;
  uint32_t extensionLimit_;
  // Every slot is written before it is read: none is zeroed first.
  std::vector<Slot, DefaultInitAllocator<Slot>> slots_;
  std::vector<uint32_t> counts_;
  // This block's candidates; the first ones are the Literal blocks from the
  // previous states, whose positions previousPositions_ finds.
  std::vector<Slot> candidates_;
  uint32_t candidateCount_ = 0;
  PositionTable previousPositions_;
  // For each previous state, the candidate that holds its CopyOld or
  // MergeOld target, or PositionTable::kAbsent.
  std::vector<uint32_t> continuations_;
  std::vector<SeekTarget> seeks_;
  std::vector<Slot> path_;
  uint64_t lookups_ = 0;
};

BlockPlan BeamSearch::run(std::atomic<uint64_t>* progress, uint32_t startPosition) {
  BlockPlan plan;
  plan.blockSize = static_cast<uint16_t>(blockSize_);
  plan.modes.reserve(blockCount_);
  Slot start{0, startPosition, 0, BlockMode::CopyOld};
  uint32_t first = 0;
  uint64_t reported = 0;
  auto report = [&](uint32_t blocksDone) {
    const uint64_t done = std::min<uint64_t>(uint64_t{blocksDone} * blockSize_, new_.size());
    if (progress) progress->fetch_add(done - reported);
    reported = done;
  };
  while (first < blockCount_) {
    const uint32_t rows = std::min(windowBlocks_, blockCount_ - first);
    const uint32_t decided = first + rows == blockCount_ ? rows : rows - kOverlapBlocks;
    for (uint32_t r = 0; r < rows; ++r) {
      const Slot* previous = r == 0 ? &start : row(r - 1);
      const uint32_t previousCount = r == 0 ? 1 : counts_[r - 1];
      step(first + r, previous, previousCount, row(r), counts_[r]);
      if ((r & 4095) == 4095 && r < decided) report(first + r + 1);
    }
    commit(first, decided, rows - 1, plan, start);
    first += decided;
    report(first);
  }
  plan.bits = start.cost;
  plan.lookups = lookups_;
  return plan;
}

// Rows hold the cheapest state first; the rest in no order.
void BeamSearch::step(uint32_t block, const Slot* previous, uint32_t previousCount, Slot* out,
                      uint32_t& outCount) {
  const uint32_t length = lengthOf(block);
  const uint8_t* target = new_.data() + std::size_t{block} * blockSize_;
  previousPositions_.clear();
  for (uint32_t k = 0; k < previousCount; ++k) {
    const Slot& state = previous[k];
    candidates_[k] = {state.cost + cost::literal(length), state.position,
                      static_cast<uint8_t>(k), BlockMode::Literal};
    previousPositions_.insert(state.position, k);
  }
  candidateCount_ = previousCount;
  bool bestCopies = false;
  // A MergeOld that replaces more bytes costs more than a Literal block and
  // a SeekOld after it: not worth keeping the position moving for.
  const uint32_t mergeLimit = (7 * length + cost::seekOld()) / 8;
  for (uint32_t k = 0; k < previousCount; ++k) {
    const Slot& state = previous[k];
    continuations_[k] = PositionTable::kAbsent;
    // A read past the end of OLD would leave stale bytes: never rely on it.
    if (uint64_t{state.position} + length > old_.size()) continue;
    // Each state reads OLD on from its own place, too many streams for the
    // processor to foresee: the line it reaches next is asked for now.
    __builtin_prefetch(old_.data() + state.position + 64);
    const uint32_t replaced =
        countDifferentBytes(old_.data() + state.position, target, length, mergeLimit);
    if (replaced > mergeLimit) continue;
    const uint32_t next = state.position + length;
    const auto from = static_cast<uint8_t>(k);
    if (replaced == 0) {
      continuations_[k] = offer({state.cost + cost::copyOld(), next, from, BlockMode::CopyOld});
      bestCopies = bestCopies || k == 0;
    } else {
      continuations_[k] =
          offer({state.cost + cost::mergeOld(length, replaced), next, from, BlockMode::MergeOld});
    }
  }
  // Where the cheapest position copies exactly, no jump can do better now,
  // and the positions kept alive cover what may pay later.
  if (index_ && settings_.seekCandidates > 0 && length >= index_->window() && !bestCopies) {
    offerSeeks(block, length, previous[0]);
    ++lookups_;
  }
  outCount = keepCheapest(out);
}

// Adds a candidate, or lowers the cost of the Literal candidate that stays
// at the same position; returns where the position's candidate is. CopyOld
// and MergeOld targets differ from each other; a SeekOld target that equals
// one of them is settled in offerSeeks.
uint32_t BeamSearch::offer(const Slot& candidate) {
  const uint32_t same = previousPositions_.find(candidate.position);
  if (same == PositionTable::kAbsent) {
    candidates_[candidateCount_] = candidate;
    return candidateCount_++;
  }
  if (candidate.cost < candidates_[same].cost) candidates_[same] = candidate;
  return same;
}

// Offers SeekOld to the exact matches of the block that run furthest on
// beyond it, from the cheapest previous state `best`.
void BeamSearch::offerSeeks(uint32_t block, uint32_t length, const Slot& best) {
  const std::size_t at = std::size_t{block} * blockSize_;
  const uint8_t* target = new_.data() + at;
  const uint32_t wanted = settings_.seekCandidates;
  const std::size_t newLeft = new_.size() - at - length;
  auto better = [](const SeekTarget& a, const SeekTarget& b) {
    return a.extension != b.extension ? a.extension > b.extension : a.distance < b.distance;
  };
  auto consider = [&](uint32_t q) {
    if (uint64_t{q} + length > old_.size()) return;
    const std::size_t oldLeft = old_.size() - q - length;
    const auto limit = static_cast<uint32_t>(
        std::min<std::size_t>({extensionLimit_, oldLeft, newLeft}));
    // The block and what follows it in one comparison, a word at a time.
    const uint32_t matching = commonPrefix(old_.data() + q, target, length + limit);
    if (matching < length) return;
    const SeekTarget found{q, matching - length,
                           q > best.position ? q - best.position : best.position - q};
    if (seeks_.size() < wanted) {
      seeks_.push_back(found);
      std::push_heap(seeks_.begin(), seeks_.end(), better);
    } else if (better(found, seeks_.front())) {
      std::pop_heap(seeks_.begin(), seeks_.end(), better);
      seeks_.back() = found;
      std::push_heap(seeks_.begin(), seeks_.end(), better);
    }
  };
  // A sparse index holds every stride-th offset: a match at q shows as the
  // window at q + shift for the one shift that lands on an indexed offset.
  const uint32_t stride = index_->stride();
  const uint32_t limit = std::max<uint32_t>(settings_.chainLimit / stride, 4);
  seeks_.clear();
  const uint32_t window = index_->window();
  const uint32_t shifts = length >= window ? std::min(stride, length - window + 1) : 0;
  index_->forEachCandidateAtShifts(target, shifts, limit, [&](uint32_t shift, uint32_t q) {
    if (q >= shift) consider(q - shift);
    return true;
  });
  for (const SeekTarget& seek : seeks_) {
    const Slot jump{best.cost + cost::seekOld(), seek.offset + length, 0, BlockMode::SeekOld};
    // A state standing at the match copies it too, maybe for less.
    const uint32_t standing = previousPositions_.find(seek.offset);
    const uint32_t copy =
        standing == PositionTable::kAbsent ? standing : continuations_[standing];
    if (copy == PositionTable::kAbsent) {
      offer(jump);
    } else if (jump.cost < candidates_[copy].cost) {
      candidates_[copy] = jump;
    }
  }
}

// The cheapest `width_` candidates, the cheapest of all first.
uint32_t BeamSearch::keepCheapest(Slot* out) {
  Slot* first = candidates_.data();
  uint32_t kept = candidateCount_;
  if (kept > width_) {
    std::nth_element(first, first + width_, first + kept, cheaper);
    kept = width_;
  }
  std::iter_swap(first, std::min_element(first, first + kept, cheaper));
  std::copy_n(first, kept, out);
  return kept;
}

// Traces the cheapest path back from row `lastRow` and appends the first
// `rows` blocks of it to `plan`; `restart` becomes the state after them.
void BeamSearch::commit(uint32_t firstBlock, uint32_t rows, uint32_t lastRow, BlockPlan& plan,
                        Slot& restart) {
  path_.resize(lastRow + 1);
  uint32_t k = 0;
  for (uint32_t r = lastRow + 1; r-- > 0;) {
    path_[r] = row(r)[k];
    k = path_[r].from;
  }
  for (uint32_t r = 0; r < rows; ++r) {
    plan.modes.push_back(path_[r].mode);
    if (path_[r].mode == BlockMode::Literal) {
      plan.literalBits += cost::literal(lengthOf(firstBlock + r));
    }
    if (path_[r].mode == BlockMode::SeekOld) {
      plan.seekOffsets.push_back(path_[r].position - lengthOf(firstBlock + r));
    }
  }
  restart = path_[rows - 1];
  restart.from = 0;
}

}  // namespace

BlockPlan planBlocks(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                     uint16_t blockSize, const MatchIndex* index,
                     const PlannerSettings& settings, std::atomic<uint64_t>* progress,
                     uint32_t startPosition) {
  return BeamSearch(oldBytes, newBytes, blockSize, index, settings).run(progress, startPosition);
}

}  // namespace zpt
