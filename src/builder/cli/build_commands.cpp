// zpt create and zpt module: from two files or two folder trees to modules,
// and on to a patch.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "builder/base/shown_text.h"
#include "builder/chain/file_modules.h"
#include "builder/chain/large_file_chain.h"
#include "builder/cli/commands.h"
#include "builder/cli/progress_display.h"
#include "builder/cli/summary.h"
#include "builder/pair/module_builder.h"
#include "builder/patchfile/output_guard.h"
#include "builder/patchfile/patch_writer.h"
#include "builder/upgrade/patch_parts.h"
#include "builder/upgrade/tree_diff.h"
#include "builder/upgrade/upgrade_plan.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// `message` is one line; the names in it are shown escaped.
int fail(const std::string& message) {
  // The newline is joined on after the escaping, so it reaches the console as it is. The return
  // value is the exit status that callers pass on with `return fail(error)`.
  platform::writeConsole("zpt: " + shownName(message) + "\n");
  return 1;
}

// The last component of a path, trailing slashes ignored: "a/b//" gives "b", and "b" stays "b".
// The trimming stops at one character, so "/" alone gives an empty string.
std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The one module of a pair of files.
bool planPair(const BuildArgs& args, bool refuseSame, UpgradePlan& plan, std::string& error) {
  bool same = false;
  if (!filesEqual(args.oldPath, args.newPath, same, error)) return false;
  // `zpt create` passes `refuseSame` as true and stops here on identical files; `zpt module`
  // passes false and goes on to build a module for them.
  if (same && refuseSame) {
    error = "nothing to patch: OLD and NEW are identical";
    return false;
  }
  // Without --old-name and --new-name both names default to the base name of NEW, not of OLD: for
  // v1/app-1.bin and v2/app-2.bin both become "app-2.bin". Each option overrides its own side
  // only.
  const std::string name = baseName(args.newPath);
  if (const auto file = FileSource(args.newPath).open()) plan.newBytes = file->size();
  plan.modules.push_back({args.oldPath, args.newPath, args.oldName.empty() ? name : args.oldName,
                          args.newName.empty() ? name : args.newName});
  return true;
}

// The modules to build for `args`: one for two files; for two folders, one
// per changed file and one per file only NEW has.
bool planModules(const BuildArgs& args, bool folders, UpgradePlan& plan, std::string& error) {
  const bool oldFolder = platform::isDirectory(args.oldPath);
  const bool newFolder = platform::isDirectory(args.newPath);
  if (oldFolder != newFolder) {
    error = "OLD and NEW must both be files or both be folders";
    return false;
  }
  // `folders` says whether the command accepts folders, and doubles as `refuseSame` for a pair.
  // From here on both paths are folders.
  if (!oldFolder) return planPair(args, folders, plan, error);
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
  return planUpgrade(diff, plan, error);
}

// --strict: the console text that lists everything the patch would leave
// undone, or "" when nothing.
std::string strictRefusal(const UpgradePlan& plan) {
  std::vector<std::string> undone;
  for (const std::string& name : plan.leftInPlace) {
    undone.push_back(name + ": only in OLD (left in place)");
  }
  for (const NotCovered& n : plan.notCovered) undone.push_back(n.path + ": " + n.reason);
  // Permission warnings are whole lines already, so they go in as they are, while the two kinds
  // above are put together from a name and a reason.
  undone.insert(undone.end(), plan.permissionWarnings.begin(), plan.permissionWarnings.end());
  if (undone.empty()) return {};
  return "zpt: --strict: the patch would leave " + std::to_string(undone.size()) +
         " things undone, so none was written:\n" + listedLines(shownNames(undone), "  ", false);
}

void showWarnings(const UpgradePlan& plan, bool verbose) {
  platform::writeConsole(listedLines(shownNames(warningsOf(plan)), "zpt: warning: ", verbose));
}

// The modules of one file, and what the summary says of them.
struct FileModules {
  std::vector<BuiltModule> modules;
  // Set by buildAll when the file took more than one module. createSummary then adds the chain's
  // notes and leaves out the `createdFrom` name.
  bool chained = false;
};

