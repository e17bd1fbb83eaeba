#include "builder/patchfile/module_decode.h"

#include <algorithm>

#include "engine/patcher.h"
#include "engine/progress.h"
#include "module/format.h"

namespace zpt {

bool readModuleStart(SourceStream& archive, uint32_t moduleOffset, ModuleHeader& header,
                     ModuleTexts& texts) {
  archive.seek(moduleOffset);
  return readModuleHeader(archive, header) && readModuleTexts(archive, header, texts);
}

// Each block is as long as the block size (the decoder takes no more than
// the format's limit), the last ones cut short where NEW ends.
uint64_t decodedSize(const ModuleHeader& header) {
  const uint64_t blockSize = std::min<uint16_t>(header.blockSize, format::kMaxBlockSize);
  return std::min<uint64_t>(header.newSize, uint64_t{header.blockCount} * blockSize);
}

PatchStatus decodeModule(const ModuleHeader& header, uint32_t moduleOffset,
                         const std::string& password, SourceStream& archive,
                         SourceStream& oldFile, SinkStream& result) {
  Patcher patcher(silentProgress());
  // The installer drops a password given for an unprotected module.
  patcher.setPassword(header.passwordCrc != 0 ? password : std::string());
  patcher.setModuleOffset(moduleOffset);
  return patcher.decodeBlocks(header, oldFile, result, archive);
}

}  // namespace zpt
