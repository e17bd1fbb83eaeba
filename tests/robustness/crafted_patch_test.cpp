// zpt check and zpt inspect on patches made to exhaust them: modules whose
// NEW size and block count promise far more than the patch and the folder
// hold. Both stay within memory in proportion to what they read, and fail
// cleanly (status 1, a message) where a run cannot be checked.
#include <sys/resource.h>

#include <filesystem>

#include "e2e/archive_fixture.h"
#include "module/crc32.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

// Address space for zpt: far less than the files the modules promise.
constexpr rlim_t kAddressSpace = 128u << 20;

void limitAddressSpace() {
  ::alarm(60);
  // A sanitized program reserves far more address space than it uses, and
  // an emulator enforces no limit.
  if (ZPT_SANITIZED || underEmulator()) return;
  const rlimit limit{kAddressSpace, kAddressSpace};
  ::setrlimit(RLIMIT_AS, &limit);
}

// A module that turns the file `oldName` (CRC-32 `oldCrc`) into `newName`
// of `newSize` bytes with `controlBytes` of control stream, all CopyOld
// blocks of 1 KiB: OLD read past its end repeats the block before.
std::vector<uint8_t> copyingModule(const std::string& oldName, uint32_t oldCrc,
                                   const std::string& newName, uint32_t newCrc, uint32_t newSize,
                                   uint32_t controlBytes) {
  ModuleSpec spec;
  spec.header.oldCrc = oldCrc;
  spec.header.newCrc = newCrc;
  spec.header.blockSize = 1024;
  spec.header.newSize = newSize;
  spec.oldName = oldName;
  spec.newName = newName;
  EncodedBlocks blocks;
  blocks.control.assign(controlBytes, 0);
  blocks.blockCount = controlBytes * 4;
  return writeModule(spec, blocks);
}

uint32_t crcOfZeros(uint64_t size) {
  const std::vector<uint8_t> zeros(1 << 20, 0);
  uint32_t crc = 0;
  for (uint64_t done = 0; done < size; done += zeros.size()) {
    crc = crc32Update(zeros.data(), std::min<uint64_t>(zeros.size(), size - done), crc);
  }
  return crc;
}

class CraftedPatchTest : public ArchiveTest {
 protected:
  RunResult zpt(const std::vector<std::string>& arguments) const {
    return runProgram(ZPT_PATH, arguments, limitAddressSpace);
  }
};

// The first module's NEW is to be read by the second, so check would hold
// it in memory: 4 GiB from a 1 MiB control stream and a 1-byte OLD, or
// 256 MiB from a sparse OLD of that size where the room cannot be had.
TEST_F(CraftedPatchTest, CheckRefusesToHoldWhatThePatchCannotSupply) {
  constexpr uint32_t kSparseSize = 256u << 20;
  struct Case {
    const char* label;
    uint64_t oldSize;  // of zeros
    uint32_t newSize;
    uint32_t controlBytes;
    std::string message;
  } cases[] = {
      {"4 GiB from nothing", 1, UINT32_MAX, 1u << 20,
       "module 1 rebuilds f1 as 4294967295 bytes for a later module to read"},
      {"more than memory", kSparseSize, kSparseSize, kSparseSize / 4096,
       "out of memory while checking module 1 (f1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.oldSize > 1 && (ZPT_SANITIZED || underEmulator())) continue;
    writeFile("f0", "");
    fs::resize_file(path("f0"), c.oldSize);
    const uint32_t newCrc = 0x5eed;
    makePatch({copyingModule("f0", crcOfZeros(c.oldSize), "f1", newCrc, c.newSize,
                             c.controlBytes),
               copyingModule("f1", newCrc, "f2", 1, 1024, 1)});
    const RunResult checked = zpt({"check", "patch"});
    EXPECT_EQ(checked.exitStatus, 1) << checked.console;
    EXPECT_TRUE(contains(checked.console, c.message)) << checked.console;
    EXPECT_EQ(checked.marks, "");
    EXPECT_FALSE(exists("f1"));
    // Inspect counts the blocks without decoding them.
    const RunResult inspected = zpt({"inspect", "patch"});
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.console;
    EXPECT_TRUE(contains(inspected.marks, "NEW size      " + std::to_string(c.newSize)))
        << inspected.marks;
  }
}

// NEW files nobody reads later are only summed, however large they say
// they are: the run is checked to its end in little memory.
TEST_F(CraftedPatchTest, CheckSumsWhatNoLaterModuleReads) {
  writeFile("f0", "x");
  const uint32_t oldCrc = crc32OfString("x");
  std::vector<std::vector<uint8_t>> modules;
  for (int i = 1; i <= 3; ++i) {
    modules.push_back(copyingModule("f0", oldCrc, "f" + std::to_string(i), 0x5eed, 1u << 30,
                                    1u << 18));
  }
  makePatch(modules);
  const RunResult checked = zpt({"check", "patch"});
  EXPECT_EQ(checked.exitStatus, 1) << checked.console;
  EXPECT_EQ(checked.console, "");
  EXPECT_TRUE(contains(checked.marks, "module 3 f3: General failure: NEW file corrupted !"))
      << checked.marks;
  EXPECT_TRUE(contains(checked.marks, "run: FAILS at modules 1, 2, 3")) << checked.marks;
}

}  // namespace
}  // namespace zpt::testing
