#include "builder/upgrade/similar_file.h"

#include <algorithm>
#include <tuple>

#include "builder/encoder/rolling_hash.h"

namespace zpt {
namespace {

constexpr uint32_t kWindow = 16;
// About one window in 64 is sampled: a few hundred bytes of hashes for a
// 64 KiB file, enough to tell files apart.
constexpr uint64_t kSampleMask = 63;
// Shares closer than this count as equal, so that name, type and size
// decide between them.
constexpr double kShareStep = 0.05;

std::string extensionOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) return {};
  return name.substr(dot);
}

std::string baseNameOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

ContentSample sampleContents(std::span<const uint8_t> bytes, uint64_t size) {
  ContentSample sample;
  sample.size = size;
  if (bytes.size() < kWindow) {
    // Too short to slide a window over: the whole file is one sample.
    if (!bytes.empty()) {
      uint64_t whole = 0;
      for (const uint8_t byte : bytes) whole = (whole ^ byte) * 0x100000001B3ull;
      sample.hashes.push_back(whole);
    }
    return sample;
  }
  const RollingHash rolling(kWindow);
  uint64_t hash = rolling.of(bytes.data());
  for (std::size_t at = 0;; ++at) {
    const uint64_t mixed = (hash ^ (hash >> 29)) * 0xBF58476D1CE4E5B9ull;
    if ((mixed >> 58 & kSampleMask) == 0) sample.hashes.push_back(mixed);
    if (at + kWindow >= bytes.size()) break;
    hash = rolling.roll(hash, bytes[at], bytes[at + kWindow]);
  }
  std::sort(sample.hashes.begin(), sample.hashes.end());
  sample.hashes.erase(std::unique(sample.hashes.begin(), sample.hashes.end()),
                      sample.hashes.end());
  return sample;
}

double containment(const ContentSample& older, const ContentSample& newer) {
  if (newer.hashes.empty()) return 0;
  std::size_t shared = 0;
  auto o = older.hashes.begin();
  for (const uint64_t h : newer.hashes) {
    while (o != older.hashes.end() && *o < h) ++o;
    if (o != older.hashes.end() && *o == h) ++shared;
  }
  return static_cast<double>(shared) / static_cast<double>(newer.hashes.size());
}

int mostSimilarOld(const std::vector<OldCandidate>& candidates, const std::string& newName,
                   const ContentSample& newSample) {
  // Shared contents first, then the same base name, then the same type,
  // then the smaller file; empty files last.
  const std::string base = baseNameOf(newName);
  const std::string extension = extensionOf(newName);
  auto rank = [&](const OldCandidate& c) {
    const auto share = static_cast<int>(containment(c.sample, newSample) / kShareStep + 0.5);
    return std::make_tuple(c.sample.size > 0, share,
                           baseNameOf(c.name) == base, extensionOf(c.name) == extension,
                           UINT64_MAX - c.sample.size);
  };
  int best = -1;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (best < 0 || rank(candidates[i]) > rank(candidates[static_cast<std::size_t>(best)])) {
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace zpt
