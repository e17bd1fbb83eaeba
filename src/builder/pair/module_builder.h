// Builds one module from an OLD and a NEW file: loads both, plans and codes
// the blocks, writes the module and proves it by decoding it in memory with
// the installer's decoder before anybody gets to see it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "builder/base/file_source.h"
#include "builder/pair/module_options.h"

namespace zpt {

struct ModuleFiles {
  FileSource oldSource;
  FileSource newSource;
  // As stored in the module: the names the installer opens.
  std::string oldName;
  std::string newName;
  // Names the modules must not write besides NEW: the files of both trees.
  std::shared_ptr<const std::set<std::string>> takenNames = nullptr;
};

// What the summary shows of one module.
struct ModuleReport {
  std::string name;  // the NEW name
  uint64_t oldSize = 0;
  uint64_t newSize = 0;
  uint64_t moduleSize = 0;
  uint32_t oldCrc = 0;
  uint16_t blockSize = 0;
  std::array<uint32_t, 4> blocksPerMode{};  // by BlockMode code
  uint64_t literalBytes = 0;
  uint64_t controlBytes = 0;
  // OLD is larger than the SeekOld reach, and these bytes were stored as
  // Literal blocks while the OLD position stood past it.
  bool oldPastReach = false;
  uint64_t literalsPastReach = 0;
};

struct BuiltModule {
  std::vector<uint8_t> bytes;
  ModuleReport report;
};

// Called now and then with work done and work to do.
using ProgressView = std::function<void(uint64_t done, uint64_t total)>;

// False with a message in `error` when the files cannot be read, break a
// limit of the format, or (never expected) the module fails its own check.
bool buildModule(const ModuleFiles& files, const ModuleOptions& options, BuiltModule& module,
                 std::string& error, const ProgressView& progress = {});

// One module, or where OLD is larger than the SeekOld reach and the chain
// of modules of large_file_chain.h makes the patch smaller (and
// `options.chain` allows it), that chain.
bool buildModules(const ModuleFiles& files, const ModuleOptions& options,
                  std::vector<BuiltModule>& modules, std::string& error,
                  const ProgressView& progress = {});

// The most modules buildModules may give for `files`.
std::size_t moduleBound(const ModuleFiles& files, const ModuleOptions& options);

}  // namespace zpt
