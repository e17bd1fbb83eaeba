// Memory for the installer: maps of the system, and a small allocator over
// them. Blocks of up to 64 KiB come from size classes carved out of 256 KiB
// maps and are kept for reuse; larger ones are maps of their own, given
// back when freed. The installer is one thread, so nothing here locks.
#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/linux_runtime/cxx_runtime.h"
#include "platform/linux_runtime/system_call.h"

using zpt::runtime::call;
using zpt::runtime::withErrno;

extern "C" {

void* mmap64(void* address, size_t size, int protection, int flags, int fd,
             off64_t offset) noexcept {
  const long result = withErrno(call(SYS_mmap, address, size, protection, flags, fd, offset));
  return result == -1 ? MAP_FAILED : reinterpret_cast<void*>(result);
}

int munmap(void* address, size_t size) noexcept {
  return static_cast<int>(withErrno(call(SYS_munmap, address, size)));
}

int madvise(void* address, size_t size, int advice) noexcept {
  return static_cast<int>(withErrno(call(SYS_madvise, address, size, advice)));
}

}  // extern "C"

namespace {

// Every block starts with this header; `bytes` is its whole size, header
// included: a size class's size, or the length of its own map.
struct alignas(16) BlockHeader {
  std::size_t bytes;
  std::size_t sizeClass;
};
constexpr std::size_t kClasses = 12;  // 32 bytes to 64 KiB, header included
constexpr std::size_t kSmallest = 32;
constexpr std::size_t kLargestSmall = kSmallest << (kClasses - 1);
constexpr std::size_t kArena = 256 * 1024;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kOwnMap = ~std::size_t{0};

struct FreeBlock {
  FreeBlock* next;
};
FreeBlock* freeBlocks[kClasses];
uint8_t* arenaNext = nullptr;
uint8_t* arenaEnd = nullptr;

void* mapFresh(std::size_t bytes) {
  void* data = mmap64(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? nullptr : data;
}

BlockHeader* takeSmall(std::size_t sizeClass) {
  if (FreeBlock* block = freeBlocks[sizeClass]) {
    freeBlocks[sizeClass] = block->next;
    return reinterpret_cast<BlockHeader*>(block);
  }
  const std::size_t bytes = kSmallest << sizeClass;
  if (static_cast<std::size_t>(arenaEnd - arenaNext) < bytes) {
    // What is left of the old arena is dropped: at most one block's worth.
    auto* arena = static_cast<uint8_t*>(mapFresh(kArena));
    if (!arena) return nullptr;
    arenaNext = arena;
    arenaEnd = arena + kArena;
  }
  auto* block = reinterpret_cast<BlockHeader*>(arenaNext);
  arenaNext += bytes;
  block->bytes = bytes;
  block->sizeClass = sizeClass;
  return block;
}

}  // namespace

void* zpt::runtime::allocate(std::size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader) - kPage) return nullptr;
  const std::size_t needed = size + sizeof(BlockHeader);
  BlockHeader* block;
  if (needed <= kLargestSmall) {
    std::size_t sizeClass = 0;
    while ((kSmallest << sizeClass) < needed) ++sizeClass;
    block = takeSmall(sizeClass);
  } else {
    const std::size_t bytes = (needed + kPage - 1) & ~(kPage - 1);
    block = static_cast<BlockHeader*>(mapFresh(bytes));
    if (block) {
      block->bytes = bytes;
      block->sizeClass = kOwnMap;
    }
  }
  return block ? block + 1 : nullptr;
}

void zpt::runtime::release(void* data) {
  if (!data) return;
  BlockHeader* block = static_cast<BlockHeader*>(data) - 1;
  if (block->sizeClass == kOwnMap) {
    munmap(block, block->bytes);
    return;
  }
  auto* freed = reinterpret_cast<FreeBlock*>(block);
  freed->next = freeBlocks[block->sizeClass];
  freeBlocks[block->sizeClass] = freed;
}

// What a throwing allocation does when memory is gone: the run ends with
// the installer's status for it. Files being made are nameless until they
// are placed, so nothing half written is left under a name.
void zpt::runtime::endForLackOfMemory() {
  static const char kText[] = "\r\nOut of memory !\r\n";
  call(SYS_write, 2, kText, sizeof kText - 1);
  call(SYS_exit_group, 5);
  __builtin_unreachable();
}

extern "C" {

void* malloc(size_t size) noexcept {
  void* data = zpt::runtime::allocate(size);
  if (!data) errno = ENOMEM;
  return data;
}

void free(void* data) noexcept { zpt::runtime::release(data); }

int mallopt(int, int) noexcept { return 1; }

}  // extern "C"
