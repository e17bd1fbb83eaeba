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

// Gives the staged file `name` unless an entry of that name exists. Unless
// `durable` is false, the new name is on disk when this returns.
BackupCopy::Placed placeStaged(StagedFile& staged, const std::string& name, bool durable = true);

// Gives the staged file `name` in one rename, replacing a regular file or a
// link (itself) of that name; anything else is left and false returned.
bool replaceWithStaged(StagedFile& staged, const std::string& name, bool durable = true);

// Removes the regular file `name` (in the staged file's folder) that a file
// placed without a flush is to replace, where renaming over it would have the system write the new file
// out at once. True when it was removed.
bool removeAheadOfDeferred(const StagedFile& staged, const std::string& name);

// The staged file now bears `name`: a file placed there before without a
// flush is forgotten (it is gone), and this one, when `deferred`, is kept
// for flushDeferredFiles().
void notePlaced(const StagedFile& staged, const std::string& name, bool deferred);

}  // namespace zpt::platform
