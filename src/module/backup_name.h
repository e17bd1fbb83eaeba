// The names a backup copy may take. The copy of a file patched in place is
// named after the module's OLD name: the last part of that name is cut at
// its first '.' that is not its first character (a leading dot belongs to
// the name, and folder names are never cut), and ".OLD" is appended; when
// that name is taken, ".O0" to ".O99" follow in turn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zpt {

// Candidates 0 (".OLD") to kBackupCandidates - 1 (".O99").
inline constexpr int kBackupCandidates = 101;
// The longest suffix a candidate adds to the base.
inline constexpr std::size_t kLongestBackupSuffix = 4;

// "conf.d/f1.conf" -> "conf.d/f1", "./app.exe" -> "./app", ".profile" ->
// ".profile", "readme" -> "readme".
std::string backupBase(std::string_view oldName);

// The name of candidate `index` for `base`.
std::string backupCandidate(std::string_view base, int index);

}  // namespace zpt
