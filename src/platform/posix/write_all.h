// Writing a whole buffer to a descriptor. Private to the POSIX platform
// layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zpt::platform {

// Writes all `size` bytes, going on after short writes and interruptions;
// false when a write fails or writes nothing.
bool writeAll(int fd, const uint8_t* data, std::size_t size);

}  // namespace zpt::platform
