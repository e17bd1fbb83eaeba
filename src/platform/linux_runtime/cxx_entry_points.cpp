// The C++ entry points that the installer's code reaches without a C++
// library: `new` and `delete` over the system's allocator, and what the
// standard headers' containers still call when built without exceptions.
// The throws they would make end the run instead: a size that cannot be
// had is the installer's out-of-memory end; anything else is a fault of
// the program itself. The Windows image links this file too.
#include <cstddef>
#include <new>

#include "platform/linux_runtime/cxx_runtime.h"

using zpt::runtime::allocate;
using zpt::runtime::endForFault;
using zpt::runtime::endForLackOfMemory;
using zpt::runtime::release;

namespace {

void* allocateOrEnd(std::size_t size) {
  void* data = allocate(size);
  if (!data) endForLackOfMemory();
  return data;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrEnd(size); }
void* operator new[](std::size_t size) { return allocateOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* data) noexcept { release(data); }
void operator delete[](void* data) noexcept { release(data); }
void operator delete(void* data, std::size_t) noexcept { release(data); }
void operator delete[](void* data, std::size_t) noexcept { release(data); }

extern "C" void __cxa_pure_virtual() { endForFault(); }

namespace std {

const nothrow_t nothrow{};

[[noreturn]] void __throw_bad_alloc() { endForLackOfMemory(); }
[[noreturn]] void __throw_bad_array_new_length() { endForLackOfMemory(); }
[[noreturn]] void __throw_length_error(const char*) { endForLackOfMemory(); }
[[noreturn]] void __throw_logic_error(const char*) { endForFault(); }
[[noreturn]] void __throw_out_of_range(const char*) { endForFault(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { endForFault(); }
[[noreturn]] void __throw_invalid_argument(const char*) { endForFault(); }
[[noreturn]] void __throw_bad_function_call() { endForFault(); }

}  // namespace std
