// What `zpt inspect` shows of a patch: the directory and every module's
// header fields, names, check words, blocks by mode and stream sizes.
#pragma once

#include <string>

#include "builder/patchfile/patch_reader.h"

namespace zpt {

std::string inspectText(const std::string& path, const PatchInfo& patch);
std::string inspectJson(const std::string& path, const PatchInfo& patch);

// Seconds since 1970 as "YYYY-MM-DD hh:mm:ss UTC".
std::string utcTime(int32_t seconds);

}  // namespace zpt
