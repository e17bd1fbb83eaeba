// Reads the module directory from the last 512 bytes of the executable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/stream.h"

namespace zpt {

// The module offsets, or nothing when the file is shorter than a directory
// or its count word is invalid.
std::optional<std::vector<uint32_t>> readModuleDirectory(SourceStream& executable);

}  // namespace zpt
