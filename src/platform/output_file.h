// Files the builder makes for its user (patches, module files), and where
// names lead, for keeping them off the inputs. Only the builder links this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zpt::platform {

// Which file or folder an entry is: its device and its number there.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
  // None: nothing there, or the system could not say.
  bool empty() const { return device == 0 && file == 0; }
};

// Where a name leads, links followed: the file or folder it names (empty
// when it leads nowhere) and the folders it lies in, its own first and the
// root last (empty when they cannot be found).
struct Location {
  FileIdentity entry;
  std::vector<FileIdentity> folders;
  bool isFolder = false;
  bool isRegularFile = false;
};

Location locate(const std::string& path);

// The folder `folder` (links followed) and every folder above it up to the
// root; empty when `folder` is none.
std::vector<FileIdentity> foldersFrom(const std::string& folder);

// A file being made in a folder, held open by descriptor from the start so
// that the file lands where it was begun whatever happens to the path
// meanwhile. While it is written only this account can open it (mode 0600,
// no name, or a hidden ".zpt-new-" name where the file system cannot make
// nameless files). Dropped unplaced, it leaves nothing behind.
class OutputFile {
 public:
  // A new file to be named as `path`. Nothing when the folder cannot be
  // opened or takes no new file; lastFailureText() says why.
  static std::unique_ptr<OutputFile> create(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool write(const uint8_t* data, std::size_t size);
  // Flushes every byte to disk. False when a write or the flush failed.
  bool finish();

  // The folder the file is made in and those above it, as they are now.
  std::vector<FileIdentity> folders() const;
  // Where the file's name leads now, in that folder.
  Location nameLocation() const;

  enum class Placed : uint8_t { Done, Taken, Failed };
  // Gives the finished file the permission bits a new file of this account
  // takes (0666 less the umask; 0777 less the umask when `executable`) and
  // then its name, in one step that never follows a link at the name and
  // never writes into a file there. Without `replace`, any entry of that
  // name is left alone (Taken); with it, a file or a link (itself) of that
  // name is replaced, and anything else is left and the placing fails.
  Placed place(bool executable, bool replace);

 private:
  OutputFile(int folder, int fd, std::string name, std::string hiddenName)
      : folder_(folder), fd_(fd), name_(std::move(name)), hiddenName_(std::move(hiddenName)) {}
  static std::unique_ptr<OutputFile> locked(std::unique_ptr<OutputFile> file);
  bool nameHidden(int attempt);

  int folder_;
  int fd_;
  std::string name_;
  std::string hiddenName_;  // the file's name in its folder until placed; empty for none
  bool failed_ = false;
  bool placed_ = false;
};

}  // namespace zpt::platform
