/*
 * Answers questions about files as if earlier modules had already run, by laying planned files and
 * folders over the disk. Lookups by name go through pathOf, and planned files are found by keyOf,
 * so that different spellings of one file meet in one entry. The caller feeds the plan with
 * makeFolders and place, and later calls to open, exists, sameFile and canCreate see it. The order
 * of those calls must therefore follow the order of the modules. Opening a disk file also records
 * its size for bytesOnDisk.
 */
#include "builder/patchfile/dry_run_folder.h"

#include <cstdint>
#include <set>
#include <vector>

#include "engine/file_crc.h"
#include "platform/memory_stream.h"

namespace zpt {
namespace {

// A MemorySource that holds the bytes it reads.
class SharedSource final : public SourceStream {
 public:
  explicit SharedSource(std::shared_ptr<const std::vector<uint8_t>> bytes)
      : bytes_(std::move(bytes)), source_(*bytes_) {}
  std::size_t read(uint8_t* dest, std::size_t size) override { return source_.read(dest, size); }
  int readByte() override { return source_.readByte(); }
  void seek(uint64_t offset) override { source_.seek(offset); }
  uint64_t position() const override { return source_.position(); }
  uint64_t size() const override { return source_.size(); }
  std::span<const uint8_t> front(uint64_t bytes) override { return source_.front(bytes); }

 private:
  // Must stay declared before source_: members are initialised in this order, and source_ is built
  // from *bytes_.
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  MemorySource source_;
};

// The folders on the way to `path`, from the outermost: "a", "a/b" for
// "a/b/c"; "/a" for "/a/b".
std::vector<std::string> foldersOnTheWay(const std::string& path) {
  std::vector<std::string> folders;
  // The search starts at 1 so that a leading slash does not yield an empty folder. The last part
  // is never added, since no slash follows it.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.push_back(path.substr(0, slash));
  }
  return folders;
}

// The CRC-32 comes from the plan without reading anything. A file with neither bytes nor a disk
// path still counts as opened, but has null contents.
FileView viewOfPlanned(const PlannedFile& file) {
  FileView view;
  view.opened = true;
  view.crc = file.crc;
  view.copy = file;
  if (file.bytes) {
    // The view shares ownership of the bytes, so it stays readable even if release() drops them
    // from the plan.
    view.contents = std::make_unique<SharedSource>(file.bytes);
  } else if (!file.sameAsOnDisk.empty()) {
    view.contents = platform::InputFile::open(file.sameAsOnDisk);
  }
  return view;
}

}  // namespace

// The name must not be empty, as front() needs a character. open, exists, sameFile and canCreate
// turn empty names away first; mayBeWritten, makeFolders and place leave that to the caller.
std::string DryRunFolder::pathOf(const std::string& name) const {
  return name.front() == '/' ? name : folder_ + "/" + name;
}

std::string DryRunFolder::keyOf(const std::string& name) const {
  const std::string path = pathOf(name);
  if (std::string real = platform::realPath(path); !real.empty()) return real;
  // For a file not there yet, only its folder can be resolved. If "/w" links to "/d", the missing
  // "/w/app" gets the key "/d/app"; if the folder is missing too, the path itself is the key.
  const std::string folder = platform::realPath(platform::folderOf(path));
  return folder.empty() ? path : folder + path.substr(path.rfind('/'));
}

const PlannedFile* DryRunFolder::planned(const std::string& name) const {
  const auto found = planned_.find(keyOf(name));
  return found == planned_.end() ? nullptr : &found->second;
}

