#include "platform/posix/folder_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace zpt::platform {
namespace {

// As many links as the kernel follows in one name.
constexpr int kMaxLinks = 40;
// A module's name of at most 255 bytes holds no more folders than this.
constexpr int kMaxNewFolders = 128;

// The parts of `path` still to walk, the next one last: a walk takes from
// the back and a link's parts go on at the back in turn.
using PartsToWalk = std::vector<std::string>;

void addPartsOf(const std::string& path, PartsToWalk& parts) {
  std::size_t end = path.size();
  for (;;) {
    const std::size_t slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) return;
    end = slash;
  }
}

std::string readLinkAt(int folder, const std::string& name) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlinkat cuts a long target without an error, so a full buffer counts as cut: 256 bytes
    // read into 256 are read again into 512.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// Opens the folder that `path`'s walk starts from.
int openStart(bool absolute) {
  return ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Replaces the descriptor `folder` with `next`, and its stat.
bool enter(FolderEntry& at, int next) {
  // A failed open leaves the held folder and errno as they were.
  if (next < 0) return false;
  if (at.folder >= 0) ::close(at.folder);
  at.folder = next;
  return ::fstat(next, &at.folderStat) == 0;
}

}  // namespace

// Mode 0755 gives Private, 0775 and 1777 give Shared, 0777 gives Open.
FolderSharing sharingOf(const struct stat& folder) {
  if ((folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0) {
    return FolderSharing::Open;
  }
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ? FolderSharing::Shared
                                                      : FolderSharing::Private;
}

bool linkMayBeFollowed(const struct stat& folder, const struct stat& link) {
  switch (sharingOf(folder)) {
    case FolderSharing::Private:
      return true;
    case FolderSharing::Shared:
      return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
    case FolderSharing::Open:
      return false;
  }
  return false;
}

FolderEntry::~FolderEntry() {
  if (folder >= 0) ::close(folder);
}

FolderEntry::FolderEntry(FolderEntry&& other) noexcept { *this = std::move(other); }

FolderEntry& FolderEntry::operator=(FolderEntry&& other) noexcept {
  if (this != &other) {
    if (folder >= 0) ::close(folder);
    // The -1 left behind keeps the other entry's destructor from closing the descriptor now owned
    // here.
    folder = std::exchange(other.folder, -1);
    folderStat = other.folderStat;
    name = std::move(other.name);
    exists = other.exists;
    entryStat = other.entryStat;
  }
  return *this;
}

bool FolderEntry::trusted() const {
  return !exists || sharing() == FolderSharing::Private || entryStat.st_uid == ::geteuid() ||
         entryStat.st_uid == folderStat.st_uid;
}

Resolved resolveEntry(const std::string& path, FolderEntry& entry, Resolution how) {
  entry = FolderEntry();
  PartsToWalk parts;
  addPartsOf(path, parts);
  if (parts.empty()) {
    errno = EISDIR;  // the start folder itself is no entry
    return Resolved::Failed;
  }
  if (!enter(entry, openStart(path.front() == '/'))) return Resolved::Failed;
  int links = 0;
  int madeFolders = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.back());
    parts.pop_back();
    const bool last = parts.empty();
    if (how.forWriting && entry.sharing() == FolderSharing::Open) return Resolved::Refused;
    struct stat st;
    if (::fstatat(entry.folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && !last && how.makeFolders && ++madeFolders <= kMaxNewFolders) {
        // Looked at again: another process may have made it meanwhile.
        if (::mkdirat(entry.folder, part.c_str(), 0777) != 0 && errno != EEXIST) {
          return Resolved::Failed;
        }
        parts.push_back(std::move(part));
        continue;
      }
      if (errno != ENOENT || !last) return Resolved::Failed;
      entry.name = std::move(part);
      entry.exists = false;
      return Resolved::Found;
    }
    if (S_ISLNK(st.st_mode) && (!last || how.followLast)) {
      if (!linkMayBeFollowed(entry.folderStat, st)) return Resolved::Refused;
      const std::string target = readLinkAt(entry.folder, part);
      if (++links > kMaxLinks) errno = ELOOP;
      if (target.empty() || links > kMaxLinks) return Resolved::Failed;
      addPartsOf(target, parts);
      if (target.front() == '/' && !enter(entry, openStart(true))) return Resolved::Failed;
      if (parts.empty()) {
        errno = EISDIR;
        return Resolved::Failed;
      }
      continue;
    }
    if (last) {
      entry.name = std::move(part);
      entry.exists = true;
      entry.entryStat = st;
      return Resolved::Found;
    }
    // Refused (ELOOP, ENOTDIR) if something else took the folder's place.
    if (!enter(entry, ::openat(entry.folder, part.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))) {
      return Resolved::Failed;
    }
  }
  return Resolved::Failed;
}

}  // namespace zpt::platform
