// What the C++ entry points (cxx_entry_points.cpp, linked into the Linux
// and the Windows image alike) ask of each system's run-time code.
#pragma once

#include <cstddef>

namespace zpt::runtime {

// A block of `size` bytes, or null when the system has none to give.
void* allocate(std::size_t size);
// Gives back a block from allocate(), or nothing for null.
void release(void* data);

// Ends the run for lack of memory, with the installer's status for it.
[[noreturn]] void endForLackOfMemory();

// Ends the run for a fault of the program itself, as an aborted program
// ends.
[[noreturn]] void endForFault();

}  // namespace zpt::runtime
