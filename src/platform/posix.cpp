// The platform services on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/folder_entry.h"
#include "platform/posix/folder_names.h"
#include "platform/posix/write_all.h"
#include "platform/staged_file.h"

namespace zpt::platform {
namespace {

FileStamp stampOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  auto nanos = [](const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  // Root may write any file; any other owner is another account.
  const bool othersOwn = st.st_uid != ::geteuid() && st.st_uid != 0;
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim),
          othersOwn || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0};
}

// Asks the disk to start writing what a file being made holds so far, once
// every kWritebackStep bytes, so that its final flush finds little left while
// the program meanwhile goes on working. Only advice: a failure shows at the flush.
constexpr uint64_t kWritebackStep = 8 << 20;
void startWriteback(int fd, uint64_t& from, uint64_t written) {
  if (written - from < kWritebackStep) return;
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(written - from),
                    SYNC_FILE_RANGE_WRITE);
#endif
  from = written;
}

void writeText(int fd, std::string_view text) {
  writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Makes a rename or a new file in the folder open as `folder` durable.
void syncFolder(int folder) { ::fsync(folder); }

bool nameIsMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG;
}

std::string readLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

mode_t defaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Memory maps of files being read. A file that shrinks under its map makes
// reads of the part gone raise SIGBUS; the handler puts a page of zeros
// there instead, so the read goes on and the CRC-32 checks that follow see
// the damage.
constexpr int kMappedRangeSlots = 16;
std::atomic<uintptr_t> mappedBegin[kMappedRangeSlots];
std::atomic<uintptr_t> mappedEnd[kMappedRangeSlots];
long pageSize = 4096;

int registerMap(const void* data, std::size_t size) {
  for (int slot = 0; slot < kMappedRangeSlots; ++slot) {
    uintptr_t free = 0;
    if (mappedBegin[slot].compare_exchange_strong(free, reinterpret_cast<uintptr_t>(data))) {
      mappedEnd[slot] = reinterpret_cast<uintptr_t>(data) + size;
      return slot;
    }
  }
  return -1;
}

void unregisterMap(const void* data) {
  for (int slot = 0; slot < kMappedRangeSlots; ++slot) {
    if (mappedBegin[slot] == reinterpret_cast<uintptr_t>(data)) {
      mappedEnd[slot] = 0;
      mappedBegin[slot] = 0;
    }
  }
}

void onBusError(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (int slot = 0; slot < kMappedRangeSlots; ++slot) {
    if (address >= mappedBegin[slot] && address < mappedEnd[slot]) {
      const uintptr_t page = address & ~static_cast<uintptr_t>(pageSize - 1);
      if (::mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(pageSize), PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        return;
      }
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void startProcess() {
  // A standard descriptor left closed would be the next file opened, and
  // console text would be written into it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) ::close(null);  // taken meanwhile: nothing to fill
    }
  }
  ::signal(SIGXFSZ, SIG_IGN);
  pageSize = ::sysconf(_SC_PAGESIZE);
  struct sigaction busError {};
  busError.sa_sigaction = onBusError;
  busError.sa_flags = SA_SIGINFO;
  sigemptyset(&busError.sa_mask);
  ::sigaction(SIGBUS, &busError, nullptr);
  // A reader that went away must not end a run half way: the console text
  // is then lost, the files are still finished.
  ::signal(SIGPIPE, SIG_IGN);
}

void writeConsole(std::string_view text) { writeText(STDERR_FILENO, text); }

void writeOutput(std::string_view text) { writeText(STDOUT_FILENO, text); }

bool consoleIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string lastFailureText() { return std::strerror(errno); }

std::string executablePath() { return readLink("/proc/self/exe"); }

bool openFilesCanBeReplaced() { return true; }

std::string systemName() { return "Linux"; }

std::string nativeTarget() {
#if defined(__x86_64__)
  return "linux-x86-64";
#elif defined(__aarch64__)
  return "linux-arm64";
#elif defined(__i386__)
  return "linux-x86";
#else
  return "linux";
#endif
}

void adviseLargePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{1} << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void releasePages(void* data, std::size_t bytes) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void returnLargeBlocksAtOnce() {
#ifdef __GLIBC__
  // A fixed threshold also ends the allocator's raising it on every free.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool mayBeWritten(const std::string& path) {
  FolderEntry entry;
  return resolveEntry(path, entry, {.forWriting = true, .followLast = true}) != Resolved::Refused &&
         (!entry.exists || S_ISREG(entry.entryStat.st_mode));
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string result(resolved);
  std::free(resolved);
  return result;
}

bool fileTimes(const std::string& path, FileTimes& times) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  times.accessTime = st.st_atim.tv_sec;
  times.modifyTime = st.st_mtim.tv_sec;
  return true;
}

