// What the harnesses share: how an input is split into its parts (and put
// together by the seed maker), and a check that stops the run on a broken
// property.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace zpt::fuzz {

// A property that must hold for every input; a violation is a crash that the
// fuzzer keeps as a finding.
#define ZPT_FUZZ_CHECK(condition)                                               \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__,     \
                   #condition);                                                 \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

// Reads an input front to back; what is missing reads as zero or empty.
class FuzzInput {
 public:
  explicit FuzzInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t takeU8() {
    if (bytes_.empty()) return 0;
    const uint8_t value = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return value;
  }
  uint16_t takeU16le() {
    const uint16_t low = takeU8();
    return static_cast<uint16_t>(low | takeU8() << 8);
  }
  // Up to `size` bytes.
  std::span<const uint8_t> take(std::size_t size) {
    const auto part = bytes_.first(std::min(size, bytes_.size()));
    bytes_ = bytes_.subspan(part.size());
    return part;
  }
  // A piece led by its 16-bit length.
  std::span<const uint8_t> takeSized() { return take(takeU16le()); }
  std::span<const uint8_t> rest() { return take(bytes_.size()); }

 private:
  std::span<const uint8_t> bytes_;
};

// The mirror image of takeSized(), for the seed maker.
inline void putSized(std::vector<uint8_t>& input, std::span<const uint8_t> piece) {
  const auto size = static_cast<uint16_t>(piece.size());
  input.push_back(static_cast<uint8_t>(size));
  input.push_back(static_cast<uint8_t>(size >> 8));
  input.insert(input.end(), piece.begin(), piece.begin() + size);
}

// The installation harness: the names under which the OLD contents of its
// input are laid out in the scratch folder, its option bits and the
// password it gives.
inline const char* const kOldFileNames[] = {"app.bin", "v1.dat"};
inline constexpr uint8_t kListFirst = 1;
inline constexpr uint8_t kGivePassword = 2;
inline constexpr char kPassword[] = "secret";

}  // namespace zpt::fuzz
