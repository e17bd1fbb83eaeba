// A fault injector for the robustness tests. It stands in front of the
// calls through which the installer changes files and makes them fail, or
// ends the process, the way a full disk, a failing device, a read-only
// folder, an unreadable file or a kill at a chosen moment would. Root
// ignores permission bits, so this is how those faults are made where the
// tests run as root.
//
// Built two ways from this one file: linked into the installer image's own
// code in front of its system calls (ZPT_FAULT_HOOKS_LINKED, by the
// linker's --wrap: each hook is __wrap_NAME and reaches the call as
// __real_NAME), so that the faults hit exactly the code that ships; or as
// a library preloaded (LD_PRELOAD) into programs linked against the shared
// C library, the builder among them, reaching the calls through dlsym.
// Either way it uses nothing of the C library but the calls it hooks and
// the process's own (the image has nothing else).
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
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#if ZPT_FAULT_HOOKS_LINKED
#define ZPT_HOOK(name) __wrap_##name
#define ZPT_REAL(name) __real_##name
#define ZPT_UNHOOKED(name) (&::name)
extern "C" {
decltype(::open64) __real_open64;
decltype(::openat64) __real_openat64;
decltype(::write) __real_write;
decltype(::copy_file_range) __real_copy_file_range;
decltype(::pread64) __real_pread64;
decltype(::fsync) __real_fsync;
decltype(::close) __real_close;
decltype(::renameat) __real_renameat;
decltype(::linkat) __real_linkat;
decltype(::unlinkat) __real_unlinkat;
decltype(::futimens) __real_futimens;
decltype(::utimensat) __real_utimensat;
decltype(::fchmod) __real_fchmod;
decltype(::fchown) __real_fchown;
long __real_syscall(long number, ...);
}
#else
#include <dlfcn.h>
#define ZPT_HOOK(name) name
#define ZPT_REAL(name) real<decltype(&::name)>(#name)
#define ZPT_UNHOOKED(name) ZPT_REAL(name)
#endif

namespace {

#if !ZPT_FAULT_HOOKS_LINKED
template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
#endif

// The value of the environment variable `name`; empty when not set.
std::string_view setting(std::string_view name) {
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    if (text.size() > name.size() && text.substr(0, name.size()) == name &&
        text[name.size()] == '=') {
      return text.substr(name.size() + 1);
    }
  }
  return {};
}

long number(std::string_view name) {
  const std::string_view text = setting(name);
  if (text.empty()) return -1;
  long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') break;
    value = value * 10 + (digit - '0');
  }
  return value;
}

// `value` in decimal at `out`, which has room for 20 digits; the end.
char* decimal(unsigned long long value, char* out) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Appends `text` at `out` as far as `end` allows; the new end.
char* append(char* out, const char* end, std::string_view text) {
  for (const char c : text) {
    if (out == end) break;
    *out++ = c;
  }
  return out;
}

bool flag(const char* name) { return number(name) == 1; }

int temporaryFd = -1;
long temporaryBytes = 0;
long temporaryCount = 0;
long stepCount = 0;

