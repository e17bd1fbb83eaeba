// Layout of a patch module and of the directory that ends a self-installing
// executable. Everything here is fixed by files already in the field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zpt::format {

// The version text shown in the banner and required in every module.
inline constexpr char kVersionText[] = "1.60";
// The module magic: three letters followed by a NUL.
inline constexpr char kMagicText[] = "ZPT";

// ModuleHeader: 128 packed little-endian bytes at the start of a module.
inline constexpr std::size_t kHeaderSize = 128;
inline constexpr std::size_t kMagicOffset = 0;          // 4 bytes
inline constexpr std::size_t kMagicSize = 4;
inline constexpr std::size_t kVersionOffset = 4;        // 6 bytes
inline constexpr std::size_t kVersionSize = 6;
inline constexpr std::size_t kProducerLengthOffset = 10;  // u8
inline constexpr std::size_t kOldCrcOffset = 11;        // u32
inline constexpr std::size_t kCheckAOffset = 15;        // u32
inline constexpr std::size_t kOldNameLengthOffset = 19;  // u8
inline constexpr std::size_t kAccessTimeOffset = 20;    // i32
inline constexpr std::size_t kSpareTimeOffset = 24;     // i32, never read
inline constexpr std::size_t kModifyTimeOffset = 28;    // i32
inline constexpr std::size_t kNewCrcOffset = 32;        // u32
inline constexpr std::size_t kCheckBOffset = 36;        // u32
inline constexpr std::size_t kNewNameLengthOffset = 40;  // u8
inline constexpr std::size_t kBlockSizeOffset = 41;     // u16
inline constexpr std::size_t kNewSizeOffset = 43;       // u32
inline constexpr std::size_t kControlLengthOffset = 47;  // u32
inline constexpr std::size_t kBlockCountOffset = 51;    // u32
inline constexpr std::size_t kDataOffsetOffset = 55;    // u32
inline constexpr std::size_t kCommentLengthOffset = 59;  // u16
inline constexpr std::size_t kPasswordCrcOffset = 61;   // u32
inline constexpr std::size_t kCheckCOffset = 65;        // u32
inline constexpr std::size_t kFlagsOffset = 69;         // u8
inline constexpr std::size_t kBuilderBannerOffset = 70;  // 58 bytes, never read
inline constexpr std::size_t kBuilderBannerSize = 58;

// Limits a module must respect; the installer refuses modules beyond them.
inline constexpr uint16_t kMaxBlockSize = 1024;    // the decoder's block buffer
inline constexpr uint16_t kMaxCommentLength = 2047;
inline constexpr std::size_t kMaxNameLength = 255;  // 8-bit length fields
inline constexpr std::size_t kMaxPasswordLength = 127;

// checkC is checkA shifted left by this many bits, XOR checkB.
inline constexpr unsigned kCheckWordShift = 7;
// Bit 7 of flags: the key value is XORed with kKeyModifier before use.
inline constexpr uint8_t kKeyModifierFlag = 0x80;
inline constexpr uint32_t kKeyModifier = 0xA5;

// SeekOld carries a 24-bit offset, so it reaches the first 16 MiB of OLD.
inline constexpr uint32_t kSeekOffsetBits = 24;
inline constexpr uint32_t kSeekReach = uint32_t{1} << kSeekOffsetBits;
// A block that starts within the reach ends within this much of OLD: the
// part that the installer reads from memory.
inline constexpr uint64_t kOldInMemory = uint64_t{kSeekReach} + kMaxBlockSize;

// ModuleDirectory: the last 512 bytes of the executable, 127 offsets and
// a count word whose high half is the one's complement of the count.
inline constexpr std::size_t kDirectorySize = 512;
inline constexpr std::size_t kMaxModules = 127;
inline constexpr std::size_t kCountWordOffset = 508;

}  // namespace zpt::format
