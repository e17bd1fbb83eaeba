// The C library's parts that the compiler's support code and the C++
// entry points reach: abort, and how a fault of the program ends the run.
#include <signal.h>

#include "platform/linux_runtime/cxx_runtime.h"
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

// Shared pointers count without atomic operations while this is set, as
// the C library sets it for a process with one thread.
char __libc_single_threaded = 1;

}  // extern "C"

// A fault of the program aborts it.
void zpt::runtime::endForFault() { abort(); }
