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
// since a file's modules are parted only where a chain is too long for one
// patch. The first part starts at 0.
std::vector<std::size_t> partStarts(const std::vector<ModuleFiles>& files,
                                    const ModuleOptions& options);

// The modules of each patch, once made: the files from each of
// `fileStarts` on go into a patch of their own as planned, and so does each
// stretch of a chain up to a module that ends its part (a chain too long
// for one patch goes on in the next).
std::vector<std::vector<const BuiltModule*>> layoutParts(
    const std::vector<const std::vector<BuiltModule>*>& files,
    const std::vector<std::size_t>& fileStarts);

}  // namespace zpt