// An empty name names nothing, as it does for the installer.
FileView DryRunFolder::open(const std::string& name) const {
  FileView view;
  if (name.empty()) {
    view.failure = platform::OpenFailure::Missing;
    return view;
  }
  // The plan comes before the disk, because an earlier module may have replaced a file whose
  // former contents are still on disk.
  if (const PlannedFile* file = planned(name)) return viewOfPlanned(*file);
  const std::string path = pathOf(name);
  // The disk knows nothing of this folder and would report the name as missing, whereas the
  // installer would find a folder there.
  if (plannedFolder(path)) {
    view.failure = platform::OpenFailure::NotRegular;
    return view;
  }
  auto input = platform::InputFile::open(path, &view.failure);
  if (!input) return view;
  view.opened = true;
  // Not read, as the installer reads no such file: it would take hours and
  // no module describes it.
  if (input->size() > UINT32_MAX) return view;
  // Assigned by key rather than added up, so opening a file again, or through a link, does not
  // count it twice.
  opened_[keyOf(name)] = input->size();
  view.crc = crc32OfStream(*input);
  // The copy refers to the file by its path and holds no bytes, so backups of disk files cost no
  // memory for contents.
  view.copy = {input->size(), *view.crc, nullptr, path, 0};
  view.contents = std::move(input);
  return view;
}

bool DryRunFolder::exists(const std::string& name) const {
  return !name.empty() && (platform::exists(pathOf(name)) || planned(name) != nullptr ||
                           plannedFolder(pathOf(name)));
}

bool DryRunFolder::sameFile(const std::string& a, const std::string& b) const {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  // Once either name is planned, the disk can no longer tell. Two hard links have different keys,
  // so they stop being the same file as soon as one is planned.
  if (planned(a) != nullptr || planned(b) != nullptr) return keyOf(a) == keyOf(b);
  return platform::sameFile(pathOf(a), pathOf(b));
}

std::string DryRunFolder::folderKey(const std::string& path) {
  std::string key = path.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    // "a//./b/" becomes "a/b" and "/a/./b" becomes "/a/b". A ".." part is kept as it is.
    if (!part.empty() && part != ".") key += (key.empty() || key == "/" ? "" : "/") + part;
    start = end + 1;
  }
  return key;
}

bool DryRunFolder::plannedFolder(const std::string& path) const {
  return plannedFolders_.count(folderKey(path)) > 0;
}

// A part missing on the way would be made, and so would every one after it.
bool DryRunFolder::canCreate(const std::string& name) const {
  if (name.empty()) return false;
  const std::string path = pathOf(name);
  // Goes from the outermost folder inwards. Planned entries are asked about before the disk, and
  // the first folder missing from both settles the answer. The last part of the name is not
  // examined.
  for (const std::string& folder : foldersOnTheWay(path)) {
    if (plannedFolder(folder)) continue;
    if (planned(folder) != nullptr) return false;
    if (!platform::exists(folder)) return true;
    if (!platform::isDirectory(folder)) return false;
  }
  return true;
}

bool DryRunFolder::mayBeWritten(const std::string& name) const {
  return platform::mayBeWritten(pathOf(name));
}

void DryRunFolder::makeFolders(const std::string& name) {
  for (const std::string& folder : foldersOnTheWay(pathOf(name))) {
    // Folders already on disk are left out of the plan, so the disk goes on answering for them.
    if (!plannedFolder(folder) && !platform::exists(folder)) {
      plannedFolders_.insert(folderKey(folder));
    }
  }
}

void DryRunFolder::place(const std::string& name, PlannedFile file) {
  // A second file placed under the same key replaces the first, so later modules see the latest
  // contents.
  planned_[keyOf(name)] = std::move(file);
}

uint64_t DryRunFolder::bytesOnDisk() const {
  uint64_t total = 0;
  for (const auto& [key, size] : opened_) total += size;
  return total;
}

// A backup copy shares its bytes with the file it copies: counted once.
uint64_t DryRunFolder::bytesHeld() const {
  std::set<const std::vector<uint8_t>*> counted;
  uint64_t total = 0;
  for (const auto& [key, file] : planned_) {
    // insert() reports true only for a buffer address not met before, so two entries sharing one
    // 100-byte buffer add 100, not 200.
    if (file.bytes && counted.insert(file.bytes.get()).second) total += file.bytes->size();
  }
  return total;
}

void DryRunFolder::release(const std::function<bool(uint32_t crc)>& stillRead) {
  for (auto& [key, file] : planned_) {
    // Only the bytes go; the entry and its CRC-32 stay, so the file still exists for later
    // modules. Memory shared with another holder is freed when the last one lets go.
    if (file.bytes && !stillRead(file.crc)) file.bytes.reset();
  }
}

}  // namespace zpt
