// Reads a module's fixed part, the 128-byte header and the four text fields
// behind it, from a stream standing at the module's first byte, and judges
// it as the installer does before it looks at any file.
#pragma once

#include <string>
#include <string_view>

#include "engine/patch_status.h"
#include "module/header.h"
#include "platform/stream.h"

namespace zpt {

struct ModuleTexts {
  std::string producer;
  std::string oldName;
  std::string newName;
  std::string comment;
};

// False when the stream cannot supply all 128 bytes.
bool readModuleHeader(SourceStream& archive, ModuleHeader& header);

// Reads the producer, OLD name, NEW name and comment in that order, each cut
// at its first NUL as every later use sees it. Leaves `archive` at the first
// control byte. False when the stream cannot supply them in full.
bool readModuleTexts(SourceStream& archive, const ModuleHeader& header, ModuleTexts& texts);

// Reads the module at the stream's position and judges it in the
// installer's order: header and magic (InvalidModule), version
// (VersionMismatch), `password` (WrongPassword; ignored for an unprotected
// module), texts (InvalidModule), check words (HeaderFault), the format's
// limits (InvalidModule). Ok leaves `archive` at the first control byte.
// Shows nothing, so that a dry run can judge as the installer does.
PatchStatus judgeModule(SourceStream& archive, std::string_view password, ModuleHeader& header,
                        ModuleTexts& texts);

}  // namespace zpt
