// What the processor can do beyond its architecture's baseline, asked of
// the processor itself (CPUID), so that no library start-up code has to
// fill a table of features first.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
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
#endif

}  // namespace zpt
