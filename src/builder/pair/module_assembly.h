// Turns a plan of NEW against OLD, both in memory, into a finished module:
// codes the blocks, writes the header and texts, and proves the module by
// decoding it with the installer's decoder before anybody gets to see it.
#pragma once

#include <string>

#include "builder/base/file_contents.h"
#include "builder/encoder/block_plan.h"
#include "builder/pair/module_builder.h"
#include "builder/pair/stored_times.h"

namespace zpt {

// False with a message in `error` when the module does not rebuild NEW
// (never expected) or memory runs out. `progress` is told when coding and
// checking begin.
bool assembleModule(const ModuleFiles& files, const ModuleOptions& options,
                    const StoredTimes& times, const ContentsView& oldFile,
                    const ContentsView& newFile, const BlockPlan& plan, BuiltModule& module,
                    std::string& error, const ProgressView& progress = {});

}  // namespace zpt
