// The C library's abort and how a fault of the program ends the run: with
// the status an aborted program ends with.
#include <windows.h>

#include "platform/linux_runtime/cxx_runtime.h"

// An aborted program's status, as the C run time gives it.
void zpt::runtime::endForFault() { ::ExitProcess(3); }

extern "C" [[noreturn]] void abort() noexcept { zpt::runtime::endForFault(); }
