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

class MatchIndex {
 public:
  MatchIndex() = default;
  MatchIndex(std::span<const uint8_t> old, uint32_t window, uint32_t begin, uint32_t end,
             uint32_t stride = 1) {
    rebuild(old, window, begin, end, stride);
  }

  // Indexes the offsets q in [begin, end) with q a multiple of `stride` and
  // q + `window` <= old.size(), reusing the memory of the last index. `old`
  // must outlive the index. Windows longer than kMaxWindow are looked up by
  // their first kMaxWindow bytes. A `roomy` table has about two buckets per
  // entry instead of four entries per bucket, for lookups that each follow
  // only a few entries: a match is then rarely behind unrelated ones.
  void rebuild(std::span<const uint8_t> old, uint32_t window, uint32_t begin, uint32_t end,
               uint32_t stride = 1, bool roomy = false);

  static constexpr uint32_t kMaxWindow = 64;
  // Memory per indexed offset, with its share of the hash table.
  static constexpr uint32_t kBytesPerEntry = 5;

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
    walk(heads_[RollingHash::bucket(hash_.of(bytes), bucketBits_)], limit, visit);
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
      }
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = first + i;
        if (!walk(heads_[buckets[i]], limit, [&](uint32_t q) { return visit(shift, q); })) return;
      }
    }
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  uint32_t offsetOf(uint32_t entry) const { return begin_ + entry * stride_; }
  // Visits the offsets of the bucket's entries from `entry` on; false when
  // `visit` stopped.
  template <class Visit>
  bool walk(uint32_t entry, uint32_t limit, Visit&& visit) const {
    for (uint32_t seen = 0; entry != kNone && seen < limit; ++seen) {
      if (!visit(offsetOf(entry))) return false;
      entry = next_[entry];
    }
    return true;
  }
  void build(std::span<const uint8_t> old, uint32_t count, bool roomy);

  RollingHash hash_{1};
  uint32_t begin_ = 0;
  uint32_t stride_ = 1;
  unsigned bucketBits_ = 0;
  // heads_[bucket]: the last entry of the bucket; next_[entry]: the one before.
  std::vector<uint32_t> heads_;
  // Every entry is written as the index is built: none is zeroed first.
  std::vector<uint32_t, DefaultInitAllocator<uint32_t>> next_;
};

}  // namespace zpt
