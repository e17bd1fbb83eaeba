// A fault injector that the robustness tests preload into the installer
// (LD_PRELOAD). It stands in front of the C library calls through which the
// installer changes files and makes them fail, or ends the process, the way
// a full disk, a failing device, a read-only folder, an unreadable file or
// a kill at a chosen moment would. Root ignores permission bits, so this is
// how those faults are made where the tests run as root.
//
// Environment, each optional:
//   ZPT_FAULT_KILL_AT_STEP=k   SIGKILL just before the k-th step that changes
//                              the disk (a file opened for writing, a write or
//                              copy to a file, fsync, a temporary file, rename,
//                              unlink, times, mode or owner set); counted from 1
//   ZPT_FAULT_NEW_FULL_AFTER=n a new file (nameless or temporary) takes n
//                              bytes, then writes fail with ENOSPC
//   ZPT_FAULT_NEW_FSYNC=1      fsync of a new file fails with EIO
//   ZPT_FAULT_TEMPORARY=1      no new file can be made (ENOSPC)
//   ZPT_FAULT_IN_NEW_FILE=k    the three faults above hit only the k-th new
//                              file made (1: the first); without it, every one
//   ZPT_FAULT_NO_TMPFILE=1     the file system makes no nameless files
//                              (O_TMPFILE fails with EOPNOTSUPP)
//   ZPT_FAULT_OLD_KERNEL=1     a kernel without renameat2 and openat2: both
//                              calls fail with ENOSYS
//   ZPT_FAULT_STOP_AT_STEP=k   SIGSTOP just before the k-th step: the test
//                              lets another run go meanwhile
//   ZPT_FAULT_STOP_AFTER_TEXT=t SIGSTOP after the first console text holding
//                              t is shown
//   ZPT_FAULT_RENAME=1         rename fails with EIO
//   ZPT_FAULT_UNREADABLE=name  opening a file of that name (last path part)
//                              fails with EACCES
//   ZPT_FAULT_READ_ONLY=1      nothing can be created, written, renamed,
//                              linked or removed (EROFS)
//   ZPT_FAULT_RENAME=1         rename and linkat fail with EIO
//   ZPT_FAULT_STEP_LOG=path    each step's number and call appended to path,
//                              for fsync with the file number of what it flushes
//   ZPT_FAULT_CHANGE_ON_READ=name  the first read of a file of that name (last
//                              path part) changes its modification time, as
//                              a writer still at work would
//   ZPT_FAULT_CHANGE_ON_COPY=name  the first system copy from a file of that
//                              name first changes its first byte and its
//                              modification time, as another writer would
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

long number(const char* name) {
  const char* text = ::getenv(name);
  return text && *text ? ::strtol(text, nullptr, 10) : -1;
}

bool flag(const char* name) { return number(name) == 1; }

int temporaryFd = -1;
long temporaryBytes = 0;
long temporaryCount = 0;
long stepCount = 0;

using WriteFunction = ssize_t (*)(int, const void*, size_t);

void logStep(const char* call, const char* detail) {
  const char* path = ::getenv("ZPT_FAULT_STEP_LOG");
  if (!path || !*path) return;
  static const auto realOpen = real<int (*)(const char*, int, ...)>("open");
  static const auto realWrite = real<WriteFunction>("write");
  const int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const int length = ::snprintf(line, sizeof line, "%ld %s%s%s\n", stepCount, call,
                                detail ? " " : "", detail ? detail : "");
  realWrite(fd, line, static_cast<size_t>(std::min<int>(length, sizeof line - 1)));
  ::close(fd);
}

// One step that changes the disk; the chosen one is never taken.
void step(const char* call, const char* detail = nullptr) {
  ++stepCount;
  if (stepCount == number("ZPT_FAULT_KILL_AT_STEP")) ::raise(SIGKILL);
  if (stepCount == number("ZPT_FAULT_STOP_AT_STEP")) ::raise(SIGSTOP);
  logStep(call, detail);
}

bool readOnly() { return flag("ZPT_FAULT_READ_ONLY"); }

// Whether the faults of new files hit the one being made or written now.
bool faultyNewFile() {
  const long chosen = number("ZPT_FAULT_IN_NEW_FILE");
  return chosen < 0 || chosen == temporaryCount;
}

// A new file is about to be made: false when the fault says it cannot be.
bool mayMakeNewFile() {
  ++temporaryCount;
  return !(flag("ZPT_FAULT_TEMPORARY") && faultyNewFile());
}

void madeNewFile(int fd) {
  temporaryFd = fd;
  temporaryBytes = 0;
}

