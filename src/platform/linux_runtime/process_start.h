// What the start-up code learns of the process for the other calls.
#pragma once

#include <cstddef>

namespace zpt::runtime {

// The system's memory page size, as the kernel passed it at start.
std::size_t pageSize();

}  // namespace zpt::runtime
