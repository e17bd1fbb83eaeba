// Pairs the files of an OLD and a NEW folder tree by relative path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "builder/base/file_source.h"
#include "platform/folder_tree.h"

namespace zpt {

// A path no module can make, with why: a symbolic link, a FIFO, socket or
// device in either tree, or a regular file facing one of those or a folder
// in the other tree. Listed for the summary; never followed, never opened.
struct NotCovered {
  std::string path;
  std::string reason;  // "a symbolic link in NEW", ...
};

// The permission bits of a file in both trees differ; a module carries
// contents and times only.
struct ModeChange {
  std::string path;
  uint32_t oldMode = 0;  // st_mode & 07777
  uint32_t newMode = 0;
};

// The four file lists hold regular files only, relative paths with '/'
// between parts, each sorted bytewise. Each path is in one list at most: a
// regular file facing anything else in the other tree is in notCovered
// only, neither onlyOld nor onlyNew, since its path cannot be patched as
// a file either way. Folders are in no list; what lies below a folder of
// either tree is, whatever the other tree holds at that path.
struct TreeDiff {
  std::vector<std::string> changed;    // in both trees, contents differ
  std::vector<std::string> identical;  // in both trees, same contents
  std::vector<std::string> onlyOld;    // a module never deletes a file
  std::vector<std::string> onlyNew;    // made from some OLD file
  std::vector<NotCovered> notCovered;  // sorted by path
  std::vector<ModeChange> modeChanges; // of changed and identical files
  // The real folders of each tree (no links), sorted: the installer makes
  // those only NEW has on the way to the files it makes there.
  std::vector<std::string> oldFolders;
  std::vector<std::string> newFolders;
  // What OLD holds at each path that is no folder: a folder of NEW there
  // cannot be made.
  std::map<std::string, platform::EntryKind> oldOthers;
  // The bytes of NEW's regular files, as listed.
  uint64_t newTreeBytes = 0;
  // The permission bits of every regular file of each tree.
  std::map<std::string, uint32_t> oldModes;
  std::map<std::string, uint32_t> newModes;
  // The trees themselves, each held open at its root: every file of either
  // is read from there.
  std::shared_ptr<const platform::FolderTree> oldTree;
  std::shared_ptr<const platform::FolderTree> newTree;
};

// "a regular file", "a symbolic link", ...
std::string kindName(platform::EntryKind kind);

// Sets `same` to whether two files hold the same bytes. False with a
// message in `error` when one cannot be read ("cannot read X: why").
bool filesEqual(const FileSource& a, const FileSource& b, bool& same, std::string& error);

// Lists both trees without following any link and opens only the regular
// files found in both, from the tree's root through no link. False with a
// message in `error` when a folder or a file cannot be read.
bool diffTrees(const std::string& oldFolder, const std::string& newFolder, TreeDiff& diff,
               std::string& error);

}  // namespace zpt
