/*
 * Sorts the files of two folder trees into those found on one side only and those found in both,
 * then compares the latter byte by byte. The set algorithms walk both name lists in step, so
 * platform::listFilesBelow must deliver them sorted.
 */
#include "builder/tree_diff.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace zpt {
bool filesEqual(const std::string& a, const std::string& b, bool& same, std::string& error) {
  const auto first = platform::InputFile::open(a);
  const auto second = platform::InputFile::open(b);
  if (!first || !second) {
    // Names `b` if only that one failed to open, and `a` if both did.
    error = "cannot read " + (first ? b : a);
    return false;
  }
  // Files of different sizes are settled here without reading their contents.
  same = first->size() == second->size();
  std::vector<uint8_t> one(1 << 16);
  std::vector<uint8_t> two(1 << 16);
  while (same) {
    const std::size_t got = first->read(one.data(), one.size());
    if (second->read(two.data(), got) != got || std::memcmp(one.data(), two.data(), got) != 0) {
      same = false;
    }
    // A short read ends the loop. Two equal files of exactly 65536 bytes take a second round that
    // reads 0 bytes.
    if (got < one.size()) break;
  }
  return true;
}

bool diffTrees(const std::string& oldFolder, const std::string& newFolder, TreeDiff& diff,
               std::string& error) {
  std::vector<std::string> oldFiles;
  std::vector<std::string> newFiles;
  if (!platform::listFilesBelow(oldFolder, oldFiles)) {
    error = "cannot read the folder " + oldFolder;
    return false;
  }
  if (!platform::listFilesBelow(newFolder, newFiles)) {
    error = "cannot read the folder " + newFolder;
    return false;
  }
  // Cleared only after both listings succeed; a file that fails to compare later leaves the lists
  // partly filled.
  diff = {};
  std::set_difference(oldFiles.begin(), oldFiles.end(), newFiles.begin(), newFiles.end(),
                      std::back_inserter(diff.onlyOld));
  std::set_difference(newFiles.begin(), newFiles.end(), oldFiles.begin(), oldFiles.end(),
                      std::back_inserter(diff.onlyNew));
  std::vector<std::string> both;
  std::set_intersection(oldFiles.begin(), oldFiles.end(), newFiles.begin(), newFiles.end(),
                        std::back_inserter(both));
  for (const std::string& name : both) {
    bool same = false;
    if (!filesEqual(oldFolder + "/" + name, newFolder + "/" + name, same, error)) return false;
    (same ? diff.identical : diff.changed).push_back(name);
  }
  return true;
}

}  // namespace zpt
