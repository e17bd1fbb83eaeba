// The summary after a build. summaryTable: one line per module with its
// sizes, block size, blocks per mode and its size as a share of NEW, and a
// note wherever the SeekOld reach forced bytes into literals. The create
// summary: what a release engineer checks, totals first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builder/pair/module_builder.h"
#include "builder/upgrade/tree_diff.h"

namespace zpt {

std::string summaryTable(const std::vector<ModuleReport>& modules);

// "12.34%", or "-" for an empty NEW.
std::string shareOfNew(uint64_t moduleSize, uint64_t newSize);

// One patch file that `zpt create` wrote.
struct PatchFileReport {
  std::string path;
  uint64_t bytes = 0;
  std::size_t modules = 0;
};

// Everything `zpt create` did and did not do, for the summary.
struct CreateSummary {
  std::vector<ModuleReport> modules;     // installation order
  std::vector<std::string> createdFrom;  // per module: the OLD file a new one is made from
  std::vector<bool> chained;             // per module: one of a file's chain
  std::size_t patchedFiles = 0;
  std::size_t createdFiles = 0;
  uint64_t madeBytes = 0;                // of the files made: changed and new ones
  uint64_t newBytes = 0;                 // of all of NEW
  std::vector<std::string> chainNotes;   // per chain: its modules and names
  std::size_t identical = 0;
  std::vector<std::string> leftInPlace;
  std::vector<NotCovered> notCovered;
  std::vector<std::string> warnings;
  std::vector<std::string> permissionWarnings;  // of `warnings`: what NEW has and a patch not
  std::vector<PatchFileReport> patches;  // the order to run them in
  double seconds = 0;
};

// At most this many lines per list unless `verbose`, then how many more.
inline constexpr std::size_t kListedLines = 12;

// Totals, the modules, the patches in their order and what was not done,
// in lines of at most 80 columns (names are shortened in the middle).
std::string createSummaryText(const CreateSummary& summary, bool verbose);
// The same facts as one JSON object, whose "schema" is kJsonSchema. Its
// totals count the bytes of all of NEW ("new_bytes") and of the changed and
// new files the patch makes ("made_bytes").
std::string createSummaryJson(const CreateSummary& summary);
// What `zpt create -q` prints on standard output: the patches in their order
// when there are several (their names are then not the one asked for), else
// nothing.
std::string quietPatchLines(const CreateSummary& summary);
// What it prints on standard error of what the patch leaves undone: the
// counts in one line with a pointer to -v, or with `verbose` every item; ""
// when nothing is left undone.
std::string quietUndoneText(const CreateSummary& summary, bool verbose);
// A list of lines cut to kListedLines unless `verbose`, each line with
// `prefix` before it.
std::string listedLines(const std::vector<std::string>& lines, const std::string& prefix,
                        bool verbose);

}  // namespace zpt
