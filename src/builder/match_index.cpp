#include "builder/match_index.h"

#include <algorithm>
#include <bit>

#include "platform/platform.h"

namespace zpt {
namespace {

// An odd multiplier with well spread bits: the polynomial hash of a window
// is sum(byte[j] * kMultiplier^(window - 1 - j)) modulo 2^64.
constexpr uint64_t kMultiplier = 0x100000001B3ull * 0x5851F42D4C957F2Dull | 1;

// How far ahead the bucket heads are fetched while the index is built; the
// head table is far larger than the caches.
constexpr uint32_t kPrefetchDistance = 16;

}  // namespace

MatchIndex::MatchIndex(std::span<const uint8_t> old, uint32_t window, uint32_t begin,
                       uint32_t end, uint32_t stride)
    : window_(std::max<uint32_t>(window, 1)), begin_(begin), stride_(std::max<uint32_t>(stride, 1)) {
  for (uint32_t i = 1; i < window_; ++i) topPower_ *= kMultiplier;
  const uint64_t last = old.size() >= window_ ? old.size() - window_ + 1 : 0;  // offsets < last fit
  const uint64_t stop = std::min<uint64_t>(end, last);
  if (stop <= begin_) return;
  build(old, static_cast<uint32_t>((stop - begin_ + stride_ - 1) / stride_));
}

uint64_t MatchIndex::hashWindow(const uint8_t* bytes) const {
  uint64_t hash = 0;
  for (uint32_t j = 0; j < window_; ++j) hash = hash * kMultiplier + bytes[j];
  return hash;
}

void MatchIndex::build(std::span<const uint8_t> old, uint32_t count) {
  // About two entries per bucket keeps chains short and the table modest.
  const unsigned bits = std::clamp<unsigned>(std::bit_width(count) - 1, 4, 30);
  bucketShift_ = 64 - bits;
  heads_.reserve(std::size_t{1} << bits);
  next_.reserve(count);
  platform::adviseLargePages(heads_.data(), heads_.capacity() * sizeof(uint32_t));
  platform::adviseLargePages(next_.data(), next_.capacity() * sizeof(uint32_t));
  heads_.assign(std::size_t{1} << bits, kNone);
  next_.resize(count);

  // Hashes run kPrefetchDistance entries ahead of the insertion, so that the
  // head of each bucket is on its way to the cache before it is needed.
  std::vector<uint32_t> ahead(kPrefetchDistance);
  const uint8_t* bytes = old.data();
  uint64_t hash = hashWindow(bytes + begin_);
  uint64_t at = begin_;  // offset whose window `hash` covers
  auto advanceTo = [&](uint64_t target) {
    if (target - at >= window_) {
      hash = hashWindow(bytes + target);
    } else {
      for (; at < target; ++at) {
        hash = (hash - bytes[at] * topPower_) * kMultiplier + bytes[at + window_];
      }
    }
    at = target;
  };
  const uint32_t lead = std::min(count, kPrefetchDistance);
  for (uint32_t e = 0; e < lead; ++e) {
    advanceTo(offsetOf(e));
    ahead[e] = bucketOf(hash);
    __builtin_prefetch(&heads_[ahead[e]]);
  }
  for (uint32_t e = 0; e < count; ++e) {
    const uint32_t bucket = ahead[e % kPrefetchDistance];
    next_[e] = heads_[bucket];
    heads_[bucket] = e;
    const uint32_t later = e + kPrefetchDistance;
    if (later < count) {
      advanceTo(offsetOf(later));
      ahead[later % kPrefetchDistance] = bucketOf(hash);
      __builtin_prefetch(&heads_[ahead[later % kPrefetchDistance]]);
    }
  }
}

}  // namespace zpt
