// Builds one module from an OLD and a NEW file: loads both, plans and codes
// the blocks, writes the module and proves it by decoding it in memory with
// the installer's decoder before anybody gets to see it.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "builder/base/file_contents.h"
#include "builder/base/file_source.h"
#include "builder/encoder/block_plan.h"
#include "builder/pair/module_options.h"
#include "builder/pair/stored_times.h"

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
  uint32_t newCrc = 0;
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
  // The last module of its patch: a chain too long for one patch goes on in
  // the next.
  bool endsPart = false;
};

// Where the making of a file's modules stands: the phase, and in it work
// done of work to do when that is measured.
struct Progress {
  std::string phase;   // "searching block sizes", "coding", "checking", ...
  uint64_t done = 0;
  uint64_t total = 0;  // 0: not measured
};

// Called now and then, and whenever a phase begins; from any thread.
using ProgressView = std::function<void(const Progress& progress)>;

// False with a message in `error` when the files cannot be read, break a
// limit of the format, or (never expected) the module fails its own check.
bool buildModule(const ModuleFiles& files, const ModuleOptions& options, BuiltModule& module,
                 std::string& error, const ProgressView& progress = {});

// What a module is made of: NEW's stored times and both files, OLD's kept
// bytes and NEW's side by side in one buffer (see side_by_side_load.h).
struct LoadedPair {
  StoredTimes times;
  FileContents oldFile;
  FileContents newFile;
};

// The checks on names and options, then both files loaded. False with a
// message in `error`.
bool loadPair(const ModuleFiles& files, const ModuleOptions& options, LoadedPair& loaded,
              std::string& error);

// The plan the block-size search settles on for `loaded`.
BlockPlan searchPlan(const ModuleOptions& options, const LoadedPair& loaded,
                     const ProgressView& progress);

// Codes `plan` as the last module made of `loaded`: OLD's bytes past what
// the plan reads are given back first.
bool assembleLast(const ModuleFiles& files, const ModuleOptions& options, LoadedPair& loaded,
                  const BlockPlan& plan, BuiltModule& module, std::string& error,
                  const ProgressView& progress = {});

// searchPlan, then assembleLast.
bool planModule(const ModuleFiles& files, const ModuleOptions& options, LoadedPair& loaded,
                BuiltModule& module, std::string& error, const ProgressView& progress);

// Runs `build`, turning running out of memory or any other exception into a
// message in `error` and false: none leaves the builder.
template <typename Build>
bool guardedBuild(const ModuleFiles& files, std::string& error, const Build& build) {
  try {
    return build();
  } catch (const std::bad_alloc&) {
    error = "out of memory while building the module for " + files.newName;
  } catch (const std::exception& e) {
    error = "cannot build the module for " + files.newName + ": " + e.what();
  }
  return false;
}

}  // namespace zpt
