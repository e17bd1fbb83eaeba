/*
 * Lists both trees completely, then merges the two path-sorted lists so that each path reaches the
 * sorting step once, with its entry from either side or both. That step puts the path in a list of
 * the TreeDiff, and only regular files present on both sides have their contents read. The trees
 * opened while listing stay in the TreeDiff, because the comparison reads through them, so listing
 * must come first. A failure at any point stops the walk and leaves the TreeDiff partly filled.
 */
#include "builder/upgrade/tree_diff.h"

#include <cstring>
#include <memory>
#include <tuple>

namespace zpt {

using platform::EntryKind;
using platform::TreeEntry;

std::string kindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::RegularFile: return "a regular file";
    case EntryKind::Folder: return "a folder";
    case EntryKind::SymbolicLink: return "a symbolic link";
    case EntryKind::Fifo: return "a FIFO";
    case EntryKind::Socket: return "a socket";
    case EntryKind::Device: return "a device";
  }
  // The switch has no default, so compilers can warn about an enumerator without a case; a value
  // outside them ends here.
  return "an unknown entry";
}

namespace {

// Why no module can make a path, from its entries in both trees (either may
// be missing); a regular file is named first.
std::string notCoveredReason(const TreeEntry* inOld, const TreeEntry* inNew) {
  if (!inNew) return kindName(inOld->kind) + " in OLD";
  if (!inOld) return kindName(inNew->kind) + " in NEW";
  if (inOld->kind == inNew->kind) return kindName(inOld->kind) + " in OLD and NEW";
  // A regular file in NEW facing a folder in OLD gives "a regular file in NEW, a folder in OLD";
  // in other mixed pairs OLD comes first.
  if (inNew->kind == EntryKind::RegularFile) {
    return kindName(inNew->kind) + " in NEW, " + kindName(inOld->kind) + " in OLD";
  }
  return kindName(inOld->kind) + " in OLD, " + kindName(inNew->kind) + " in NEW";
}

// Opens the tree `folder` as `tree` and lists it.
bool listSide(const std::string& folder, std::shared_ptr<const platform::FolderTree>& tree,
              std::vector<TreeEntry>& entries, std::string& error) {
  // Preset to the root, so the message still has a path to name when open() itself fails.
  std::string failed = folder;
  tree = platform::FolderTree::open(folder);
  if (tree && tree->list(entries, failed)) return true;
  error = "cannot read " + failed + ": " + platform::lastFailureText();
  return false;
}

// Sorts the path of `inOld` and `inNew` (either may be missing, not both) into
// `diff`, comparing the contents of regular files in both trees.
bool sortPath(const TreeEntry* inOld, const TreeEntry* inNew, TreeDiff& diff,
              std::string& error) {
  const auto absentOr = [](const TreeEntry* entry, EntryKind kind) {
    return !entry || entry->kind == kind;
  };
  // A folder's entries are sorted on their own.
  if (absentOr(inOld, EntryKind::Folder) && absentOr(inNew, EntryKind::Folder)) return true;
  // Must precede the one-sided cases: past this point every entry present is a regular file. A
  // file facing a folder also ends here, since the folder check above lets a path go only if
  // neither side holds anything else.
  if (!absentOr(inOld, EntryKind::RegularFile) || !absentOr(inNew, EntryKind::RegularFile)) {
    diff.notCovered.push_back({(inOld ? inOld : inNew)->path, notCoveredReason(inOld, inNew)});
    return true;
  }
  if (!inNew) {
    diff.onlyOld.push_back(inOld->path);
    return true;
  }
  if (!inOld) {
    diff.onlyNew.push_back(inNew->path);
    return true;
  }
  bool same = false;
  if (!filesEqual({diff.oldTree, inOld->path}, {diff.newTree, inNew->path}, same, error)) {
    return false;
  }
  (same ? diff.identical : diff.changed).push_back(inNew->path);
  // Checked whether or not the contents match, so an identical file can still appear in
  // modeChanges.
  if (inOld->mode != inNew->mode) {
    diff.modeChanges.push_back({inNew->path, inOld->mode, inNew->mode});
  }
  return true;
}

}  // namespace

bool filesEqual(const FileSource& a, const FileSource& b, bool& same, std::string& error) {
  std::unique_ptr<platform::InputFile> files[2];
  const FileSource* sources[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    platform::OpenFailure why;
    files[i] = sources[i]->open(&why);
    if (!files[i]) {
      error = "cannot read " + sources[i]->path + ": " + platform::openFailureText(why);
      return false;
    }
  }
  platform::InputFile& first = *files[0];
  platform::InputFile& second = *files[1];
  // Files of different sizes skip the loop, so none of their bytes are read.
  same = first.size() == second.size();
  std::vector<uint8_t> one(1 << 16);
  std::vector<uint8_t> two(1 << 16);
  while (same) {
    const std::size_t got = first.read(one.data(), one.size());
    if (second.read(two.data(), got) != got || std::memcmp(one.data(), two.data(), got) != 0) {
      same = false;
    }
    // A short read ends the comparison. For two equal files of 131072 bytes, two full reads are
    // followed by one of 0 bytes, which stops here.
    if (got < one.size()) break;
  }
  return true;
}

bool diffTrees(const std::string& oldFolder, const std::string& newFolder, TreeDiff& diff,
               std::string& error) {
  diff = {};
  std::vector<TreeEntry> olds;
  std::vector<TreeEntry> news;
  if (!listSide(oldFolder, diff.oldTree, olds, error) ||
      !listSide(newFolder, diff.newTree, news, error)) {
    return false;
  }
  for (const auto& [entries, folders, modes] :
       {std::tuple{&olds, &diff.oldFolders, &diff.oldModes},
        std::tuple{&news, &diff.newFolders, &diff.newModes}}) {
    for (const TreeEntry& entry : *entries) {
      if (entry.kind == EntryKind::Folder) folders->push_back(entry.path);
      if (entry.kind == EntryKind::RegularFile) (*modes)[entry.path] = entry.mode;
    }
  }
  for (const TreeEntry& entry : olds) {
    // Regular files count too: a file in OLD blocks a NEW folder of the same path just as a link
    // does.
    if (entry.kind != EntryKind::Folder) diff.oldOthers[entry.path] = entry.kind;
  }
  for (const TreeEntry& entry : news) {
    if (entry.kind == EntryKind::RegularFile) diff.newTreeBytes += entry.size;
  }
  // Both lists are sorted by path: walked side by side, each path once.
  auto o = olds.begin();
  auto n = news.begin();
  while (o != olds.end() || n != news.end()) {
    // Equal paths set both flags, so both sides advance together. With OLD a, c and NEW b, c, the
    // rounds are a (OLD only), b (NEW only), c (both). This relies on both lists having the same
    // order as the string comparison here.
    const bool takeOld = n == news.end() || (o != olds.end() && o->path <= n->path);
    const bool takeNew = o == olds.end() || (n != news.end() && n->path <= o->path);
    const TreeEntry* inOld = takeOld ? &*o++ : nullptr;
    const TreeEntry* inNew = takeNew ? &*n++ : nullptr;
    if (!sortPath(inOld, inNew, diff, error)) return false;
  }
  return true;
}

}  // namespace zpt
