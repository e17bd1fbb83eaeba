// What `zpt create` makes of two folder trees: the modules that turn the
// OLD tree into the NEW one, in the order they must run, and everything a
// patch cannot do, for the summary.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "builder/pair/module_builder.h"
#include "builder/upgrade/tree_diff.h"

namespace zpt {

struct UpgradePlan {
  // Installation order. The first `created` modules make the files only
  // NEW has, each from the OLD file most like it; they run before any
  // module rewrites a file, so every OLD file they read is still as it was.
  std::vector<ModuleFiles> modules;
  std::size_t created = 0;
  std::size_t identical = 0;
  // All of NEW: every regular file of the tree, or the one file.
  uint64_t newBytes = 0;
  std::vector<std::string> leftInPlace;  // only in OLD: a patch deletes nothing
  std::vector<NotCovered> notCovered;
  // Carried out, but not in full: a patch keeps the old permissions.
  std::vector<std::string> permissionWarnings;
  // Done, but worth knowing: backup copies that share names.
  std::vector<std::string> backupWarnings;
};

// Every warning of `plan`: permissions first, then shared backup names.
std::vector<std::string> warningsOf(const UpgradePlan& plan);

// The plan for the trees of `diff`. False with a message in `error` when a
// file cannot be read.
bool planUpgrade(const TreeDiff& diff, UpgradePlan& plan, std::string& error);

}  // namespace zpt
