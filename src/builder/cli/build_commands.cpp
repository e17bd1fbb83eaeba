// zpt create and zpt module: from two files or two folder trees to modules,
// and on to a patch.
#include <string>
#include <vector>

#include "builder/cli/commands.h"
#include "builder/cli/progress_display.h"
#include "builder/module_builder.h"
#include "builder/output_guard.h"
#include "builder/patchfile/patch_writer.h"
#include "builder/summary.h"
#include "builder/tree_diff.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

int fail(const std::string& message) {
  platform::writeConsole("zpt: " + message + "\n");
  return 1;
}

std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The modules to build for `args`: one for two files, one per changed file
// for two folders. Reports files that no module can cover.
bool planModules(const BuildArgs& args, bool folders, std::vector<ModuleFiles>& modules,
                 std::size_t& identical, std::string& error) {
  const bool oldFolder = platform::isDirectory(args.oldPath);
  const bool newFolder = platform::isDirectory(args.newPath);
  if (oldFolder != newFolder) {
    error = "OLD and NEW must both be files or both be folders";
    return false;
  }
  if (!oldFolder) {
    bool same = false;
    if (!filesEqual(args.oldPath, args.newPath, same, error)) return false;
    if (same && folders) {
      error = "nothing to patch: OLD and NEW are identical";
      return false;
    }
    const std::string name = baseName(args.newPath);
    modules.push_back({args.oldPath, args.newPath, args.oldName.empty() ? name : args.oldName,
                       args.newName.empty() ? name : args.newName});
    return true;
  }
  if (!folders) {
    error = "a module is made from two files, not folders (zpt create takes folders)";
    return false;
  }
  if (!args.oldName.empty() || !args.newName.empty()) {
    error = "--old-name and --new-name name the files of a pair, not of folders";
    return false;
  }
  TreeDiff diff;
  if (!diffTrees(args.oldPath, args.newPath, diff, error)) return false;
  for (const std::string& name : diff.onlyOld) {
    platform::writeConsole("zpt: not covered: " + name +
                           " is only in OLD (a patch never deletes a file)\n");
  }
  for (const std::string& name : diff.onlyNew) {
    platform::writeConsole("zpt: not covered: " + name +
                           " is only in NEW (a module needs an OLD file to start from)\n");
  }
  identical = diff.identical.size();
  if (diff.changed.empty()) {
    error = "nothing to patch: no file present in both folders differs";
    return false;
  }
  if (diff.changed.size() > format::kMaxModules) {
    error = std::to_string(diff.changed.size()) + " files differ; a patch holds at most " +
            std::to_string(format::kMaxModules) + " modules";
    return false;
  }
  for (const std::string& name : diff.changed) {
    modules.push_back({args.oldPath + "/" + name, args.newPath + "/" + name, name, name});
  }
  return true;
}

bool buildAll(const BuildArgs& args, const std::vector<ModuleFiles>& files,
              std::vector<BuiltModule>& built, std::string& error) {
  ProgressDisplay display(!args.quiet);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string label = "[" + std::to_string(i + 1) + "/" + std::to_string(files.size()) +
                              "] " + files[i].newName;
    BuiltModule module;
    // The installer shows every module's comment: once is enough.
    ModuleOptions options = args.options;
    if (i > 0) options.comment.clear();
    const bool ok = buildModule(files[i], options, module, error,
                                [&](uint64_t done, uint64_t total) {
                                  display.show(label, done, total);
                                });
    if (!ok) return false;
    built.push_back(std::move(module));
  }
  return true;
}

std::vector<ModuleReport> reports(const std::vector<BuiltModule>& built) {
  std::vector<ModuleReport> result;
  for (const BuiltModule& module : built) result.push_back(module.report);
  return result;
}

}  // namespace

std::optional<uint16_t> parseBlockSize(const std::string& text) {
  if (text == "auto") return 0;
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < 1 || value > format::kMaxBlockSize) return std::nullopt;
  return static_cast<uint16_t>(value);
}

int runCreate(const BuildArgs& args) {
  if (const std::string problem = checkModuleOptions(args.options); !problem.empty()) {
    return fail(problem);
  }
  std::string error;
  std::vector<uint8_t> stub;
  const std::string stubPath = args.stub.empty() ? defaultStubPath() : args.stub;
  error = checkOutputPath(args.output, {args.oldPath, args.newPath, stubPath}, args.force);
  if (!error.empty()) return fail(error);
  if (!readStub(stubPath, stub, error)) return fail(error);
  std::vector<ModuleFiles> files;
  std::size_t identical = 0;
  if (!planModules(args, true, files, identical, error)) return fail(error);
  std::vector<BuiltModule> built;
  if (!buildAll(args, files, built, error)) return fail(error);
  std::vector<std::vector<uint8_t>> modules;
  uint64_t moduleBytes = 0;
  for (BuiltModule& module : built) {
    moduleBytes += module.bytes.size();
    modules.push_back(std::move(module.bytes));
  }
  if (!writePatch(args.output, stub, modules, error)) return fail(error);
  if (!args.quiet) {
    std::string text = summaryTable(reports(built));
    if (identical > 0) text += std::to_string(identical) + " identical files skipped\n";
    const uint64_t total = stub.size() + moduleBytes + format::kDirectorySize;
    text += "patch " + args.output + ": " + std::to_string(total) + " bytes (installer " +
            std::to_string(stub.size()) + ", modules " + std::to_string(moduleBytes) +
            ", directory " + std::to_string(format::kDirectorySize) + ")\n";
    platform::writeOutput(text);
  }
  return 0;
}

int runModule(const BuildArgs& args) {
  if (const std::string problem = checkModuleOptions(args.options); !problem.empty()) {
    return fail(problem);
  }
  std::string error = checkOutputPath(args.output, {args.oldPath, args.newPath}, args.force);
  if (!error.empty()) return fail(error);
  std::vector<ModuleFiles> files;
  std::size_t identical = 0;
  if (!planModules(args, false, files, identical, error)) return fail(error);
  std::vector<BuiltModule> built;
  if (!buildAll(args, files, built, error)) return fail(error);
  if (!writeOutputFile(args.output, {built.front().bytes}, false, error)) return fail(error);
  if (!args.quiet) platform::writeOutput(summaryTable(reports(built)));
  return 0;
}

}  // namespace zpt
