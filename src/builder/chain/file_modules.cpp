#include "builder/chain/file_modules.h"

#include "builder/chain/large_file_chain.h"
#include "builder/pair/module_options.h"

namespace zpt {
namespace {

// A chain is tried for a module at least this large: below it, the
// chain's own cost (a copy of the whole file at 2 bits per block per link)
// would eat any gain.
constexpr uint64_t kChainWorthBytes = 1 << 20;
// A chain more than 1 / kChainSureMargin smaller than the fastest single
// module is taken without making the single module at the level asked for.
constexpr uint64_t kChainSureMargin = 5;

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
  LoadedPair loaded;
  if (!loadPair(files, options, loaded, error)) return false;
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
  BlockPlan fastPlan = searchPlan(fastest, loaded, progress);
  const uint64_t fastSize = (fastPlan.bits + 7) / 8;
  if (fastSize < kChainWorthBytes) {
    return options.effort == 1 ? assembleLast(files, options, loaded, fastPlan, single, error,
                                              progress)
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

}  // namespace

bool buildModules(const ModuleFiles& files, const ModuleOptions& options,
                  std::vector<BuiltModule>& modules, std::string& error,
                  const ProgressView& progress) {
  return guardedBuild(files, error,
                      [&] { return buildAll(files, options, modules, error, progress); });
}

std::size_t moduleBound(const ModuleFiles& files, const ModuleOptions& options) {
  if (!options.chain || files.oldName != files.newName) return 1;
  const auto old = files.oldSource.open();
  return old && chainMayHelp(old->size()) ? chainModuleBound(old->size()) : 1;
}

}  // namespace zpt
