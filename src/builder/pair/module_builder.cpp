#include "builder/pair/module_builder.h"

#include <algorithm>

#include "builder/encoder/block_size_search.h"
#include "builder/pair/module_assembly.h"
#include "builder/pair/side_by_side_load.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// NEW's size is a 32-bit field.
constexpr uint64_t kMaxNewSize = UINT32_MAX;
// Positions in OLD stay 32-bit; no module reads further.
constexpr uint64_t kMaxOldKept = UINT32_MAX;

// Loads both files at once, one per core.
bool loadBoth(const ModuleFiles& files, FileContents& oldFile, FileContents& newFile,
              std::string& error) {
  platform::OpenFailure why;
  const auto probe = files.newSource.open(&why);
  if (!probe) {
    error = "cannot read " + files.newSource.path + ": " + platform::openFailureText(why);
    return false;
  }
  const uint64_t newSize = probe->size();
  if (newSize > kMaxNewSize) {
    error = files.newSource.path + " is 4 GiB or larger; a module holds a NEW file of less";
    return false;
  }
  // No block reads OLD beyond the furthest SeekOld plus the length of NEW.
  const uint64_t reachable = std::min(uint64_t{format::kSeekReach} + newSize, kMaxOldKept);
  // Side by side, as a chain of modules reads the tail of OLD and the head
  // of NEW as one run.
  std::string errors[2];
  const bool loaded =
      loadSideBySide(files.oldSource, reachable, files.newSource, kMaxNewSize, oldFile, newFile,
                     errors);
  if (loaded && newFile.size > kMaxNewSize) {
    error = files.newSource.path + " is 4 GiB or larger; a module holds a NEW file of less";
    return false;
  }
  error = !errors[1].empty() ? errors[1] : errors[0];
  return loaded;
}

}  // namespace

BlockPlan searchPlan(const ModuleOptions& options, const LoadedPair& loaded,
                     const ProgressView& progress) {
  WorkMeter meter;
  return searchBlockSize(loaded.oldFile.bytes, loaded.newFile.bytes, effortLevel(options.effort),
                         options.blockSize, meter, [&] {
                           if (progress) progress({"searching block sizes", meter.done, meter.total});
                         });
}

// Nothing reads OLD after the last module made of it, so what its blocks
// never read goes back to the system first: a large file changed early on
// would otherwise be held whole beside NEW and a module of nearly NEW's size.
bool assembleLast(const ModuleFiles& files, const ModuleOptions& options, LoadedPair& loaded,
                  const BlockPlan& plan, BuiltModule& module, std::string& error,
                  const ProgressView& progress) {
  releaseKeptBytesPast(loaded.oldFile, plan.oldEnd(loaded.newFile.size));
  return assembleModule(files, options, loaded.times, viewOf(loaded.oldFile),
                        viewOf(loaded.newFile), plan, module, error, progress);
}

bool planModule(const ModuleFiles& files, const ModuleOptions& options, LoadedPair& loaded,
                BuiltModule& module, std::string& error, const ProgressView& progress) {
  return assembleLast(files, options, loaded, searchPlan(options, loaded, progress), module,
                      error, progress);
}

bool loadPair(const ModuleFiles& files, const ModuleOptions& options, LoadedPair& loaded,
              std::string& error) {
  error = checkModuleOptions(options);
  if (error.empty()) error = checkStoredName(files.oldName, "OLD name");
  if (error.empty()) error = checkStoredName(files.newName, "NEW name");
  if (error.empty()) error = checkBackupName(files.oldName);
  if (!error.empty()) return false;
  return storedTimes(files.newSource, options, loaded.times, error) &&
         loadBoth(files, loaded.oldFile, loaded.newFile, error);
}

bool buildModule(const ModuleFiles& files, const ModuleOptions& options, BuiltModule& module,
                 std::string& error, const ProgressView& progress) {
  return guardedBuild(files, error, [&] {
    LoadedPair loaded;
    return loadPair(files, options, loaded, error) &&
           planModule(files, options, loaded, module, error, progress);
  });
}

}  // namespace zpt
