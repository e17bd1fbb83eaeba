// Damaged modules, memory exhaustion and how the NEW file replaces the old.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "builder/patchfile/module_writer.h"
#include "e2e/archive_fixture.h"
#include "module/bytes.h"
#include "module/directory.h"
#include "module/format.h"

namespace zpt::testing {
namespace {

// Joins hand-made modules to the installer under test, runs the result in a scratch folder and
// judges it by exit status, console text and the files left behind. Damage comes in through a
// Pair's adjust hook, which edits the module header, or through raw bytes with a directory added
// by hand. Status 1 means NEW was rebuilt, 3 a refused module and 5 exhausted memory. The 300-byte
// old content and the 307-byte new one agree in their first 150 bytes.
const std::string kOld(300, 'o');
const std::string kNew = std::string(150, 'o') + "changed" + std::string(150, 'n');

Pair inPlace() { return {.oldContent = kOld, .newContent = kNew}; }

class MendsTest : public ArchiveTest {
 protected:
  // A module placed straight after the installer begins at this offset, so it is what a hand-made
  // directory has to name.
  uint32_t stubSize() const {
    return static_cast<uint32_t>(std::filesystem::file_size(installerUnderTest()));
  }
  // A directory of one entry at `offset`.
  static std::vector<uint8_t> directoryAt(uint32_t offset) {
    uint8_t block[format::kDirectorySize];
    encodeDirectory({offset}, block);
    return {std::begin(block), std::end(block)};
  }
  // Gives 0 for a file that cannot be examined, so a missing file fails a comparison with a real
  // mode. The mask drops the file type and keeps the set-id and sticky bits.
  unsigned permissions(const std::string& name) const {
    struct stat st;
    return ::stat(path(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
};

// Limits are tested in pairs, the last value accepted beside the first refused. For blocks the
// bound is four to a control byte, two bits each: 10 control bytes allow 40 blocks, and 41 are
// refused.
TEST_F(MendsTest, ModulesBeyondTheFormatLimitsAreRefused) {
  struct Case {
    const char* label;
    Pair pair;
    int exitStatus;
  } cases[] = {
      {"block size 1024", {.oldContent = kOld, .newContent = kNew, .blockSize = 1024}, 1},
      {"block size 1025", {.oldContent = kOld, .newContent = kNew, .blockSize = 1025}, 3},
      {"comment of 2047", {.oldContent = kOld, .newContent = kNew,
                           .comment = std::string(2047, 'c')}, 1},
      {"comment of 2048", {.oldContent = kOld, .newContent = kNew,
                           .comment = std::string(2048, 'c')}, 3},
      {"control stream beyond the file",
       {.oldContent = kOld, .newContent = kNew,
        .adjust = [](ModuleHeader& h) { h.controlLength = 10'000'000; }}, 3},
      {"more blocks than control bits",
       {.oldContent = kOld, .newContent = kNew,
        .adjust = [](ModuleHeader& h) { h.blockCount = 4 * h.controlLength + 1; }}, 3},
      // As many blocks as the bits allow: accepted; the surplus blocks are
      // empty and NEW comes out whole.
      {"blocks filling the control bits",
       {.oldContent = kOld, .newContent = kNew,
        .adjust = [](ModuleHeader& h) { h.blockCount = 4 * h.controlLength; }}, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Renewing the fixture by hand gives each case a fresh start; otherwise the app.OLD of an
    // installed case would spoil the folder listing of a refused one.
    TearDown();
    SetUp();
    writeFile("app.bin", kOld);
    makePatch({makeModule(c.pair)});
    const RunResult result = run();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    if (c.exitStatus == 3) {
      EXPECT_TRUE(result.console.ends_with("\r\nInvalid ZPT file !\r\n"));
      // No app.OLD here: these modules are refused before the backup is made. The listing leaves
      // out the patch itself.
      EXPECT_EQ(listFolder(), std::vector<std::string>{"app.bin"});
      EXPECT_EQ(readFile("app.bin"), kOld);
    } else {
      EXPECT_EQ(readFile("app.bin"), kNew);
    }
  }
}

TEST_F(MendsTest, ModulesCutShortAreRefusedAndListedEmpty) {
  writeFile("app.bin", kOld);
  // A header that begins 100 bytes before the end of the file.
  const uint32_t headerCut = stubSize() + format::kDirectorySize - 100;
  // A whole header whose texts (3 x 255 bytes) run past the end of the file.
  ModuleSpec spec;
  spec.producer = spec.oldName = spec.newName = std::string(255, 'n');
  auto textsCut = writeModule(spec, encodeBlocks({}));
  // Cutting at the header's end drops the texts, while the header still announces their lengths.
  // The directory that follows is all that is left to read in their place.
  textsCut.resize(format::kHeaderSize);
  const auto textsDirectory = directoryAt(stubSize());
  textsCut.insert(textsCut.end(), textsDirectory.begin(), textsDirectory.end());

  for (const auto& tail : {directoryAt(headerCut), textsCut}) {
    makeRawPatch(tail);
    const RunResult installed = run();
    EXPECT_EQ(installed.exitStatus, 3);
    EXPECT_EQ(installed.console, banner() + moduleLine(1, 1) + "Invalid ZPT file !\r\n");
    // Listing tolerates the damage that stops an installation: it still exits with 0 and shows the
    // module with both names empty.
    const RunResult listed = run({"-V"});
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_EQ(listed.console, banner() + "#01-=> \r\n");
  }
  EXPECT_EQ(listFolder(), std::vector<std::string>{"app.bin"});
}

// A control stream too large for the memory the process may use: the module
// ends with "Out of memory !" and exit status 5, and nothing is replaced.
TEST_F(MendsTest, ControlStreamThatDoesNotFitInMemory) {
  if (underEmulator()) GTEST_SKIP() << "the emulator enforces no address space limit";
  // 1536 MiB, three times the 512 MiB the process gets, so the stream cannot fit however little
  // else is in use.
  constexpr uint32_t kHuge = 1536u << 20;
  writeFile("app.bin", kOld);
  Pair pair = inPlace();
  pair.adjust = [](ModuleHeader& h) { h.controlLength = kHuge; };
  const auto module = makeModule(pair);
  makeRawPatch(module);
  // Leave a hole the size of the control stream, then the directory.
  const auto holeEnd = std::filesystem::file_size(path("patch")) + kHuge;
  std::filesystem::resize_file(path("patch"), holeEnd);
  {
    // The directory has to be the last thing in the file, hence the append after the hole. The
    // block closes the stream before the run, since Linux will not execute a file that is still
    // open for writing.
    const auto directory = directoryAt(stubSize());
    std::ofstream out(path("patch"), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(directory.data()), directory.size());
  }
  const RunResult result = runWith([] {
#if ZPT_SANITIZED
    // A sanitized installer cannot start under an address-space limit; its
    // allocator is given the same bound instead.
    const char* given = std::getenv("ASAN_OPTIONS");
    // Options already set are kept and the new ones follow them. With the first, an allocation
    // over the bound returns null as a failed one would, instead of ending the process.
    const std::string options = std::string(given ? given : "") +
                                ":allocator_may_return_null=1:max_allocation_size_mb=512";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
#else
    const rlimit limit{512u << 20, 512u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
  });
  std::string console = result.console;
#if ZPT_SANITIZED
  // The sanitizer's allocator announces the refused allocation on its own line.
  for (auto at = console.find("=="); at != std::string::npos; at = console.find("==")) {
    console.erase(at, console.find('\n', at) + 1 - at);
  }
#endif
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_TRUE(console.ends_with("Renaming: app.bin to app.OLD\r\nOut of memory !\r\n"))
      << result.console;
  EXPECT_EQ(readFile("app.bin"), kOld);
  // Memory runs out after the backup step, so app.OLD stays, next to an app.bin that still holds
  // its old content.
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.OLD", "app.bin"}));
}

// NEW must be written to the file behind the link, with the link itself left in place. The backup
// goes beside the link, not into the folder of the real file.
TEST_F(MendsTest, SymbolicLinkKeepsPointingAtTheReplacedFile) {
  if (testingWindows()) GTEST_SKIP() << "a Windows program sees a Unix link as a plain file";
  std::filesystem::create_directory(path("real"));
  writeFile("real/app.bin", kOld);
  std::filesystem::create_symlink("real/app.bin", path("app.bin"));
  makePatch({makeModule(inPlace())});
  EXPECT_EQ(run().exitStatus, 1);
  EXPECT_TRUE(std::filesystem::is_symlink(path("app.bin")));
  EXPECT_EQ(readFile("real/app.bin"), kNew);
  EXPECT_EQ(readFile("app.OLD"), kOld);
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.OLD", "app.bin", "real"}));
}

TEST_F(MendsTest, PermissionBitsAreKeptOrTakenFromOld) {
  if (testingWindows()) GTEST_SKIP() << "Windows files have no permission bits";
  writeFile("app.bin", kOld);
  ::chmod(path("app.bin").c_str(), 0640);
  writeFile("v1.dat", kOld);
  ::chmod(path("v1.dat").c_str(), 0751);
  // The two modules cover both sources of the bits: app.bin exists and keeps its own 0640, while
  // v2.dat is created and takes 0751 from v1.dat. Distinct modes show which source was used.
  makePatch({makeModule(inPlace()),
             makeModule({.oldName = "v1.dat", .newName = "v2.dat", .oldContent = kOld,
                         .newContent = kNew})});
  EXPECT_EQ(run().exitStatus, 1);
  EXPECT_EQ(permissions("app.bin"), 0640u);
  EXPECT_EQ(permissions("app.OLD"), 0640u);
  EXPECT_EQ(permissions("v2.dat"), 0751u);
  EXPECT_EQ(readFile("v2.dat"), kNew);
}

TEST_F(MendsTest, BackupNameLongerThan255Characters) {
  const std::string folder(200, 'd');
  const std::string oldName = folder + "/" + std::string(54, 'f');  // 255, no '.'
  std::filesystem::create_directory(path(folder));
  writeFile(oldName, kOld);
  makePatch({makeModule({.oldName = oldName, .newName = oldName, .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  // Without a '.' there is no extension to replace, so ".OLD" is added and the path grows to 259
  // characters. Its last part has only 58, well within what a file system allows for one name.
  EXPECT_EQ(readFile(oldName + ".OLD"), kOld);
  EXPECT_EQ(readFile(oldName), kNew);
}

}  // namespace
}  // namespace zpt::testing
