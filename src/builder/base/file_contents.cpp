/*
 * Loads a file in a single pass, with its stamp taken before the first read and compared after the
 * last. The leading bytes land in memory the caller provides, while the rest only passes through
 * the CRC. loadFile runs the steps for one file; a caller with several files opens each, sizes the
 * memory from keptBytes and roomFor, then calls readOpened.
 */
#include "builder/base/file_contents.h"

#include <algorithm>

#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {

bool openForLoad(const FileSource& source, OpenedFile& opened, std::string& error) {
  platform::OpenFailure why;
  opened.path = source.path;
  opened.file = source.open(&why);
  if (!opened.file) {
    error = "cannot read " + source.path + ": " + platform::openFailureText(why);
    return false;
  }
  opened.before = opened.file->stamp();
  return true;
}

uint64_t keptBytes(const OpenedFile& opened, uint64_t keepAtMost) {
  return std::min(opened.before.size, keepAtMost);
}

ByteBuffer roomFor(uint64_t bytes) {
  ByteBuffer room;
  // The advice comes while the memory is allocated but not yet written. The resize stays within
  // this capacity, so the data does not move, and it writes nothing.
  room.reserve(static_cast<std::size_t>(bytes));
  platform::adviseLargePages(room.data(), static_cast<std::size_t>(bytes));
  room.resize(static_cast<std::size_t>(bytes));
  return room;
}

bool readOpened(OpenedFile& opened, std::span<uint8_t> room, FileContents& contents,
                std::string& error) {
  platform::InputFile& file = *opened.file;
  contents.size = file.read(room.data(), room.size());
  contents.bytes = room.first(static_cast<std::size_t>(contents.size));
  contents.crc = crc32Update(contents.bytes.data(), contents.bytes.size(), 0);
  // The rest, unless the file ended early, passes through for the CRC.
  if (contents.size == room.size()) {
    // With keepAtMost 0 the room is empty, 0 equals 0, and the whole file goes through this
    // buffer.
    std::vector<uint8_t> buffer(1 << 20);
    while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
      contents.crc = crc32Update(buffer.data(), got, contents.crc);
      contents.size += got;
    }
  }
  // A file still being written would give a module for contents that never
  // existed.
  if (file.stamp() != opened.before) {
    error = opened.path + " changed while it was read; run again once it is complete";
    return false;
  }
  // A read that stops early looks like the end of the file, so an unchanged stamp alone does not
  // prove that everything arrived.
  if (contents.size != opened.before.size) {
    error = "cannot read " + opened.path + " in full";
    return false;
  }
  return true;
}

void releaseKeptBytesPast(FileContents& contents, uint64_t keep) {
  // Bytes lying in another file's storage are left alone. The check on `keep` also stops the
  // subtraction below from wrapping.
  if (contents.storage.empty() || contents.bytes.data() != contents.storage.data() ||
      keep >= contents.bytes.size()) {
    return;
  }
  platform::releasePages(contents.storage.data() + keep,
                         static_cast<std::size_t>(contents.bytes.size() - keep));
}

bool loadFile(const FileSource& source, uint64_t keepAtMost, FileContents& contents,
              std::string& error) {
  OpenedFile opened;
  if (!openForLoad(source, opened, error)) return false;
  // Reset only after the open succeeds, so a failed open leaves `contents` as it was.
  contents = FileContents();
  contents.storage = roomFor(keptBytes(opened, keepAtMost));
  return readOpened(opened, contents.storage, contents, error);
}

}  // namespace zpt
