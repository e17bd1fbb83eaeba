// FolderTree: a folder tree the builder reads, listed and its files opened
// from its root folder, which is held open from the start, so that nothing
// ever comes in from outside it through a link. Only the builder links this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zpt::platform {

// What an entry of a folder is in itself: a symbolic link is a link,
// whatever it leads to.
enum class EntryKind : uint8_t { RegularFile, Folder, SymbolicLink, Fifo, Socket, Device };

struct TreeEntry {
  std::string path;  // relative to the listed folder, '/' between parts
  EntryKind kind = EntryKind::RegularFile;
  uint32_t mode = 0;  // permission bits: st_mode & 07777
  uint64_t size = 0;  // as listed
};

class FolderTree {
 public:
  // The folder `folder`, held open; it may be a link, chosen by the user.
  // Nothing when it cannot be opened as a folder; lastFailureText() says why.
  static std::shared_ptr<const FolderTree> open(const std::string& folder);
  ~FolderTree();
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // The folder as it was named.
  const std::string& path() const { return path_; }

  // Every entry below the root, folders included and entered, sorted by
  // path bytewise. No link is ever followed and nothing but a folder is
  // opened, each relative to its parent and refused if it is a link by
  // then, so nothing blocks. False when a folder or an entry cannot be read
  // or folders nest deeper than 64 (each level holds a descriptor open):
  // `failedPath` then names it (from path() on) and lastFailureText() says
  // why.
  bool list(std::vector<TreeEntry>& entries, std::string& failedPath) const;

  // The regular file at `relative` below the root ('/' between parts, no
  // "." or ".."), opened through no link: every folder on the way is opened
  // from the root on refusing links (in one call where the system resolves
  // a path below a folder that way), and the file itself too, so a folder
  // swapped for a link since the tree was listed is refused. Nothing when
  // it cannot be opened; `failure` then says why: a link anywhere on the way
  // or anything but a regular file is NotRegular.
  std::unique_ptr<InputFile> openFile(const std::string& relative,
                                      OpenFailure* failure = nullptr) const;

 private:
  FolderTree(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace zpt::platform
