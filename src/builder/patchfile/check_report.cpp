/*
 * Turns the result of a dry run into text for people or into JSON, reading the CheckRun and
 * changing nothing. For text, checkReport picks the modules to show, moduleLine words each one and
 * runLine adds the verdict. checkJson walks the same modules but leaves none out, and keeps apart
 * the facts that moduleLine joins in one bracket. Both take success from runSucceeds and number
 * modules by their place in the run, from 1.
 */
#include "builder/patchfile/check_report.h"

#include <algorithm>

#include "builder/base/shown_text.h"

namespace zpt {
namespace {

// A header fault replaces the module's own detail with fixed wording. Backup and kept-aside notes
// are joined to whatever detail there is.
std::string moduleLine(std::size_t number, const ModuleCheck& check) {
  const bool fault = check.status == PatchStatus::HeaderFault;
  std::string detail =
      fault ? "its header fails its check words; the run stops here" : check.detail;
  if (!check.backupName.empty()) {
    // The "; " goes in only after earlier text, so a lone backup reads "(backup x)" and a detail
    // followed by one reads "(detail; backup x)".
    detail += (detail.empty() ? "" : "; ") + std::string("backup ") + check.backupName;
  }
  if (!check.keptAside.empty()) {
    detail += (detail.empty() ? "" : "; ") + check.newName + ", a file of its own, kept as " +
              check.keptAside;
  }
  // The names in the detail are shown escaped with the rest.
  return shownName("module " + std::to_string(number) + " " + check.newName + ": " +
                   (fault ? "Fault!" : statusMessage(check.status)) +
                   (detail.empty() ? "" : " (" + detail + ")")) +
         "\n";
}

// "module 2" or "modules 1, 3": those that fail for good; empty for none.
std::string failedModules(const CheckRun& run) {
  std::string numbers;
  int count = 0;
  for (std::size_t i = 0; i < run.modules.size(); ++i) {
    if (!run.modules[i].failsForGood()) continue;
    // The count is raised after the test, so only the first number goes without a comma. Failures
    // at indexes 0 and 2 give "1, 3", and the final count of 2 selects "modules".
    numbers += (count++ == 0 ? "" : ", ") + std::to_string(i + 1);
  }
  return count == 0 ? "" : (count == 1 ? "module " : "modules ") + numbers;
}

std::string runLine(const CheckRun& run) {
  std::string verdict;
  // The order of the tests matters: a run with nothing to do gets its own wording before the
  // general success case can claim it.
  if (alreadyPatched(run)) {
    verdict = "already patched: every NEW file is in place, nothing to do";
  } else if (runSucceeds(run)) {
    const auto any = [&run](PatchStatus status) {
      return std::any_of(run.modules.begin(), run.modules.end(),
                         [status](const ModuleCheck& check) { return check.status == status; });
    };
    // A run can succeed although some module does not, so this is tested before the wording that
    // speaks for every module.
    const bool someFail = std::any_of(run.modules.begin(), run.modules.end(),
                                      [](const ModuleCheck& check) { return !check.succeeds(); });
    verdict = someFail ? "every NEW file is made or found in place; the modules that fail change "
                         "nothing"
              : any(PatchStatus::AlreadyPatched)
                  ? "every module installs or finds its NEW file in place"
                  : "every module installs";
  } else if (run.modules.size() < run.moduleCount) {
    // The list holds the modules reached, so a list shorter than the module count means an early
    // stop. With 2 entries out of 5 the text is "stops at module 2 of 5".
    verdict = "FAILS: the run stops at module " + std::to_string(run.modules.size()) + " of " +
              std::to_string(run.moduleCount);
  } else {
    verdict = "FAILS at " + failedModules(run);
  }
  return "run: " + verdict + " (installer exit status " + std::to_string(run.exitStatus) + ")\n";
}

}  // namespace

std::string checkJson(const CheckRun& run) {
  const bool fault = [&run] {
    // Looking at the last entry is enough, because a header fault ends the run. The empty test
    // must come first, as back() needs an element.
    return !run.modules.empty() && run.modules.back().status == PatchStatus::HeaderFault;
  }();
  std::string out = "{\n  \"schema\": " + std::to_string(kJsonSchema) + ",\n  \"modules\": [";
  for (std::size_t i = 0; i < run.modules.size(); ++i) {
    const ModuleCheck& m = run.modules[i];
    const bool headerFault = m.status == PatchStatus::HeaderFault;
    // The comma is written before each entry but the first, which leaves none trailing and keeps
    // an empty list valid.
    out += std::string(i ? "," : "") + "\n    {\"number\": " + std::to_string(i + 1) +
           ", \"name\": " + jsonText(m.newName) +
           ", \"message\": " + jsonText(headerFault ? "Fault!" : statusMessage(m.status)) +
           ", \"exit_status\": " + std::to_string(moduleExitStatus(m.status)) +
           ", \"detail\": " + jsonText(m.detail) + ", \"backup\": " + jsonText(m.backupName) +
           ", \"kept_aside\": " + jsonText(m.keptAside) +
           ", \"fails_for_good\": " + (m.failsForGood() || headerFault ? "true" : "false") + "}";
  }
  out += std::string("\n  ],\n  \"module_count\": ") + std::to_string(run.moduleCount) +
         ",\n  \"stopped_by_fault\": " + (fault ? "true" : "false") +
         ",\n  \"succeeds\": " + (runSucceeds(run) ? "true" : "false") +
         ",\n  \"already_patched\": " + (alreadyPatched(run) ? "true" : "false") +
         ",\n  \"installer_exit_status\": " + std::to_string(run.exitStatus) + "\n}\n";
  return out;
}

std::string checkReport(const CheckRun& run, bool failuresOnly) {
  const bool succeeds = runSucceeds(run);
  std::string text;
  for (std::size_t i = 0; i < run.modules.size(); ++i) {
    const ModuleCheck& check = run.modules[i];
    const bool fails = check.failsForGood() || check.status == PatchStatus::HeaderFault;
    // Skipping does not renumber: if only the third module fails, its line still says "module 3".
    if (failuresOnly && !fails) continue;
    text += moduleLine(i + 1, check);
  }
  // With failuresOnly, a successful run without failing modules gives an empty string.
  if (!failuresOnly || !succeeds) text += runLine(run);
  return text;
}

}  // namespace zpt
