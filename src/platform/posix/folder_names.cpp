/*
 * Makes up hidden names and gives files names without replacing an entry: the kernel itself
 * refuses a taken name, so no separate check can go stale.
 */
#include "platform/posix/folder_names.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zpt::platform {

std::string hiddenName(int attempt) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                  (static_cast<uint64_t>(::getpid()) << 40) ^ static_cast<uint64_t>(attempt) * 7919;
  std::string name(kHiddenPrefix);
  for (int i = 0; i < 6; ++i) {
    // The product wraps modulo 2^64, and the low bits of such a generator repeat after few steps,
    // so digits come from bit 33 up.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name += kDigits[(seed >> 33) % 36];
  }
  return name;
}

bool linkNameless(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(static_cast<uint64_t>(fd));
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Returning here keeps EEXIST in errno; other failures, such as /proc not being mounted, go on
  // to the second way.
  if (errno == EEXIST) return false;
#ifdef AT_EMPTY_PATH
  return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0;
#else
  return false;
#endif
}

bool renameNoReplace(int folder, const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // ENOSYS: the kernel lacks the call; EINVAL: the file system lacks the flag.
  if (errno != ENOSYS && errno != EINVAL) return false;
#endif
  // Linking first means the file is never without a name; until the unlink it bears both.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  ::unlinkat(folder, from.c_str(), 0);
  return true;
}

}  // namespace zpt::platform
