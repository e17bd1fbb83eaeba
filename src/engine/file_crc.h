// CRC-32 of a whole file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace zpt {

// CRC-32 of the file's contents; 0 when it cannot be opened. A read error
// ends the sum like the end of the file.
uint32_t crc32OfFile(const std::string& path);

// CRC-32 of all of `stream`, which is left at its start.
uint32_t crc32OfStream(SourceStream& stream);

}  // namespace zpt
