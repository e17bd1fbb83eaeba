// Steps on a staged file (platform.h) that each system's layer takes in its
// own way. The members of BackupCopy and ReplacementFile that only combine
// them are the same on every system (staged_file.cpp). Private to the
// platform layer.
#pragma once

#include <string>

#include "platform/platform.h"

namespace zpt::platform {

// Closes the staged file and removes it unless it was placed.
void dropStaged(StagedFile& staged);

// Gives the staged file `name` unless an entry of that name exists.
BackupCopy::Placed placeStaged(StagedFile& staged, const std::string& name);

// Gives the staged file `name` in one rename, replacing a regular file or a
// link (itself) of that name; anything else is left and false returned.
bool replaceWithStaged(StagedFile& staged, const std::string& name);

}  // namespace zpt::platform
