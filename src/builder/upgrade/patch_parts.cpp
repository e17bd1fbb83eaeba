/*
 * Spreads the modules of many files over several patches, as one patch holds a limited number, and
 * names the parts. partStarts plans at which files a new part begins, and layoutParts follows that
 * plan together with the endsPart marks of the built modules.
 */
#include "builder/upgrade/patch_parts.h"

#include <algorithm>

#include "builder/chain/file_modules.h"
#include "module/format.h"

namespace zpt {

std::string partPath(const std::string& output, std::size_t index, std::size_t count) {
  if (count <= 1) return output;
  const std::size_t slash = output.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A leading dot belongs to the name, not to an extension.
  std::size_t dot = output.rfind('.');
  // "out/app.run" becomes "out/app-1-of-3.run". A dot in a folder name does not count, so
  // "out.d/app" becomes "out.d/app-1-of-3".
  if (dot == std::string::npos || dot <= nameStart) dot = output.size();
  return output.substr(0, dot) + "-" + std::to_string(index + 1) + "-of-" +
         std::to_string(count) + output.substr(dot);
}

std::vector<std::vector<const BuiltModule*>> layoutParts(
    const std::vector<const std::vector<BuiltModule>*>& files,
    const std::vector<std::size_t>& fileStarts) {
  std::vector<std::vector<const BuiltModule*>> parts;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::vector<BuiltModule>& modules = *files[f];
    const bool parted = std::any_of(modules.begin(), modules.end(),
                                    [](const BuiltModule& module) { return module.endsPart; });
    // The binary search needs `fileStarts` in ascending order, as partStarts returns it.
    const bool planned = std::binary_search(fileStarts.begin(), fileStarts.end(), f);
    if (parts.empty() || ((planned || parted) && !parts.back().empty())) parts.emplace_back();
    for (const BuiltModule& module : modules) {
      // The parts point into `files`, which must outlive them unchanged.
      parts.back().push_back(&module);
      if (module.endsPart) parts.emplace_back();
    }
  }
  // A module that ends its part opens an empty one behind it, which is dropped if nothing
  // followed.
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

std::vector<std::size_t> partStarts(const std::vector<ModuleFiles>& files,
                                    const ModuleOptions& options) {
  std::vector<std::size_t> starts;
  // Starts as full, so the first file with a bound above 0 opens the first part. With a limit of
  // 127, bounds of 100, 20 and 10 give starts 0 and 2.
  std::size_t inPart = format::kMaxModules;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t bound = moduleBound(files[i], options);
    if (inPart + bound > format::kMaxModules) {
      starts.push_back(i);
      inPart = 0;
    }
    inPart += bound;
  }
  return starts;
}

}  // namespace zpt
