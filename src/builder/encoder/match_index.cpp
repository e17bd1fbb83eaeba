#include "builder/encoder/match_index.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "builder/encoder/parallel_tasks.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// How far ahead the bucket heads are fetched while the index is built; the
// head table is far larger than the caches.
constexpr uint32_t kPrefetchDistance = 16;

// A grouped index of fewer entries is built by one thread whatever the
// shape asks: starting threads would cost more than they save.
constexpr uint32_t kSplitFrom = 1 << 20;

}  // namespace

void MatchIndex::rebuild(std::span<const uint8_t> old, uint32_t window, uint32_t begin,
                         uint32_t end, const IndexShape& shape) {
  // Beyond 64 bytes a longer window hardly makes a chain shorter, while
  // hashing it for every lookup would cost more than the lookup.
  hash_ = RollingHash(std::clamp<uint32_t>(window, 1, kMaxWindow));
  begin_ = begin;
  stride_ = std::max<uint32_t>(shape.stride, 1);
  grouped_ = shape.grouped;
  old_ = old.data();
  heads_.clear();
  const uint64_t fits = old.size() >= hash_.window() ? old.size() - hash_.window() + 1 : 0;
  const uint64_t stop = std::min<uint64_t>(end, fits);  // offsets below it are indexed
  if (stop <= begin_) return;
  build(old, static_cast<uint32_t>((stop - begin_ + stride_ - 1) / stride_), shape);
}

unsigned MatchIndex::bucketBitsFor(uint64_t entries, bool roomy) {
  // About four entries per bucket: a table small enough to be filled fast,
  // with chains still short.
  // Signed: a handful of entries must not wrap the width round to the top.
  const int width = static_cast<int>(std::bit_width(entries));
  return static_cast<unsigned>(std::clamp(roomy ? width + 1 : width - 2, 4, 30));
}

uint64_t MatchIndex::memoryFor(uint64_t entries, bool roomy) {
  return (entries + (uint64_t{1} << bucketBitsFor(entries, roomy))) * sizeof(uint32_t);
}

template <class Add>
void MatchIndex::forEachBucket(std::span<const uint8_t> old, uint32_t first, uint32_t last,
                               const uint32_t* table, const Add& add) const {
  // Hashes run kPrefetchDistance entries ahead of the insertion, so that the
  // head of each bucket is on its way to the cache before it is needed.
  if (first >= last) return;
  const uint8_t* bytes = old.data();
  const uint32_t window = hash_.window();
  uint64_t at = offsetOf(first);  // the offset whose window `hash` covers
  uint64_t hash = hash_.of(bytes + at);
  // Offsets a stride apart: the hash leaps from one to the next.
  const bool leaps = stride_ > 1 && stride_ <= window;
  const RollingHash::Leap leap(hash_, leaps ? stride_ : 1);
  auto hashAt = [&](uint64_t target) {
    if (leaps && target - at == stride_) {
      hash = leap(hash, bytes + at);
    } else if (target - at >= window) {
      hash = hash_.of(bytes + target);
    } else {
      for (; at < target; ++at) hash = hash_.roll(hash, bytes[at], bytes[at + window]);
    }
    at = target;
    return RollingHash::bucket(hash, bucketBits_);
  };
  auto bucketAt = [&](uint32_t entry) {
    const uint32_t bucket = hashAt(offsetOf(entry));
    __builtin_prefetch(&table[bucket]);
    return bucket;
  };
  uint32_t ahead[kPrefetchDistance];
  for (uint32_t e = first; e < std::min(last, first + kPrefetchDistance); ++e) {
    ahead[e % kPrefetchDistance] = bucketAt(e);
  }
  for (uint32_t e = first; e < last; ++e) {
    add(e, ahead[e % kPrefetchDistance]);
    const uint32_t later = e + kPrefetchDistance;
    if (later < last) ahead[later % kPrefetchDistance] = bucketAt(later);
  }
}

void MatchIndex::build(std::span<const uint8_t> old, uint32_t count, const IndexShape& shape) {
  bucketBits_ = bucketBitsFor(count, shape.roomy);
  const std::size_t buckets = std::size_t{1} << bucketBits_;
  if (heads_.capacity() < buckets) {
    heads_ = std::vector<uint32_t>();
    heads_.reserve(buckets);
    platform::adviseLargePages(heads_.data(), buckets * sizeof(uint32_t));
  }
  if (next_.capacity() < count) {
    next_ = decltype(next_)();
    next_.reserve(count);
    platform::adviseLargePages(next_.data(), count * sizeof(uint32_t));
  }
  next_.resize(count);
  if (!grouped_) {
    heads_.assign(buckets, kNone);
    forEachBucket(old, 0, count, heads_.data(), [&](uint32_t entry, uint32_t bucket) {
      next_[entry] = heads_[bucket];
      heads_[bucket] = entry;
    });
    return;
  }
  // The second thread counts into a table of its own: not for a roomy
  // table, which is twice as large as the entries.
  buildGrouped(old, count, shape.builders > 1 && !shape.roomy && count >= kSplitFrom ? 2 : 1);
}

// A counting sort: each bucket's size, where its run starts, then the
// entries put in place in order. With two parts, each half of the entries
// is counted and put in place by a thread of its own with a count per
// bucket of its own: the second half's entries go behind the first's in
// each bucket, as one thread would put them.
void MatchIndex::buildGrouped(std::span<const uint8_t> old, uint32_t count, unsigned parts) {
  const std::size_t buckets = std::size_t{1} << bucketBits_;
  std::vector<uint32_t> later;  // the second half's counts, then its places
  if (parts > 1) {
    later.reserve(buckets);
    platform::adviseLargePages(later.data(), buckets * sizeof(uint32_t));
    later.assign(buckets, 0);
  }
  heads_.assign(buckets, 0);
  uint32_t* tables[2] = {heads_.data(), later.data()};
  const uint32_t bounds[3] = {0, parts > 1 ? count / 2 : count, count};
  auto eachPart = [&](const auto& add) {
    auto part = [&](std::size_t p) {
      forEachBucket(old, bounds[p], bounds[p + 1], tables[p],
                    [&](uint32_t entry, uint32_t bucket) { add(tables[p], entry, bucket); });
    };
    if (parts == 1) {
      part(0);
    } else {
      runTasks(2, [&](std::size_t p, unsigned) { part(p); }, {});
    }
  };
  eachPart([](uint32_t* table, uint32_t, uint32_t bucket) { ++table[bucket]; });
  uint32_t start = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    start += std::exchange(heads_[b], start);
    if (parts > 1) start += std::exchange(later[b], start);
  }
  eachPart([&](uint32_t* table, uint32_t entry, uint32_t bucket) {
    next_[table[bucket]++] = entry;
  });
  // Where each bucket's run ends: the last part's places.
  if (parts > 1) heads_.swap(later);
}

}  // namespace zpt
