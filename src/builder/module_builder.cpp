/*
 * Builds a module from an OLD and a NEW file. Options and names are checked before any file is
 * read; then come the stored times, the loading of both files, the search for a block plan and the
 * assembly from that plan. A step that fails ends the build with false and a message, and standard
 * exceptions are turned into the same result.
 */
#include "builder/module_builder.h"

#include <algorithm>

#include "builder/encoder/block_size_search.h"
#include "builder/file_contents.h"
#include "builder/module_assembly.h"
#include "builder/stored_times.h"
#include "builder/encoder/parallel_tasks.h"
#include "module/format.h"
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
  // NEW is opened here for its size alone: the limit on how much of OLD to keep depends on it and
  // must be known before the two loads start together.
  platform::OpenFailure why;
  const auto probe = platform::InputFile::open(files.newPath, &why, links);
  if (!probe) {
    error = "cannot read " + files.newPath + ": " + platform::openFailureText(why);
    return false;
  }
  const uint64_t newSize = probe->size();
  // 4294967295 bytes still pass; one byte more is refused before anything is loaded.
  if (newSize > kMaxNewSize) {
    error = files.newPath + " is 4 GiB or larger; a module holds a NEW file of less";
    return false;
  }
  // No block reads OLD beyond the furthest SeekOld plus the length of NEW.
  const uint64_t reachable = std::min(uint64_t{format::kSeekReach} + newSize, kMaxOldKept);
  std::string errors[2];
  bool loaded[2] = {false, false};
  // Each task writes only its own file, message and flag, so they need no lock; runTasks has
  // joined its threads before the results are read.
  runTasks(
      2,
      [&](std::size_t i, unsigned) {
        loaded[i] = i == 0 ? loadFile(files.newPath, kMaxNewSize, newFile, errors[0], links)
                           : loadFile(files.oldPath, reachable, oldFile, errors[1], links);
      },
      {});
  // NEW may have grown since its size was probed. The size counts the whole file, even bytes
  // beyond those kept, so the limit can be tested again.
  if (loaded[0] && newFile.size > kMaxNewSize) {
    errors[0] = files.newPath + " is 4 GiB or larger; a module holds a NEW file of less";
    loaded[0] = false;
  }
  // When both loads fail, NEW's message is reported; when both succeed, errors[1] is still empty
  // and so clears the error.
  error = !loaded[0] ? errors[0] : errors[1];
  return loaded[0] && loaded[1];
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
  return assembleModule(files, options, times, oldFile, newFile, plan, module, error);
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
