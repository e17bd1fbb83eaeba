// Giving files names in a folder held open, shared by the installer's
// staged files and the builder's outputs. Private to the POSIX platform
// layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zpt::platform {

// Files being made, where they have a name at all, bear this prefix and six
// more characters; the installer removes those that no living run locks.
inline constexpr std::string_view kHiddenPrefix = ".zpt-new-";
inline constexpr std::size_t kHiddenNameLength = kHiddenPrefix.size() + 6;

// A fresh hidden name, different on each attempt.
std::string hiddenName(int attempt);

// Links the nameless file `fd` in as `name` of the folder open as `folder`;
// false with EEXIST when that is taken. A link at `name` is an entry like
// any other: never followed.
bool linkNameless(int fd, int folder, const std::string& name);

// Renames `from` to `to` in the folder open as `folder` unless `to` exists
// (then EEXIST), in one step; where the system lacks that, by a hard link,
// which cannot replace either.
bool renameNoReplace(int folder, const std::string& from, const std::string& to);

}  // namespace zpt::platform