void logStep(const char* call, const char* detail) {
  const std::string_view setPath = setting("ZPT_FAULT_STEP_LOG");
  char path[4096];
  if (setPath.empty() || setPath.size() >= sizeof path) return;
  *append(path, path + sizeof path, setPath) = '\0';
  static const auto realOpen = ZPT_REAL(open64);
  static const auto realWrite = ZPT_REAL(write);
  static const auto realClose = ZPT_REAL(close);
  const int fd = realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[96];
  const char* const end = line + sizeof line - 1;
  char* out = decimal(static_cast<unsigned long long>(stepCount), line);
  out = append(out, end, " ");
  out = append(out, end, call);
  if (detail) out = append(append(out, end, " "), end, detail);
  out = append(out, line + sizeof line, "\n");
  realWrite(fd, line, static_cast<size_t>(out - line));
  realClose(fd);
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

// True when the last part of `path` is the value of the setting `name`.
bool named(const char* path, std::string_view name) {
  const std::string_view wanted = setting(name);
  if (wanted.empty()) return false;
  std::string_view last = path;
  const auto slash = last.rfind('/');
  if (slash != std::string_view::npos) last.remove_prefix(slash + 1);
  return last == wanted;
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
  static const auto realOpenat = ZPT_REAL(openat64);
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
  static const auto realFutimens = ZPT_REAL(futimens);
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

#if !ZPT_FAULT_HOOKS_LINKED
int makeTemporary(const char* call, char* pattern, int flags) {
  const auto realMkostemp = real<int (*)(char*, int)>(call);
  if (readOnly()) return fail(EROFS);
  if (!mayMakeNewFile()) return fail(ENOSPC);
  step(call);
  const int fd = realMkostemp(pattern, flags);
  if (fd >= 0) madeNewFile(fd);
  return fd;
}
#endif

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

#if !ZPT_FAULT_HOOKS_LINKED
// The plain names, which the 64-bit-offset ones stand for where off_t is
// 64 bits wide; the image calls only those.
int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("open", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("openat", dir, path, flags, mode);
}

int mkostemp(char* pattern, int flags) { return makeTemporary("mkostemp", pattern, flags); }

int mkostemp64(char* pattern, int flags) { return makeTemporary("mkostemp64", pattern, flags); }

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static const auto realPread = ZPT_REAL(pread);
  return readAt(realPread, fd, data, size, offset);
}

int rename(const char* from, const char* to) {
  static const auto realRename = ZPT_REAL(rename);
  if (const int error = namingFault("rename")) return fail(error);
  return realRename(from, to);
}

int link(const char* from, const char* to) {
  static const auto realLink = ZPT_REAL(link);
  if (const int error = namingFault("link")) return fail(error);
  return realLink(from, to);
}

int unlink(const char* path) {
  static const auto realUnlink = ZPT_REAL(unlink);
  if (readOnly()) return fail(EROFS);
  step("unlink");
  return realUnlink(path);
}
#endif

int ZPT_HOOK(open64)(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("open64", AT_FDCWD, path, flags, mode);
}

int ZPT_HOOK(openat64)(int dir, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  return openFile("openat64", dir, path, flags, mode);
}

// Calls made by number; every argument is passed on as a register's worth.
long ZPT_HOOK(syscall)(long number, ...) {
  static const auto realSyscall = ZPT_REAL(syscall);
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

ssize_t ZPT_HOOK(write)(int fd, const void* data, size_t size) {
  static const auto realWrite = ZPT_REAL(write);
  // Standard output and error carry the console, not files being patched.
  if (fd > STDERR_FILENO) {
    step("write");
    const ssize_t room = roomFor(fd, size);
    if (room < 0) return room;
    size = static_cast<size_t>(room);
  }
  const ssize_t written = realWrite(fd, data, size);
  countWritten(fd, written);
  const std::string_view stopText = setting("ZPT_FAULT_STOP_AFTER_TEXT");
  static bool stopped = false;
  if (fd == STDERR_FILENO && !stopText.empty() && !stopped &&
      std::string_view(static_cast<const char*>(data), size).find(stopText) !=
          std::string_view::npos) {
    stopped = true;
    ::raise(SIGSTOP);
  }
  return written;
}

// Changes the first byte and the modification time of the file open as `fd`.
void changeUnderneath(int fd) {
  char path[64];
  *decimal(static_cast<unsigned long long>(fd), append(path, path + 32, "/proc/self/fd/")) = '\0';
  static const auto realOpen = ZPT_REAL(open64);
  static const auto realPread = ZPT_REAL(pread64);
  static const auto realPwrite = ZPT_UNHOOKED(pwrite64);
  static const auto realClose = ZPT_REAL(close);
  const int writable = realOpen(path, O_WRONLY);
  if (writable < 0) return;
  unsigned char first = 0;
  if (realPread(fd, &first, 1, 0) == 1) {
    first ^= 1;
    realPwrite(writable, &first, 1, 0);
  }
  moveModifyTime(writable);
  realClose(writable);
}

// The system's file-to-file copy writes as write() does.
ssize_t ZPT_HOOK(copy_file_range)(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                  size_t size, unsigned flags) {
  static const auto realCopy = ZPT_REAL(copy_file_range);
  step("copy_file_range");
  int expected = in;
  if (in >= 0 && copyChangingFd.compare_exchange_strong(expected, -2)) changeUnderneath(in);
  const ssize_t room = roomFor(out, size);
  if (room < 0) return room;
  const ssize_t copied = realCopy(in, inOffset, out, outOffset, static_cast<size_t>(room), flags);
  countWritten(out, copied);
  return copied;
}

ssize_t ZPT_HOOK(pread64)(int fd, void* data, size_t size, off64_t offset) {
  static const auto realPread64 = ZPT_REAL(pread64);
  return readAt(realPread64, fd, data, size, offset);
}

int ZPT_HOOK(fsync)(int fd) {
  static const auto realFsync = ZPT_REAL(fsync);
  struct stat st;
  char file[32] = {};
  if (::fstat(fd, &st) == 0) *decimal(static_cast<unsigned long long>(st.st_ino), file) = '\0';
  step("fsync", file);
  if (fd == temporaryFd && flag("ZPT_FAULT_NEW_FSYNC") && faultyNewFile()) return fail(EIO);
  return realFsync(fd);
}

int ZPT_HOOK(close)(int fd) {
  static const auto realClose = ZPT_REAL(close);
  if (fd == temporaryFd) temporaryFd = -1;
  return realClose(fd);
}

int ZPT_HOOK(renameat)(int fromDir, const char* from, int toDir, const char* to) {
  static const auto realRenameat = ZPT_REAL(renameat);
  if (const int error = namingFault("rename")) return fail(error);
  return realRenameat(fromDir, from, toDir, to);
}

int ZPT_HOOK(linkat)(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const auto realLinkat = ZPT_REAL(linkat);
  if (const int error = namingFault("linkat")) return fail(error);
  return realLinkat(fromDir, from, toDir, to, flags);
}

int ZPT_HOOK(unlinkat)(int dir, const char* path, int flags) {
  static const auto realUnlinkat = ZPT_REAL(unlinkat);
  if (readOnly()) return fail(EROFS);
  step("unlink");
  return realUnlinkat(dir, path, flags);
}

int ZPT_HOOK(futimens)(int fd, const struct timespec times[2]) {
  static const auto realFutimens = ZPT_REAL(futimens);
  step("futimens");
  return realFutimens(fd, times);
}

int ZPT_HOOK(utimensat)(int dirfd, const char* path, const struct timespec times[2], int flags) {
  static const auto realUtimensat = ZPT_REAL(utimensat);
  if (readOnly()) return fail(EROFS);
  step("utimensat");
  return realUtimensat(dirfd, path, times, flags);
}

int ZPT_HOOK(fchmod)(int fd, mode_t mode) {
  static const auto realFchmod = ZPT_REAL(fchmod);
  step("fchmod");
  return realFchmod(fd, mode);
}

int ZPT_HOOK(fchown)(int fd, uid_t owner, gid_t group) {
  static const auto realFchown = ZPT_REAL(fchown);
  step("fchown");
  return realFchown(fd, owner, group);
}

}  // extern "C"
