// ModuleHeader: the fixed 128-byte header at the start of every module,
// decoded field by field from a byte block.
#pragma once

#include <array>
#include <cstdint>

#include "module/format.h"

namespace zpt {

struct ModuleHeader {
  std::array<uint8_t, format::kMagicSize> magic{};
  std::array<uint8_t, format::kVersionSize> version{};
  uint8_t producerLength = 0;
  uint32_t oldCrc = 0;
  uint32_t checkA = 0;
  uint8_t oldNameLength = 0;
  int32_t accessTime = 0;
  int32_t spareTime = 0;
  int32_t modifyTime = 0;
  uint32_t newCrc = 0;
  uint32_t checkB = 0;
  uint8_t newNameLength = 0;
  uint16_t blockSize = 0;
  uint32_t newSize = 0;
  uint32_t controlLength = 0;
  uint32_t blockCount = 0;
  uint32_t dataOffset = 0;
  uint16_t commentLength = 0;
  uint32_t passwordCrc = 0;
  uint32_t checkC = 0;
  uint8_t flags = 0;
  std::array<uint8_t, format::kBuilderBannerSize> builderBanner{};

  // Bytes of the four text fields that follow the header.
  uint32_t textsLength() const {
    return uint32_t{producerLength} + oldNameLength + newNameLength + commentLength;
  }
};

ModuleHeader decodeHeader(const uint8_t (&block)[format::kHeaderSize]);

// The installer's test: "ZPT" and a NUL, exactly.
bool magicMatches(const ModuleHeader& header);
// The listing's test: the same, ignoring the case of ASCII letters.
bool magicMatchesIgnoringCase(const ModuleHeader& header);
// "1.60" and a NUL; the sixth byte is not looked at.
bool versionMatches(const ModuleHeader& header);

// The limits the format sets (block size, comment length), and a control
// stream that the archive holds in full, `controlBytesAvailable` being the
// bytes behind the texts, with at least two bits per block. The installer
// refuses a module beyond them before it touches any file.
bool withinLimits(const ModuleHeader& header, uint64_t controlBytesAvailable);

}  // namespace zpt
