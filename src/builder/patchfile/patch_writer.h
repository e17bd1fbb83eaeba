// Writes what the builder produces: module files and self-installing
// patches. Every file is written as a private file without a name and
// named when complete (platform::OutputFile), so a failed run leaves no
// partial output behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/base/file_contents.h"
#include "builder/patchfile/output_guard.h"

namespace zpt {

// The installer image for `target` (empty: this machine's), zpt-spu or
// zpt-spu-<target>: beside zpt, or in the installed image folder.
std::string defaultStubPath(const std::string& target = "");

// The image a patch is made from: `stub` when one is given, else the
// default for `target`.
inline std::string stubPathFor(const std::string& stub, const std::string& target) {
  return stub.empty() ? defaultStubPath(target) : stub;
}

// The targets zpt create --target knows.
const std::vector<std::string>& knownTargets();

// Reads the installer's program image into `stub`. False with a message in
// `error`.
bool readStub(const std::string& path, FileContents& stub, std::string& error);

// Writes the concatenation of `pieces` to `path` as a file of this
// account's, with the permissions its new files take (execute too where
// `executable`), unless `guard` refuses it at the last moment. False with a
// message in `error`; `path` is then untouched.
bool writeOutputFile(const std::string& path, const std::vector<std::span<const uint8_t>>& pieces,
                     bool executable, const OutputGuard& guard, std::string& error);

// The patch: `stub`, the modules one behind the other, and the directory.
// Refuses more than 127 modules or a patch of 4 GiB or more.
bool writePatch(const std::string& path, std::span<const uint8_t> stub,
                const std::vector<std::span<const uint8_t>>& modules, const OutputGuard& guard,
                std::string& error);

}  // namespace zpt
