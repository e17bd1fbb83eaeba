/*
 * Codes blocks into control and literal streams, then lays out a module as header, texts,
 * scrambled control bytes and literals. encodeBlocks comes first, because the header stores the
 * control length and block count it yields. writeModule sizes a buffer with moduleFrontSize, lets
 * writeModuleFront fill it and appends the literals. A caller that uses those two directly must
 * size the room from the same texts and control bytes it then writes.
 */
#include "builder/patchfile/module_writer.h"

#include <algorithm>
#include <cstring>

#include "builder/encoder/control_bit_writer.h"
#include "module/bytes.h"
#include "module/check_words.h"
#include "module/control_key.h"
#include "module/crc32.h"
#include "module/format.h"

namespace zpt {

EncodedBlocks encodeBlocks(const std::vector<BlockSpec>& blocks) {
  ControlBitWriter control;
  EncodedBlocks encoded;
  for (const BlockSpec& block : blocks) {
    // The mode goes ahead of the bits that depend on it. A MergeOld block with keep {1, 0, 1}
    // gives its mode, the bits 1, 0, 1 and one literal byte. No count is stored, so keep must
    // match the block's length and literal must hold one byte per 0.
    control.writeMode(block.mode);
    if (block.mode == BlockMode::MergeOld) {
      for (uint8_t keep : block.keep) control.writeBit(keep);
    } else if (block.mode == BlockMode::SeekOld) {
      control.writeBits(block.seekOffset, format::kSeekOffsetBits);
    }
    // Literals of all blocks run together without separators, so a wrong count in one block shifts
    // what every later block reads.
    if (block.mode == BlockMode::MergeOld || block.mode == BlockMode::Literal) {
      encoded.literals.insert(encoded.literals.end(), block.literal.begin(), block.literal.end());
    }
  }
  encoded.control = control.takeBytes();
  encoded.blockCount = static_cast<uint32_t>(blocks.size());
  return encoded;
}

ModuleHeader ModuleSpec::defaultHeader() {
  ModuleHeader header;
  std::memcpy(header.magic.data(), format::kMagicText, sizeof format::kMagicText);
  std::memcpy(header.version.data(), format::kVersionText, sizeof format::kVersionText);
  return header;
}

void encodeHeader(const ModuleHeader& h, uint8_t (&block)[format::kHeaderSize]) {
  using namespace format;
  // Bytes that no field covers come out as zero, so equal headers give equal blocks.
  std::fill(std::begin(block), std::end(block), uint8_t{0});
  std::copy(h.magic.begin(), h.magic.end(), block + kMagicOffset);
  std::copy(h.version.begin(), h.version.end(), block + kVersionOffset);
  block[kProducerLengthOffset] = h.producerLength;
  writeU32le(block, kOldCrcOffset, h.oldCrc);
  writeU32le(block, kCheckAOffset, h.checkA);
  block[kOldNameLengthOffset] = h.oldNameLength;
  writeU32le(block, kAccessTimeOffset, static_cast<uint32_t>(h.accessTime));
  writeU32le(block, kSpareTimeOffset, static_cast<uint32_t>(h.spareTime));
  writeU32le(block, kModifyTimeOffset, static_cast<uint32_t>(h.modifyTime));
  writeU32le(block, kNewCrcOffset, h.newCrc);
  writeU32le(block, kCheckBOffset, h.checkB);
  block[kNewNameLengthOffset] = h.newNameLength;
  writeU16le(block, kBlockSizeOffset, h.blockSize);
  writeU32le(block, kNewSizeOffset, h.newSize);
  writeU32le(block, kControlLengthOffset, h.controlLength);
  writeU32le(block, kBlockCountOffset, h.blockCount);
  writeU32le(block, kDataOffsetOffset, h.dataOffset);
  writeU16le(block, kCommentLengthOffset, h.commentLength);
  writeU32le(block, kPasswordCrcOffset, h.passwordCrc);
  writeU32le(block, kCheckCOffset, h.checkC);
  block[kFlagsOffset] = h.flags;
  std::copy(h.builderBanner.begin(), h.builderBanner.end(), block + kBuilderBannerOffset);
}

std::size_t moduleFrontSize(const ModuleSpec& spec, std::size_t controlBytes) {
  return format::kHeaderSize + spec.producer.size() + spec.oldName.size() + spec.newName.size() +
         spec.comment.size() + controlBytes;
}

void writeModuleFront(const ModuleSpec& spec, const std::vector<uint8_t>& control,
                      uint32_t blockCount, uint8_t* front) {
  ModuleHeader header = spec.header;
  // The three name lengths are stored in 8 bits and the comment's in 16, so the names must stay
  // within 255 bytes and the comment within 65535.
  header.producerLength = static_cast<uint8_t>(spec.producer.size());
  header.oldNameLength = static_cast<uint8_t>(spec.oldName.size());
  header.newNameLength = static_cast<uint8_t>(spec.newName.size());
  header.commentLength = static_cast<uint16_t>(spec.comment.size());
  header.controlLength = static_cast<uint32_t>(control.size());
  header.blockCount = blockCount;
  header.passwordCrc = crc32OfString(spec.password);
  header.dataOffset = static_cast<uint32_t>(moduleFrontSize(spec, control.size()));
  // Runs after the computed fields so that it can override them, and before the check words so
  // that they match the changed header. The layout below still follows the real text and control
  // sizes.
  if (spec.adjust) spec.adjust(header);
  if (spec.computeCheckWords) {
    const CheckWords words =
        computeCheckWords(header, spec.producer, spec.newName, spec.comment);
    header.checkA = words.checkA;
    header.checkB = words.checkB;
    header.checkC = words.checkC;
  }

  uint8_t block[format::kHeaderSize];
  encodeHeader(header, block);
  uint8_t* at = std::copy(std::begin(block), std::end(block), front);
  for (const std::string* text : {&spec.producer, &spec.oldName, &spec.newName, &spec.comment}) {
    at = std::copy(text->begin(), text->end(), at);
  }
  // The key comes from the password itself, not from passwordCrc, but uses the flags as `adjust`
  // left them. One byte is XORed over the whole stream, so the same step unscrambles it: with key
  // 0x5A, 0x0F becomes 0x55 and back.
  const uint8_t key = controlKeyByte(spec.password, header.flags);
  for (uint8_t byte : control) *at++ = byte ^ key;
}

std::vector<uint8_t> writeModule(const ModuleSpec& spec, const EncodedBlocks& blocks) {
  std::vector<uint8_t> module(moduleFrontSize(spec, blocks.control.size()));
  writeModuleFront(spec, blocks.control, blocks.blockCount, module.data());
  module.insert(module.end(), blocks.literals.begin(), blocks.literals.end());
  return module;
}

}  // namespace zpt
