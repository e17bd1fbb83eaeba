// Folder trees on POSIX systems (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/folder_tree.h"

namespace zpt::platform {
namespace {

// Folders nest no deeper than this below a listed folder.
constexpr int kMaxTreeDepth = 64;

EntryKind entryKind(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::RegularFile;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::SymbolicLink;
  if (S_ISFIFO(mode)) return EntryKind::Fifo;
  if (S_ISSOCK(mode)) return EntryKind::Socket;
  return EntryKind::Device;  // character or block device, or a kind unknown here
}

// Closes a descriptor without losing the errno that explains a failure.
void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Closes a folder without losing the errno that explains a failure.
struct OpenFolder {
  DIR* dir;
  ~OpenFolder() {
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
  }
};

// The names in `dir` but "." and "..". False when it cannot be read.
bool readNames(DIR* dir, std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) return errno == 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Adds the entries of the folder open as `fd` (taken over), whose path
// below the listed folder is `prefix`, and of every folder below it.
bool walkFolder(int fd, const std::string& prefix, int depth, std::vector<TreeEntry>& entries,
                std::string& failed) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    closeKeepingErrno(fd);
    failed = prefix;
    return false;
  }
  const OpenFolder folder{dir};
  std::vector<std::string> names;
  if (!readNames(dir, names)) {
    failed = prefix;
    return false;
  }
  for (const std::string& name : names) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the folder was read
      failed = relative;
      return false;
    }
    entries.push_back({relative, entryKind(st.st_mode), static_cast<uint32_t>(st.st_mode & 07777),
                       static_cast<uint64_t>(st.st_size)});
    if (!S_ISDIR(st.st_mode)) continue;
    if (depth + 1 > kMaxTreeDepth) {
      errno = ENAMETOOLONG;
      failed = relative;
      return false;
    }
    // Refused if a link took the folder's place since it was looked at.
    const int child = ::openat(::dirfd(dir), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !walkFolder(child, relative, depth + 1, entries, failed)) {
      if (child < 0) failed = relative;
      return false;
    }
  }
  return true;
}

// Opens the folder `relative` below the folder `root` in one call that
// follows no link and leaves no folder below `root`. Nothing, with errno
// ENOSYS, where the system cannot.
int openBelowInOneCall(int root, const std::string& relative) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  // Some sandboxes refuse calls they do not know with EPERM.
  if (fd < 0 && (errno == EPERM || errno == E2BIG)) errno = ENOSYS;
  return static_cast<int>(fd);
#else
  (void)root, (void)relative;
  errno = ENOSYS;
  return -1;
#endif
}

// The same, a folder at a time, each opened from the one before it
// refusing a link.
int openBelowStepByStep(int root, const std::string& relative) {
  int folder = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (std::size_t start = 0; folder >= 0 && start <= relative.size();) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") {
      ::close(folder);
      errno = EXDEV;
      return -1;
    }
    const int next =
        ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    closeKeepingErrno(folder);
    folder = next;
    start = slash + 1;
  }
  return folder;
}

int openFolderBelow(int root, const std::string& relative) {
  if (relative.empty()) return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  const int fd = openBelowInOneCall(root, relative);
  return fd >= 0 || errno != ENOSYS ? fd : openBelowStepByStep(root, relative);
}

OpenFailure failureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENAMETOOLONG: return OpenFailure::Missing;
    // A link, a file where a folder was, or a way out of the tree.
    case ELOOP:
    case ENOTDIR:
    case EXDEV: return OpenFailure::NotRegular;
    default: return OpenFailure::Unreadable;
  }
}

}  // namespace

std::shared_ptr<const FolderTree> FolderTree::open(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::shared_ptr<const FolderTree>(new FolderTree(fd, folder));
}

FolderTree::~FolderTree() { ::close(fd_); }

bool FolderTree::list(std::vector<TreeEntry>& entries, std::string& failedPath) const {
  entries.clear();
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  std::string failed;
  if (fd < 0 || !walkFolder(fd, "", 0, entries, failed)) {
    failedPath = failed.empty() ? path_ : path_ + "/" + failed;
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
  return true;
}

std::unique_ptr<InputFile> FolderTree::openFile(const std::string& relative,
                                                OpenFailure* failure) const {
  OpenFailure ignored;
  OpenFailure& why = failure ? *failure : ignored;
  why = OpenFailure::None;
  const auto slash = relative.rfind('/');
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  const int folder =
      openFolderBelow(fd_, slash == std::string::npos ? "" : relative.substr(0, slash));
  if (folder < 0 || name.empty() || name == "." || name == "..") {
    if (folder >= 0) {
      ::close(folder);
      errno = EXDEV;
    }
    why = failureOf(errno);
    return nullptr;
  }
  // Judged before opening: opening a device can have effects of its own.
  // Non-blocking, in case a FIFO took the name meanwhile; judged again on
  // what was opened.
  struct stat st;
  int fd = -1;
  const bool found = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && S_ISREG(st.st_mode)) {
    fd = ::openat(folder, name.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  } else if (found) {
    errno = ELOOP;  // a link, or anything but a regular file
  }
  closeKeepingErrno(folder);
  if (fd < 0) {
    why = failureOf(errno);
    return nullptr;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = OpenFailure::NotRegular;
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

}  // namespace zpt::platform
