// What the processor can do beyond its architecture's baseline, asked of
// the processor itself (CPUID), so that no library start-up code has to
// fill a table of features first.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace zpt {

#if defined(__x86_64__) || defined(__i386__)
// The feature bits of CPUID leaf 1, register ECX.
inline unsigned processorFeatureBits() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) ? ecx : 0;
}

inline bool processorHasSsse3() { return (processorFeatureBits() & bit_SSSE3) != 0; }

// Carry-less multiplication and the SSE 4.1 extracts the CRC folding uses.
inline bool processorHasClmulAndSse41() {
  const unsigned bits = processorFeatureBits();
  return (bits & bit_PCLMUL) != 0 && (bits & bit_SSE4_1) != 0;
}

// Carry-less multiplication of 256-bit registers (VPCLMULQDQ) with AVX2,
// and a system that keeps those registers across task switches.
inline bool processorHasWideClmul() {
  const unsigned bits = processorFeatureBits();
  if ((bits & bit_OSXSAVE) == 0 || (bits & bit_AVX) == 0) return false;
  unsigned xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  constexpr unsigned kSseAndAvxState = 0x6;
  if ((xcr0 & kSseAndAvxState) != kSseAndAvxState) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) != 0 && (ecx & bit_VPCLMULQDQ) != 0 && processorHasClmulAndSse41();
}
#endif

#if defined(__aarch64__) && defined(__linux__)
// The CRC-32 instructions, optional before ARMv8.1, as the kernel reports
// them.
inline bool processorHasCrc32Instructions() { return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0; }
#endif

}  // namespace zpt
