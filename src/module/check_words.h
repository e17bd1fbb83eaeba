// The header consistency check: three check words over the header's magic,
// newSize, passwordCrc and flags and the producer, NEW name and comment texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "module/header.h"

namespace zpt {

struct CheckWords {
  uint32_t checkA = 0;
  uint32_t checkB = 0;
  uint32_t checkC = 0;
};

// The words a module with these fields and texts must carry. The texts count
// up to their first NUL, as the readers use them.
CheckWords computeCheckWords(const ModuleHeader& header, std::string_view producer,
                             std::string_view newName, std::string_view comment);

// True when the header's stored check words match those computed from it and
// from the texts as read from the module (never from substituted names).
bool verifyHeaderChecks(const ModuleHeader& header, std::string_view producer,
                        std::string_view newName, std::string_view comment);

}  // namespace zpt
