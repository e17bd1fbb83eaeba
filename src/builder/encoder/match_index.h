// MatchIndex: every offset of a stretch of OLD, found again by the contents
// of the window of bytes that starts there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "builder/base/default_init_allocator.h"
#include "builder/encoder/rolling_hash.h"

namespace zpt {

// Which offsets an index holds and how it lays them out.
struct IndexShape {
  // Only offsets q that are multiples of `stride` are indexed.
  uint32_t stride = 1;
  // About two buckets per entry instead of four entries per bucket, for
  // lookups that each follow only a few entries: a match is then rarely
  // behind unrelated ones.
  bool roomy = false;
  // Each bucket's offsets side by side: it takes two passes over OLD to
  // build instead of one, but a lookup reads one run of memory and fetches
  // every candidate's bytes at once, where a chain is followed one cache
  // miss after another. It pays where the lookups are many beside the
  // offsets indexed.
  bool grouped = false;
  // Threads that build a grouped index that is not roomy (1 or 2); the
  // second takes a table of bucket counts of its own while it builds.
  uint32_t builders = 1;
};

class MatchIndex {
 public:
  MatchIndex() = default;
  MatchIndex(std::span<const uint8_t> old, uint32_t window, uint32_t begin, uint32_t end,
             const IndexShape& shape = {}) {
    rebuild(old, window, begin, end, shape);
  }

  // Indexes the offsets q in [begin, end) with q + `window` <= old.size()
  // that `shape` keeps, reusing the memory of the last index. `old` must
  // outlive the index. Windows longer than kMaxWindow are looked up by
  // their first kMaxWindow bytes.
  void rebuild(std::span<const uint8_t> old, uint32_t window, uint32_t begin, uint32_t end,
               const IndexShape& shape = {});

  static constexpr uint32_t kMaxWindow = 64;
  // Memory per indexed offset, with its share of the hash table, roughly.
  static constexpr uint32_t kBytesPerEntry = 5;
  // The memory that an index of `entries` offsets takes at most.
  static uint64_t memoryFor(uint64_t entries, bool roomy = false);

  // The bytes looked up: the window asked for, at most kMaxWindow.
  uint32_t window() const { return hash_.window(); }
  uint32_t stride() const { return stride_; }
  // Buckets of the hash table: about a quarter of the offsets indexed.
  std::size_t bucketCount() const { return heads_.size(); }

  // Calls visit(q) for up to `limit` indexed offsets whose window may equal
  // the `window()` bytes at `bytes`, highest offset first. Offsets are only
  // candidates: the caller compares the bytes. `visit` returns false to stop.
  template <class Visit>
  void forEachCandidate(const uint8_t* bytes, uint32_t limit, Visit&& visit) const {
    if (heads_.empty()) return;
    walk(RollingHash::bucket(hash_.of(bytes), bucketBits_), limit, visit);
  }

  // As forEachCandidate for the windows at `bytes` + 0 to `shifts` - 1, in
  // that order, calling visit(shift, q); the bytes up to `bytes` + `shifts`
  // - 1 + window() must be readable. The windows' hashes roll from one to
  // the next, and their buckets are fetched together: a sparse index is
  // looked up at many shifts per block, and each bucket is a cache miss.
  template <class Visit>
  void forEachCandidateAtShifts(const uint8_t* bytes, uint32_t shifts, uint32_t limit,
                                Visit&& visit) const {
    if (heads_.empty() || shifts == 0) return;
    constexpr uint32_t kBatch = 64;
    uint32_t buckets[kBatch];
    const uint32_t window = hash_.window();
    uint64_t hash = hash_.of(bytes);
    for (uint32_t first = 0; first < shifts; first += kBatch) {
      const uint32_t count = std::min(kBatch, shifts - first);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = first + i;
        if (shift > 0) hash = hash_.roll(hash, bytes[shift - 1], bytes[shift - 1 + window]);
        buckets[i] = RollingHash::bucket(hash, bucketBits_);
        __builtin_prefetch(&heads_[buckets[i]]);
        if (grouped_ && buckets[i] > 0) __builtin_prefetch(&heads_[buckets[i] - 1]);
      }
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = first + i;
        if (!walk(buckets[i], limit, [&](uint32_t q) { return visit(shift, q); })) return;
      }
    }
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t offsetOf(uint32_t entry) const { return begin_ + entry * stride_; }
  // Visits the offsets of the bucket's entries, highest first; false when
  // `visit` stopped.
  template <class Visit>
  bool walk(uint32_t bucket, uint32_t limit, Visit&& visit) const {
    if (grouped_) return walkGroup(bucket, limit, visit);
    uint32_t entry = heads_[bucket];
    for (uint32_t seen = 0; entry != kNone && seen < limit; ++seen) {
      if (!visit(offsetOf(entry))) return false;
      entry = next_[entry];
    }
    return true;
  }
  template <class Visit>
  bool walkGroup(uint32_t bucket, uint32_t limit, Visit&& visit) const {
    const uint32_t end = heads_[bucket];
    const uint32_t begin = bucket == 0 ? 0 : heads_[bucket - 1];
    const uint32_t stop = end - std::min(limit, end - begin);
    // Every candidate's bytes are asked for before the first is compared.
    for (uint32_t i = end; i > stop;) __builtin_prefetch(old_ + offsetOf(next_[--i]));
    for (uint32_t i = end; i > stop;) {
      if (!visit(offsetOf(next_[--i]))) return false;
    }
    return true;
  }
  static unsigned bucketBitsFor(uint64_t entries, bool roomy);
  void build(std::span<const uint8_t> old, uint32_t count, const IndexShape& shape);
  // Calls add(entry, bucket) for the entries from `first` to before `last`
  // in order, each bucket's place in `table` on its way to the cache before.
  template <class Add>
  void forEachBucket(std::span<const uint8_t> old, uint32_t first, uint32_t last,
                     const uint32_t* table, const Add& add) const;
  void buildGrouped(std::span<const uint8_t> old, uint32_t count, unsigned parts);

  RollingHash hash_{1};
  uint32_t begin_ = 0;
  uint32_t stride_ = 1;
  unsigned bucketBits_ = 0;
  bool grouped_ = false;
  const uint8_t* old_ = nullptr;
  // Chained: heads_[bucket] is the last entry of the bucket, next_[entry]
  // the one before. Grouped: next_ holds the entries bucket by bucket in
  // order, heads_[bucket] where the bucket's run ends.
  std::vector<uint32_t> heads_;
  // Every entry is written as the index is built: none is zeroed first.
  std::vector<uint32_t, DefaultInitAllocator<uint32_t>> next_;
};

}  // namespace zpt
