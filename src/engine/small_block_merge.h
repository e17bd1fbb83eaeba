// How the decoder merges 8 bytes of a MergeOld block without a loop: the
// block's OLD bytes are one 8-byte word, its literals another, and a
// pattern (bit k for byte k) says which bytes take the next literal.
//
// Two ways give the same result. MergeBySteps runs anywhere: a parallel
// expand in three shift-and-mask steps moves the literals up to the bytes
// they replace. MergeByShuffle does it with the processor's byte shuffle in
// one instruction, where there is one (SSSE3 on x86-64, chosen at run time;
// NEON on ARM64): fewer instructions for every block of the decoder's
// branch-free path.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZPT_MERGE_BY_SHUFFLE 1
#define ZPT_SHUFFLE_TARGET [[gnu::target("ssse3")]]
#elif defined(__aarch64__)
#include <arm_neon.h>
#define ZPT_MERGE_BY_SHUFFLE 1
#define ZPT_SHUFFLE_TARGET
#endif

namespace zpt {

// For each pattern, the steps of the parallel expand that move the low
// bytes of a word up by 4, 2 and 1 places, the mask of the replaced bytes
// and their number.
struct MergeSteps {
  uint64_t moves[3];
  uint64_t replaced;
  uint32_t count;
};

constexpr uint64_t byteMaskOf(uint32_t lanes) {
  uint64_t mask = 0;
  for (unsigned k = 0; k < 8; ++k) {
    if ((lanes >> k) & 1) mask |= uint64_t{0xFF} << (8 * k);
  }
  return mask;
}

// Each step moves a byte by the bits of the number of kept bytes below its
// target, lowest bit first; the moves are undone in reverse at run time.
constexpr MergeSteps mergeStepsFor(uint32_t lanes) {
  MergeSteps steps{};
  steps.replaced = byteMaskOf(lanes);
  steps.count = static_cast<uint32_t>(std::popcount(lanes));
  uint32_t left = lanes;
  uint32_t keptBelow = (~lanes << 1) & 0xFF;
  for (unsigned step = 0; step < 3; ++step) {
    // Bit k: the parity of keptBelow's bits at k and below.
    uint32_t parity = keptBelow ^ (keptBelow << 1);
    parity ^= parity << 2;
    parity ^= parity << 4;
    parity &= 0xFF;
    const uint32_t moved = parity & left;
    steps.moves[step] = byteMaskOf(moved);
    left = (left ^ moved) | (moved >> (1u << step));
    keptBelow &= ~parity;
  }
  return steps;
}

// A table with an entry for each of the 256 patterns, filled when the
// program starts rather than stored in its file (the installer's image
// would carry every such byte in every patch).
template <typename Entry>
std::array<Entry, 256> tableOfPatterns(Entry (*entryFor)(uint32_t)) {
  std::array<Entry, 256> table{};
  for (uint32_t lanes = 0; lanes < 256; ++lanes) table[lanes] = entryFor(lanes);
  return table;
}

extern const std::array<MergeSteps, 256> kMergeSteps;

struct MergeBySteps {
  static uint32_t literalCount(uint32_t pattern) { return kMergeSteps[pattern].count; }
  static uint64_t merge(uint64_t word, uint64_t literals, uint32_t pattern) {
    const MergeSteps& steps = kMergeSteps[pattern];
    for (int step = 2; step >= 0; --step) {
      const uint64_t shifted = literals << (8u << step);
      literals = (literals & ~steps.moves[step]) | (shifted & steps.moves[step]);
    }
    return (word & ~steps.replaced) | (literals & steps.replaced);
  }
};

#ifdef ZPT_MERGE_BY_SHUFFLE
// For each pattern, where each byte of the result comes from in the 16
// bytes of the literals followed by the word, and the number of literals.
struct MergeShuffle {
  uint64_t from;
  uint32_t count;
};

constexpr MergeShuffle mergeShuffleFor(uint32_t lanes) {
  MergeShuffle shuffle{};
  uint32_t literal = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const uint64_t from = (lanes >> k) & 1 ? literal++ : 8 + k;
    shuffle.from |= from << (8 * k);
  }
  shuffle.count = literal;
  return shuffle;
}

extern const std::array<MergeShuffle, 256> kMergeShuffles;

struct MergeByShuffle {
  static uint32_t literalCount(uint32_t pattern) { return kMergeShuffles[pattern].count; }
  ZPT_SHUFFLE_TARGET static uint64_t merge(uint64_t word, uint64_t literals, uint32_t pattern) {
    const uint64_t from = kMergeShuffles[pattern].from;
#if defined(__x86_64__)
    const __m128i both =
        _mm_set_epi64x(static_cast<long long>(word), static_cast<long long>(literals));
    const __m128i merged = _mm_shuffle_epi8(both, _mm_cvtsi64_si128(static_cast<long long>(from)));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(merged));
#else
    const uint8x8x2_t both = {{vcreate_u8(literals), vcreate_u8(word)}};
    return vget_lane_u64(vreinterpret_u64_u8(vtbl2_u8(both, vcreate_u8(from))), 0);
#endif
  }
};
#endif

// True when MergeByShuffle exists and this processor runs it.
bool byteShuffleAvailable();

}  // namespace zpt
