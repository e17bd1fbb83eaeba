/*
 * Turns the raw header block into a ModuleHeader and offers separate tests on the result. Decoding
 * itself rejects nothing, so a caller has to run the magic, version and limit tests before relying
 * on the fields.
 */
#include "module/header.h"

#include <algorithm>

#include "module/ascii_case.h"
#include "module/bytes.h"

namespace zpt {
namespace {

template <std::size_t N>
std::array<uint8_t, N> copyField(const uint8_t* block, std::size_t offset) {
  std::array<uint8_t, N> field{};
  std::copy_n(block + offset, N, field.begin());
  return field;
}

// Compares the NUL-terminated text at `field` with `text` and its NUL.
template <typename Fold>
bool textEquals(const uint8_t* field, const char* text, Fold fold) {
  // The loop has no bound of its own: it ends at the first difference or at the NUL of `text`, so
  // `text` with its NUL must fit in the field. "ZPT" takes all 4 bytes of the magic.
  for (std::size_t i = 0;; ++i) {
    const auto expected = static_cast<uint8_t>(text[i]);
    // Only the field's byte is folded, so with upperAscii `text` must already be in upper case.
    if (fold(field[i]) != expected) return false;
    if (expected == 0) return true;
  }
}

}  // namespace

// Fields are read at their byte offsets instead of by overlaying a struct, because the layout is
// packed: oldCrc, for one, starts at the odd offset 11.
ModuleHeader decodeHeader(const uint8_t (&block)[format::kHeaderSize]) {
  using namespace format;
  ModuleHeader h;
  h.magic = copyField<kMagicSize>(block, kMagicOffset);
  h.version = copyField<kVersionSize>(block, kVersionOffset);
  h.producerLength = block[kProducerLengthOffset];
  h.oldCrc = readU32le(block, kOldCrcOffset);
  h.checkA = readU32le(block, kCheckAOffset);
  h.oldNameLength = block[kOldNameLengthOffset];
  h.accessTime = readI32le(block, kAccessTimeOffset);
  h.spareTime = readI32le(block, kSpareTimeOffset);
  h.modifyTime = readI32le(block, kModifyTimeOffset);
  h.newCrc = readU32le(block, kNewCrcOffset);
  h.checkB = readU32le(block, kCheckBOffset);
  h.newNameLength = block[kNewNameLengthOffset];
  h.blockSize = readU16le(block, kBlockSizeOffset);
  h.newSize = readU32le(block, kNewSizeOffset);
  h.controlLength = readU32le(block, kControlLengthOffset);
  h.blockCount = readU32le(block, kBlockCountOffset);
  h.dataOffset = readU32le(block, kDataOffsetOffset);
  h.commentLength = readU16le(block, kCommentLengthOffset);
  h.passwordCrc = readU32le(block, kPasswordCrcOffset);
  h.checkC = readU32le(block, kCheckCOffset);
  h.flags = block[kFlagsOffset];
  h.builderBanner = copyField<kBuilderBannerSize>(block, kBuilderBannerOffset);
  return h;
}

bool magicMatches(const ModuleHeader& header) {
  return textEquals(header.magic.data(), format::kMagicText, [](uint8_t c) { return c; });
}

bool magicMatchesIgnoringCase(const ModuleHeader& header) {
  return textEquals(header.magic.data(), format::kMagicText, upperAscii);
}

bool versionMatches(const ModuleHeader& header) {
  return textEquals(header.version.data(), format::kVersionText, [](uint8_t c) { return c; });
}

bool withinLimits(const ModuleHeader& header, uint64_t controlBytesAvailable) {
  // Both sides of the last test are widened to 64 bits, since a blockCount of 0x80000000 doubled
  // in 32 bits would wrap to 0 and pass. A controlLength of 1 gives 8 bits, enough for at most 4
  // blocks.
  return header.blockSize <= format::kMaxBlockSize &&
         header.commentLength <= format::kMaxCommentLength &&
         header.controlLength <= controlBytesAvailable &&
         2 * uint64_t{header.blockCount} <= 8 * uint64_t{header.controlLength};
}

}  // namespace zpt
