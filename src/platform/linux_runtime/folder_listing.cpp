// Reading a folder's entries: the calls of <dirent.h> over the kernel's
// getdents64, whose records have the layout of struct dirent64.
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include <cstddef>
#include <new>

#include "platform/linux_runtime/system_call.h"

using zpt::runtime::call;
using zpt::runtime::withErrno;

// The C library names the type and leaves it to its implementation.
struct __dirstream {
  int fd = -1;
  std::size_t next = 0;
  std::size_t filled = 0;
  alignas(8) char records[8192];
};

extern "C" {

DIR* fdopendir(int fd) {
  // As the C library does: only a folder open for reading.
  const long flags = withErrno(call(SYS_fcntl, fd, F_GETFL));
  if (flags < 0) return nullptr;
  if ((flags & O_PATH) != 0) {
    errno = EBADF;
    return nullptr;
  }
  DIR* folder = new (std::nothrow) DIR;
  if (!folder) {
    errno = ENOMEM;
    return nullptr;
  }
  folder->fd = fd;
  return folder;
}

struct dirent64* readdir64(DIR* folder) {
  if (folder->next >= folder->filled) {
    const long got = call(SYS_getdents64, folder->fd, folder->records, sizeof folder->records);
    if (got <= 0) {
      if (got < 0) withErrno(got);
      return nullptr;
    }
    folder->filled = static_cast<std::size_t>(got);
    folder->next = 0;
  }
  auto* entry = reinterpret_cast<struct dirent64*>(folder->records + folder->next);
  folder->next += entry->d_reclen;
  return entry;
}

int closedir(DIR* folder) {
  const int fd = folder->fd;
  delete folder;
  return static_cast<int>(withErrno(call(SYS_close, fd)));
}

}  // extern "C"
