// Memory for the installer: the process's heap, which the system keeps.
#include <windows.h>

#include <cstddef>
#include <new>

#include "platform/windows_runtime/process_start.h"

namespace {

// The heap is locked: the system's own threads in the process use it too.
void* allocate(std::size_t size) { return ::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : size); }

void release(void* data) {
  if (data) ::HeapFree(::GetProcessHeap(), 0, data);
}

void* allocateOrEnd(std::size_t size) {
  void* data = allocate(size);
  if (!data) zpt::runtime::endForLackOfMemory();
  return data;
}

}  // namespace

// What a throwing allocation does when memory is gone: the run ends with
// the installer's status for it. Files being made keep a temporary name
// until they are placed, which the next run in their folder removes.
void zpt::runtime::endForLackOfMemory() {
  static const char kText[] = "\r\nOut of memory !\r\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
  ::ExitProcess(5);
}

void* operator new(std::size_t size) { return allocateOrEnd(size); }
void* operator new[](std::size_t size) { return allocateOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* data) noexcept { release(data); }
void operator delete[](void* data) noexcept { release(data); }
void operator delete(void* data, std::size_t) noexcept { release(data); }
void operator delete[](void* data, std::size_t) noexcept { release(data); }
