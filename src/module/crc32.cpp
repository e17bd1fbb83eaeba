#include "module/crc32.h"

#include <array>

#include "module/bytes.h"
#include "module/processor_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZPT_CRC32_CLMUL 1
#elif defined(__aarch64__) && defined(__linux__)
#include <arm_acle.h>
#define ZPT_CRC32_INSTRUCTIONS 1
#endif

namespace zpt {
namespace {

// Eight tables for slicing-by-8: table 0 is the standard CRC-32 table, table k
// advances a byte through k further zero bytes. Built when the program
// starts: stored, they would be 8 KiB of the installer image, in every patch.
std::array<std::array<uint32_t, 256>, 8> makeTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < 8; ++k) {
      const uint32_t prev = tables[k - 1][n];
      tables[k][n] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

const auto kTables = makeTables();

}  // namespace

uint32_t crc32Update(uint32_t byte, uint32_t value) {
  return (value >> 8) ^ kTables[0][(value ^ byte ^ 0xFF) & 0xFF] ^ 0xFF000000u;
}

namespace {

// Folds bytes into the inverted running value `c` with the tables.
uint32_t updateWithTables(const uint8_t* data, std::size_t size, uint32_t c) {
  while (size >= 8) {
    const uint32_t low = c ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                              uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
    c = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
        kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][data[4]] ^
        kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *data++) & 0xFF];
  return c;
}

#ifdef ZPT_CRC32_CLMUL
#define ZPT_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

ZPT_CLMUL_TARGET inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Carries `lane` 128 bits (or 512, by the constants) further and adds `next`.
ZPT_CLMUL_TARGET inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// x^(4*128+32), x^(4*128-32) modulo the polynomial, bit-reflected: the
// constants that carry a 128-bit lane 64 bytes further.
alignas(16) constexpr uint64_t kFold64[2] = {0x0154442bd4, 0x01c6e41596};

// Four 128-bit lanes: the last 64 bytes folded so far, in order.
struct Lanes {
  __m128i x1, x2, x3, x4;
};

// Folds `size` more bytes (a multiple of 16) into `lanes`, 64 bytes at a
// time and then 16, and returns the inverted running value: the lanes
// folded into one, reduced to 64 bits and then, by Barrett reduction, to
// 32. The constants are powers of x modulo the polynomial, bit-reflected:
// x^(4*128+32), x^(4*128-32) for the 64-byte fold; x^(128+32), x^(128-32)
// for the 16-byte fold; x^64; the polynomial itself and
// floor(x^64 / polynomial) for the reduction.
ZPT_CLMUL_TARGET uint32_t finishFold(Lanes lanes, const uint8_t* data, std::size_t size) {
  alignas(16) static constexpr uint64_t kFold16[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr uint64_t kFold8[2] = {0x0163cd6124, 0};
  alignas(16) static constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};
  auto [x1, x2, x3, x4] = lanes;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  while (size >= 64) {
    x1 = fold(x1, k, load(data));
    x2 = fold(x2, k, load(data + 16));
    x3 = fold(x3, k, load(data + 32));
    x4 = fold(x4, k, load(data + 48));
    data += 64;
    size -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold16));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  while (size >= 16) {
    x1 = fold(x1, k, load(data));
    data += 16;
    size -= 16;
  }
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold8));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

// Folds `size` bytes (64 or more, a multiple of 16) into the inverted
// running value `c` with carry-less multiplication.
ZPT_CLMUL_TARGET uint32_t foldWithClmul(const uint8_t* data, std::size_t size, uint32_t c) {
  const Lanes lanes = {_mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(c))),
                       load(data + 16), load(data + 32), load(data + 48)};
  return finishFold(lanes, data + 64, size - 64);
}

#define ZPT_WIDE_CLMUL_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

