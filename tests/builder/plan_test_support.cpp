/*
 * Gives planner and encoder tests their input and two ways to judge a plan: its cost in bits and a
 * full round trip. Both run the plan through encodePlan first; the round trip then writes a module
 * in memory and decodes it against OLD. The checks inside are EXPECTs, so a mismatch fails the
 * calling test but a value still comes back.
 */
#include "builder/plan_test_support.h"

#include "builder/encoder/block_planner.h"
#include "builder/patchfile/module_decode.h"
#include "builder/patchfile/module_writer.h"
#include "builder/encoder/plan_encoder.h"
#include "module/format.h"
#include "platform/memory_stream.h"

namespace zpt::testing {

// Bytes lie in 0 to alphabet - 1, so alphabet must not be 0. The generator is advanced, so a
// second call with it gives other bytes.
std::vector<uint8_t> randomBytes(std::mt19937& random, std::size_t size, unsigned alphabet) {
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

uint64_t codedBits(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                   const BlockPlan& plan) {
  const EncodedBlocks encoded = encodePlan(oldBytes, newBytes, plan);
  uint64_t controlBits = 0;
  std::size_t at = 0;
  for (BlockMode mode : plan.modes) {
    // The last block may be short: 14 bytes in blocks of 4 have lengths 4, 4, 4 and 2.
    const std::size_t length = std::min<std::size_t>(plan.blockSize, newBytes.size() - at);
    controlBits += 2;
    if (mode == BlockMode::MergeOld) controlBits += length;
    if (mode == BlockMode::SeekOld) controlBits += 24;
    at += length;
  }
  // The stream is padded to whole bytes, but the returned cost is not. One block of each mode,
  // with a MergeOld block of 4 bytes, takes 8 + 4 + 24 = 36 bits, so 5 bytes.
  EXPECT_EQ(encoded.control.size(), (controlBits + 7) / 8);
  return controlBits + 8 * encoded.literals.size();
}

std::vector<uint8_t> decodePlan(std::span<const uint8_t> oldBytes,
                                std::span<const uint8_t> newBytes, const BlockPlan& plan) {
  ModuleSpec spec;
  spec.header.blockSize = plan.blockSize;
  spec.header.newSize = static_cast<uint32_t>(newBytes.size());
  const std::vector<uint8_t> module = writeModule(spec, encodePlan(oldBytes, newBytes, plan));
  MemorySource archive(module);
  ModuleHeader header;
  ModuleTexts texts;
  EXPECT_TRUE(readModuleStart(archive, 0, header, texts));
  MemorySource old(oldBytes);
  MemorySink result;
  EXPECT_EQ(decodeModule(header, 0, "", archive, old, result), PatchStatus::Ok);
  return result.bytes();
}

BlockPlan planWithIndex(std::span<const uint8_t> oldBytes, std::span<const uint8_t> newBytes,
                        uint16_t blockSize, const PlannerSettings& settings) {
  const MatchIndex index(oldBytes, blockSize, 0, format::kSeekReach);
  return planBlocks(oldBytes, newBytes, blockSize, &index, settings);
}

}  // namespace zpt::testing
