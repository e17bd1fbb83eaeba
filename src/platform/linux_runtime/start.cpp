// Where the installer's process starts: the kernel jumps to _start with the
// arguments, the environment and its auxiliary values on the stack. Nothing
// loads the image but the kernel, so the image relocates itself first (it
// is position-independent and may sit anywhere), runs its static
// constructors, and calls main.
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

#include <cstddef>
#include <cstdint>

#include "platform/linux_runtime/process_start.h"
#include "platform/linux_runtime/system_call.h"

using zpt::runtime::call;

#define ZPT_HIDDEN __attribute__((visibility("hidden")))

extern "C" {
// Put there by the linker. Hidden, so that they are reached relative to the
// code, before any relocation is applied.
extern const ElfW(Dyn) imageDynamic[] __asm__("_DYNAMIC") ZPT_HIDDEN;
extern const ElfW(Ehdr) __ehdr_start ZPT_HIDDEN;
using Constructor = void (*)(int, char**, char**);
extern const Constructor __init_array_start[] ZPT_HIDDEN;
extern const Constructor __init_array_end[] ZPT_HIDDEN;

int main(int argc, char** argv);

char** environ = nullptr;
void* __dso_handle ZPT_HIDDEN = nullptr;
[[noreturn]] void zptStartProcess(uintptr_t* stack) ZPT_HIDDEN __attribute__((used));
}

#if defined(__x86_64__)
asm(".text\n"
    ".global _start\n"
    ".type _start,@function\n"
    "_start:\n"
    "  xor %ebp, %ebp\n"
    "  mov %rsp, %rdi\n"
    "  and $-16, %rsp\n"
    "  call zptStartProcess\n"
    "  hlt\n");
#elif defined(__aarch64__)
asm(".text\n"
    ".global _start\n"
    ".type _start,%function\n"
    "_start:\n"
    "  mov x29, #0\n"
    "  mov x30, #0\n"
    "  mov x0, sp\n"
    "  bl zptStartProcess\n"
    "  brk #0\n");
#endif

namespace {

#if defined(__x86_64__)
constexpr uint32_t kRelativeRelocation = R_X86_64_RELATIVE;
#elif defined(__aarch64__)
constexpr uint32_t kRelativeRelocation = R_AARCH64_RELATIVE;
#endif

std::size_t systemPageSize = 4096;
#if defined(__aarch64__)
unsigned long hardwareCapabilities = 0;  // what the processor can do, as the kernel says
#endif

// The image's relocations are all relative to where it was loaded (the
// image check in tools/ refuses any other kind): in the classic table, or
// packed (DT_RELR: an address, then bitmaps of the words that follow it).
void relocate(uintptr_t base) {
  uintptr_t rela = 0, relaSize = 0, relr = 0, relrSize = 0;
  for (const ElfW(Dyn)* entry = imageDynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_RELA: rela = base + entry->d_un.d_ptr; break;
      case DT_RELASZ: relaSize = entry->d_un.d_val; break;
      case DT_RELR: relr = base + entry->d_un.d_ptr; break;
      case DT_RELRSZ: relrSize = entry->d_un.d_val; break;
      default: break;
    }
  }
  const auto* relocation = reinterpret_cast<const ElfW(Rela)*>(rela);
  for (uintptr_t i = 0; i < relaSize / sizeof(ElfW(Rela)); ++i) {
    if (ELF64_R_TYPE(relocation[i].r_info) == kRelativeRelocation) {
      *reinterpret_cast<uintptr_t*>(base + relocation[i].r_offset) =
          base + static_cast<uintptr_t>(relocation[i].r_addend);
    }
  }
  const auto* packed = reinterpret_cast<const uintptr_t*>(relr);
  uintptr_t* where = nullptr;
  constexpr unsigned kWordBits = 8 * sizeof(uintptr_t);
  for (uintptr_t i = 0; i < relrSize / sizeof(uintptr_t); ++i) {
    const uintptr_t value = packed[i];
    if ((value & 1) == 0) {
      where = reinterpret_cast<uintptr_t*>(base + value);
      *where++ += base;
      continue;
    }
    for (unsigned bit = 1; bit < kWordBits; ++bit) {
      if ((value >> bit) & 1) where[bit - 1] += base;
    }
    where += kWordBits - 1;
  }
}

// Functions to run at exit, newest first (static objects' destructors).
struct AtExit {
  void (*function)(void*);
  void* argument;
};
constexpr int kAtExitSlots = 64;
AtExit atExit[kAtExitSlots];
int atExitCount = 0;

}  // namespace

std::size_t zpt::runtime::pageSize() { return systemPageSize; }

extern "C" {

void zptStartProcess(uintptr_t* stack) {
  const auto base = reinterpret_cast<uintptr_t>(&__ehdr_start);
  relocate(base);
  const int argc = static_cast<int>(stack[0]);
  char** argv = reinterpret_cast<char**>(stack + 1);
  char** envp = argv + argc + 1;
  char** end = envp;
  while (*end) ++end;
  for (const auto* aux = reinterpret_cast<const ElfW(auxv_t)*>(end + 1); aux->a_type != AT_NULL;
       ++aux) {
    if (aux->a_type == AT_PAGESZ) systemPageSize = aux->a_un.a_val;
#if defined(__aarch64__)
    if (aux->a_type == AT_HWCAP) hardwareCapabilities = aux->a_un.a_val;
#endif
  }
  environ = envp;
  for (const Constructor* constructor = __init_array_start; constructor != __init_array_end;
       ++constructor) {
    (*constructor)(argc, argv, envp);
  }
  exit(main(argc, argv));
}

#if defined(__aarch64__)
// The C library's call for the auxiliary values, for the two kept: the
// CRC-32 code asks for the processor's capabilities.
unsigned long getauxval(unsigned long type) noexcept {
  if (type == AT_PAGESZ) return systemPageSize;
  return type == AT_HWCAP ? hardwareCapabilities : 0;
}
#endif

int __cxa_atexit(void (*function)(void*), void* argument, void*) noexcept {
  if (atExitCount == kAtExitSlots) return -1;
  atExit[atExitCount++] = {function, argument};
  return 0;
}

void exit(int status) noexcept {
  while (atExitCount > 0) {
    const AtExit last = atExit[--atExitCount];
    last.function(last.argument);
  }
  _exit(status);
}

void _exit(int status) {
  call(SYS_exit_group, status);
  __builtin_unreachable();
}

}  // extern "C"
