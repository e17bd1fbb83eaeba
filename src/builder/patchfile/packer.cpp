/*
 * Appends the modules to a copy of the stub, noting where each begins, so directory offsets count
 * from the start of the archive.
 */
#include "builder/patchfile/packer.h"

#include "module/directory.h"
#include "module/format.h"

namespace zpt {

std::vector<uint8_t> packArchive(const std::vector<uint8_t>& stub,
                                 const std::vector<std::vector<uint8_t>>& modules,
                                 std::size_t filler) {
  std::vector<uint8_t> archive = stub;
  std::vector<uint32_t> offsets;
  for (const auto& module : modules) {
    // Taken before the insert: a 1000-byte stub with modules of 200 and 50 bytes gives 1000 and
    // 1200.
    offsets.push_back(static_cast<uint32_t>(archive.size()));
    archive.insert(archive.end(), module.begin(), module.end());
  }
  archive.resize(archive.size() + filler, 0);
  uint8_t directory[format::kDirectorySize];
  encodeDirectory(offsets, directory);
  archive.insert(archive.end(), std::begin(directory), std::end(directory));
  return archive;
}

}  // namespace zpt
