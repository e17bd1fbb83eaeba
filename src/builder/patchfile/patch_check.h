// `zpt check`: a dry run of the installer over a folder. The modules are
// judged, tested and decoded in memory in order, as the installer would
// install them there: each sees the NEW files and backup copies that the
// modules before it would have made. Nothing is written.
#pragma once

#include <cstddef>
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
};

struct CheckRun {
  // The modules the run reaches, in order: all of them, unless a header
  // fault stops it or the run cannot be checked further.
  std::vector<ModuleCheck> modules;
  // Why the run could not be checked to its end; empty when it was.
  std::string unchecked;
  std::size_t moduleCount = 0;
  // The installer's exit status for the run.
  int exitStatus = 0;
};

// The dry run of `patch`, read from `path`, in `folder` with `password`.
// The files rebuilt that a later module may read as OLD are held in memory,
// all of them together in no more than three times the bytes of the patch
// and of the files on disk the run has opened. A run that needs more is not checked further
// (`unchecked` says why).
CheckRun checkPatch(const std::string& path, const PatchInfo& patch, const std::string& folder,
                    const std::string& password);

// Every module reached and installed or already patched, and the installer
// says so: the last module installed, or none left to install.
bool runSucceeds(const CheckRun& run);
// Every module's NEW file is in place already.
bool alreadyPatched(const CheckRun& run);

}  // namespace zpt
