// The text `zpt check` prints for a dry run: a line per module with the
// installer's own message, and a last line with the run's exit status.
#pragma once

#include <string>

#include "builder/patchfile/patch_check.h"

namespace zpt {

// `failuresOnly` leaves out every module but those that fail for good
// (ModuleCheck::failsForGood), and the last line when the run succeeds.
std::string checkReport(const CheckRun& run, bool failuresOnly);

// The same facts as one JSON object, whose "schema" is kJsonSchema: every
// module with its message and exit status, and the run's.
std::string checkJson(const CheckRun& run);

}  // namespace zpt
