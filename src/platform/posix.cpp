// The platform services on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace zpt::platform {
namespace {

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void writeText(int fd, std::string_view text) {
  writeAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename or a new file in `folder` durable.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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

// Follows symbolic links from `path` to the name that is not a link, so that
// a replacement lands on the file the link leads to, not on the link.
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const std::string target = readLink(path);
    if (target.empty()) return path;
    path = target.front() == '/' ? target : folderOf(path) + "/" + target;
  }
  return path;
}

mode_t defaultFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void startProcess() { ::signal(SIGXFSZ, SIG_IGN); }

void writeConsole(std::string_view text) { writeText(STDERR_FILENO, text); }

void writeOutput(std::string_view text) { writeText(STDOUT_FILENO, text); }

bool consoleIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string executablePath() { return readLink("/proc/self/exe"); }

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

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Adds the regular files below `folder` + "/" + `prefix` to `files`.
bool collectFiles(const std::string& folder, const std::string& prefix, int depth,
                  std::vector<std::string>& files) {
  // A link that leads back up the tree would never end.
  if (depth > 64) return false;
  const std::string path = prefix.empty() ? folder : folder + "/" + prefix;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    if (::stat((folder + "/" + relative).c_str(), &st) != 0) continue;  // a dangling link
    if (S_ISDIR(st.st_mode)) {
      if (!collectFiles(folder, relative, depth + 1, files)) return false;
    } else if (S_ISREG(st.st_mode)) {
      files.push_back(relative);
    }
  }
  return true;
}

}  // namespace

bool listFilesBelow(const std::string& folder, std::vector<std::string>& files) {
  files.clear();
  if (!collectFiles(folder, "", 0, files)) return false;
  std::sort(files.begin(), files.end());
  return true;
}

bool fileTimes(const std::string& path, FileTimes& times) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  times.accessTime = st.st_atim.tv_sec;
  times.modifyTime = st.st_mtim.tv_sec;
  return true;
}

bool makeExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t readable = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  return ::chmod(path.c_str(), (st.st_mode & 07777) | (readable >> 2)) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = ::fchmod(out, mode) == 0;
  std::vector<uint8_t> buffer(256 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  ok = ::fsync(out) == 0 && ok;
  ok = ::close(out) == 0 && ok;
  ::close(in);
  syncFolder(folderOf(to));
  return ok;
}

bool setFileTimes(const std::string& path, int32_t accessTime, int32_t modifyTime) {
  const struct timespec times[2] = {{accessTime, 0}, {modifyTime, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// ---- InputFile

std::unique_ptr<InputFile> InputFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

InputFile::~InputFile() { ::close(fd_); }

uint64_t InputFile::size() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Loads the buffer from the current position; false at the end or on error.
bool InputFile::fill() {
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.get(), kBufferSize, static_cast<off_t>(position_));
    if (n < 0 && errno == EINTR) continue;
    bufferStart_ = position_;
    bufferLength_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return bufferLength_ > 0;
  }
}

std::size_t InputFile::read(uint8_t* dest, std::size_t size) {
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

int InputFile::readByte() {
  uint8_t byte;
  return read(&byte, 1) == 1 ? byte : kEnd;
}

// ---- ReplacementFile

ReplacementFile::ReplacementFile(int fd, std::string temporaryPath, std::string finalPath)
    : fd_(fd), temporaryPath_(std::move(temporaryPath)), finalPath_(std::move(finalPath)) {}

std::unique_ptr<ReplacementFile> ReplacementFile::create(const std::string& target,
                                                         const std::string& modeDonor) {
  std::string finalPath = resolveLinks(target);
  struct stat replaced;
  const bool replacing = ::stat(finalPath.c_str(), &replaced) == 0;
  if (replacing && S_ISDIR(replaced.st_mode)) return nullptr;
  mode_t mode = defaultFileMode();
  struct stat donor;
  if (replacing) {
    mode = replaced.st_mode & 07777;
  } else if (!modeDonor.empty() && ::stat(modeDonor.c_str(), &donor) == 0) {
    mode = donor.st_mode & 0777;
  }
  std::string pattern = folderOf(finalPath) + "/.zpt-new-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  ::fchmod(fd, mode);
  if (replacing) {
    // Keep the owner of the replaced file where we may (as root).
    [[maybe_unused]] const int ignored = ::fchown(fd, replaced.st_uid, replaced.st_gid);
  }
  return std::unique_ptr<ReplacementFile>(
      new ReplacementFile(fd, std::move(pattern), std::move(finalPath)));
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporaryPath_.c_str());
}

bool ReplacementFile::flushBuffer() {
  if (bufferLength_ > 0 && !failed_) failed_ = !writeAll(fd_, buffer_.get(), bufferLength_);
  bufferLength_ = 0;
  return !failed_;
}

bool ReplacementFile::write(const uint8_t* data, std::size_t size) {
  if (failed_ || fd_ < 0) return false;
  if (bufferLength_ + size > kBufferSize) {
    if (!flushBuffer()) return false;
    if (size >= kBufferSize) {
      failed_ = !writeAll(fd_, data, size);
      return !failed_;
    }
  }
  std::memcpy(buffer_.get() + bufferLength_, data, size);
  bufferLength_ += size;
  return true;
}

bool ReplacementFile::finish() {
  if (fd_ < 0) return false;
  bool ok = flushBuffer();
  ok = ::fsync(fd_) == 0 && ok;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  failed_ = !ok;
  return ok;
}

bool ReplacementFile::finish(int32_t accessTime, int32_t modifyTime) {
  if (fd_ < 0 || !flushBuffer()) return finish();
  const struct timespec times[2] = {{accessTime, 0}, {modifyTime, 0}};
  ::futimens(fd_, times);
  return finish();
}

bool ReplacementFile::commit() {
  if (fd_ >= 0 || failed_ || committed_) return false;
  if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) return false;
  committed_ = true;
  syncFolder(folderOf(finalPath_));
  return true;
}

}  // namespace zpt::platform
