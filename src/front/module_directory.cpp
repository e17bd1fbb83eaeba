/*
 * Finds the directory block by counting back from the end that contentsEnd reports, reads it whole
 * and leaves its decoding to decodeDirectory.
 */
#include "front/module_directory.h"

#include "module/directory.h"
#include "module/format.h"
#include "platform/program_contents.h"

namespace zpt {

std::optional<std::vector<uint32_t>> readModuleDirectory(SourceStream& executable) {
  const uint64_t size = platform::contentsEnd(executable);
  // Sizes are unsigned, so without this check the subtraction below would wrap to a huge offset.
  if (size < format::kDirectorySize) return std::nullopt;
  uint8_t block[format::kDirectorySize];
  executable.seek(size - format::kDirectorySize);
  if (executable.read(block, sizeof block) != sizeof block) return std::nullopt;
  return decodeDirectory(block);
}

}  // namespace zpt
