/*
 * Turns a block plan into module bytes and lets them out only after a trial decode. The header and
 * texts are gathered first, because their size decides how much room the coded literals must leave
 * in front of them. The blocks are then coded, the front is written into that room, and the whole
 * is decoded against OLD and compared with NEW. The report is filled in only after that comparison
 * succeeds. On a false return the module's bytes may already hold the rejected result, so callers
 * must go by the return value.
 */
#include "builder/pair/module_assembly.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "builder/encoder/plan_encoder.h"
#include "builder/patchfile/module_decode.h"
#include "builder/patchfile/module_writer.h"
#include "builder/patchfile/result_sink.h"
#include "module/format.h"
#include "platform/memory_stream.h"

namespace zpt {
namespace {

ModuleSpec moduleSpec(const ModuleFiles& files, const ModuleOptions& options,
                      const ContentsView& oldFile, const ContentsView& newFile,
                      const StoredTimes& times, uint16_t blockSize) {
  ModuleSpec spec;
  spec.header.oldCrc = oldFile.crc;
  spec.header.newCrc = newFile.crc;
  spec.header.accessTime = times.accessTime;
  spec.header.spareTime = times.modifyTime;
  spec.header.modifyTime = times.modifyTime;
  spec.header.blockSize = blockSize;
  // The narrowing relies on the caller having refused a NEW of more than UINT32_MAX bytes, as the
  // loading of a pair does.
  spec.header.newSize = static_cast<uint32_t>(newFile.size);
  spec.header.flags = options.keyModifier ? format::kKeyModifierFlag : 0;
  const std::string banner = "zpt " ZPT_VERSION " patch builder";
  // At most one byte less than the field is copied, so a long version text can neither overrun the
  // field nor touch its last byte.
  std::memcpy(spec.header.builderBanner.data(), banner.data(),
              std::min(banner.size(), spec.header.builderBanner.size() - 1));
  spec.producer = options.producer;
  spec.oldName = files.oldName;
  spec.newName = files.newName;
  spec.comment = options.comment;
  spec.password = options.password;
  return spec;
}

// Decodes `module` with the engine and compares the result with NEW. Equal
// bytes have equal CRC-32s: the header's need only be NEW's, not summed
// again from the output (for a stage of a chain, that is 200 MB a link).
bool decodesToNew(const std::vector<uint8_t>& module, const std::string& password,
                  const ContentsView& oldFile, const ContentsView& newFile) {
  MemorySource archive(module);
  ModuleHeader header;
  ModuleTexts texts;
  // The header and texts are read back from the module's own bytes, not taken from the spec, so a
  // mistake in writing the front fails here just as one in the blocks does.
  if (!readModuleStart(archive, 0, header, texts) || header.newCrc != newFile.crc) return false;
  MemorySource old(oldFile.bytes);
  ResultSink result(newFile.bytes);
  // The decoder's own status is not enough: the sink must also have found the output equal to NEW.
  return decodeModule(header, 0, password, archive, old, result) == PatchStatus::Ok &&
         result.matchesExpected();
}

// Codes `plan`, writes the module and proves it by decoding.
bool assembleChecked(const ModuleFiles& files, const ModuleOptions& options,
                     const StoredTimes& times, const ContentsView& oldFile,
                     const ContentsView& newFile, const BlockPlan& plan, BuiltModule& module,
                     std::string& error, const ProgressView& progress) {
  // The literals are coded straight behind room for the module's front, so
  // that a large literal stream is never copied.
  const ModuleSpec spec = moduleSpec(files, options, oldFile, newFile, times, plan.blockSize);
  const std::size_t controlBytes = controlBytesOf(plan, newFile.size);
  // Must be known before coding, as the encoder leaves exactly this many bytes free ahead of the
  // literals. It depends on the control stream's length, which is worked out from the plan alone.
  const std::size_t front = moduleFrontSize(spec, controlBytes);
  uint64_t literalsPastReach = 0;
  if (progress) progress({"coding"});
  EncodedBlocks encoded =
      encodePlan(oldFile.bytes, newFile.bytes, plan, &literalsPastReach, front);
  // Fills the reserved room in place, so spec and controlBytes must still be those the front was
  // measured with.
  writeModuleFront(spec, encoded.control, encoded.blockCount, encoded.literals.data());
  // Taken before the move below empties the vector. With a front of 300 bytes and a vector of
  // 1300, the literals are 1000.
  const uint64_t literalBytes = encoded.literals.size() - front;
  module.bytes = std::move(encoded.literals);
  if (progress) progress({"checking"});
  if (!decodesToNew(module.bytes, options.password, oldFile, newFile)) {
    error = "internal error: the module for " + files.newName +
            " does not rebuild NEW; nothing was written";
    return false;
  }

  ModuleReport& report = module.report;
  report = {};
  report.name = files.newName;
  report.oldSize = oldFile.size;
  report.newSize = newFile.size;
  report.moduleSize = module.bytes.size();
  report.oldCrc = oldFile.crc;
  report.newCrc = newFile.crc;
  report.blockSize = plan.blockSize;
  report.blocksPerMode = plan.blocksPerMode();
  report.literalBytes = literalBytes;
  report.controlBytes = controlBytes;
  report.oldPastReach = oldFile.size > format::kSeekReach;
  // The encoder's count is reported only when OLD is larger than the reach; otherwise it is shown
  // as 0.
  report.literalsPastReach = report.oldPastReach ? literalsPastReach : 0;
  return true;
}

}  // namespace

bool assembleModule(const ModuleFiles& files, const ModuleOptions& options,
                    const StoredTimes& times, const ContentsView& oldFile,
                    const ContentsView& newFile, const BlockPlan& plan, BuiltModule& module,
                    std::string& error, const ProgressView& progress) {
  // Only exhausted memory is handled here. Other exceptions pass through to the caller, where
  // guardedBuild turns them into messages.
  try {
    return assembleChecked(files, options, times, oldFile, newFile, plan, module, error,
                           progress);
  } catch (const std::bad_alloc&) {
    error = "out of memory while building the module for " + files.newName;
  }
  return false;
}

}  // namespace zpt
