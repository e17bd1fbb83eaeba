#include "builder/base/file_contents.h"

#include <algorithm>
#include <memory>

#include "builder/encoder/parallel_tasks.h"
#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// A file opened for loading, with its size and times as they were then.
struct OpenedFile {
  std::string path;
  std::unique_ptr<platform::InputFile> file;
  platform::FileStamp before;
};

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

// Room for `bytes` bytes, in large pages: the planner reads files at random.
ByteBuffer roomFor(uint64_t bytes) {
  ByteBuffer room;
  room.reserve(static_cast<std::size_t>(bytes));
  platform::adviseLargePages(room.data(), static_cast<std::size_t>(bytes));
  room.resize(static_cast<std::size_t>(bytes));
  return room;
}

// Reads the kept part into `room`, which has its size, and the rest only
// for the CRC.
bool readOpened(OpenedFile& opened, std::span<uint8_t> room, FileContents& contents,
                std::string& error) {
  platform::InputFile& file = *opened.file;
  contents.size = file.read(room.data(), room.size());
  contents.bytes = room.first(static_cast<std::size_t>(contents.size));
  contents.crc = crc32Update(contents.bytes.data(), contents.bytes.size(), 0);
  // The rest, unless the file ended early, passes through for the CRC.
  if (contents.size == room.size()) {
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
  if (contents.size != opened.before.size) {
    error = "cannot read " + opened.path + " in full";
    return false;
  }
  return true;
}

}  // namespace

void releaseKeptBytesPast(FileContents& contents, uint64_t keep) {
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
  contents = FileContents();
  contents.storage = roomFor(keptBytes(opened, keepAtMost));
  return readOpened(opened, contents.storage, contents, error);
}

bool loadSideBySide(const FileSource& firstSource, uint64_t firstKeep,
                    const FileSource& secondSource, uint64_t secondKeep, FileContents& first,
                    FileContents& second, std::string errors[2]) {
  OpenedFile opened[2];
  const bool open[2] = {openForLoad(firstSource, opened[0], errors[0]),
                        openForLoad(secondSource, opened[1], errors[1])};
  if (!open[0] || !open[1]) return false;
  first = FileContents();
  second = FileContents();
  const uint64_t kept[2] = {keptBytes(opened[0], firstKeep), keptBytes(opened[1], secondKeep)};
  first.storage = roomFor(kept[0] + kept[1]);
  const std::span<uint8_t> room(first.storage);
  const std::span<uint8_t> rooms[2] = {room.first(kept[0]), room.subspan(kept[0])};
  FileContents* contents[2] = {&first, &second};
  bool read[2] = {false, false};
  // One file per core: reading and summing them is a good part of the work
  // for large files.
  runTasks(
      2, [&](std::size_t i, unsigned) { read[i] = readOpened(opened[i], rooms[i], *contents[i], errors[i]); },
      {});
  return read[0] && read[1];
}

}  // namespace zpt
