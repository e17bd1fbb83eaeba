// DryRunFolder: a folder as an installer run in it would see it, module
// after module, without anything being written: the files on disk, overlaid
// by the NEW files and backup copies that earlier modules would have made.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "builder/patchfile/planned_file.h"
#include "platform/platform.h"
#include "platform/stream.h"

namespace zpt {

// A name opened for reading, as the installer opens it.
struct FileView {
  platform::OpenFailure failure = platform::OpenFailure::None;
  // A regular file that opened; it may still have no CRC-32.
  bool opened = false;
  // None when the file cannot be read, or is larger than a module's sizes
  // can describe (the installer reads no such file to its end).
  std::optional<uint32_t> crc;
  // What a backup copy of it would hold.
  PlannedFile copy;
  // Its contents, standing at the start; null when it cannot be read or a
  // planned file's bytes were not kept.
  std::unique_ptr<SourceStream> contents;
};

class DryRunFolder {
 public:
  // Names are taken as the installer, run in `folder`, takes them.
  explicit DryRunFolder(std::string folder) : folder_(std::move(folder)) {}

  // Opens `name` and sums it, as the installer does before anything else.
  FileView open(const std::string& name) const;
  // Any entry of that name, on disk or planned.
  bool exists(const std::string& name) const;
  // The same text, or the same file: on disk (links followed, hard links
  // included) while neither is planned, else the same planned entry.
  bool sameFile(const std::string& a, const std::string& b) const;
  // False when the installer could not make a file of that name, making
  // the folders on the way that are missing: a part on the way is a file,
  // or anything but a folder (links followed). Permissions and free room
  // are not judged.
  bool canCreate(const std::string& name) const;
  // The installer's test before it changes anything for a NEW name: false
  // for a name in a folder that any account may change at will or reached
  // through one, or through a link another account may have planted.
  bool mayBeWritten(const std::string& name) const;
  // The folders on the way to `name` that are missing are made, as the
  // installer makes them before it writes NEW; they stay whatever follows.
  void makeFolders(const std::string& name);
  // From now on `name` holds `file`.
  void place(const std::string& name, PlannedFile file);

  // The bytes of the files on disk opened so far, each file counted once.
  uint64_t bytesOnDisk() const;
  // The bytes of planned files held in memory.
  uint64_t bytesHeld() const;
  // Lets go of the bytes of every planned file whose CRC-32 `stillRead`
  // denies: no module will read them.
  void release(const std::function<bool(uint32_t crc)>& stillRead);

 private:
  std::string pathOf(const std::string& name) const;
  // One text per file: the resolved path of what the name leads to, or of
  // its folder and its last part when it leads nowhere.
  std::string keyOf(const std::string& name) const;
  const PlannedFile* planned(const std::string& name) const;
  // The folders the run makes, by their names as given, "." and empty parts
  // left out: they are not on disk, so no real path names them.
  static std::string folderKey(const std::string& path);
  bool plannedFolder(const std::string& path) const;

  std::string folder_;
  std::map<std::string, PlannedFile> planned_;
  std::set<std::string> plannedFolders_;
  // The size of every file on disk opened, by its key.
  mutable std::map<std::string, uint64_t> opened_;
};

}  // namespace zpt