// True when the last part of `path` is the value of the setting `setting`.
bool named(const char* path, const char* setting) {
  const char* name = ::getenv(setting);
  if (!name || !*name) return false;
  const char* slash = ::strrchr(path, '/');
  return ::strcmp(slash ? slash + 1 : path, name) == 0;
}

bool unreadable(const char* path) { return named(path, "ZPT_FAULT_UNREADABLE"); }

// The files that ZPT_FAULT_CHANGE_ON_READ and ZPT_FAULT_CHANGE_ON_COPY
// name, once opened (reads may come from another thread).
std::atomic<int> changingFd{-1};
std::atomic<int> copyChangingFd{-1};

int fail(int error) {
  errno = error;
  return -1;
}

// Opens `path` (relative to `dir` where it is AT_FDCWD or a folder) as the
// C library's `openName` would, with the faults that apply. A file made
// anew (nameless, or created exclusively as a temporary file is) counts as
// a new file.
int openFile(const char* openName, int dir, const char* path, int flags, mode_t mode) {
  static const auto realOpenat = real<int (*)(int, const char*, int, ...)>("openat");
  if (unreadable(path)) return fail(EACCES);
  const bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
  const bool made = nameless || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  if (nameless && flag("ZPT_FAULT_NO_TMPFILE")) return fail(EOPNOTSUPP);
  if (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) {
    if (readOnly()) return fail(EROFS);
    if (made && !mayMakeNewFile()) return fail(ENOSPC);
    step(openName);
  }
  const int fd = realOpenat(dir, path, flags, mode);
  if (made && fd >= 0) madeNewFile(fd);
  if (fd >= 0 && named(path, "ZPT_FAULT_CHANGE_ON_READ")) changingFd = fd;
  if (fd >= 0 && named(path, "ZPT_FAULT_CHANGE_ON_COPY")) copyChangingFd = fd;
  return fd;
}

// Sets the modification time of the file open as `fd` to one it never had.
void moveModifyTime(int fd) {
  static const auto realFutimens = real<int (*)(int, const struct timespec*)>("futimens");
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  realFutimens(fd, times);
}

// pread and pread64 differ in their offset's width where off_t has 32 bits.
template <typename Offset>
ssize_t readAt(ssize_t (*realRead)(int, void*, size_t, Offset), int fd, void* data, size_t size,
               Offset offset) {
  const ssize_t got = realRead(fd, data, size, offset);
  int expected = fd;
  if (fd >= 0 && changingFd.compare_exchange_strong(expected, -2)) moveModifyTime(fd);
  return got;
}

int makeTemporary(const char* call, char* pattern, int flags) {
  const auto realMkostemp = real<int (*)(char*, int)>(call);
  if (readOnly()) return fail(EROFS);
  if (!mayMakeNewFile()) return fail(ENOSPC);
  step(call);
  const int fd = realMkostemp(pattern, flags);
  if (fd >= 0) madeNewFile(fd);
  return fd;
}

// A file gets a name (rename, link): the error a fault makes of it, or 0
// when it goes on as a step.
int namingFault(const char* call) {
  if (readOnly()) return EROFS;
  if (flag("ZPT_FAULT_RENAME")) return EIO;
  step(call);
  return 0;
}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("openat64", dir, path, flags, mode);
}

// Calls made by number; every argument is passed on as a register's worth.
long syscall(long number, ...) {
  static const auto realSyscall = real<long (*)(long, ...)>("syscall");
  va_list arguments;
  va_start(arguments, number);
  long values[6];
  for (long& value : values) value = va_arg(arguments, long);
  va_end(arguments);
#if defined(SYS_renameat2) && defined(SYS_openat2)
  if ((number == SYS_renameat2 || number == SYS_openat2) && flag("ZPT_FAULT_OLD_KERNEL")) {
    return fail(ENOSYS);
  }
#endif
  return realSyscall(number, values[0], values[1], values[2], values[3], values[4], values[5]);
}

int mkostemp(char* pattern, int flags) { return makeTemporary("mkostemp", pattern, flags); }

int mkostemp64(char* pattern, int flags) { return makeTemporary("mkostemp64", pattern, flags); }

// The room a full disk leaves for `size` more bytes written to `fd`: all
// of them, fewer, or none (-1, with errno ENOSPC).
ssize_t roomFor(int fd, size_t size) {
  const long limit = number("ZPT_FAULT_NEW_FULL_AFTER");
  if (fd != temporaryFd || limit < 0 || !faultyNewFile()) return static_cast<ssize_t>(size);
  if (temporaryBytes >= limit) return fail(ENOSPC);
  return static_cast<size_t>(limit - temporaryBytes) < size
             ? static_cast<ssize_t>(limit - temporaryBytes)
             : static_cast<ssize_t>(size);
}

