// The process's own calls: its ids, signals, the clock, the page size, and
// its end.
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux_runtime/process_start.h"
#include "platform/linux_runtime/system_call.h"

using zpt::runtime::call;
using zpt::runtime::withErrno;

namespace {

// The kernel's struct sigaction, which differs from the C library's.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  // One bit for each signal, signal n at bit n - 1.
  uint64_t mask;
};

#if defined(__x86_64__)
// x86-64 returns from a handler through code the process provides.
extern "C" void zptRestoreAfterSignal() __attribute__((visibility("hidden")));
// A handler's return lands here with the stack pointer where rt_sigreturn expects the saved frame.
// It is written in assembly because a compiled function might move the stack pointer first.
asm(".text\n"
    ".align 16\n"
    "zptRestoreAfterSignal:\n"
    "  mov $15, %rax\n"  // rt_sigreturn
    "  syscall\n");
constexpr unsigned long kRestorerFlag = 0x04000000;  // SA_RESTORER
#endif

}  // namespace

extern "C" {

// The kernel never fails this call, nor geteuid and umask below, so their results skip
// withErrno().
pid_t getpid() noexcept { return static_cast<pid_t>(call(SYS_getpid)); }

uid_t geteuid() noexcept { return static_cast<uid_t>(call(SYS_geteuid)); }

mode_t umask(mode_t mask) noexcept { return static_cast<mode_t>(call(SYS_umask, mask)); }

int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
  return static_cast<int>(withErrno(call(SYS_clock_gettime, clock, time)));
}

long sysconf(int name) noexcept {
  // The page size is the one value known here; any other name fails with EINVAL.
  if (name == _SC_PAGESIZE) return static_cast<long>(zpt::runtime::pageSize());
  errno = EINVAL;
  return -1;
}

long syscall(long number, ...) noexcept {
  va_list arguments;
  va_start(arguments, number);
  long values[6];
  // Six values are taken whatever the call needs, as the number passed is not known here; the
  // kernel looks only at those the call uses.
  for (long& value : values) value = va_arg(arguments, long);
  va_end(arguments);
  return withErrno(zpt::runtime::systemCall(number, values[0], values[1], values[2], values[3],
                                            values[4], values[5]));
}

int sigemptyset(sigset_t* set) noexcept {
  for (auto& word : set->__val) word = 0;
  return 0;
}

int sigaction(int signal, const struct sigaction* __restrict wanted,
              struct sigaction* __restrict previous) noexcept {
  KernelSigaction given{};
  KernelSigaction was{};
  if (wanted) {
    given.handler = wanted->sa_handler;
    given.flags = static_cast<unsigned long>(wanted->sa_flags);
    // The kernel's mask is 64 bits, so only the first word of the C library's larger set counts.
    given.mask = wanted->sa_mask.__val[0];
#if defined(__x86_64__)
    // Without the flag the kernel would not use the restorer, and x86-64 has no other way back
    // from a handler.
    given.flags |= kRestorerFlag;
    given.restorer = zptRestoreAfterSignal;
#endif
  }
  // The last argument is the mask's size, 8 bytes; the kernel refuses any other with EINVAL.
  const long result = call(SYS_rt_sigaction, signal, wanted ? &given : nullptr,
                           previous ? &was : nullptr, sizeof(uint64_t));
  if (result == 0 && previous) {
    *previous = {};
    previous->sa_handler = was.handler;
    previous->sa_flags = static_cast<int>(was.flags);
    previous->sa_mask.__val[0] = was.mask;
  }
  return static_cast<int>(withErrno(result));
}

__sighandler_t signal(int number, __sighandler_t handler) noexcept {
  struct sigaction wanted {};
  struct sigaction previous {};
  wanted.sa_handler = handler;
  // The handler stays set after a signal, and system calls it interrupts are restarted where the
  // kernel can do so.
  wanted.sa_flags = SA_RESTART;
  return sigaction(number, &wanted, &previous) == 0 ? previous.sa_handler : SIG_ERR;
}

int raise(int signal) noexcept {
  // Sent to the process as a whole, which is the same as to the caller while there is one thread.
  return static_cast<int>(withErrno(call(SYS_kill, call(SYS_getpid), signal)));
}

}  // extern "C"
