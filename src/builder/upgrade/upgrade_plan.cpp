#include "builder/upgrade/upgrade_plan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "builder/base/file_contents.h"
#include "builder/upgrade/similar_file.h"
#include "module/backup_name.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// Sampling reads this much of a file at most.
constexpr uint64_t kSampledBytes = 64ull << 20;

bool sampleFile(const FileSource& source, ContentSample& sample, std::string& error) {
  FileContents contents;
  if (!loadFile(source, kSampledBytes, contents, error)) return false;
  sample = sampleContents(contents.bytes, contents.size);
  return true;
}

// Every regular file of the OLD tree, sampled.
bool oldCandidates(const TreeDiff& diff, std::vector<OldCandidate>& candidates,
                   std::string& error) {
  for (const auto* list : {&diff.changed, &diff.identical, &diff.onlyOld}) {
    for (const std::string& name : *list) {
      OldCandidate candidate{name, {}};
      if (!sampleFile({diff.oldTree, name}, candidate.sample, error)) return false;
      candidates.push_back(std::move(candidate));
    }
  }
  return true;
}

ModuleFiles treeModule(const TreeDiff& diff, const std::string& oldName,
                       const std::string& newName) {
  return {{diff.oldTree, oldName}, {diff.newTree, newName}, oldName, newName};
}

std::string octal(uint32_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Why the installer could not make `name`'s folders: a folder on the way
// that OLD lacks is made, but not where OLD holds anything else; empty when
// it could.
std::string folderRefusal(const TreeDiff& diff, const std::string& name) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    const std::string folder = name.substr(0, slash);
    const auto other = diff.oldOthers.find(folder);
    if (other == diff.oldOthers.end()) continue;
    return "in the folder " + folder + ", which is " + kindName(other->second) +
           " in OLD (a patch turns no file into a folder)";
  }
  return {};
}

// Modules for the files only NEW has, in folders of OLD or in new ones,
// which the installer makes.
bool planCreated(const TreeDiff& diff, UpgradePlan& plan, std::string& error) {
  std::vector<std::string> makeable;
  for (const std::string& name : diff.onlyNew) {
    if (const std::string refusal = folderRefusal(diff, name); !refusal.empty()) {
      plan.notCovered.push_back({name, refusal});
    } else {
      makeable.push_back(name);
    }
  }
  if (makeable.empty()) return true;
  std::vector<OldCandidate> candidates;
  if (!oldCandidates(diff, candidates, error)) return false;
  for (const std::string& name : makeable) {
    ContentSample sample;
    if (!sampleFile({diff.newTree, name}, sample, error)) return false;
    const int chosen = mostSimilarOld(candidates, name, sample);
    if (chosen < 0) {
      plan.notCovered.push_back({name, "only in NEW, and OLD has no file to build it from"});
      continue;
    }
    const std::string& from = candidates[static_cast<std::size_t>(chosen)].name;
    plan.modules.push_back(treeModule(diff, from, name));
    // The installer gives a file it makes the permissions of its OLD file.
    const uint32_t fromMode = diff.oldModes.at(from);
    const uint32_t newMode = diff.newModes.at(name);
    if (fromMode != newMode) {
      plan.permissionWarnings.push_back(name + ": made with the permissions of " + from + ", " +
                                        octal(fromMode) + "; NEW has " + octal(newMode));
    }
  }
  plan.created = plan.modules.size();
  return true;
}

// Folders only NEW has with no file anywhere below them: nothing at all
// would show that they are missing.
// The folders below one listed are not listed again.
void listEmptyNewFolders(const TreeDiff& diff, std::vector<NotCovered>& notCovered) {
  std::string listed;  // the last folder listed, with a '/' behind it
  for (const std::string& folder : diff.newFolders) {
    if (std::binary_search(diff.oldFolders.begin(), diff.oldFolders.end(), folder)) continue;
    if (!listed.empty() && folder.starts_with(listed)) continue;
    const std::string below = folder + "/";
    const auto next = diff.newModes.lower_bound(below);
    if (next != diff.newModes.end() && next->first.starts_with(below)) continue;
    notCovered.push_back({folder, "an empty folder only in NEW (a patch makes only the folders "
                                  "of the files it makes)"});
    listed = below;
  }
}

// Files patched in place whose backup copies would take turns at the same
// names: which copy is which then shows only in the installer's output.
void warnSharedBackups(const UpgradePlan& plan, std::vector<std::string>& warnings) {
  std::map<std::string, std::vector<std::string>> byBase;
  for (std::size_t i = plan.created; i < plan.modules.size(); ++i) {
    byBase[backupBase(plan.modules[i].oldName)].push_back(plan.modules[i].oldName);
  }
  for (const auto& [base, names] : byBase) {
    if (names.size() < 2) continue;
    warnings.push_back(backupCandidate(base, 0) + ", " + backupCandidate(base, 1) +
                       ", ... are the backup names of " + std::to_string(names.size()) +
                       " files, in turn: " + names.front() + " and " +
                       std::to_string(names.size() - 1) + " more");
  }
}


// Every name of either tree: the names a patch adds for itself avoid them.
std::shared_ptr<const std::set<std::string>> treeNames(const TreeDiff& diff) {
  auto names = std::make_shared<std::set<std::string>>();
  for (const auto* modes : {&diff.oldModes, &diff.newModes}) {
    for (const auto& [name, mode] : *modes) names->insert(name);
  }
  for (const auto* folders : {&diff.oldFolders, &diff.newFolders}) {
    names->insert(folders->begin(), folders->end());
  }
  for (const NotCovered& n : diff.notCovered) names->insert(n.path);
  return names;
}

}  // namespace

std::vector<std::string> warningsOf(const UpgradePlan& plan) {
  std::vector<std::string> warnings = plan.permissionWarnings;
  warnings.insert(warnings.end(), plan.backupWarnings.begin(), plan.backupWarnings.end());
  return warnings;
}

bool planUpgrade(const TreeDiff& diff, UpgradePlan& plan, std::string& error) {
  plan = {};
  plan.identical = diff.identical.size();
  plan.newBytes = diff.newTreeBytes;
  plan.leftInPlace = diff.onlyOld;
  plan.notCovered = diff.notCovered;
  if (!planCreated(diff, plan, error)) return false;
  for (const std::string& name : diff.changed) {
    plan.modules.push_back(treeModule(diff, name, name));
  }
  listEmptyNewFolders(diff, plan.notCovered);
  const auto taken = treeNames(diff);
  for (ModuleFiles& files : plan.modules) files.takenNames = taken;
  std::sort(plan.notCovered.begin(), plan.notCovered.end(),
            [](const NotCovered& a, const NotCovered& b) { return a.path < b.path; });
  for (const ModeChange& change : diff.modeChanges) {
    plan.permissionWarnings.push_back(change.path + ": permissions " + octal(change.oldMode) +
                            " in OLD, " + octal(change.newMode) +
                            " in NEW; a patch keeps the old ones");
  }
  warnSharedBackups(plan, plan.backupWarnings);
  return true;
}

}  // namespace zpt
