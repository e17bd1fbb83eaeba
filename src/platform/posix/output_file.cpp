// Output files and locations on POSIX systems (Linux).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/output_file.h"
#include "platform/platform.h"
#include "platform/posix/folder_names.h"
#include "platform/posix/write_all.h"

namespace zpt::platform {
namespace {

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

// Folders nest no deeper than this; a walk up stops there.
constexpr int kMostFoldersAbove = 4096;

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The folder open as `fd` (taken over) and every folder above it.
std::vector<FileIdentity> foldersAbove(int fd) {
  std::vector<FileIdentity> chain;
  for (int depth = 0; fd >= 0 && depth < kMostFoldersAbove; ++depth) {
    struct stat st;
    if (::fstat(fd, &st) != 0) break;
    const FileIdentity folder = identityOf(st);
    // The root is its own parent.
    if (!chain.empty() && chain.back() == folder) break;
    chain.push_back(folder);
    const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
  }
  if (fd >= 0) ::close(fd);
  return chain;
}

std::string folderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t newFileMode(bool executable) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return (executable ? 0777 : 0666) & ~mask;
}

}  // namespace

// Locked while this run lives, whatever name it has: an installer run in
// the folder removes only hidden files that nobody holds.
std::unique_ptr<OutputFile> OutputFile::locked(std::unique_ptr<OutputFile> file) {
  ::flock(file->fd_, LOCK_EX | LOCK_NB);
  return file;
}

Location locate(const std::string& path) {
  Location location;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return location;
  location.entry = identityOf(st);
  location.isFolder = S_ISDIR(st.st_mode);
  location.isRegularFile = S_ISREG(st.st_mode);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return location;
  const std::string real(resolved);
  std::free(resolved);
  location.folders = foldersFrom(folderPart(real));
  return location;
}

std::vector<FileIdentity> foldersFrom(const std::string& folder) {
  return foldersAbove(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return nullptr;
  }
  const int folder = ::open(folderPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return nullptr;
#ifdef O_TMPFILE
  const int nameless = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (nameless >= 0) {
    return locked(std::unique_ptr<OutputFile>(new OutputFile(folder, nameless, name, "")));
  }
  // Other errors than these say the folder takes no new file at all.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return nullptr;
  }
#endif
  std::unique_ptr<OutputFile> file(new OutputFile(folder, -1, name, ""));
  for (int attempt = 0; attempt < 100 && file->fd_ < 0; ++attempt) {
    const std::string hidden = hiddenName(attempt);
    file->fd_ = ::openat(folder, hidden.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file->fd_ >= 0) file->hiddenName_ = hidden;
    if (file->fd_ < 0 && errno != EEXIST) return nullptr;
  }
  if (file->fd_ < 0) return nullptr;
  return locked(std::move(file));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!placed_ && !hiddenName_.empty()) ::unlinkat(folder_, hiddenName_.c_str(), 0);
  ::close(folder_);
}

bool OutputFile::write(const uint8_t* data, std::size_t size) {
  if (failed_ || placed_) return false;
  failed_ = !writeAll(fd_, data, size);
  return !failed_;
}

bool OutputFile::finish() {
  if (!failed_ && ::fsync(fd_) != 0) failed_ = true;
  return !failed_;
}

std::vector<FileIdentity> OutputFile::folders() const {
  return foldersAbove(::fcntl(folder_, F_DUPFD_CLOEXEC, 0));
}

Location OutputFile::nameLocation() const {
  // The folder's own path, as the system knows it, names the file there.
  return locate("/proc/self/fd/" + std::to_string(folder_) + "/" + name_);
}

// Gives the nameless file a hidden name, for a rename over its final one.
bool OutputFile::nameHidden(int attempt) {
  const std::string hidden = hiddenName(attempt);
  if (!linkNameless(fd_, folder_, hidden)) return false;
  hiddenName_ = hidden;
  return true;
}

OutputFile::Placed OutputFile::place(bool executable, bool replace) {
  if (failed_ || placed_) return Placed::Failed;
  // Only now may others read it: every byte is in.
  if (::fchmod(fd_, newFileMode(executable)) != 0) return Placed::Failed;
  if (!replace) {
    const bool placed = hiddenName_.empty() ? linkNameless(fd_, folder_, name_)
                                            : renameNoReplace(folder_, hiddenName_, name_);
    if (!placed) return errno == EEXIST ? Placed::Taken : Placed::Failed;
  } else {
    struct stat st;
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode)) {
      errno = EEXIST;
      return Placed::Failed;
    }
    for (int attempt = 0; hiddenName_.empty() && attempt < 100; ++attempt) {
      if (!nameHidden(attempt) && errno != EEXIST) return Placed::Failed;
    }
    if (hiddenName_.empty()) return Placed::Failed;
    if (::renameat(folder_, hiddenName_.c_str(), folder_, name_.c_str()) != 0) {
      return Placed::Failed;
    }
  }
  placed_ = true;
  hiddenName_.clear();
  ::fsync(folder_);
  return Placed::Done;
}

}  // namespace zpt::platform
