// Assembles a self-installing executable: the installer's program image,
// the modules, zero filler and the module directory at the very end.
#pragma once

#include <cstdint>
#include <vector>

namespace zpt {

// At most 127 modules. `filler` zero bytes go between the last module and
// the directory.
std::vector<uint8_t> packArchive(const std::vector<uint8_t>& stub,
                                 const std::vector<std::vector<uint8_t>>& modules,
                                 std::size_t filler = 0);

}  // namespace zpt
