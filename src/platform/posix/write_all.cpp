/*
 * Loops over write(), moving past the bytes each call took.
 */
#include "platform/posix/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace zpt::platform {

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure, since retrying could loop forever.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zpt::platform
