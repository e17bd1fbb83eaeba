// The modules of one file: a single module, or where OLD is larger than the
// SeekOld reach and a chain of modules (large_file_chain.h) makes the patch
// smaller, that chain.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "builder/pair/module_builder.h"

namespace zpt {

// One module, or the chain, as `options.chain` allows. False with a message
// in `error` when a module cannot be made.
bool buildModules(const ModuleFiles& files, const ModuleOptions& options,
                  std::vector<BuiltModule>& modules, std::string& error,
                  const ProgressView& progress = {});

// The most modules buildModules may give for `files`.
std::size_t moduleBound(const ModuleFiles& files, const ModuleOptions& options);

}  // namespace zpt
