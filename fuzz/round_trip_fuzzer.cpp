// The builder's round trip: any OLD and NEW, planned and coded into a module,
// then decoded by the installer's own decoder in memory, must give NEW byte
// for byte. Input: a settings byte (effort level, password, key modifier), a
// 16-bit block size (0: chosen by the search, else taken modulo 1025), OLD
// led by its 16-bit length, then NEW.
#include <algorithm>

#include "builder/encoder/block_size_search.h"
#include "builder/encoder/effort.h"
#include "builder/patchfile/module_decode.h"
#include "builder/patchfile/module_writer.h"
#include "builder/encoder/plan_encoder.h"
#include "fuzz/fuzz_input.h"
#include "module/crc32.h"
#include "module/format.h"
#include "platform/memory_stream.h"

namespace {

constexpr uint8_t kProtect = 0x10;
constexpr uint8_t kKeyModifier = 0x20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zpt;
  fuzz::FuzzInput input({data, size});
  const uint8_t settings = input.takeU8();
  const uint16_t fixedBlockSize = input.takeU16le() % (format::kMaxBlockSize + 1);
  const auto old = input.takeSized();
  const auto updated = input.rest();

  WorkMeter meter;
  const BlockPlan plan = searchBlockSize(old, updated, effortLevel(1 + (settings & 0x0F) % 9),
                                         fixedBlockSize, meter, [] {});
  ZPT_FUZZ_CHECK(plan.blockSize >= 1 && plan.blockSize <= format::kMaxBlockSize);
  if (fixedBlockSize != 0) ZPT_FUZZ_CHECK(plan.blockSize == fixedBlockSize);

  ModuleSpec spec;
  spec.header.oldCrc = crc32Update(old.data(), old.size(), 0);
  spec.header.newCrc = crc32Update(updated.data(), updated.size(), 0);
  spec.header.blockSize = plan.blockSize;
  spec.header.newSize = static_cast<uint32_t>(updated.size());
  spec.header.flags = (settings & kKeyModifier) ? format::kKeyModifierFlag : 0;
  spec.oldName = spec.newName = "app.bin";
  if (settings & kProtect) spec.password = fuzz::kPassword;
  const EncodedBlocks encoded = encodePlan(old, updated, plan);
  ZPT_FUZZ_CHECK(encoded.control.size() == controlBytesOf(plan, updated.size()));
  const std::vector<uint8_t> module = writeModule(spec, encoded);

  MemorySource archive(module);
  ModuleHeader header;
  ModuleTexts texts;
  ZPT_FUZZ_CHECK(readModuleStart(archive, 0, header, texts));
  MemorySource oldFile(old);
  MemorySink rebuilt;
  ZPT_FUZZ_CHECK(decodeModule(header, 0, spec.password, archive, oldFile, rebuilt) ==
                 PatchStatus::Ok);
  ZPT_FUZZ_CHECK(std::equal(rebuilt.bytes().begin(), rebuilt.bytes().end(), updated.begin(),
                            updated.end()));
  return 0;
}
