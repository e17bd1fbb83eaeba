// The times a module stores for its NEW file. The same inputs give the same
// module: reading a file changes its access time, so the modification time
// stands for both, and SOURCE_DATE_EPOCH caps them as reproducible builds
// expect.
#pragma once

#include <cstdint>
#include <string>

#include "builder/base/file_source.h"
#include "builder/pair/module_options.h"

namespace zpt {

struct StoredTimes {
  int32_t accessTime = 0;
  int32_t modifyTime = 0;
};

// --mtime when given, else the modification time of NEW, read from
// `newSource`, no later than SOURCE_DATE_EPOCH when that is set. False with
// a message in `error` when the time cannot be read or stored, or
// SOURCE_DATE_EPOCH is not a number.
bool storedTimes(const FileSource& newSource, const ModuleOptions& options, StoredTimes& times,
                 std::string& error);

}  // namespace zpt
