// The installer's command line, directory handling and contents listing.
#include <filesystem>

#include "e2e/archive_fixture.h"
#include "module/bytes.h"
#include "module/format.h"

namespace zpt::testing {
namespace {

// Runs the installer with many argument lists on sound and damaged archives and compares its exit
// status and the exact bytes it prints. makePatch gives a well-formed archive, while makeRawPatch
// puts chosen bytes behind the installer, which is how the broken directories get in. The text
// here follows the banner both when help is asked for and when an argument is refused; only the
// exit status, 0 or 100, tells the two apart.
const std::string kUsage =
    "\r\nUsage:\r\n"
    "This program is an auto-installing patch, just type the\r\n"
    "name of this file to install the patches it contains.\r\n"
    "Use -V switch to view contents of this archive.\r\n"
    "Use -P<pwd> to install password protected modules.\r\n";

class FrontTest : public ArchiveTest {};

// Arguments are taken from left to right, and the first -? or bad one settles the run: -? before
// -x ends with 0, -x before -? with 100. -V does not settle it, since a bad argument behind it
// still gives 100.
TEST_F(FrontTest, UsageAndBadArguments) {
  makePatch({makeModule({.oldContent = "old", .newContent = "new"})});
  writeFile("app.bin", "old");
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
  } cases[] = {
      {{"-?"}, 0}, {{"-H"}, 0}, {{"-h"}, 0}, {{"-V", "-?"}, 0}, {{"-?", "-x"}, 0},
      {{"-x", "-?"}, 100}, {{"-"}, 100}, {{"/V"}, 100}, {{"V"}, 100}, {{"-V", "x"}, 100},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << label;
    EXPECT_EQ(result.console, banner() + kUsage) << label;
    EXPECT_EQ(result.marks, "") << label;
  }
  EXPECT_EQ(readFile("app.bin"), "old");
}

// The count word holds the module count in its low half and the complement of it in the high half.
// 0xFF7F0080 is 128 with a matching complement, so there the count itself is refused; a plain 1
// has 0 where 0xFFFE belongs.
TEST_F(FrontTest, InvalidDirectoryEndsWith101) {
  std::vector<uint8_t> noCount(format::kDirectorySize, 0);
  std::vector<uint8_t> count128(format::kDirectorySize, 0);
  writeU32le(count128.data(), format::kCountWordOffset, 0xFF7F0080u);
  std::vector<uint8_t> noComplement(format::kDirectorySize, 0);
  writeU32le(noComplement.data(), format::kCountWordOffset, 1);
  for (const auto& tail : {std::vector<uint8_t>{}, noCount, count128, noComplement}) {
    makeRawPatch(tail);
    const RunResult result = run();
    EXPECT_EQ(result.exitStatus, 101);
    EXPECT_EQ(result.console, banner() + "Internal error: file corrupted!\r\n");
  }
}

TEST_F(FrontTest, ListingShowsNamesAndPasswordMark) {
  std::vector<std::vector<uint8_t>> modules = {
      makeModule({.oldName = "APP.EXE", .newName = "APP.EXE", .oldContent = "a", .newContent = "b"}),
      makeModule({.oldName = "old.txt", .newName = "new.txt", .oldContent = "a", .newContent = "b",
                  .password = "pw"}),
      makeModule({.oldName = "", .newName = "", .oldContent = "a", .newContent = "b"}),
      // Lower-case magic is listed; a foreign version is not read.
      makeModule({.oldName = "low", .newName = "case", .oldContent = "a", .newContent = "b",
                  .adjust = [](ModuleHeader& h) { h.magic = {'z', 'p', 't', 0}; }}),
      makeModule({.oldName = "v", .newName = "v", .oldContent = "a", .newContent = "b",
                  .adjust = [](ModuleHeader& h) { h.version[3] = '1'; }}),
  };
  // Five copies bring the total to ten, so the listing's numbers run from the padded #01 to a real
  // two-digit #10.
  for (int i = 0; i < 5; ++i) modules.push_back(modules[0]);
  makePatch(modules);
  const std::string expected = banner() + "#01-APP.EXE=>APP.EXE \r\n" +
                               "#02-old.txt=>new.txt *PWD*\r\n" + "#03-=> \r\n" +
                               "#04-low=>case \r\n" + "#05-=> \r\n" +
                               "#06-APP.EXE=>APP.EXE \r\n" + "#07-APP.EXE=>APP.EXE \r\n" +
                               "#08-APP.EXE=>APP.EXE \r\n" + "#09-APP.EXE=>APP.EXE \r\n" +
                               "#10-APP.EXE=>APP.EXE \r\n";
  // Letters behind -V and a bare -P are accepted, and a wrong password changes nothing, since a
  // listing needs none.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"-V"}, {"-vxyz"}, {"-L"}, {"-P", "-l"}, {"-Pwrong", "-V"}}) {
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.console, expected);
    EXPECT_EQ(result.marks, "");
  }
}

TEST_F(FrontTest, InstallAnnouncesModulesWithoutLeadingZeros) {
  // Every entry points into the filler: each module is refused in turn.
  std::vector<uint8_t> tail(64, 0);
  std::vector<uint8_t> directory(format::kDirectorySize, 0);
  // Directory entries are offsets from the start of the whole file, so a patch with an empty tail
  // is made first, just to measure where the tail will begin.
  makeRawPatch({});
  const uint32_t fillerAt = static_cast<uint32_t>(std::filesystem::file_size(path("patch")));
  for (uint32_t i = 0; i < 12; ++i) writeU32le(directory.data(), 4 * i, fillerAt);
  // For 12 modules the high half is 0xFFFF - 12 = 0xFFF3, which makes the word 0xFFF3000C.
  writeU32le(directory.data(), format::kCountWordOffset, ((0xFFFFu - 12) << 16) | 12);
  tail.insert(tail.end(), directory.begin(), directory.end());
  makeRawPatch(tail);
  const RunResult result = run();
  std::string expected = banner();
  for (int n = 1; n <= 12; ++n) expected += moduleLine(n, 12) + "Invalid ZPT file !\r\n";
  EXPECT_EQ(result.console, expected);
  EXPECT_EQ(result.exitStatus, 3);
}

}  // namespace
}  // namespace zpt::testing
