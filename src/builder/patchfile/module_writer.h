// Writes a module from its header fields, its four texts and its blocks.
// Every field can be forced to any value, so tests can craft broken modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/block_mode.h"
#include "module/header.h"

namespace zpt {

// One block as the decoder sees it.
struct BlockSpec {
  BlockMode mode = BlockMode::CopyOld;
  // MergeOld: one entry per byte of the block, 1 keeps the OLD byte, 0 takes
  // the next literal byte.
  std::vector<uint8_t> keep;
  // SeekOld: where OLD is moved before the block is read (below 2^24).
  uint32_t seekOffset = 0;
  // Literal: the block's bytes. MergeOld: the replacement bytes, in order.
  std::vector<uint8_t> literal;
};

// A module's coded blocks: the control bits (unscrambled) and literal bytes.
struct EncodedBlocks {
  std::vector<uint8_t> control;
  std::vector<uint8_t> literals;
  uint32_t blockCount = 0;
};

EncodedBlocks encodeBlocks(const std::vector<BlockSpec>& blocks);

struct ModuleSpec {
  // Taken as they are: magic, version, oldCrc, newCrc, the times, blockSize,
  // newSize, flags and builderBanner. The text lengths, controlLength,
  // blockCount, dataOffset, passwordCrc and check words are computed.
  ModuleHeader header = defaultHeader();
  std::string producer;
  std::string oldName;
  std::string newName;
  std::string comment;
  // Sets passwordCrc and the key that scrambles the control stream.
  std::string password;
  // Applied to the computed header before the check words are computed.
  std::function<void(ModuleHeader&)> adjust;
  // When false, the check words are kept as `adjust` left them.
  bool computeCheckWords = true;

  static ModuleHeader defaultHeader();
};

// The module's bytes: header, texts, scrambled control stream, literals.
std::vector<uint8_t> writeModule(const ModuleSpec& spec, const EncodedBlocks& blocks);

// The same in two steps, for a module whose literal stream is already in
// place behind room for the rest: the bytes before the literal stream, and
// writing them to `front`.
std::size_t moduleFrontSize(const ModuleSpec& spec, std::size_t controlBytes);
void writeModuleFront(const ModuleSpec& spec, const std::vector<uint8_t>& control,
                      uint32_t blockCount, uint8_t* front);

// The header's 128 bytes; the mirror image of decodeHeader().
void encodeHeader(const ModuleHeader& header, uint8_t (&block)[format::kHeaderSize]);

}  // namespace zpt
