// Judges a module file on its own before it is packed: what the installer
// would refuse in any patch, and what is cut short or damaged.
#pragma once

#include <cstdint>
#include <string>

#include "builder/patchfile/patch_reader.h"

namespace zpt {

// Empty when the module, read by readModuleInfo() from a file of `fileSize`
// bytes, may be packed; otherwise why not, to follow the file's name ("is
// cut short: ..."). The literal stream of a protected module is not
// counted: that takes its password.
std::string moduleFileFault(const ModuleInfo& info, uint64_t fileSize);

}  // namespace zpt
