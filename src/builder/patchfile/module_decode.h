// Decodes a module with the installer's own decoder, in memory, for checks
// that must not write any file.
#pragma once

#include <cstdint>
#include <string>

#include "engine/module_reader.h"
#include "engine/patch_status.h"
#include "module/header.h"
#include "platform/stream.h"

namespace zpt {

// The header and texts of the module at `moduleOffset` of `archive`; leaves
// `archive` at the module's first control byte. False when cut short.
bool readModuleStart(SourceStream& archive, uint32_t moduleOffset, ModuleHeader& header,
                     ModuleTexts& texts);

// How many bytes decodeModule writes for the module described by `header`:
// NEW's size, or less where its blocks do not reach that far.
uint64_t decodedSize(const ModuleHeader& header);

// Rebuilds NEW from `oldFile` into `result` through Patcher::decodeBlocks,
// for the module described by `header` at `moduleOffset`; `archive` stands
// at its first control byte. `password` counts only for a protected module.
PatchStatus decodeModule(const ModuleHeader& header, uint32_t moduleOffset,
                         const std::string& password, SourceStream& archive,
                         SourceStream& oldFile, SinkStream& result);

}  // namespace zpt
