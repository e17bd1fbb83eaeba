#include "builder/encoder/match_index.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/platform.h"

namespace zpt {
namespace {

// How far ahead the bucket heads are fetched while the index is built; the
// head table is far larger than the caches.
constexpr uint32_t kPrefetchDistance = 16;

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
void MatchIndex::forEachBucket(std::span<const uint8_t> old, uint32_t count, const Add& add) {
  // Hashes run kPrefetchDistance entries ahead of the insertion, so that the
  // head of each bucket is on its way to the cache before it is needed.
  const uint8_t* bytes = old.data();
  const uint32_t window = hash_.window();
  uint64_t hash = hash_.of(bytes + begin_);
  uint64_t at = begin_;  // the offset whose window `hash` covers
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
    __builtin_prefetch(&heads_[bucket]);
    return bucket;
  };
  uint32_t ahead[kPrefetchDistance];
  for (uint32_t e = 0; e < std::min(count, kPrefetchDistance); ++e) ahead[e] = bucketAt(e);
  for (uint32_t e = 0; e < count; ++e) {
    add(e, ahead[e % kPrefetchDistance]);
    const uint32_t later = e + kPrefetchDistance;
    if (later < count) ahead[later % kPrefetchDistance] = bucketAt(later);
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
    forEachBucket(old, count, [&](uint32_t entry, uint32_t bucket) {
      next_[entry] = heads_[bucket];
      heads_[bucket] = entry;
    });
    return;
  }
  // A counting sort: each bucket's size, where its run starts, then the
  // entries put in place in order.
  heads_.assign(buckets, 0);
  forEachBucket(old, count, [&](uint32_t, uint32_t bucket) { ++heads_[bucket]; });
  uint32_t start = 0;
  for (uint32_t& head : heads_) start += std::exchange(head, start);
  forEachBucket(old, count,
                [&](uint32_t entry, uint32_t bucket) { next_[heads_[bucket]++] = entry; });
}

}  // namespace zpt
