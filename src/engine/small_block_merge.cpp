#include "engine/small_block_merge.h"

namespace zpt {

bool byteShuffleAvailable() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#elif defined(__aarch64__)
  return true;  // NEON is part of every ARM64 processor
#else
  return false;
#endif
}

}  // namespace zpt