bool setFileTimes(const std::string& path, int32_t accessTime, int32_t modifyTime) {
  const struct timespec times[2] = {{accessTime, 0}, {modifyTime, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// ---- InputFile

std::string openFailureText(OpenFailure failure) {
  return failure == OpenFailure::NotRegular ? "not a regular file" : lastFailureText();
}

std::unique_ptr<InputFile> InputFile::open(const std::string& path, OpenFailure* failure,
                                           Links links) {
  OpenFailure ignored;
  OpenFailure& why = failure ? *failure : ignored;
  why = OpenFailure::None;
  const bool follow = links == Links::Follow;
  // Judged before opening: opening a device can have effects of its own.
  FolderEntry entry;
  const Resolved resolved = resolveEntry(path, entry, {.forWriting = false, .followLast = follow});
  if (resolved == Resolved::Refused) {
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  if (resolved == Resolved::Failed || !entry.exists) {
    if (!entry.exists && resolved == Resolved::Found) errno = ENOENT;
    why = nameIsMissing(errno) ? OpenFailure::Missing : OpenFailure::Unreadable;
    return nullptr;
  }
  if (!S_ISREG(entry.entryStat.st_mode)) {
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  // Non-blocking, in case a FIFO took the name meanwhile; judged again on
  // what was opened. A link that took it is refused (ELOOP).
  const int fd = ::openat(entry.folder, entry.name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    why = errno == ELOOP           ? OpenFailure::NotRegular
          : nameIsMissing(errno) ? OpenFailure::Missing
                                 : OpenFailure::Unreadable;
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

std::unique_ptr<InputFile> InputFile::openOwnProgram() {
  // The kernel's link to the running file leads to it even once renamed or
  // replaced; the path is the fallback where /proc is not there.
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(executablePath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

// Without a map (no address space for it, or too many maps at once) the
// file is read through the buffer.
void InputFile::map(uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return;
  // Populated at once: far cheaper than a page fault at each first touch.
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ,
                      MAP_SHARED | MAP_POPULATE, fd_, 0);
  if (data == MAP_FAILED) return;
  if (registerMap(data, static_cast<std::size_t>(size)) < 0) {
    ::munmap(data, static_cast<std::size_t>(size));
    return;
  }
  map_ = static_cast<const uint8_t*>(data);
  mapSize_ = size;
}

namespace {

// Fills the memory at `at` with `length` bytes of the file open as `fd`
// from `offset` on.
bool readInto(int fd, uint8_t* at, uint64_t offset, uint64_t length) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, at, static_cast<std::size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<MappedRange> MappedRange::map(const std::vector<FilePiece>& pieces) {
  const auto page = static_cast<uint64_t>(pageSize);
  uint64_t size = 0;
  for (const FilePiece& piece : pieces) size += piece.length;
  const uint64_t reserved = (size + page - 1) / page * page;
  if (size == 0 || reserved > SIZE_MAX) return nullptr;
  void* base = ::mmap(nullptr, static_cast<std::size_t>(reserved), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  auto* const data = static_cast<uint8_t*>(base);
  std::unique_ptr<MappedRange> range(new MappedRange(data, static_cast<std::size_t>(size),
                                                     static_cast<std::size_t>(reserved)));
  uint64_t at = 0;
  for (const FilePiece& piece : pieces) {
    // The whole pages of the piece that lie in its file as here are mapped;
    // the bytes around them are read into the program's own pages.
    uint64_t first = (at + page - 1) / page * page;
    uint64_t last = (at + piece.length) / page * page;
    const bool inStep = (piece.offset + (first - at)) % page == 0;
    if (!inStep || last <= first) first = last = at;
    if (last > first &&
        ::mmap(data + first, static_cast<std::size_t>(last - first), PROT_READ,
               MAP_SHARED | MAP_FIXED | MAP_POPULATE, piece.file->fd_,
               static_cast<off_t>(piece.offset + (first - at))) == MAP_FAILED) {
      first = last = at;
    }
    if (!readInto(piece.file->fd_, data + at, piece.offset, first - at) ||
        !readInto(piece.file->fd_, data + last, piece.offset + (last - at),
                  at + piece.length - last)) {
      return nullptr;
    }
    at += piece.length;
  }
  if (registerMap(base, static_cast<std::size_t>(reserved)) < 0) return nullptr;
  return range;
}

MappedRange::~MappedRange() {
  if (reserved_ == 0) return;
  unregisterMap(data_);
  ::munmap(data_, reserved_);
}

InputFile::~InputFile() {
  if (map_) {
    unregisterMap(map_);
    ::munmap(const_cast<uint8_t*>(map_), static_cast<std::size_t>(mapSize_));
  }
  ::close(fd_);
}

std::unique_ptr<InputFile> InputFile::readerOf(int fd) {
  const int reader = ::dup(fd);
  if (reader < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(reader));
}

FileStamp InputFile::stamp() const { return stampOf(fd_); }

uint64_t InputFile::size() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Loads the buffer from the current position; false at the end or on error.
bool InputFile::fill() {
  if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.get(), kBufferSize, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    bufferStart_ = position_;
    bufferLength_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return bufferLength_ > 0;
  }
}

std::size_t InputFile::readBuffered(uint8_t* dest, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const bool buffered =
        position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_;
    if (!buffered && size - done >= kBufferSize) {
      // A large read goes straight to its destination.
      const ssize_t n = ::pread(fd_, dest + done, size - done, static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
      position_ += static_cast<uint64_t>(n);
      continue;
    }
    if (!buffered && !fill()) break;
    const std::size_t offset = static_cast<std::size_t>(position_ - bufferStart_);
    const std::size_t count = std::min(size - done, bufferLength_ - offset);
    std::memcpy(dest + done, buffer_.get() + offset, count);
    done += count;
    position_ += count;
  }
  return done;
}

// ---- Staged files

namespace {

constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

// A nameless file can be given a name through /proc, or by root directly.
bool namelessFilesCanBeLinked() {
  return ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
}


// A staged file is locked while the run that makes it lives: a file of a
// staged name that nobody locks was left by a run that was killed in the
// instant between naming it and renaming it (or, where files cannot be
// nameless, at any time while it was written).
void lockStaged(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

// Whether the entry `name` of the folder open as `folder` is a staged file
// whose run is gone.
bool isAbandoned(int folder, const char* name) {
  // Only regular files are opened: opening a device can have effects.
  struct stat named;
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) {
    return false;
  }
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  const bool abandoned = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  ::close(fd);
  return abandoned;
}

// Removes the staged files that killed runs left in the folder open as
// `folder`.
void removeAbandonedStaged(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!dir) {
    if (listed >= 0) ::close(listed);
    return;
  }
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() == kHiddenNameLength && name.starts_with(kHiddenPrefix)) {
      found.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : found) {
    if (isAbandoned(folder, name.c_str())) ::unlinkat(folder, name.c_str(), 0);
  }
}

// A staged file with a hidden name in the folder open as `folder`, for
// file systems that make no nameless files.
int createNamedStaged(int folder, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = hiddenName(attempt);
    const int fd = ::openat(folder, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A staged file in `folder`, a folder resolved for writing; takes over the
// descriptor of `folder` and says `shownFolder` for it.
bool createStaged(FolderEntry& folder, const std::string& shownFolder, StagedFile& staged) {
  staged.folder = shownFolder;
  staged.folderFd = std::exchange(folder.folder, -1);
  const int dir = staged.folderFd;
  removeAbandonedStaged(dir);
#ifdef O_TMPFILE
  if (namelessFilesCanBeLinked()) {
    const int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      lockStaged(fd);
      staged.fd = fd;
      return true;
    }
    // Other errors than these say the folder takes no new file at all.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
#endif
  std::string name;
  const int fd = createNamedStaged(dir, name);
  if (fd < 0) return false;
  lockStaged(fd);
  staged.fd = fd;
  staged.temporaryPath = std::move(name);
  return true;
}

// Only a regular file or a symbolic link (itself) is ever replaced.
bool mayBeReplaced(int folder, const std::string& name) {
  struct stat st;
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// The name within the staged file's folder that `name` gives: its last
// part. Empty when `name` lies in another folder than the staged file.
std::string nameInFolder(const StagedFile& staged, const std::string& name) {
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return name;
  if (folderOf(name) != staged.folder) return {};
  return name.substr(slash + 1);
}

// Gives the file `fd` the owner and group given where this process may;
// else at least the group where it may. True when the owner was given.
bool giveOwner(int fd, uid_t owner, gid_t group) {
  if (::fchown(fd, owner, group) == 0) return true;
  [[maybe_unused]] const int groupOnly = ::fchown(fd, static_cast<uid_t>(-1), group);
  return false;
}

bool copyContents(int from, int to, const BackupCopy::PieceObserver& seen) {
  std::vector<uint8_t> buffer(256 * 1024);
  uint64_t writebackFrom = 0;
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
    if (seen) seen(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
    startWriteback(to, writebackFrom, static_cast<uint64_t>(offset));
  }
}

// Copies `length` bytes of `from` from `offset` on behind the `written`
// bytes that `to` holds, with the system's file-to-file copy, in pieces
// after each of which the disk is asked to start writing, as for writes,
// unless `writebackFrom` is null. Returns how many it copied: fewer where
// `from` ends or a call fails.
uint64_t copyBySystem(int from, uint64_t offset, int to, uint64_t length, uint64_t& written,
                      uint64_t* writebackFrom) {
  auto at = static_cast<off_t>(offset);
  uint64_t done = 0;
  while (done < length) {
    const auto piece = static_cast<std::size_t>(std::min(length - done, kWritebackStep));
    const ssize_t n = ::copy_file_range(from, &at, to, nullptr, piece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
    written += static_cast<uint64_t>(n);
    if (writebackFrom) startWriteback(to, *writebackFrom, written);
  }
  return done;
}

enum class SystemCopy : uint8_t { Done, Refused, Failed };

// Copies all of `from`, of `size` bytes, into `to` with the system's copy.
// Refused, with nothing written, where the system cannot; some systems
// report the end of files that they cannot copy at once. A byte more is
// asked for, so that a file longer than `size` fails the copy.
SystemCopy copyWholeBySystem(int from, int to, uint64_t size) {
  uint64_t written = 0;
  uint64_t writebackFrom = 0;
  const uint64_t done = copyBySystem(from, 0, to, size + 1, written, &writebackFrom);
  if (done == 0 && size > 0) return SystemCopy::Refused;
  return done == size ? SystemCopy::Done : SystemCopy::Failed;
}

}  // namespace

// ---- Steps on staged files (staged_file.h)

void dropStaged(StagedFile& staged) {
  if (staged.fd >= 0) ::close(staged.fd);
  staged.fd = -1;
  if (!staged.temporaryPath.empty() && staged.folderFd >= 0) {
    ::unlinkat(staged.folderFd, staged.temporaryPath.c_str(), 0);
  }
  staged.temporaryPath.clear();
  if (staged.folderFd >= 0) ::close(staged.folderFd);
  staged.folderFd = -1;
}

// Gives the staged file `name` unless an entry of that name exists.
BackupCopy::Placed placeStaged(StagedFile& staged, const std::string& name, bool durable) {
  const std::string entry = nameInFolder(staged, name);
  if (entry.empty()) return BackupCopy::Placed::Failed;
  const bool placed = staged.temporaryPath.empty()
                          ? linkNameless(staged.fd, staged.folderFd, entry)
                          : renameNoReplace(staged.folderFd, staged.temporaryPath, entry);
  if (!placed) return errno == EEXIST ? BackupCopy::Placed::Taken : BackupCopy::Placed::Failed;
  staged.temporaryPath.clear();
  if (durable) syncFolder(staged.folderFd);
  return BackupCopy::Placed::Done;
}

// Gives the staged file `name` in one rename, replacing what is there.
bool replaceWithStaged(StagedFile& staged, const std::string& name, bool durable) {
  const std::string entry = nameInFolder(staged, name);
  if (entry.empty() || !mayBeReplaced(staged.folderFd, entry)) return false;
  if (staged.temporaryPath.empty()) {
    std::string hidden;
    for (int attempt = 0; hidden.empty() && attempt < 100; ++attempt) {
      hidden = hiddenName(attempt);
      if (!linkNameless(staged.fd, staged.folderFd, hidden)) {
        if (errno != EEXIST) return false;
        hidden.clear();
      }
    }
    if (hidden.empty()) return false;
    staged.temporaryPath = std::move(hidden);
  }
  if (::renameat(staged.folderFd, staged.temporaryPath.c_str(), staged.folderFd, entry.c_str()) !=
      0) {
    return false;
  }
  staged.temporaryPath.clear();
  if (durable) syncFolder(staged.folderFd);
  return true;
}

namespace {

// A file placed without a flush, held open so that it is flushed, whatever
// its name meanwhile, or freed without ever being written out once another
// takes its name.
struct DeferredFile {
  std::string name;  // in the folder open as `folder`
  int folder;
  int fd;
};

std::vector<DeferredFile>& deferredFiles() {
  static std::vector<DeferredFile> files;
  return files;
}

void flushFile(int fd, int folder) {
  ::fsync(fd);
  syncFolder(folder);
}

bool sameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the deferred file `file` was placed as `name` of the folder open
// as `folder`.
bool placedAs(const DeferredFile& file, int folder, const std::string& name) {
  struct stat theirs;
  struct stat ours;
  return file.name == name && ::fstat(file.folder, &theirs) == 0 &&
         ::fstat(folder, &ours) == 0 && sameNode(theirs, ours);
}

// Whether `st` is a file that this run placed as `name` without a flush.
bool placedDeferred(int folder, const std::string& name, const struct stat& st) {
  for (const DeferredFile& file : deferredFiles()) {
    struct stat held;
    if (placedAs(file, folder, name) && ::fstat(file.fd, &held) == 0 && sameNode(held, st)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Some file systems (ext4) start writing out a file renamed over another,
// so that a crash cannot leave the name empty; a file that the run will
// replace in turn would then cost the disk for nothing. Only an empty file
// or one of this run's own goes first: a kill in between loses nothing else.
bool removeAheadOfDeferred(const StagedFile& staged, const std::string& name) {
  const std::string entry = nameInFolder(staged, name);
  struct stat st;
  return !entry.empty() &&
         ::fstatat(staged.folderFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) &&
         (st.st_size == 0 || placedDeferred(staged.folderFd, entry, st)) &&
         ::unlinkat(staged.folderFd, entry.c_str(), 0) == 0;
}

void notePlaced(const StagedFile& staged, const std::string& name, bool deferred) {
  const std::string entry = nameInFolder(staged, name);
  std::vector<DeferredFile>& files = deferredFiles();
  std::erase_if(files, [&](const DeferredFile& file) {
    if (!placedAs(file, staged.folderFd, entry)) return false;
    ::close(file.fd);
    ::close(file.folder);
    return true;
  });
  if (!deferred) return;
  const int fd = ::fcntl(staged.fd, F_DUPFD_CLOEXEC, 0);
  const int folder = ::fcntl(staged.folderFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || folder < 0) {
    flushFile(staged.fd, staged.folderFd);
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
    return;
  }
  files.push_back({entry, folder, fd});
}

void flushDeferredFiles() {
  for (const DeferredFile& file : deferredFiles()) {
    flushFile(file.fd, file.folder);
    ::close(file.fd);
    ::close(file.folder);
  }
  deferredFiles().clear();
}

// ---- BackupCopy

std::unique_ptr<BackupCopy> BackupCopy::make(InputFile& source, const std::string& besideName,
                                             const PieceObserver& seen, bool* copiedUnseen) {
  struct stat st;
  if (::fstat(source.fd_, &st) != 0) return nullptr;
  // The folder's place, not the name's: any entry there only makes the
  // name taken.
  FolderEntry beside;
  if (resolveEntry(besideName, beside, {.forWriting = true, .followLast = false}) !=
      Resolved::Found) {
    return nullptr;
  }
  StagedFile staged;
  if (!createStaged(beside, folderOf(besideName), staged)) return nullptr;
  std::unique_ptr<BackupCopy> copy(new BackupCopy(std::move(staged)));
  const int fd = copy->staged_.fd;
  const SystemCopy bySystem =
      copiedUnseen ? copyWholeBySystem(source.fd_, fd, static_cast<uint64_t>(st.st_size))
                   : SystemCopy::Refused;
  if (bySystem == SystemCopy::Failed) return nullptr;
  if (copiedUnseen) *copiedUnseen = bySystem == SystemCopy::Done;
  if (bySystem == SystemCopy::Refused && !copyContents(source.fd_, fd, seen)) return nullptr;
  // Where the owner cannot be kept the copy is ours, and its bits still
  // grant no more than the source's.
  giveOwner(fd, st.st_uid, st.st_gid);
  // Some file systems keep no permission bits; that is no reason to fail.
  [[maybe_unused]] const int ignored = ::fchmod(fd, st.st_mode & kPermissionBits);
  if (::fsync(fd) != 0) return nullptr;
  return copy;
}

// ---- ReplacementFile

std::unique_ptr<ReplacementFile> ReplacementFile::create(const std::string& target,
                                                         const InputFile* modeDonor,
                                                         MissingFolders folders) {
  FolderEntry entry;
  const Resolution how{.forWriting = true,
                       .followLast = true,
                       .makeFolders = folders == MissingFolders::Make};
  if (resolveEntry(target, entry, how) != Resolved::Found) return nullptr;
  const bool replacing = entry.exists;
  const struct stat replaced = entry.entryStat;
  if (replacing && !S_ISREG(replaced.st_mode)) return nullptr;
  // A file this process may not write is not replaced either.
  if (replacing && ::faccessat(entry.folder, entry.name.c_str(), W_OK,
                               AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return nullptr;
  }
  const bool keepsWhatItReplaces = replacing && entry.trusted();
  std::string name = entry.name;
  StagedFile staged;
  if (!createStaged(entry, folderOf(target), staged)) return nullptr;
  std::unique_ptr<ReplacementFile> file(
      new ReplacementFile(std::move(staged), std::move(name), replacing));
  struct stat donor;
  if (keepsWhatItReplaces) {
    file->owner_ = replaced.st_uid;
    file->group_ = replaced.st_gid;
    // Another name of the file would keep the old program with the bits.
    const mode_t kept = replaced.st_nlink == 1 ? kSetIdBits : 0;
    file->mode_ = replaced.st_mode & (kPermissionBits | kept | S_ISVTX);
  } else if (modeDonor && ::fstat(modeDonor->fd_, &donor) == 0) {
    file->mode_ = donor.st_mode & kPermissionBits;
  } else {
    file->mode_ = defaultFileMode();
  }
  return file;
}

bool ReplacementFile::writeDirect(const uint8_t* data, std::size_t size) {
  if (!writeAll(staged_.fd, data, size)) return false;
  written_ += size;
  if (!deferred_) startWriteback(staged_.fd, writebackFrom_, written_);
  return true;
}

bool ReplacementFile::copyFrom(SourceStream& source, uint64_t offset, uint64_t length,
                               uint32_t) {
  InputFile* const file = source.openFile();
  if (file == nullptr || failed_ || finished_ || !flushBuffer()) return false;
  const uint64_t done = copyBySystem(file->fd_, offset, staged_.fd, length, written_,
                                     deferred_ ? nullptr : &writebackFrom_);
  // Before the first byte, any failure (a system or file system without the
  // call, two file systems) leaves the bytes to write.
  if (done == 0) return false;
  failed_ = done < length;
  return true;
}

// After the last write, which would clear setuid and setgid again. The owner
// comes first: a change of owner clears them too. Some file systems keep no
// owners or permission bits; that is no reason to fail.
void ReplacementFile::applyOwnerAndMode() {
  mode_t mode = mode_;
  if (owner_ >= 0 &&
      !giveOwner(staged_.fd, static_cast<uid_t>(owner_), static_cast<gid_t>(group_)) &&
      static_cast<uid_t>(owner_) != ::geteuid()) {
    // Setuid or setgid on a file of another owner would lend another identity.
    mode &= ~kSetIdBits;
  }
  if (executable_) mode |= (mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2;
  [[maybe_unused]] const int ignored = ::fchmod(staged_.fd, mode);
}

bool ReplacementFile::finish() {
  if (finished_ || failed_) return false;
  bool ok = flushBuffer();
  if (ok) applyOwnerAndMode();
  ok = ok && (deferred_ || ::fsync(staged_.fd) == 0);
  finished_ = true;
  failed_ = !ok;
  return ok;
}

FileStamp ReplacementFile::stamp() const { return stampOf(staged_.fd); }

bool ReplacementFile::finish(int32_t accessTime, int32_t modifyTime) {
  if (finished_ || failed_ || !flushBuffer()) return false;
  const struct timespec times[2] = {{accessTime, 0}, {modifyTime, 0}};
  ::futimens(staged_.fd, times);
  return finish();
}

}  // namespace zpt::platform
