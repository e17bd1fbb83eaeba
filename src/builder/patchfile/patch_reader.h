// Reads a self-installing patch the way the installer does: the directory
// at its end, then each module's header and texts, and judges them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/patchfile/block_census.h"
#include "engine/module_reader.h"
#include "module/header.h"

namespace zpt {

struct ModuleInfo {
  uint32_t offset = 0;
  ModuleHeader header;
  ModuleTexts texts;
  bool complete = false;      // the header and texts are all in the file
  bool magicOk = false;       // "ZPT" and a NUL, "1.60" and a NUL
  bool checkWordsHold = false;
  bool withinLimits = false;  // block size, comment, control stream in the file and long enough
  // Counted when the control stream could be read: the module has no
  // password or the right one was given.
  std::optional<BlockCensus> census;
  // Header, texts, control stream and literal stream, when counted.
  std::optional<uint64_t> moduleSize;
};

struct PatchInfo {
  uint64_t size = 0;
  // Bytes of a code-signing certificate behind the module directory.
  uint64_t certificateBytes = 0;
  // A module file as `zpt module` writes it, without installer or directory.
  bool moduleFile = false;
  std::vector<ModuleInfo> modules;
};

// Reads and judges the module at `info.offset` of `file`, which is
// `fileSize` bytes long. `password` unlocks a protected module for counting.
void readModuleInfo(SourceStream& file, uint64_t fileSize, const std::string& password,
                    ModuleInfo& info);

// False with a message in `error` when the file cannot be read, or is
// neither a patch with a valid directory nor a module file. `password`
// unlocks protected modules for counting.
bool readPatch(const std::string& path, const std::string& password, PatchInfo& patch,
               std::string& error);

}  // namespace zpt
