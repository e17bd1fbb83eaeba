// Loads OLD and NEW at once into one buffer, NEW right behind OLD: a chain
// of modules reads the tail of OLD and the head of NEW as one run.
#pragma once

#include <cstdint>
#include <string>

#include "builder/base/file_contents.h"

namespace zpt {

// Loads two files as loadFile does, both at once, into one buffer: the
// kept bytes of the second right behind those of the first, which owns the
// buffer and must be kept as long as the second. Each file's failure goes
// to its own error; true when both were read.
bool loadSideBySide(const FileSource& firstSource, uint64_t firstKeep,
                    const FileSource& secondSource, uint64_t secondKeep, FileContents& first,
                    FileContents& second, std::string errors[2]);

}  // namespace zpt
