// What the start-up code gives the other run-time calls.
#pragma once

namespace zpt::runtime {

// Ends the run for lack of memory, with the installer's status for it.
[[noreturn]] void endForLackOfMemory();

// Ends the run for a fault of the program itself, with the status an
// aborted program ends with.
[[noreturn]] void endForFault();

}  // namespace zpt::runtime