// Builds the files of `parts` in turn; the first module of each part
// carries the comment, which the installer shows for every module.
bool buildAll(const BuildArgs& args, const std::vector<ModuleFiles>& files,
              const std::vector<std::size_t>& partStarts, std::vector<FileModules>& built,
              std::string& error) {
  ProgressDisplay display(!args.quiet);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string label = "[" + std::to_string(i + 1) + "/" + std::to_string(files.size()) +
                              "] " + shownName(files[i].newName);
    // A fresh copy for each file, because the comment may be cleared below and the first file of a
    // later part still needs it.
    ModuleOptions options = args.options;
    // The binary search needs `partStarts` in ascending order. With starts {0, 40}, files 0 and 40
    // keep the comment and the others lose it.
    if (!std::binary_search(partStarts.begin(), partStarts.end(), i)) options.comment.clear();
    FileModules made;
    const bool ok = buildModules(files[i], options, made.modules, error,
                                 [&](const Progress& step) {
                                   display.show(label, step.phase, step.done, step.total);
                                 });
    if (!ok) return false;
    made.chained = made.modules.size() > 1;
    // One entry is added per file, in the order of `files`, so built[i] belongs to files[i];
    // createSummary pairs the two by index.
    built.push_back(std::move(made));
  }
  return true;
}

std::vector<ModuleReport> reports(const std::vector<BuiltModule>& built) {
  std::vector<ModuleReport> result;
  for (const BuiltModule& module : built) result.push_back(module.report);
  return result;
}

}  // namespace

// The value 0 stands for "auto" and comes from that word alone: the text "0" is refused by the
// range check below. An empty result means that the text is no valid block size.
std::optional<uint16_t> parseBlockSize(const std::string& text) {
  if (text == "auto") return 0;
  // Digits only, so signs and spaces are refused, and at most four of them, which keeps std::stoi
  // from throwing: the largest value it sees is 9999. Leading zeros count towards the length, so
  // "0064" is read as 64 but "00064" is refused.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int value = std::stoi(text);
  if (value < 1 || value > format::kMaxBlockSize) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The names of `count` patches, each checked, unless `single` asks for one
// and `count` is more.
bool nameParts(const BuildArgs& args, std::size_t files, std::size_t count,
               const OutputGuard& guard, std::vector<PatchFileReport>& parts,
               std::string& error) {
  if (count > 1 && args.single) {
    error = std::to_string(files) + " files to patch need " + std::to_string(count) +
            " patches of at most " + std::to_string(format::kMaxModules) +
            " modules each, and --single asks for one (without it, the patches are written, "
            "to be run in turn)";
    return false;
  }
  // writeParts calls this a second time with names from the plan still in `parts`, so the list
  // starts afresh.
  parts.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string path = partPath(args.output, i, count);
    // An empty string from the guard means that the path may be used. The first refused name ends
    // the loop with its message in `error`.
    error = guard.check(path);
    if (!error.empty()) return false;
    // The two zeros are the size and the module count, which writeParts fills in once the modules
    // are laid out.
    parts.push_back({path, 0, 0});
  }
  return true;
}

// Which files go into which patch (see partStarts). Checks every output
// name first, before anything is made.
bool planParts(const BuildArgs& args, const std::vector<ModuleFiles>& files,
               const OutputGuard& guard, std::vector<std::size_t>& starts,
               std::vector<PatchFileReport>& parts, std::string& error) {
  starts = partStarts(files, args.options);
  std::size_t count = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The bound is an upper limit known before anything is built, so the count is an estimate that
    // writeParts corrects. Were the limit 10 modules, a bound of 19 would add 17 / 9 = 1 further
    // patch, as 10 + 9 modules fit in two, and a bound of 20 would add 18 / 9 = 2.
    const std::size_t bound = moduleBound(files[i], args.options);
    if (std::binary_search(starts.begin(), starts.end(), i)) ++count;
    // A chain too long for one patch takes one more for each further part.
    if (bound > format::kMaxModules) count += (bound - 2) / (format::kMaxModules - 1);
  }
  return nameParts(args, files.size(), count, guard, parts, error);
}

