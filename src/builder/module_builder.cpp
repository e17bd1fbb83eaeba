#include "builder/module_builder.h"

#include <algorithm>
#include <cstring>

#include "builder/encoder/block_size_search.h"
#include "builder/file_contents.h"
#include "builder/stored_times.h"
#include "builder/patchfile/module_decode.h"
#include "builder/encoder/parallel_tasks.h"
#include "builder/patchfile/module_writer.h"
#include "builder/encoder/plan_encoder.h"
#include "builder/patchfile/result_sink.h"
#include "module/format.h"
#include "platform/memory_stream.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// NEW's size is a 32-bit field.
constexpr uint64_t kMaxNewSize = UINT32_MAX;
// Positions in OLD stay 32-bit; no module reads further.
constexpr uint64_t kMaxOldKept = UINT32_MAX;

// Loads both files at once, one per core: reading and summing them is a
// good part of the work for large files.
bool loadPair(const ModuleFiles& files, FileContents& oldFile, FileContents& newFile,
              std::string& error) {
  const platform::Links links = files.insideTree ? platform::Links::Refuse
                                                 : platform::Links::Follow;
  platform::OpenFailure why;
  const auto probe = platform::InputFile::open(files.newPath, &why, links);
  if (!probe) {
    error = "cannot read " + files.newPath + ": " + platform::openFailureText(why);
    return false;
  }
  const uint64_t newSize = probe->size();
  if (newSize > kMaxNewSize) {
    error = files.newPath + " is 4 GiB or larger; a module holds a NEW file of less";
    return false;
  }
  // No block reads OLD beyond the furthest SeekOld plus the length of NEW.
  const uint64_t reachable = std::min(uint64_t{format::kSeekReach} + newSize, kMaxOldKept);
  std::string errors[2];
  bool loaded[2] = {false, false};
  runTasks(
      2,
      [&](std::size_t i, unsigned) {
        loaded[i] = i == 0 ? loadFile(files.newPath, kMaxNewSize, newFile, errors[0], links)
                           : loadFile(files.oldPath, reachable, oldFile, errors[1], links);
      },
      {});
  if (loaded[0] && newFile.size > kMaxNewSize) {
    errors[0] = files.newPath + " is 4 GiB or larger; a module holds a NEW file of less";
    loaded[0] = false;
  }
  error = !loaded[0] ? errors[0] : errors[1];
  return loaded[0] && loaded[1];
}

ModuleSpec moduleSpec(const ModuleFiles& files, const ModuleOptions& options,
                      const FileContents& oldFile, const FileContents& newFile,
                      const StoredTimes& times, uint16_t blockSize) {
  ModuleSpec spec;
  spec.header.oldCrc = oldFile.crc;
  spec.header.newCrc = newFile.crc;
  spec.header.accessTime = times.accessTime;
  spec.header.spareTime = times.modifyTime;
  spec.header.modifyTime = times.modifyTime;
  spec.header.blockSize = blockSize;
  spec.header.newSize = static_cast<uint32_t>(newFile.size);
  spec.header.flags = options.keyModifier ? format::kKeyModifierFlag : 0;
  const std::string banner = "zpt " ZPT_VERSION " patch builder";
  std::memcpy(spec.header.builderBanner.data(), banner.data(),
              std::min(banner.size(), spec.header.builderBanner.size() - 1));
  spec.producer = options.producer;
  spec.oldName = files.oldName;
  spec.newName = files.newName;
  spec.comment = options.comment;
  spec.password = options.password;
  return spec;
}

// Decodes `module` with the engine and compares the result with NEW.
bool decodesToNew(const std::vector<uint8_t>& module, const std::string& password,
                  const FileContents& oldFile, const FileContents& newFile) {
  MemorySource archive(module);
  ModuleHeader header;
  ModuleTexts texts;
  if (!readModuleStart(archive, 0, header, texts)) return false;
  MemorySource old(oldFile.bytes);
  ResultSink result(newFile.bytes);
  return decodeModule(header, 0, password, archive, old, result) == PatchStatus::Ok &&
         result.matchesExpected() && result.crc() == newFile.crc;
}

bool buildChecked(const ModuleFiles& files, const ModuleOptions& options, BuiltModule& module,
                  std::string& error, const ProgressView& progress) {
  error = checkModuleOptions(options);
  if (error.empty()) error = checkStoredName(files.oldName, "OLD name");
  if (error.empty()) error = checkStoredName(files.newName, "NEW name");
  if (error.empty()) error = checkBackupName(files.oldName);
  if (!error.empty()) return false;
  StoredTimes times;
  FileContents oldFile;
  FileContents newFile;
  if (!storedTimes(files.newPath, options, times, error) ||
      !loadPair(files, oldFile, newFile, error)) {
    return false;
  }

  WorkMeter meter;
  const BlockPlan plan =
      searchBlockSize(oldFile.bytes, newFile.bytes, effortLevel(options.effort),
                      options.blockSize, meter, [&] {
                        if (progress) progress(meter.done, meter.total);
                      });
  // The literals are coded straight behind room for the module's front, so
  // that a large literal stream is never copied.
  const ModuleSpec spec = moduleSpec(files, options, oldFile, newFile, times, plan.blockSize);
  const std::size_t controlBytes = controlBytesOf(plan, newFile.size);
  const std::size_t front = moduleFrontSize(spec, controlBytes);
  uint64_t literalsPastReach = 0;
  EncodedBlocks encoded =
      encodePlan(oldFile.bytes, newFile.bytes, plan, &literalsPastReach, front);
  writeModuleFront(spec, encoded.control, encoded.blockCount, encoded.literals.data());
  const uint64_t literalBytes = encoded.literals.size() - front;
  module.bytes = std::move(encoded.literals);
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
  report.blockSize = plan.blockSize;
  report.blocksPerMode = plan.blocksPerMode();
  report.literalBytes = literalBytes;
  report.controlBytes = controlBytes;
  report.oldPastReach = oldFile.size > format::kSeekReach;
  report.literalsPastReach = report.oldPastReach ? literalsPastReach : 0;
  return true;
}

}  // namespace

bool buildModule(const ModuleFiles& files, const ModuleOptions& options, BuiltModule& module,
                 std::string& error, const ProgressView& progress) {
  try {
    return buildChecked(files, options, module, error, progress);
  } catch (const std::bad_alloc&) {
    error = "out of memory while building the module for " + files.newName;
  } catch (const std::exception& e) {
    error = "cannot build the module for " + files.newName + ": " + e.what();
  }
  return false;
}

}  // namespace zpt
