// The module directory at the end of an arbitrary file: read exactly when
// the count word is valid, entries as stored, and written back the same.
#include <algorithm>
#include <cstring>

#include "front/module_directory.h"
#include "fuzz/fuzz_input.h"
#include "module/bytes.h"
#include "module/directory.h"
#include "module/format.h"
#include "platform/memory_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zpt;
  MemorySource file({data, size});
  const auto offsets = readModuleDirectory(file);
  if (size < format::kDirectorySize) {
    ZPT_FUZZ_CHECK(!offsets);
    return 0;
  }
  uint8_t block[format::kDirectorySize];
  std::memcpy(block, data + size - format::kDirectorySize, sizeof block);
  const uint32_t countWord = readU32le(block, format::kCountWordOffset);
  const uint32_t count = countWord & 0xFF;
  const bool valid = count >= 1 && count <= format::kMaxModules && (countWord >> 16) == 0xFFFF - count;
  ZPT_FUZZ_CHECK(offsets.has_value() == valid);
  ZPT_FUZZ_CHECK(decodeDirectory(block) == offsets);
  if (!offsets) return 0;

  ZPT_FUZZ_CHECK(offsets->size() == count);
  for (uint32_t i = 0; i < count; ++i) ZPT_FUZZ_CHECK((*offsets)[i] == readU32le(block, 4 * i));
  // Written back, the directory reads the same; only bits 8 to 15 of the
  // count word and the unused entries may differ from the input.
  uint8_t again[format::kDirectorySize];
  encodeDirectory(*offsets, again);
  ZPT_FUZZ_CHECK(decodeDirectory(again) == offsets);
  ZPT_FUZZ_CHECK(std::memcmp(again, block, 4 * count) == 0);
  ZPT_FUZZ_CHECK(std::all_of(again + 4 * count, again + format::kCountWordOffset,
                             [](uint8_t byte) { return byte == 0; }));
  return 0;
}
