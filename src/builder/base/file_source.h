// FileSource: where the builder reads a file from. A file the user named is
// opened as named, links followed; a file found in a folder tree is opened
// below the tree's root through no link, wherever the tree's name leads by
// then.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/folder_tree.h"
#include "platform/platform.h"

namespace zpt {

struct FileSource {
  FileSource() = default;
  // A file the user named; implicit, as a path names a file to read.
  FileSource(std::string named) : path(std::move(named)) {}
  // The file `relative` of `tree`.
  FileSource(std::shared_ptr<const platform::FolderTree> folder, std::string relativePath)
      : path(folder->path() + "/" + relativePath),
        tree(std::move(folder)),
        relative(std::move(relativePath)) {}

  // Nothing when the file cannot be opened; `failure` then says why.
  std::unique_ptr<platform::InputFile> open(platform::OpenFailure* failure = nullptr) const {
    return tree ? tree->openFile(relative, failure) : platform::InputFile::open(path, failure);
  }

  std::string path;  // as messages name it
  std::shared_ptr<const platform::FolderTree> tree;  // none for a file the user named
  std::string relative;                              // below the tree's root
};

}  // namespace zpt
