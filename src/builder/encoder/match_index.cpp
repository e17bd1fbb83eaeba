#include "builder/encoder/match_index.h"

#include <algorithm>
#include <bit>

#include "platform/platform.h"

namespace zpt {
namespace {

// How far ahead the bucket heads are fetched while the index is built; the
// head table is far larger than the caches.
constexpr uint32_t kPrefetchDistance = 16;

}  // namespace

void MatchIndex::rebuild(std::span<const uint8_t> old, uint32_t window, uint32_t begin,
                         uint32_t end, uint32_t stride, bool roomy) {
  // Beyond 64 bytes a longer window hardly makes a chain shorter, while
  // hashing it for every lookup would cost more than the lookup.
  hash_ = RollingHash(std::clamp<uint32_t>(window, 1, kMaxWindow));
  begin_ = begin;
  stride_ = std::max<uint32_t>(stride, 1);
  heads_.clear();
  const uint64_t fits = old.size() >= hash_.window() ? old.size() - hash_.window() + 1 : 0;
  const uint64_t stop = std::min<uint64_t>(end, fits);  // offsets below it are indexed
  if (stop <= begin_) return;
  build(old, static_cast<uint32_t>((stop - begin_ + stride_ - 1) / stride_), roomy);
}

void MatchIndex::build(std::span<const uint8_t> old, uint32_t count, bool roomy) {
  // About four entries per bucket: a table small enough to be filled fast,
  // with chains still short.
  // Signed: a handful of entries must not wrap the width round to the top.
  const int width = static_cast<int>(std::bit_width(count));
  bucketBits_ = static_cast<unsigned>(std::clamp(roomy ? width + 1 : width - 2, 4, 30));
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
  heads_.assign(std::size_t{1} << bucketBits_, kNone);
  next_.resize(count);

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
  uint32_t ahead[kPrefetchDistance];
  for (uint32_t e = 0; e < std::min(count, kPrefetchDistance); ++e) {
    ahead[e] = hashAt(offsetOf(e));
    __builtin_prefetch(&heads_[ahead[e]]);
  }
  for (uint32_t e = 0; e < count; ++e) {
    const uint32_t bucket = ahead[e % kPrefetchDistance];
    next_[e] = heads_[bucket];
    heads_[bucket] = e;
    const uint32_t later = e + kPrefetchDistance;
    if (later < count) {
      ahead[later % kPrefetchDistance] = hashAt(offsetOf(later));
      __builtin_prefetch(&heads_[ahead[later % kPrefetchDistance]]);
    }
  }
}

}  // namespace zpt
