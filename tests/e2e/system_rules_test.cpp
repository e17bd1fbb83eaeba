// Where the systems' own file rules differ, each image follows its system:
// which names name a file, which files may be replaced. Whatever the
// outcome, a refused module changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

const std::string kOld = "The first release of the file, with a few words in it.";
const std::string kNew = "The second release of the file, with some other words in it.";

class SystemRulesTest : public ArchiveTest {};

// Module names are bytes. Windows takes them as UTF-8 and treats '\' as a
// separator too; a name that is no UTF-8 names no file there.
TEST_F(SystemRulesTest, NamesAreTakenAsTheSystemTakesThem) {
  const bool windows = testingWindows();
  // A name as long as a module holds, in the scratch folder: a full path
  // longer than Windows takes unless it is told otherwise.
  const std::string deep = "sub/" + std::string(240, 'd');
  struct Case {
    const char* label;
    std::string oldName;
    std::string newName;
    std::string onDisk;  // where OLD is found; "" for oldName
    int exitStatus;
    std::string rebuilt;  // where NEW lands when installed
  };
  const Case cases[] = {
      {"OLD name not UTF-8", "v1\xff.dat", "v2.dat", "", windows ? 7 : 1, "v2.dat"},
      {"NEW name not UTF-8", "v1.dat", "v2\xff.dat", "", windows ? 8 : 1, "v2\xff.dat"},
      {"in place, name not UTF-8", "a\xc3.bin", "a\xc3.bin", "", windows ? 7 : 1, "a\xc3.bin"},
      {"UTF-8 name", "v1-\xc3\xa9.dat", "v2-\xe2\x82\xac.dat", "", 1, "v2-\xe2\x82\xac.dat"},
      {"'/' separates", "sub/v1.dat", "sub/v2.dat", "", 1, "sub/v2.dat"},
      {"'\\' separates on Windows only", "sub\\v1.dat", "sub\\v2.dat", "sub/v1.dat",
       windows ? 1 : 7, "sub/v2.dat"},
      {"full path over 260 characters", deep + "/v1.dat", deep + "/v2.dat", "", 1,
       deep + "/v2.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    const std::string oldOnDisk = c.onDisk.empty() ? c.oldName : c.onDisk;
    std::filesystem::create_directories(std::filesystem::path(path(oldOnDisk)).parent_path());
    writeFile(oldOnDisk, kOld);
    makePatch({makeModule({.oldName = c.oldName, .newName = c.newName, .oldContent = kOld,
                           .newContent = kNew})});
    const std::vector<std::string> before = listFolder();
    const RunResult result = run();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    if (c.exitStatus == 1) {
      EXPECT_EQ(readFile(c.rebuilt), kNew);
    } else {
      EXPECT_EQ(readFile(oldOnDisk), kOld);
      EXPECT_EQ(listFolder(), before);
    }
  }
}

// A file without write permission: Windows marks it read-only and the
// installer leaves it be; on Linux only the account's rights count, and
// root's allow the replacement, which keeps the file's bits.
TEST_F(SystemRulesTest, FileWithoutWritePermission) {
  writeFile("app.bin", kOld);
  ASSERT_EQ(::chmod(path("app.bin").c_str(), 0444), 0);
  makePatch({makeModule({.oldContent = kOld, .newContent = kNew})});
  const RunResult result = run();
  const bool replaced = !testingWindows() && ::geteuid() == 0;
  EXPECT_EQ(result.exitStatus, replaced ? 1 : 8) << result.console;
  EXPECT_EQ(readFile("app.bin"), replaced ? kNew : kOld);
  EXPECT_EQ(readFile("app.OLD"), kOld);
  struct stat info{};
  ASSERT_EQ(::stat(path("app.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.OLD", "app.bin"}));
}

// The file of a running program, here the patch's own: Linux replaces it
// (the program keeps running from the file it started from); Windows
// refuses to, and the module fails with the file unchanged. Either way a
// copy is kept first, since the file held neither OLD nor NEW.
TEST_F(SystemRulesTest, RunningProgramsFile) {
  writeFile("v1.dat", kOld);
  makePatch({makeModule({.oldName = "v1.dat", .newName = "patch", .oldContent = kOld,
                         .newContent = kNew})});
  const std::vector<uint8_t> patch = readBytes(path("patch"));
  const RunResult result = run();
  const bool windows = testingWindows();
  EXPECT_EQ(result.exitStatus, windows ? 8 : 1) << result.console;
  if (windows) {
    EXPECT_TRUE(result.console.ends_with("Can't create NEW file !\r\n")) << result.console;
    EXPECT_EQ(readBytes(path("patch")), patch);
  } else {
    EXPECT_EQ(readFile("patch"), kNew);
  }
  EXPECT_EQ(readBytes(path("patch.OLD")), patch);
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"patch.OLD", "v1.dat"}));
  EXPECT_EQ(readFile("v1.dat"), kOld);
}

}  // namespace
}  // namespace zpt::testing
