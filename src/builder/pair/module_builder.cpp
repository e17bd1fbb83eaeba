#include "builder/pair/module_builder.h"

#include <algorithm>

#include "builder/base/file_contents.h"
#include "builder/chain/large_file_chain.h"
#include "builder/encoder/block_size_search.h"
#include "builder/encoder/parallel_tasks.h"
#include "builder/pair/module_assembly.h"
#include "builder/pair/stored_times.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// NEW's size is a 32-bit field.
constexpr uint64_t kMaxNewSize = UINT32_MAX;
// Positions in OLD stay 32-bit; no module reads further.
constexpr uint64_t kMaxOldKept = UINT32_MAX;
// A chain is tried for a module at least this large: below it, the
// chain's own cost (a copy of the whole file at 2 bits per block per link)
// would eat any gain.
constexpr uint64_t kChainWorthBytes = 1 << 20;
// A chain more than 1 / kChainSureMargin smaller than the fastest single
// module is taken without making the single module at the level asked for.
constexpr uint64_t kChainSureMargin = 5;

// Loads both files at once, one per core.
bool loadPair(const ModuleFiles& files, FileContents& oldFile, FileContents& newFile,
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

// What a module was made of, kept for a chain.
struct Loaded {
  StoredTimes times;
  FileContents oldFile;
  FileContents newFile;
};

BlockPlan planFor(const ModuleOptions& options, const Loaded& loaded,
                  const ProgressView& progress) {
  WorkMeter meter;
  return searchBlockSize(loaded.oldFile.bytes, loaded.newFile.bytes, effortLevel(options.effort),
                         options.blockSize, meter, [&] {
                           if (progress) progress(meter.done, meter.total);
                         });
}

// Codes the last module made of `loaded`. Nothing reads OLD after it, so
// what its blocks never read goes back to the system first: a large file
// changed early on would otherwise be held whole beside NEW and a module
// of nearly NEW's size.
bool assembleLast(const ModuleFiles& files, const ModuleOptions& options, Loaded& loaded,
                  const BlockPlan& plan, BuiltModule& module, std::string& error) {
  releaseKeptBytesPast(loaded.oldFile, plan.oldEnd(loaded.newFile.size));
  return assembleModule(files, options, loaded.times, viewOf(loaded.oldFile),
                        viewOf(loaded.newFile), plan, module, error);
}

bool planModule(const ModuleFiles& files, const ModuleOptions& options, Loaded& loaded,
                BuiltModule& module, std::string& error, const ProgressView& progress) {
  return assembleLast(files, options, loaded, planFor(options, loaded, progress), module, error);
}

// The checks on names and options, then both files loaded.
bool loadChecked(const ModuleFiles& files, const ModuleOptions& options, Loaded& loaded,
                 std::string& error) {
  error = checkModuleOptions(options);
  if (error.empty()) error = checkStoredName(files.oldName, "OLD name");
  if (error.empty()) error = checkStoredName(files.newName, "NEW name");
  if (error.empty()) error = checkBackupName(files.oldName);
  if (!error.empty()) return false;
  return storedTimes(files.newSource, options, loaded.times, error) &&
         loadPair(files, loaded.oldFile, loaded.newFile, error);
}

// A chain rebuilds a file in place: a second run then finds its first
// link's OLD file gone and does nothing. (Made under another name, the OLD
// file stays, and every run would make the chain again.) The chain's names
// are the patch's own: none may be a file of the trees or too long to store.
bool chainAllowed(const ModuleFiles& files, uint32_t oldCrc) {
  if (files.oldName != files.newName) return false;
  const ChainNames names = chainNames(files.oldName, files.newName, oldCrc);
  for (const std::string* name : {&names.backup, &names.scratch[0], &names.scratch[1]}) {
    if (!checkStoredName(*name, "name").empty()) return false;
    if (files.takenNames && files.takenNames->count(*name)) return false;
  }
  return true;
}

uint64_t totalBytes(const std::vector<BuiltModule>& modules) {
  uint64_t total = 0;
  for (const BuiltModule& module : modules) total += module.bytes.size();
  return total;
}

bool buildAll(const ModuleFiles& files, const ModuleOptions& options,
              std::vector<BuiltModule>& modules, std::string& error,
              const ProgressView& progress) {
  modules.assign(1, {});
  BuiltModule& single = modules.front();
  Loaded loaded;
  if (!loadChecked(files, options, loaded, error)) return false;
  if (!options.chain || !chainMayHelp(loaded.oldFile.size) ||
      loaded.oldFile.bytes.size() != loaded.oldFile.size ||
      !chainAllowed(files, loaded.oldFile.crc)) {
    return planModule(files, options, loaded, single, error, progress);
  }
  // A single module at the fastest level tells whether a chain may pay;
  // the levels differ in size by a few percent, and in time several fold.
  // Its plan tells its size (control bits and literal bytes) without it
  // being coded: on a large file it takes nearly as much memory as NEW.
  ModuleOptions fastest = options;
  fastest.effort = 1;
  BlockPlan fastPlan = planFor(fastest, loaded, progress);
  const uint64_t fastSize = (fastPlan.bits + 7) / 8;
  if (fastSize < kChainWorthBytes) {
    return options.effort == 1 ? assembleLast(files, options, loaded, fastPlan, single, error)
                               : planModule(files, options, loaded, single, error, progress);
  }
  // At the fastest level the first link takes the size just searched for
  // the whole file, rather than searching it again on the same indexes.
  const uint16_t firstBlockSize = options.effort == 1 ? fastPlan.blockSize : 0;
  fastPlan = {};
  std::vector<BuiltModule> chain;
  if (!buildChain(files, options, loaded.times, loaded.oldFile, loaded.newFile, chain, error,
                  progress, firstBlockSize)) {
    return false;
  }
  const uint64_t chainSize = totalBytes(chain);
  if (chainSize * kChainSureMargin < fastSize * (kChainSureMargin - 1)) {
    modules = std::move(chain);
    return true;
  }
  if (!planModule(files, options, loaded, single, error, progress)) return false;
  if (chainSize < single.bytes.size()) modules = std::move(chain);
  return true;
}

template <typename Build>
bool guarded(const ModuleFiles& files, std::string& error, const Build& build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    error = "out of memory while building the module for " + files.newName;
  } catch (const std::exception& e) {
    error = "cannot build the module for " + files.newName + ": " + e.what();
  }
  return false;
}

}  // namespace

bool buildModule(const ModuleFiles& files, const ModuleOptions& options, BuiltModule& module,
                 std::string& error, const ProgressView& progress) {
  return guarded(files, error, [&] {
    Loaded loaded;
    return loadChecked(files, options, loaded, error) &&
           planModule(files, options, loaded, module, error, progress);
  });
}

bool buildModules(const ModuleFiles& files, const ModuleOptions& options,
                  std::vector<BuiltModule>& modules, std::string& error,
                  const ProgressView& progress) {
  return guarded(files, error,
                 [&] { return buildAll(files, options, modules, error, progress); });
}

std::size_t moduleBound(const ModuleFiles& files, const ModuleOptions& options) {
  if (!options.chain || files.oldName != files.newName) return 1;
  const auto old = files.oldSource.open();
  return old && chainMayHelp(old->size()) ? chainModuleBound(old->size()) : 1;
}

}  // namespace zpt
