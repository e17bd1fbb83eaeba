// `zpt check`: a dry run of the installer over a folder. The modules are
// judged, tested and decoded in memory in order, as the installer would
// install them there: each sees the NEW files and backup copies that the
// modules before it would have made. Nothing is written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "builder/patchfile/patch_reader.h"
#include "engine/patch_status.h"

namespace zpt {

struct ModuleCheck {
  std::string newName;
  // What the installer would report for the module.
  PatchStatus status = PatchStatus::InvalidModule;
  // Why, in words, or what was read; may be empty.
  std::string detail;
  // The backup copy the installer would keep; empty for none.
  std::string backupName;
  // Where a file of the user's own under the NEW name would be kept aside;
  // empty for none.
  std::string keptAside;
  // The module's header and names were read: the installer knows its NEW
  // name when it judges the run.
  bool named = false;
  // A later module of the run installs or finds in place the same NEW name.
  bool madeGoodLater = false;

  bool succeeds() const {
    return status == PatchStatus::Ok || status == PatchStatus::AlreadyPatched;
  }
  // Fails, and the run's exit status or the folder shows it: nothing of
  // its name is made good later, or it kept copies before it failed.
  bool failsForGood() const {
    return !succeeds() && (!madeGoodLater || !backupName.empty() || !keptAside.empty());
  }
};

struct CheckRun {
  // The modules the run reaches, in order: all of them, unless a header
  // fault stops it or the run cannot be checked further.
  std::vector<ModuleCheck> modules;
  // Why the run could not be checked to its end; empty when it was.
  std::string unchecked;
  std::size_t moduleCount = 0;
  // The installer's exit status for the run: that of the last module that
  // fails with nothing of its name made good later, else 1 when the last
  // module installs and 11 when it finds its NEW file in place; 0 after
  // a header fault.
  int exitStatus = 0;
};

// The dry run of `patch`, read from `path`, in `folder` with `password`.
// The files rebuilt that a later module may read as OLD are held in memory,
// all of them together in no more than three times the bytes of the patch
// and of the files on disk the run has opened. A run that needs more is not checked further
// (`unchecked` says why).
// `moduleStarts` is told the index of each module as its turn comes.
CheckRun checkPatch(const std::string& path, const PatchInfo& patch, const std::string& folder,
                    const std::string& password,
                    const std::function<void(std::size_t index)>& moduleStarts = {});

// The exit status the installer gives a module's status: 1 for success, 5
// for running out of memory, 0 for a header fault, else the status itself.
int moduleExitStatus(PatchStatus status);

// Every module reached, and none fails for good (ModuleCheck::failsForGood):
// the installer ends with 1 or 11, and every module that fails changes
// nothing while a later one makes its NEW name good, as the links of a
// chain run again do.
bool runSucceeds(const CheckRun& run);
// The run succeeds and installs nothing: every NEW file is in place.
bool alreadyPatched(const CheckRun& run);

}  // namespace zpt
