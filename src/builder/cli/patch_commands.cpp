// zpt pack, zpt inspect and zpt check: commands on module files and patches.
#include <string>
#include <vector>

#include "builder/base/file_contents.h"
#include "builder/base/shown_text.h"
#include "builder/cli/commands.h"
#include "builder/cli/progress_display.h"
#include "builder/patchfile/check_report.h"
#include "builder/patchfile/inspect_report.h"
#include "builder/patchfile/module_file_check.h"
#include "builder/patchfile/module_order.h"
#include "builder/patchfile/output_guard.h"
#include "builder/patchfile/patch_check.h"
#include "builder/patchfile/patch_reader.h"
#include "builder/patchfile/patch_writer.h"
#include "module/format.h"
#include "platform/memory_stream.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// `message` is one line; the names in it are shown escaped.
int fail(const std::string& message) {
  platform::writeConsole("zpt: " + shownName(message) + "\n");
  // The status goes back through the caller, so a command can end with `return fail(...)` and exit
  // with 1.
  return 1;
}

void warn(const std::string& message) {
  platform::writeConsole("zpt: warning: " + shownName(message) + "\n");
}

// Reads and judges a module file as pack takes it. False with a message in
// `error` when it would not be packed.
bool loadModule(const std::string& path, FileContents& contents, ModuleInfo& info,
                std::string& error) {
  if (!loadFile(path, UINT32_MAX, contents, error)) return false;
  MemorySource source(contents.bytes);
  readModuleInfo(source, contents.bytes.size(), std::string(), info);
  // The fault is worded to follow the path, and an empty one means the file can be packed.
  if (const std::string fault = moduleFileFault(info, contents.bytes.size()); !fault.empty()) {
    error = path + " " + fault;
    return false;
  }
  return true;
}

}  // namespace

// Every module is read and judged before writePatch is called, so one bad file ends the command
// before the patch is begun.
int runPack(const std::vector<std::string>& modulePaths, const std::string& output,
            const std::string& stub, const std::string& target, bool quiet, bool force) {
  const std::string stubPath = stubPathFor(stub, target);
  std::vector<std::string> inputs = modulePaths;
  // The stub is read as well, so the guard has to know its path beside the modules'.
  inputs.push_back(stubPath);
  const OutputGuard guard(inputs, force);
  std::string error = guard.check(output);
  if (!error.empty()) return fail(error);
  FileContents image;
  if (!readStub(stubPath, image, error)) return fail(error);
  // Counted before the loop below, so a list that is too long costs no reading of modules.
  if (modulePaths.size() > format::kMaxModules) {
    return fail("a patch holds at most " + std::to_string(format::kMaxModules) + " modules");
  }
  // Sized once and left alone after loading: `modules` holds spans into these bytes, so they must
  // stay in place until writePatch returns.
  std::vector<FileContents> loaded(modulePaths.size());
  std::vector<std::span<const uint8_t>> modules;
  std::vector<ModuleInfo> infos(modulePaths.size());
  for (std::size_t i = 0; i < modulePaths.size(); ++i) {
    if (!loadModule(modulePaths[i], loaded[i], infos[i], error)) return fail(error);
    modules.push_back(loaded[i].bytes);
  }
  // Warnings stop nothing and are printed even with `quiet`; only the closing line on standard
  // output obeys it.
  for (const std::string& warning : moduleOrderWarnings(infos)) warn(warning);
  if (!writePatch(output, image.bytes, modules, guard, error)) return fail(error);
  if (!quiet) {
    // The size is added up from the parts, the stub, the directory and the modules, rather than
    // asked of the written file.
    uint64_t size = image.bytes.size() + format::kDirectorySize;
    for (const auto& module : modules) size += module.size();
    platform::writeOutput("patch " + shownName(output) + ": " + std::to_string(size) + " bytes, " +
                          std::to_string(modules.size()) + " module" +
                          (modules.size() == 1 ? "" : "s") + "\n");
  }
  return 0;
}

int runInspect(const std::string& patch, bool json, const std::string& password) {
  std::string error;
  PatchInfo info;
  if (!readPatch(patch, password, info, error)) return fail(error);
  platform::writeOutput(json ? inspectJson(patch, info) : inspectText(patch, info));
  return 0;
}

// The patch is read before the folder is looked at, so when both are wrong the message is about
// the patch.
int runCheck(const std::string& patch, const std::string& folder, const std::string& password,
             bool quiet, bool json) {
  std::string error;
  PatchInfo info;
  if (!readPatch(patch, password, info, error)) return fail(error);
  if (!platform::isDirectory(folder)) return fail("no folder " + folder);
  CheckRun run;
  {
    // The inner block ends the display before anything else is printed: its destructor stops the
    // redrawing and wipes the line, which would otherwise mix with the report. `run` is declared
    // outside to outlive it.
    ProgressDisplay display(!quiet && !json);
    const std::string count = std::to_string(info.modules.size());
    run = checkPatch(patch, info, folder, password, [&](std::size_t index) {
      display.show("module " + std::to_string(index + 1) + " of " + count + " " +
                       shownName(info.modules[index].texts.newName),
                   "checking", 0, 0);
    });
  }
  // A run that could not be completed gives this message in place of a report, with `json` too.
  if (!run.unchecked.empty()) return fail(run.unchecked);
  platform::writeOutput(json ? checkJson(run) : checkReport(run, quiet));
  return runSucceeds(run) ? 0 : 1;
}

}  // namespace zpt
