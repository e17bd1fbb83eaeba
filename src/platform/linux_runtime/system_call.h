// A Linux system call by number, as the kernel's own calling convention
// for the architecture takes it: the result is the call's value, or the
// error number negated (-4095 to -1).
#pragma once

#include <sys/syscall.h>

#include <type_traits>

namespace zpt::runtime {

#if defined(__x86_64__)
inline long systemCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                       long f = 0) {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
inline long systemCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                       long f = 0) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc 0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
               : "memory");
  return x0;
}
#else
#error "the installer's own run-time code serves x86-64 and ARM64 Linux"
#endif

// Any pointer or integer as a system call's argument.
template <typename T>
inline long argument(T value) {
  if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<long>(value);
  } else {
    return static_cast<long>(value);
  }
}

template <typename... Arguments>
inline long call(long number, Arguments... arguments) {
  return systemCall(number, argument(arguments)...);
}

// The C library's convention: -1 with errno set, or the value.
long withErrno(long result);

}  // namespace zpt::runtime
