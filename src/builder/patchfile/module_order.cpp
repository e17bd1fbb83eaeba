/*
 * Compares each pair of modules and collects a warning where their order would go wrong.
 * moduleOrderWarnings first normalises all names, so that pairWarning can compare them as plain
 * text, and lastMakerBefore tells it whose output a module would really read. Only names and
 * CRC-32s from the headers count; no file is opened.
 */
#include "builder/patchfile/module_order.h"

#include <cstddef>
#include <filesystem>

namespace zpt {
namespace {

// Held in a list parallel to the modules, so one index serves both.
struct Names {
  std::string oldName;
  std::string newName;
};

std::string normal(const std::string& name) {
  // Works on the text alone: "a/../app" becomes "app" whether or not "a" exists or is a link.
  return std::filesystem::path(name).lexically_normal().generic_string();
}

std::string moduleNumber(std::size_t index) { return "module " + std::to_string(index + 1); }

// The last module before `later` that makes `name`; `later` itself if none.
std::size_t lastMakerBefore(const std::vector<Names>& names, std::size_t later,
                            const std::string& name) {
  // The index is lowered right after the test, so the loop covers later - 1 down to 0 without the
  // unsigned value wrapping inside it.
  for (std::size_t i = later; i-- > 0;) {
    if (names[i].newName == name) return i;
  }
  return later;
}

// The warning for the pair `first` < `second`, or "".
std::string pairWarning(const std::vector<ModuleInfo>& modules, const std::vector<Names>& names,
                        std::size_t first, std::size_t second) {
  const ModuleHeader& a = modules[first].header;
  const ModuleHeader& b = modules[second].header;
  // The cases are tried in turn and the first match wins, so a pair gives at most one warning.
  if (names[first].newName == names[second].newName && a.oldCrc == b.oldCrc &&
      a.newCrc == b.newCrc) {
    return moduleNumber(first) + " and " + moduleNumber(second) + " are the same module (" +
           names[second].newName + "): the second would find it already patched";
  }
  const std::string& read = names[second].oldName;
  // Only the last maker counts: if modules 1 and 2 both make "app" and module 3 reads it, module 1
  // is not blamed. When there is no maker, the result is `second`, which never equals `first`.
  if (lastMakerBefore(names, second, read) == first && a.newCrc != b.oldCrc &&
      a.newCrc != b.newCrc) {
    return moduleNumber(second) + " reads " + read + " as OLD, but " + moduleNumber(first) +
           " before it rewrites " + read + " into other contents than " + moduleNumber(second) +
           " expects";
  }
  // Example: module 1 turns "app" with CRC 20 into "lib" with CRC 30, and module 2 makes "app"
  // with CRC 20. Module 1 needs what module 2 has yet to make.
  if (names[first].oldName == names[second].newName && a.oldCrc == b.newCrc &&
      a.oldCrc != a.newCrc) {
    return moduleNumber(first) + " reads " + names[first].oldName + " as OLD as " +
           moduleNumber(second) + " after it makes it: " + moduleNumber(first) + " comes too early";
  }
  return "";
}

}  // namespace

std::vector<std::string> moduleOrderWarnings(const std::vector<ModuleInfo>& modules) {
  std::vector<Names> names;
  for (const ModuleInfo& module : modules) {
    names.push_back({normal(module.texts.oldName), normal(module.texts.newName)});
  }
  std::vector<std::string> warnings;
  // Pairs come out as 1-2, 1-3, 2-3, so warnings are grouped by the later module. Fewer than two
  // modules give none.
  for (std::size_t second = 1; second < modules.size(); ++second) {
    for (std::size_t first = 0; first < second; ++first) {
      std::string warning = pairWarning(modules, names, first, second);
      if (!warning.empty()) warnings.push_back(std::move(warning));
    }
  }
  return warnings;
}

}  // namespace zpt
