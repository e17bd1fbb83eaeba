// Pairs the files of an OLD and a NEW folder tree by relative path.
#pragma once

#include <string>
#include <vector>

namespace zpt {

struct TreeDiff {
  std::vector<std::string> changed;    // in both trees, contents differ
  std::vector<std::string> identical;  // in both trees, same contents
  std::vector<std::string> onlyOld;    // a module never deletes a file
  std::vector<std::string> onlyNew;    // a module needs an OLD file
};

// Sets `same` to whether two files hold the same bytes. False with a
// message in `error` when one cannot be read.
bool filesEqual(const std::string& a, const std::string& b, bool& same, std::string& error);

// Relative paths with '/' between parts, each list sorted. False with a
// message in `error` when a folder or a file cannot be read.
bool diffTrees(const std::string& oldFolder, const std::string& newFolder, TreeDiff& diff,
               std::string& error);

}  // namespace zpt
