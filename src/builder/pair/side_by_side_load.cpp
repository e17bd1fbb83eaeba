/*
 * Opens both files, makes one buffer large enough for what is kept of each, and has two tasks read
 * them into neighbouring parts of it.
 */
#include "builder/pair/side_by_side_load.h"

#include <span>

#include "builder/encoder/parallel_tasks.h"

namespace zpt {

bool loadSideBySide(const FileSource& firstSource, uint64_t firstKeep,
                    const FileSource& secondSource, uint64_t secondKeep, FileContents& first,
                    FileContents& second, std::string errors[2]) {
  OpenedFile opened[2];
  // Both opens are tried before either result is looked at, so two unreadable files give two
  // messages. The outputs are not yet touched if one fails.
  const bool open[2] = {openForLoad(firstSource, opened[0], errors[0]),
                        openForLoad(secondSource, opened[1], errors[1])};
  if (!open[0] || !open[1]) return false;
  first = FileContents();
  second = FileContents();
  const uint64_t kept[2] = {keptBytes(opened[0], firstKeep), keptBytes(opened[1], secondKeep)};
  first.storage = roomFor(kept[0] + kept[1]);
  const std::span<uint8_t> room(first.storage);
  // Keeping 10 and 20 bytes gives the ranges 0 to 9 and 10 to 29. They never overlap, and each
  // task writes only its own index elsewhere, so no lock is needed.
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
