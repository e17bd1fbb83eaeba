// What the standard headers' containers still call when built without
// exceptions: the throws they would make end the run instead. A size that
// cannot be had is the installer's out-of-memory end; anything else is a
// fault of the program itself and ends it as an aborted program ends.
#include <windows.h>

#include <cstddef>
#include <new>

#include "platform/windows_runtime/process_start.h"

// An aborted program's status, as the C run time gives it.
void zpt::runtime::endForFault() { ::ExitProcess(3); }

extern "C" {

[[noreturn]] void abort() noexcept { zpt::runtime::endForFault(); }

void __cxa_pure_virtual() { zpt::runtime::endForFault(); }

}  // extern "C"

namespace std {

const nothrow_t nothrow{};

[[noreturn]] void __throw_bad_alloc() { zpt::runtime::endForLackOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { zpt::runtime::endForLackOfMemory(); }
[[noreturn]] void __throw_length_error(const char*) { zpt::runtime::endForLackOfMemory(); }
[[noreturn]] void __throw_logic_error(const char*) { zpt::runtime::endForFault(); }
[[noreturn]] void __throw_out_of_range(const char*) { zpt::runtime::endForFault(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { zpt::runtime::endForFault(); }
[[noreturn]] void __throw_invalid_argument(const char*) { zpt::runtime::endForFault(); }
[[noreturn]] void __throw_bad_function_call() { zpt::runtime::endForFault(); }

}  // namespace std
