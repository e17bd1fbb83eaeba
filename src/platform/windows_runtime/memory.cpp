// Memory for the installer: the process's heap, which the system keeps.
#include <windows.h>

#include <cstddef>

#include "platform/linux_runtime/cxx_runtime.h"

// The heap is locked: the system's own threads in the process use it too.
void* zpt::runtime::allocate(std::size_t size) {
  return ::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void zpt::runtime::release(void* data) {
  if (data) ::HeapFree(::GetProcessHeap(), 0, data);
}

// What a throwing allocation does when memory is gone: the run ends with
// the installer's status for it. Files being made keep a temporary name
// until they are placed, which the next run in their folder removes.
void zpt::runtime::endForLackOfMemory() {
  static const char kText[] = "\r\nOut of memory !\r\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
  ::ExitProcess(5);
}
