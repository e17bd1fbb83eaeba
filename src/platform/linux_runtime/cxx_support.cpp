// What the standard headers' containers still call when built without
// exceptions: the throws they would make end the run instead. A size that
// cannot be had is the installer's out-of-memory end; anything else is a
// fault of the program itself and aborts it.
#include <signal.h>

#include <cstddef>
#include <new>

#include "platform/linux_runtime/process_start.h"
#include "platform/linux_runtime/system_call.h"

using zpt::runtime::call;

extern "C" {

[[noreturn]] void abort() noexcept {
  // The default action, whatever was set, and the signal let through.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } defaultAction{};
  call(SYS_rt_sigaction, SIGABRT, &defaultAction, nullptr, 8);
  const unsigned long abortOnly = 1UL << (SIGABRT - 1);
  call(SYS_rt_sigprocmask, SIG_UNBLOCK, &abortOnly, nullptr, 8);
  call(SYS_kill, call(SYS_getpid), SIGABRT);
  call(SYS_exit_group, 127);
  __builtin_unreachable();
}

void __cxa_pure_virtual() { abort(); }

// Shared pointers count without atomic operations while this is set, as
// the C library sets it for a process with one thread.
char __libc_single_threaded = 1;

}  // extern "C"

namespace std {

const nothrow_t nothrow{};

[[noreturn]] void __throw_bad_alloc() { zpt::runtime::endForLackOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { zpt::runtime::endForLackOfMemory(); }
[[noreturn]] void __throw_length_error(const char*) { zpt::runtime::endForLackOfMemory(); }
[[noreturn]] void __throw_logic_error(const char*) { abort(); }
[[noreturn]] void __throw_out_of_range(const char*) { abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { abort(); }
[[noreturn]] void __throw_invalid_argument(const char*) { abort(); }
[[noreturn]] void __throw_bad_function_call() { abort(); }

}  // namespace std