// Writes the patches as the modules made lay them out (layoutParts); where
// that is not the number planned, their names are made and checked again.
bool writeParts(const BuildArgs& args, std::span<const uint8_t> stub,
                const std::vector<FileModules>& built, const std::vector<std::size_t>& partStarts,
                const OutputGuard& guard, std::vector<PatchFileReport>& parts,
                std::string& error) {
  // These are pointers into `built`, which must stay unchanged while they are in use.
  std::vector<const std::vector<BuiltModule>*> files;
  for (const FileModules& file : built) files.push_back(&file.modules);
  const auto layout = layoutParts(files, partStarts);
  // When the counts agree, the names checked during planning are used as they are. Otherwise
  // nameParts makes them again, and with --single it refuses a layout of more than one patch.
  if (layout.size() != parts.size() &&
      !nameParts(args, built.size(), layout.size(), guard, parts, error)) {
    return false;
  }
  // `parts` and `layout` have the same length here, so one index serves both.
  for (std::size_t p = 0; p < parts.size(); ++p) {
    std::vector<std::span<const uint8_t>> modules;
    // The size of a patch is the stub, the directory and the bytes of its modules added up; the
    // directory takes the same space however many modules there are.
    parts[p].bytes = stub.size() + format::kDirectorySize;
    for (const BuiltModule* module : layout[p]) {
      parts[p].bytes += module->bytes.size();
      modules.push_back(module->bytes);
    }
    parts[p].modules = modules.size();
    if (!writePatch(parts[p].path, stub, modules, guard, error)) return false;
  }
  return true;
}

// "big.bin: 6 modules; the original is kept as big.zpt-1a2b3c4d" and
// "big.bin.zpt-1 is left empty": two lines, to fit the summary's width.
std::vector<std::string> chainNote(const ModuleFiles& files, const std::vector<BuiltModule>& modules) {
  // The first module of a chain is the one that makes the backup, so its OLD file is the original,
  // and that CRC-32 is the one in the backup's name. `modules` must not be empty.
  const ChainNames names = chainNames(files.oldName, files.newName, modules.front().report.oldCrc);
  std::string emptied;
  // A module whose result has no bytes is taken as one that empties a scratch file. The test of
  // the name keeps an empty NEW file from being listed among them.
  for (const BuiltModule& module : modules) {
    // Those that end a part empty a file only for the next part to fill.
    if (module.report.newSize > 0 || module.report.name == files.newName || module.endsPart) {
      continue;
    }
    emptied += (emptied.empty() ? "" : " and ") + module.report.name;
  }
  const bool both = emptied.find(" and ") != std::string::npos;
  return {files.newName + ": " + std::to_string(modules.size()) +
              " modules; the original is kept as " + names.backup,
          emptied + (both ? " are" : " is") + " left empty"};
}

CreateSummary createSummary(const UpgradePlan& plan, const std::vector<FileModules>& built) {
  CreateSummary summary;
  for (std::size_t f = 0; f < built.size(); ++f) {
    const ModuleFiles& files = plan.modules[f];
    // The plan lists created files before patched ones, so the index alone tells them apart.
    const bool created = f < plan.created;
    ++(created ? summary.createdFiles : summary.patchedFiles);
    for (const BuiltModule& module : built[f].modules) {
      summary.modules.push_back(module.report);
      // `modules`, `createdFrom` and `chained` run in parallel, one entry per module, so each
      // needs an entry here even when there is no name to give.
      summary.createdFrom.push_back(created && !built[f].chained ? files.oldName : "");
      summary.chained.push_back(built[f].chained);
      // A chain's backup and scratch files have other names, so only what is written under the NEW
      // name counts towards the bytes made.
      if (module.report.name == files.newName) summary.madeBytes += module.report.newSize;
    }
    if (built[f].chained) {
      for (std::string& line : chainNote(files, built[f].modules)) {
        summary.chainNotes.push_back(std::move(line));
      }
    }
  }
  summary.identical = plan.identical;
  summary.newBytes = plan.newBytes;
  summary.leftInPlace = plan.leftInPlace;
  summary.notCovered = plan.notCovered;
  summary.warnings = warningsOf(plan);
  summary.permissionWarnings = plan.permissionWarnings;
  return summary;
}

