// A folder change with more modules than one patch holds is split into
// several patches, run one after the other, each complete in itself.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "builder/pair/module_builder.h"

namespace zpt {

// The name of part `index` (from 0) of `count`: the output's name with
// "-2-of-3" before its extension ("up.run" -> "up-2-of-3.run"), or
// `output` itself when there is one part.
std::string partPath(const std::string& output, std::size_t index, std::size_t count);

// Where each patch starts in `files` (installation order): as many files
// as the directory's limit allows, counting the most modules each may take,
// since a file's modules are never parted. The first part starts at 0.
std::vector<std::size_t> partStarts(const std::vector<ModuleFiles>& files,
                                    const ModuleOptions& options);

}  // namespace zpt