ZPT_WIDE_CLMUL_TARGET inline __m256i loadWide(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Carries both 128-bit lanes of `lanes` 1024 bits further and adds `next`.
ZPT_WIDE_CLMUL_TARGET inline __m256i foldWide(__m256i lanes, __m256i constants, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lanes, constants, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lanes, constants, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

// The same for `size` bytes of kWideFrom or more: eight lanes in four
// 256-bit registers, folded 128 bytes at a time by x^(8*128+32) and
// x^(8*128-32), twice the bytes an instruction of the narrow fold takes;
// then the first four lanes folded onto the last four.
constexpr std::size_t kWideFrom = 512;
ZPT_WIDE_CLMUL_TARGET uint32_t foldWithWideClmul(const uint8_t* data, std::size_t size,
                                                 uint32_t c) {
  __m256i y1 = _mm256_xor_si256(loadWide(data), _mm256_zextsi128_si256(
                                                    _mm_cvtsi32_si128(static_cast<int>(c))));
  __m256i y2 = loadWide(data + 32);
  __m256i y3 = loadWide(data + 64);
  __m256i y4 = loadWide(data + 96);
  data += 128;
  size -= 128;
  const __m256i k = _mm256_set_epi64x(0x014a7fe880, 0x01e88ef372, 0x014a7fe880, 0x01e88ef372);
  while (size >= 128) {
    y1 = foldWide(y1, k, loadWide(data));
    y2 = foldWide(y2, k, loadWide(data + 32));
    y3 = foldWide(y3, k, loadWide(data + 64));
    y4 = foldWide(y4, k, loadWide(data + 96));
    data += 128;
    size -= 128;
  }
  const __m128i k64 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
  const Lanes lanes = {
      fold(_mm256_castsi256_si128(y1), k64, _mm256_castsi256_si128(y3)),
      fold(_mm256_extracti128_si256(y1, 1), k64, _mm256_extracti128_si256(y3, 1)),
      fold(_mm256_castsi256_si128(y2), k64, _mm256_castsi256_si128(y4)),
      fold(_mm256_extracti128_si256(y2, 1), k64, _mm256_extracti128_si256(y4, 1))};
  // The upper halves cleared, or the processor's 128-bit code that runs
  // next (this file's and the decoder's) would wait on them.
  _mm256_zeroupper();
  return finishFold(lanes, data, size);
}

bool wideFoldAvailable() {
  static const bool has = processorHasWideClmul();
  return has;
}

bool processorHasClmul() {
  static const bool has = processorHasClmulAndSse41();
  return has;
}
#endif

#ifdef ZPT_CRC32_INSTRUCTIONS
// Folds bytes into the inverted running value `c` with the processor's
// CRC-32 instructions, which take this polynomial, 8 bytes at a time.
__attribute__((target("+crc"))) uint32_t updateWithInstructions(const uint8_t* data,
                                                                 std::size_t size, uint32_t c) {
  for (; size >= 8; data += 8, size -= 8) {
    c = __crc32d(c, readU64le(data, 0));
  }
  for (; size > 0; ++data, --size) c = __crc32b(c, *data);
  return c;
}

bool processorHasCrc32() {
  static const bool has = processorHasCrc32Instructions();
  return has;
}
#endif

}  // namespace

bool crc32Accelerated() {
#ifdef ZPT_CRC32_CLMUL
  return processorHasClmul();
#elif defined(ZPT_CRC32_INSTRUCTIONS)
  return processorHasCrc32();
#else
  return false;
#endif
}

uint32_t crc32UpdatePortable(const uint8_t* data, std::size_t size, uint32_t value) {
  return ~updateWithTables(data, size, ~value);
}

uint32_t crc32Update(const uint8_t* data, std::size_t size, uint32_t value) {
  uint32_t c = ~value;
#ifdef ZPT_CRC32_CLMUL
  if (size >= 64 && processorHasClmul()) {
    const std::size_t folded = size & ~std::size_t{15};
    c = folded >= kWideFrom && wideFoldAvailable() ? foldWithWideClmul(data, folded, c)
                                                       : foldWithClmul(data, folded, c);
    data += folded;
    size -= folded;
  }
#endif
#ifdef ZPT_CRC32_INSTRUCTIONS
  if (processorHasCrc32()) return ~updateWithInstructions(data, size, c);
#endif
  return ~updateWithTables(data, size, c);
}

uint32_t crc32OfString(std::string_view text) {
  uint32_t value = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    value = crc32Update(static_cast<uint8_t>(ch), value);
  }
  return value;
}

uint32_t keyHash(std::string_view text) {
  uint32_t value = 0;
  uint32_t index = 0;
  for (char ch : text) {
    if (ch == '\0') break;
    value = crc32Update(static_cast<uint8_t>(ch), value) ^ index++;
  }
  return value;
}

namespace {

// Polynomials over GF(2) modulo the CRC-32 polynomial, in the reflected bit
// order of the CRC: the top bit is x^0.
constexpr uint32_t kXToThe0 = 1u << 31;

constexpr uint32_t multiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = kXToThe0; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// `first`, then its square, and so on: for `first` x, x^(2^k) modulo P at
// k, for every bit of a 64-bit byte count (x^(8 * 2^i) = x^(2^(i + 3))).
constexpr std::array<uint32_t, 67> squaresFrom(uint32_t first) {
  std::array<uint32_t, 67> powers{};
  powers[0] = first;
  for (std::size_t k = 1; k < powers.size(); ++k) {
    powers[k] = multiplyModP(powers[k - 1], powers[k - 1]);
  }
  return powers;
}

// kPowers[k] = x^(2^k) modulo P.
constexpr auto kPowers = squaresFrom(kXToThe0 >> 1);

// x^-1 modulo P: x times (P + 1) / x is P + 1, which is 1 modulo P. In this
// bit order, (P + 1) / x is x^31 and P's lower terms but 1, each one down.
constexpr uint32_t kXToTheMinus1 = (0xEDB88320u << 1) | 1;
static_assert(multiplyModP(kXToTheMinus1, kXToThe0 >> 1) == kXToThe0);

// kInversePowers[k] = x^-(2^k) modulo P.
constexpr auto kInversePowers = squaresFrom(kXToTheMinus1);

// `crc` multiplied by the power of x that `powers` holds for `bytes` bytes
// (powers[k] for 2^(k-3) bytes): by kPowers, x^(8 * bytes), the register
// after `bytes` zero bytes pass through it, without the pre- and
// post-conditioning; by kInversePowers, the inverse.
uint32_t timesPower(const std::array<uint32_t, 67>& powers, uint32_t crc, uint64_t bytes) {
  uint32_t power = kXToThe0;
  for (unsigned k = 3; bytes != 0; bytes >>= 1, ++k) {
    if (bytes & 1) power = multiplyModP(powers[k], power);
  }
  return multiplyModP(power, crc);
}

}  // namespace

// The conditioning of A's CRC and of B's cancel out in the sum.
uint32_t crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t sizeB) {
  return timesPower(kPowers, crcA, sizeB) ^ crcB;
}

// Combining is adding: A's share of AB's CRC cancels out.
uint32_t crc32OfTail(uint32_t crcAB, uint32_t crcA, uint64_t sizeB) {
  return crc32Combine(crcA, crcAB, sizeB);
}

// AB's CRC less B's is A's shifted by B's length.
uint32_t crc32OfHead(uint32_t crcAB, uint32_t crcB, uint64_t sizeB) {
  return timesPower(kInversePowers, crcAB ^ crcB, sizeB);
}

}  // namespace zpt
