// ModuleDirectory: the last 512 bytes of a self-installing executable, with
// up to 127 module offsets and a count word guarded by its own complement.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "module/format.h"

namespace zpt {

// The module offsets in directory order, or nothing when the count word is
// invalid (count 0 or above 127, or its complement does not match).
std::optional<std::vector<uint32_t>> decodeDirectory(
    const uint8_t (&block)[format::kDirectorySize]);

// The directory block for `offsets` (1 to 127 of them).
void encodeDirectory(const std::vector<uint32_t>& offsets,
                     uint8_t (&block)[format::kDirectorySize]);

}  // namespace zpt
