// `zpt check`: decodes every module of a patch in memory against the OLD
// file in a folder and tells whether the result is NEW, writing nothing.
#pragma once

#include <string>
#include <vector>

#include "builder/patchfile/patch_reader.h"

namespace zpt {

enum class CheckOutcome {
  Rebuilds,        // decoding OLD gives a file with the stored NEW CRC-32
  Corrupted,       // it gives another file
  AlreadyPatched,  // no OLD file, but the NEW name holds NEW already
  MissingOld,      // no file with the OLD contents under the OLD or NEW name
  WrongPassword,   // protected, and no or a wrong password given
  InvalidModule,   // the module cannot be read or breaks the format's limits
};

struct ModuleCheck {
  std::string name;  // the NEW name
  CheckOutcome outcome = CheckOutcome::InvalidModule;
  std::string detail;
};

// One entry per module of `patch`, read from `path`; OLD files are looked
// for in `folder` under the module's names as the installer would.
std::vector<ModuleCheck> checkPatch(const std::string& path, const PatchInfo& patch,
                                    const std::string& folder, const std::string& password);

// "rebuilds NEW", "OLD file missing" and so on.
std::string outcomeText(CheckOutcome outcome);

}  // namespace zpt