void countWritten(int fd, ssize_t written) {
  if (fd == temporaryFd && written > 0) temporaryBytes += written;
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto realWrite = real<WriteFunction>("write");
  // Standard output and error carry the console, not files being patched.
  if (fd > STDERR_FILENO) {
    step("write");
    const ssize_t room = roomFor(fd, size);
    if (room < 0) return room;
    size = static_cast<size_t>(room);
  }
  const ssize_t written = realWrite(fd, data, size);
  countWritten(fd, written);
  const char* stopText = ::getenv("ZPT_FAULT_STOP_AFTER_TEXT");
  static bool stopped = false;
  if (fd == STDERR_FILENO && stopText && *stopText && !stopped &&
      ::memmem(data, size, stopText, ::strlen(stopText))) {
    stopped = true;
    ::raise(SIGSTOP);
  }
  return written;
}

// Changes the first byte and the modification time of the file open as `fd`.
void changeUnderneath(int fd) {
  char path[64];
  ::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  static const auto realOpen = real<int (*)(const char*, int, ...)>("open");
  static const auto realPread = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  static const auto realPwrite = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const int writable = realOpen(path, O_WRONLY);
  if (writable < 0) return;
  unsigned char first = 0;
  if (realPread(fd, &first, 1, 0) == 1) {
    first ^= 1;
    realPwrite(writable, &first, 1, 0);
  }
  moveModifyTime(writable);
  ::close(writable);
}

// The system's file-to-file copy writes as write() does.
ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size,
                        unsigned flags) {
  static const auto realCopy =
      real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  step("copy_file_range");
  int expected = in;
  if (in >= 0 && copyChangingFd.compare_exchange_strong(expected, -2)) changeUnderneath(in);
  const ssize_t room = roomFor(out, size);
  if (room < 0) return room;
  const ssize_t copied = realCopy(in, inOffset, out, outOffset, static_cast<size_t>(room), flags);
  countWritten(out, copied);
  return copied;
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static const auto realPread = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return readAt(realPread, fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off64_t offset) {
  static const auto realPread64 = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return readAt(realPread64, fd, data, size, offset);
}

int fsync(int fd) {
  static const auto realFsync = real<int (*)(int)>("fsync");
  struct stat st;
  char file[32] = {};
  if (::fstat(fd, &st) == 0) ::snprintf(file, sizeof file, "%llu", (unsigned long long)st.st_ino);
  step("fsync", file);
  if (fd == temporaryFd && flag("ZPT_FAULT_NEW_FSYNC") && faultyNewFile()) return fail(EIO);
  return realFsync(fd);
}

int close(int fd) {
  static const auto realClose = real<int (*)(int)>("close");
  if (fd == temporaryFd) temporaryFd = -1;
  return realClose(fd);
}

int rename(const char* from, const char* to) {
  static const auto realRename = real<int (*)(const char*, const char*)>("rename");
  if (const int error = namingFault("rename")) return fail(error);
  return realRename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static const auto realRenameat = real<int (*)(int, const char*, int, const char*)>("renameat");
  if (const int error = namingFault("rename")) return fail(error);
  return realRenameat(fromDir, from, toDir, to);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const auto realLinkat = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (const int error = namingFault("linkat")) return fail(error);
  return realLinkat(fromDir, from, toDir, to, flags);
}

int link(const char* from, const char* to) {
  static const auto realLink = real<int (*)(const char*, const char*)>("link");
  if (const int error = namingFault("link")) return fail(error);
  return realLink(from, to);
}

int unlink(const char* path) {
  static const auto realUnlink = real<int (*)(const char*)>("unlink");
  if (readOnly()) return fail(EROFS);
  step("unlink");
  return realUnlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static const auto realUnlinkat = real<int (*)(int, const char*, int)>("unlinkat");
  if (readOnly()) return fail(EROFS);
  step("unlink");
  return realUnlinkat(dir, path, flags);
}

int futimens(int fd, const struct timespec times[2]) {
  static const auto realFutimens = real<int (*)(int, const struct timespec*)>("futimens");
  step("futimens");
  return realFutimens(fd, times);
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  static const auto realUtimensat =
      real<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
  if (readOnly()) return fail(EROFS);
  step("utimensat");
  return realUtimensat(dirfd, path, times, flags);
}

int fchmod(int fd, mode_t mode) {
  static const auto realFchmod = real<int (*)(int, mode_t)>("fchmod");
  step("fchmod");
  return realFchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  static const auto realFchown = real<int (*)(int, uid_t, gid_t)>("fchown");
  step("fchown");
  return realFchown(fd, owner, group);
}

}  // extern "C"
