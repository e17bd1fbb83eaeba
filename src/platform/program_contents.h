// Where the contents of a program file end. Code signing for Windows
// appends a certificate table behind a program's last byte; a patch signed
// after its modules were appended must still be read as ending in its module
// directory. The same on every system, so that the builder reads a patch made
// for another system as that system's installer does.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace zpt::platform {

// The start of the certificate table that ends `program`, a PE file; the
// size of `program` when it is no PE file or ends in no such table.
uint64_t contentsEnd(SourceStream& program);

}  // namespace zpt::platform
