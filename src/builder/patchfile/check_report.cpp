#include "builder/patchfile/check_report.h"

#include <algorithm>

#include "builder/base/shown_text.h"

namespace zpt {
namespace {

std::string moduleLine(std::size_t number, const ModuleCheck& check) {
  const bool fault = check.status == PatchStatus::HeaderFault;
  std::string detail =
      fault ? "its header fails its check words; the run stops here" : check.detail;
  if (!check.backupName.empty()) {
    detail += (detail.empty() ? "" : "; ") + std::string("backup ") + check.backupName;
  }
  // The names in the detail are shown escaped with the rest.
  return shownName("module " + std::to_string(number) + " " + check.newName + ": " +
                   (fault ? "Fault!" : statusMessage(check.status)) +
                   (detail.empty() ? "" : " (" + detail + ")")) +
         "\n";
}

// "module 2" or "modules 1, 3": those that would neither install nor find
// NEW in place; empty for none.
std::string failedModules(const CheckRun& run) {
  std::string numbers;
  int count = 0;
  for (std::size_t i = 0; i < run.modules.size(); ++i) {
    const PatchStatus status = run.modules[i].status;
    if (status == PatchStatus::Ok || status == PatchStatus::AlreadyPatched) continue;
    numbers += (count++ == 0 ? "" : ", ") + std::to_string(i + 1);
  }
  return count == 0 ? "" : (count == 1 ? "module " : "modules ") + numbers;
}

std::string runLine(const CheckRun& run) {
  std::string verdict;
  if (alreadyPatched(run)) {
    verdict = "already patched: every NEW file is in place, nothing to do";
  } else if (runSucceeds(run)) {
    const bool someInPlace =
        std::any_of(run.modules.begin(), run.modules.end(), [](const ModuleCheck& check) {
          return check.status == PatchStatus::AlreadyPatched;
        });
    verdict = someInPlace ? "every module installs or finds its NEW file in place"
                          : "every module installs";
  } else if (run.modules.size() < run.moduleCount) {
    verdict = "FAILS: the run stops at module " + std::to_string(run.modules.size()) + " of " +
              std::to_string(run.moduleCount);
  } else {
    const std::string failed = failedModules(run);
    verdict = failed.empty() ? "FAILS: the last module finds its NEW file already in place"
                             : "FAILS at " + failed;
  }
  return "run: " + verdict + " (installer exit status " + std::to_string(run.exitStatus) + ")\n";
}

}  // namespace

std::string checkReport(const CheckRun& run, bool failuresOnly) {
  const bool succeeds = runSucceeds(run);
  std::string text;
  for (std::size_t i = 0; i < run.modules.size(); ++i) {
    if (failuresOnly && (succeeds || run.modules[i].status == PatchStatus::Ok)) continue;
    text += moduleLine(i + 1, run.modules[i]);
  }
  if (!failuresOnly || !succeeds) text += runLine(run);
  return text;
}

}  // namespace zpt
