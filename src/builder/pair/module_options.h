// What the user chooses for the modules of one build, and the limits the
// module format puts on the texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "builder/encoder/effort.h"

namespace zpt {

// "zpt" and the builder's version: the default producer text.
std::string defaultProducer();

struct ModuleOptions {
  std::string producer = defaultProducer();
  std::string comment;
  std::string password;  // empty: unprotected
  bool keyModifier = false;
  int effort = kDefaultEffort;
  uint16_t blockSize = 0;  // 0: chosen per module
  // Stored as every time of the module; by default the NEW file's own.
  std::optional<int64_t> modifyTime;
  // A file over the SeekOld reach may be rebuilt by a chain of modules.
  bool chain = true;
};

// Why the options cannot be stored in a module, or "" when they can.
std::string checkModuleOptions(const ModuleOptions& options);
// Why `name` cannot be stored as the `role` ("OLD name", "NEW name") of a
// module, or "" when it can.
std::string checkStoredName(const std::string& name, const std::string& role);
// The longest name of one file or folder that file systems allow.
inline constexpr std::size_t kMaxFileNameLength = 255;
// Why the installer could not name the backup copy of a file patched in
// place under `oldName`, or "" when it can.
std::string checkBackupName(const std::string& oldName);
// Why `seconds` cannot be stored as a module time, or "" when it can.
std::string checkStoredTime(int64_t seconds, const std::string& what);

}  // namespace zpt
