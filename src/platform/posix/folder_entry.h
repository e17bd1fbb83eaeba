// Names resolved so that no other account decides where they lead. Each
// folder on the way is opened relative to the one before it, never through a
// link the resolution did not judge, and a symbolic link is followed only
// where it cannot have been planted by another account: in a folder that
// only its owner may write, or when it belongs to this process's account or
// to the folder's owner (the rule the kernel applies in sticky folders, here
// in every folder that others may write, since the links are followed here
// and not by the kernel). Everything done to the entry afterwards goes
// through the folder's descriptor, so a folder swapped for a link later
// changes nothing. Private to the POSIX platform layer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace zpt::platform {

// Who besides its owner may change a folder's entries.
enum class FolderSharing : uint8_t {
  Private,  // nobody: neither its group nor others may write it
  Shared,   // its group or every account may add entries; where every
            // account may, the sticky bit keeps them off others' entries
  Open,     // every account may replace any entry at any moment (world-
            // writable without the sticky bit): nothing is written there
};

FolderSharing sharingOf(const struct stat& folder);

// An entry of a folder, held through an open descriptor of the folder.
struct FolderEntry {
  FolderEntry() = default;
  ~FolderEntry();
  FolderEntry(FolderEntry&& other) noexcept;
  FolderEntry& operator=(FolderEntry&& other) noexcept;
  FolderEntry(const FolderEntry&) = delete;
  FolderEntry& operator=(const FolderEntry&) = delete;

  FolderSharing sharing() const { return sharingOf(folderStat); }
  // True when the entry cannot have been planted by another account: it
  // lies in a folder only its owner may write, or it belongs to this
  // process's account or to the folder's owner. A missing entry is trusted.
  bool trusted() const;

  int folder = -1;  // owned
  struct stat folderStat {};
  std::string name;  // within `folder`: no '/'
  bool exists = false;
  struct stat entryStat {};  // the entry itself (lstat), when it exists
};

enum class Resolved : uint8_t {
  Found,    // `entry` holds the entry, which may not exist
  Refused,  // a link that another account may have planted lies on the way,
            // or, for writing, a folder that every account may change
  Failed,   // a folder on the way is missing or cannot be opened; errno says why
};

struct Resolution {
  bool forWriting = false;   // refuse Open folders on the way and at the end
  bool followLast = true;    // follow a link at the last part (else it is the entry)
  bool makeFolders = false;  // make the folders on the way that are missing, as
                             // mkdir would (0777 less the umask), one by one
};

// Resolves `path` (relative to the current folder, or absolute) to the entry
// it names, following the links that may be followed.
Resolved resolveEntry(const std::string& path, FolderEntry& entry, Resolution how);

// True when a link `link` in the folder `folder` may be followed.
bool linkMayBeFollowed(const struct stat& folder, const struct stat& link);

}  // namespace zpt::platform
