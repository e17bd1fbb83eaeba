#include "builder/patchfile/module_decode.h"

#include "engine/patcher.h"
#include "engine/progress.h"

namespace zpt {

bool readModuleStart(SourceStream& archive, uint32_t moduleOffset, ModuleHeader& header,
                     ModuleTexts& texts) {
  archive.seek(moduleOffset);
  return readModuleHeader(archive, header) && readModuleTexts(archive, header, texts);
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
