// The file calls of the platform layer, made as Linux system calls with the
// C library's conventions: -1 and errno on failure.
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux_runtime/system_call.h"

namespace zpt::runtime {
namespace {
// The one errno of the process: withErrno() sets it and the errno macro reaches it through
// __errno_location(). It is a plain int, not one per thread, which holds while the process has a
// single thread.
int lastError = 0;
}  // namespace

long withErrno(long result) {
  // The kernel reports errors as -4095 to -1, so -2 becomes errno 2 (ENOENT) and a result of -1.
  // Anything else passes unchanged, and errno then keeps its former value.
  if (result < 0 && result > -4096) {
    lastError = static_cast<int>(-result);
    return -1;
  }
  return result;
}

}  // namespace zpt::runtime

using zpt::runtime::call;
using zpt::runtime::withErrno;

extern "C" {

int* __errno_location() noexcept { return &zpt::runtime::lastError; }

namespace {
// The mode argument of a call that may make a file.
mode_t modeArgument(int flags, va_list arguments) {
  // O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared: testing for any of them
  // would take a plain folder open for one that makes a file, and read an argument the caller
  // never passed.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(arguments, unsigned))
             : 0;
}
}  // namespace

int openat64(int folder, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return static_cast<int>(withErrno(call(SYS_openat, folder, path, flags | O_LARGEFILE, mode)));
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return static_cast<int>(withErrno(call(SYS_openat, AT_FDCWD, path, flags | O_LARGEFILE, mode)));
}

// Made once, even when interrupted: Linux has let the descriptor go by then, and a second close
// could hit another file that was given the same number.
int close(int fd) { return static_cast<int>(withErrno(call(SYS_close, fd))); }

ssize_t read(int fd, void* data, size_t size) { return withErrno(call(SYS_read, fd, data, size)); }

ssize_t write(int fd, const void* data, size_t size) {
  return withErrno(call(SYS_write, fd, data, size));
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
  return withErrno(call(SYS_pread64, fd, data, size, offset));
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  return withErrno(call(SYS_pwrite64, fd, data, size, offset));
}

// The kernel fills the caller's structure directly, which works because struct stat64 has the
// kernel's own layout on these 64-bit systems.
int fstatat64(int folder, const char* path, struct stat64* st, int flags) noexcept {
  return static_cast<int>(withErrno(call(SYS_newfstatat, folder, path, st, flags)));
}

int fstat64(int fd, struct stat64* st) noexcept {
  return static_cast<int>(withErrno(call(SYS_fstat, fd, st)));
}

int stat64(const char* path, struct stat64* st) noexcept {
  return fstatat64(AT_FDCWD, path, st, 0);
}

int lstat64(const char* path, struct stat64* st) noexcept {
  return fstatat64(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

int fchmod(int fd, mode_t mode) noexcept { return static_cast<int>(withErrno(call(SYS_fchmod, fd, mode))); }

int fchown(int fd, uid_t owner, gid_t group) noexcept {
  return static_cast<int>(withErrno(call(SYS_fchown, fd, owner, group)));
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  // Read as a long for every command, so that a pointer fits too; the kernel ignores it for
  // commands that take no value, such as F_GETFL.
  const long value = va_arg(arguments, long);
  va_end(arguments);
  return static_cast<int>(withErrno(call(SYS_fcntl, fd, command, value)));
}

int flock(int fd, int operation) noexcept {
  return static_cast<int>(withErrno(call(SYS_flock, fd, operation)));
}

int fsync(int fd) { return static_cast<int>(withErrno(call(SYS_fsync, fd))); }

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
  return static_cast<int>(withErrno(call(SYS_sync_file_range, fd, offset, length, flags)));
}

int utimensat(int folder, const char* path, const struct timespec times[2], int flags) noexcept {
  return static_cast<int>(withErrno(call(SYS_utimensat, folder, path, times, flags)));
}

int futimens(int fd, const struct timespec times[2]) noexcept {
  // With a null path the kernel sets the times of the open file itself.
  return static_cast<int>(withErrno(call(SYS_utimensat, fd, nullptr, times, 0)));
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
  return static_cast<int>(withErrno(call(SYS_linkat, fromFolder, from, toFolder, to, flags)));
}

int unlinkat(int folder, const char* path, int flags) noexcept {
  return static_cast<int>(withErrno(call(SYS_unlinkat, folder, path, flags)));
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
#ifdef SYS_renameat
  return static_cast<int>(withErrno(call(SYS_renameat, fromFolder, from, toFolder, to)));
#else
  // Where the kernel headers define no renameat, renameat2 with flags 0 does the same.
  return static_cast<int>(withErrno(call(SYS_renameat2, fromFolder, from, toFolder, to, 0)));
#endif
}

int mkdirat(int folder, const char* path, mode_t mode) noexcept {
  return static_cast<int>(withErrno(call(SYS_mkdirat, folder, path, mode)));
}

// The result is the number of bytes stored; no terminating zero is added, and a longer link text
// is cut at the given size.
ssize_t readlinkat(int folder, const char* __restrict path, char* __restrict text,
                   size_t size) noexcept {
  return withErrno(call(SYS_readlinkat, folder, path, text, size));
}

ssize_t readlink(const char* __restrict path, char* __restrict text, size_t size) noexcept {
  return readlinkat(AT_FDCWD, path, text, size);
}

namespace {
// Whether the process is in the group `gid`, among its supplementary ones.
bool inGroup(unsigned gid) {
  unsigned groups[256];
  // The call is made without withErrno(), so errno stays untouched; an error is a negative count,
  // for which the loop does not run and the answer is no.
  const long count = call(SYS_getgroups, 256, groups);
  for (long i = 0; i < count; ++i) {
    if (groups[i] == gid) return true;
  }
  return false;
}
}  // namespace

int faccessat(int folder, const char* path, int mode, int flags) noexcept {
  // The kernel's faccessat takes no flags; faccessat2 (5.8) does.
  if (flags == 0) return static_cast<int>(withErrno(call(SYS_faccessat, folder, path, mode)));
  // Kept raw, as ENOSYS has to be told apart before errno is set.
  const long result = call(SYS_faccessat2, folder, path, mode, flags);
  // Only the two flags that the code below can honour get the fallback; with any other flag, a
  // missing faccessat2 is reported as ENOSYS.
  if (result != -ENOSYS || (flags & ~(AT_EACCESS | AT_SYMLINK_NOFOLLOW)) != 0) {
    return static_cast<int>(withErrno(result));
  }
  // On an older kernel, as the C library answers: from the file's mode and
  // owners, for the real or (AT_EACCESS) the effective ids. Root may do all
  // but run a file that no one may run.
  struct stat64 st;
  // AT_EACCESS is masked out because it means nothing to a stat call; a failure here has already
  // set errno.
  if (fstatat64(folder, path, &st, flags & AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const bool effective = (flags & AT_EACCESS) != 0;
  const auto uid = static_cast<unsigned>(call(effective ? SYS_geteuid : SYS_getuid));
  const auto gid = static_cast<unsigned>(call(effective ? SYS_getegid : SYS_getgid));
  unsigned granted;
  if (uid == 0) {
    granted = (st.st_mode & 0111) ? 7 : R_OK | W_OK;
  } else {
    // The first class that matches decides alone, so an owner is refused what only others are
    // granted. For mode 0640 the owner gets 6 (read and write), a group member 4 (read) and anyone
    // else 0.
    const unsigned shift = st.st_uid == uid ? 6 : st.st_gid == gid || inGroup(st.st_gid) ? 3 : 0;
    granted = (st.st_mode >> shift) & 7;
  }
  // R_OK, W_OK and X_OK are 4, 2 and 1, the bits of one permission digit: asking for 6 where 4 is
  // granted fails. F_OK is 0, so it passes once the file was found.
  if ((static_cast<unsigned>(mode) & granted) == static_cast<unsigned>(mode)) return 0;
  errno = EACCES;
  return -1;
}

int access(const char* path, int mode) noexcept { return faccessat(AT_FDCWD, path, mode, 0); }

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size,
                        unsigned int flags) {
  // A null offset uses and moves that file's own position. Fewer bytes than asked may be copied,
  // and the result says how many.
  return withErrno(call(SYS_copy_file_range, in, inOffset, out, outOffset, size, flags));
}

int dup(int fd) noexcept { return static_cast<int>(withErrno(call(SYS_dup, fd))); }

int isatty(int fd) noexcept {
  // The kernel's terminal settings are at most 60 bytes on these systems.
  unsigned char settings[64];
  // Only a terminal answers TCGETS; for anything else the result is 0, with errno left saying why.
  return withErrno(call(SYS_ioctl, fd, TCGETS, settings)) == 0 ? 1 : 0;
}

}  // extern "C"
