// decodeBlocks on arbitrary module bytes against an arbitrary OLD, in
// memory. The module's header is taken as it stands, except that the
// control stream must lie in the module with two bits for every block, as
// the installer demands before decoding: that bounds the work, not the
// values (a block size beyond the format's limit is left to the decoder).
// Input: OLD led by its 16-bit length, then the module.
#include <algorithm>

#include "engine/module_reader.h"
#include "engine/patcher.h"
#include "fuzz/fuzz_input.h"
#include "module/format.h"
#include "platform/memory_stream.h"

namespace {

// Counts what the decoder writes; NEW can reach blockCount x 1024 bytes.
class CountingSink final : public zpt::SinkStream {
 public:
  bool write(const uint8_t*, std::size_t size) override {
    written += size;
    return true;
  }
  uint64_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zpt;
  fuzz::FuzzInput input({data, size});
  const auto old = input.takeSized();
  const auto module = input.rest();

  MemorySource archive(module);
  ModuleHeader header;
  if (!readModuleHeader(archive, header)) return 0;
  ModuleTexts texts;
  readModuleTexts(archive, header, texts);
  const uint64_t position = archive.position();
  const uint64_t available = module.size() > position ? module.size() - position : 0;
  if (header.controlLength > available ||
      2 * uint64_t{header.blockCount} > 8 * uint64_t{header.controlLength}) {
    return 0;
  }

  Patcher patcher(silentProgress());
  if (header.passwordCrc != 0) patcher.setPassword(fuzz::kPassword);
  MemorySource oldFile(old);
  CountingSink newFile;
  ZPT_FUZZ_CHECK(patcher.decodeBlocks(header, oldFile, newFile, archive) == PatchStatus::Ok);
  // Every block writes its full size until NEW has its length, then nothing.
  const uint64_t blockSize = std::min<uint16_t>(header.blockSize, format::kMaxBlockSize);
  ZPT_FUZZ_CHECK(newFile.written ==
                 std::min<uint64_t>(header.newSize, blockSize * header.blockCount));
  return 0;
}