int runCreate(const BuildArgs& args) {
  const auto started = std::chrono::steady_clock::now();
  if (const std::string problem = checkModuleOptions(args.options); !problem.empty()) {
    return fail(problem);
  }
  std::string error;
  FileContents stub;
  const std::string stubPath = stubPathFor(args.stub, args.target);
  const OutputGuard guard({args.oldPath, args.newPath, stubPath}, args.force);
  // The name given is checked before the stub is read or the inputs are compared, so a refused
  // output costs no work. The names of the separate patches are checked in planParts, once their
  // number is known.
  error = guard.check(args.output);
  if (!error.empty()) return fail(error);
  if (!readStub(stubPath, stub, error)) return fail(error);
  UpgradePlan plan;
  if (!planModules(args, true, plan, error)) return fail(error);
  if (args.strict) {
    if (const std::string refusal = strictRefusal(plan); !refusal.empty()) {
      platform::writeConsole(refusal);
      return 1;
    }
  }
  if (plan.modules.empty()) {
    return fail("nothing to patch: no file of NEW differs from OLD or is missing there");
  }
  std::vector<std::size_t> partStarts;
  std::vector<PatchFileReport> parts;
  // The last step that can refuse before the long build: too many patches for --single, or an
  // output name that the guard rejects, ends the run here.
  if (!planParts(args, plan.modules, guard, partStarts, parts, error)) return fail(error);
  if (!args.quiet) showWarnings(plan, args.verbose);
  std::vector<FileModules> built;
  if (!buildAll(args, plan.modules, partStarts, built, error)) return fail(error);
  // Taken from the plan and the modules made. The patches and the time are added further down,
  // because writeParts may still change the names and sets the sizes.
  CreateSummary summary = createSummary(plan, built);
  if (!writeParts(args, stub.bytes, built, partStarts, guard, parts, error)) return fail(error);
  summary.patches = std::move(parts);
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // --json wins over --quiet. With --quiet, what was left undone goes to the console and the patch
  // lines go to the output, so the two can be told apart.
  if (args.json) {
    platform::writeOutput(createSummaryJson(summary));
  } else if (args.quiet) {
    platform::writeConsole(quietUndoneText(summary, args.verbose));
    platform::writeOutput(quietPatchLines(summary));
  } else {
    platform::writeOutput(createSummaryText(summary, args.verbose));
    if (args.verbose) platform::writeOutput("\n" + summaryTable(summary.modules));
  }
  return 0;
}

int runModule(const BuildArgs& args) {
  if (const std::string problem = checkModuleOptions(args.options); !problem.empty()) {
    return fail(problem);
  }
  const OutputGuard guard({args.oldPath, args.newPath}, args.force);
  std::string error = guard.check(args.output);
  if (!error.empty()) return fail(error);
  UpgradePlan plan;
  if (!planModules(args, false, plan, error)) return fail(error);
  // A module file holds one module: no chain.
  BuildArgs single = args;
  // With chaining off, buildModules is to give a single module, the one taken by `modules.front()`
  // below.
  single.options.chain = false;
  std::vector<FileModules> built;
  // The start list {0} makes the only file the first of a part, so its module keeps the comment.
  // planModules has refused folders by now, so the plan holds exactly one pair.
  if (!buildAll(single, plan.modules, {0}, built, error)) return fail(error);
  const std::vector<BuiltModule>& modules = built.front().modules;
  if (!writeOutputFile(args.output, {modules.front().bytes}, false, guard, error)) {
    return fail(error);
  }
  if (!args.quiet) platform::writeOutput(summaryTable(reports(modules)));
  return 0;
}

}  // namespace zpt
