// What the start-up code learns of the process for the other calls.
#pragma once

#include <cstddef>

namespace zpt::runtime {

// The system's memory page size, as the kernel passed it at start.
std::size_t pageSize();

// Ends the run for lack of memory, with the installer's status for it.
[[noreturn]] void endForLackOfMemory();

}  // namespace zpt::runtime
