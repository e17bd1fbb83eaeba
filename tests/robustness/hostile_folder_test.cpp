// The installer in a folder that other accounts can write, or that an
// unlucky user left in a mess: symbolic links where backups go, FIFOs,
// devices and sockets under the names it reads or replaces, setuid files,
// files it may not write, a reader that goes away, two runs at once, and
// names that differ only in case or lead to the same file.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <random>

#include "e2e/archive_fixture.h"
#include "robustness/fault_shim_env.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

const std::string kOld = std::string(3000, 'o') + "old tail";
const std::string kNew = std::string(1500, 'o') + "a new middle" + std::string(1500, 'n');
constexpr uid_t kOtherAccount = 65534;  // "nobody"
constexpr gid_t kOtherGroup = 65534;

Pair inPlace() { return {.oldContent = kOld, .newContent = kNew}; }

// A hung installer is ended instead of hanging the suite.
void endIfHung() { ::alarm(20); }

class HostileFolderTest : public ArchiveTest {
 protected:
  struct stat statOf(const std::string& name) const {
    struct stat st {};
    ::lstat(path(name).c_str(), &st);
    return st;
  }
  unsigned modeOf(const std::string& name) const { return statOf(name).st_mode & 07777; }
  void makeFifo(const std::string& name) const { ASSERT_EQ(::mkfifo(path(name).c_str(), 0666), 0); }
  void makeLink(const std::string& target, const std::string& name) const {
    fs::create_symlink(target, path(name));
  }
  // Every backup candidate of "app" from ".OLD" to ".O98" as a file.
  void takeBackupNamesBelow99() const {
    writeFile("app.OLD", "earlier");
    for (int n = 0; n < 99; ++n) writeFile("app.O" + std::to_string(n), "earlier");
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const std::string& name : listFolder()) {
      if (name.starts_with(".zpt-new-")) names.push_back(name);
    }
    return names;
  }
  static bool isRoot() { return ::geteuid() == 0; }
};

// A backup copy never goes through a symbolic link: a link, even one that
// leads nowhere, counts as taken, and the last name is replaced, not followed.
TEST_F(HostileFolderTest, BackupCopiesNeverGoThroughLinks) {
  if (testingWindows()) GTEST_SKIP() << "a Windows program sees a Unix link as a plain file";
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string backup;  // where the copy must land
  };
  const Case cases[] = {
      {"dangling link at the first name", [&] { makeLink("victim", "app.OLD"); }, "app.O0"},
      {"link to a file at the first name",
       [&] {
         writeFile("victim", "precious");
         makeLink("victim", "app.OLD");
       },
       "app.O0"},
      {"link to a file at the reused last name",
       [&] {
         writeFile("victim", "precious");
         takeBackupNamesBelow99();
         makeLink("victim", "app.O99");
       },
       "app.O99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    writeFile("app.bin", kOld);
    c.prepare();
    makePatch({makeModule(inPlace())});
    const RunResult result = runWith(endIfHung);
    EXPECT_EQ(result.exitStatus, 1) << result.console;
    EXPECT_EQ(readFile("app.bin"), kNew);
    EXPECT_TRUE(S_ISREG(statOf(c.backup).st_mode));
    EXPECT_EQ(readFile(c.backup), kOld);
    // A link that led nowhere still does; one that led to a file left it be.
    EXPECT_TRUE(!exists("victim") || readFile("victim") == "precious");
    if (c.backup != "app.O99") {
      EXPECT_TRUE(fs::is_symlink(path("app.OLD")));
    }
  }
}

// FIFOs, devices, sockets and links to them under the names the installer
// reads or replaces: it never blocks, never reads a device, and replaces
// nothing but regular files.
TEST_F(HostileFolderTest, SpecialFilesAreNeitherReadNorReplaced) {
  if (testingWindows()) GTEST_SKIP() << "FIFOs, devices and sockets are Unix files";
  const Pair apart{.oldName = "v1.dat", .newName = "v2.dat", .oldContent = kOld,
                   .newContent = kNew};
  // The null device, made in the scratch folder: a fault would replace this
  // node, never the system's own.
  const auto makeDevice = [&](const std::string& name) {
    return ::mknod(path(name).c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  };
  const bool devicesCanBeMade = makeDevice("probe");
  const auto makeSocket = [&](const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string where = path(name);
    ASSERT_LT(where.size(), sizeof address.sun_path);
    where.copy(address.sun_path, where.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  };
  struct Case {
    const char* label;
    Pair pair;
    std::function<void()> prepare;
    int exitStatus;
    std::string special;  // the name that must keep its kind
    mode_t kind;
  };
  const Case cases[] = {
      {"OLD is a FIFO", apart, [&] { makeFifo("v1.dat"); }, 7, "v1.dat", S_IFIFO},
      {"OLD leads to an endless device", apart, [&] { makeLink("/dev/zero", "v1.dat"); }, 7,
       "v1.dat", S_IFLNK},
      {"OLD leads to standard input", apart, [&] { makeLink("/dev/stdin", "v1.dat"); }, 7,
       "v1.dat", S_IFLNK},
      {"NEW name is a FIFO, in place", inPlace(), [&] { makeFifo("app.bin"); }, 8, "app.bin",
       S_IFIFO},
      {"NEW name is a FIFO beside OLD", apart,
       [&] {
         writeFile("v1.dat", kOld);
         makeFifo("v2.dat");
       },
       8, "v2.dat", S_IFIFO},
      {"NEW name leads to a device", apart,
       [&] {
         writeFile("v1.dat", kOld);
         ASSERT_TRUE(makeDevice("null"));
         makeLink("null", "v2.dat");
       },
       8, "null", S_IFCHR},
      {"NEW name is a socket", apart,
       [&] {
         writeFile("v1.dat", kOld);
         makeSocket("v2.dat");
       },
       8, "v2.dat", S_IFSOCK},
      // The last backup name cannot be reused: no backup, no installation.
      {"reused backup name is a FIFO", inPlace(),
       [&] {
         writeFile("app.bin", kOld);
         takeBackupNamesBelow99();
         makeFifo("app.O99");
       },
       7, "app.O99", S_IFIFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.kind == S_IFCHR && !devicesCanBeMade) {
      std::cout << "[ skipped  ] " << c.label << ": no device node can be made here\n";
      continue;
    }
    TearDown();
    SetUp();
    c.prepare();
    makePatch({makeModule(c.pair)});
    const RunResult result = runWith(endIfHung);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    EXPECT_EQ(statOf(c.special).st_mode & S_IFMT, c.kind);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    if (exists("app.bin") && S_ISREG(statOf("app.bin").st_mode)) {
      EXPECT_EQ(readFile("app.bin"), kOld);
    }
    if (c.pair.oldName == "v1.dat" && S_ISREG(statOf("v1.dat").st_mode)) {
      EXPECT_EQ(readFile("v1.dat"), kOld);
    }
  }
}

// As root, a setuid file that another account planted under the NEW name:
// the NEW file keeps its owner and its bits, the backup copy keeps the owner
// but never setuid or setgid.
TEST_F(HostileFolderTest, SetuidFileKeepsItsBitsAndItsBackupHasNone) {
  if (!isRoot()) GTEST_SKIP() << "needs root, to give a file to another account";
  if (testingWindows()) GTEST_SKIP() << "Windows files have no setuid bits";
  writeFile("app.bin", kOld);
  ASSERT_EQ(::chown(path("app.bin").c_str(), kOtherAccount, kOtherGroup), 0);
  ASSERT_EQ(::chmod(path("app.bin").c_str(), 06755), 0);
  makePatch({makeModule(inPlace())});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  EXPECT_EQ(readFile("app.bin"), kNew);
  EXPECT_EQ(modeOf("app.bin"), 06755u);
  EXPECT_EQ(statOf("app.bin").st_uid, kOtherAccount);
  EXPECT_EQ(statOf("app.bin").st_gid, kOtherGroup);
  EXPECT_EQ(readFile("app.OLD"), kOld);
  EXPECT_EQ(modeOf("app.OLD"), 0755u);
  EXPECT_EQ(statOf("app.OLD").st_uid, kOtherAccount);
  EXPECT_EQ(statOf("app.OLD").st_gid, kOtherGroup);

  // With a second name the bits stay with the old program there: a new
  // setuid program under a name nobody meant for it is none of ours.
  writeFile("app.bin", kOld);
  ASSERT_EQ(::chmod(path("app.bin").c_str(), 06755), 0);
  fs::create_hard_link(path("app.bin"), path("second-name"));
  ASSERT_EQ(run().exitStatus, 1);
  EXPECT_EQ(readFile("app.bin"), kNew);
  EXPECT_EQ(modeOf("app.bin"), 0755u);
  EXPECT_EQ(modeOf("second-name"), 06755u);
}

// Run by an account that may not write the file bearing the NEW name: the
// backup copy is that account's, with no more permission than the file
// had, and the file is not replaced ("Can't create NEW file !").
TEST_F(HostileFolderTest, FileThisAccountMayNotWriteIsNotReplaced) {
  if (!isRoot()) GTEST_SKIP() << "needs root, to run the patch as a second account";
  if (testingWindows()) GTEST_SKIP() << "Windows accounts are not Unix accounts";
  struct Case {
    const char* label;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"root's setuid program", 0, 04755},
      {"own file without write permission", kOtherAccount, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    writeFile("app.bin", kOld);
    ASSERT_EQ(::chown(path("app.bin").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path("app.bin").c_str(), c.mode), 0);
    makePatch({makeModule(inPlace())});
    const RunResult result = runWith([] {
      endIfHung();
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
          ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0) {
        ::_exit(126);
      }
    });
    EXPECT_EQ(result.exitStatus, 8) << result.console;
    EXPECT_TRUE(result.console.ends_with("Can't create NEW file !\r\n")) << result.console;
    EXPECT_EQ(readFile("app.bin"), kOld);
    EXPECT_EQ(modeOf("app.bin"), static_cast<unsigned>(c.mode));
    EXPECT_EQ(statOf("app.bin").st_uid, c.owner);
    EXPECT_EQ(readFile("app.OLD"), kOld);
    EXPECT_EQ(statOf("app.OLD").st_uid, kOtherAccount);
    EXPECT_EQ(modeOf("app.OLD"), static_cast<unsigned>(c.mode & 0777));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// When every backup name is taken, the last is replaced by a new file: an
// existing file is never written into, so its owner and mode do not carry
// over, and a copy of a file onto itself keeps its contents.
TEST_F(HostileFolderTest, ReusedBackupNameIsANewFile) {
  if (isRoot() && !testingWindows()) {
    writeFile("app.bin", kOld);
    ASSERT_EQ(::chmod(path("app.bin").c_str(), 0600), 0);
    takeBackupNamesBelow99();
    writeFile("app.O99", "another account's file");
    ASSERT_EQ(::chown(path("app.O99").c_str(), kOtherAccount, kOtherGroup), 0);
    ASSERT_EQ(::chmod(path("app.O99").c_str(), 0666), 0);
    makePatch({makeModule(inPlace())});
    EXPECT_EQ(run().exitStatus, 1);
    EXPECT_EQ(readFile("app.O99"), kOld);
    EXPECT_EQ(statOf("app.O99").st_uid, 0u);
    EXPECT_EQ(modeOf("app.O99"), 0600u);
    EXPECT_EQ(readFile("app.bin"), kNew);
    TearDown();
    SetUp();
  }
  // The reused name is the NEW name itself.
  takeBackupNamesBelow99();
  writeFile("app.O99", kOld);
  makePatch({makeModule({.oldName = "app.x", .newName = "app.O99", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 10) << result.console;
  EXPECT_EQ(readFile("app.O99"), kOld);
}

// A reader that goes away (`./patch | head -3`): the console text is lost,
// the run is not.
TEST_F(HostileFolderTest, ClosedOutputDoesNotEndTheRun) {
  writeFile("app.bin", kOld);
  makePatch({makeModule(inPlace())});
  const RunResult result = runWith([] {
    endIfHung();
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(126);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
  });
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(readFile("app.bin"), kNew);
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.OLD", "app.bin"}));
}

// Two runs of the same patch in one folder. The first is stopped right after
// its "Renaming:" line, and then just before each step that changes the
// disk in turn; the second runs through meanwhile, then the first goes on.
// No file is ever lost: the file is patched, and every backup copy holds
// the OLD contents.
TEST_F(HostileFolderTest, TwoRunsAtOnceLoseNothing) {
  installerImage_ = faultInstaller();
  makePatch({makeModule({.oldContent = kOld, .newContent = kNew, .blockSize = 64})});
  // False when the first run went through without stopping.
  const auto runTwo = [&](const std::string& stop) {
    for (const std::string& name : listFolder()) fs::remove(path(name));
    writeFile("app.bin", kOld);
    int status = 0;
    const pid_t first = startPatchUntilStopped(dir_, stop, status);
    if (!WIFSTOPPED(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      return false;
    }
    const RunResult second = runWith(endIfHung);
    ::kill(first, SIGCONT);
    EXPECT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 11))
        << status;
    EXPECT_TRUE(second.exitStatus == 1 || second.exitStatus == 11) << second.console;
    EXPECT_TRUE(readFile("app.bin") == kNew);
    int backups = 0;
    for (const std::string& name : listFolder()) {
      if (!name.starts_with("app.O")) continue;
      ++backups;
      EXPECT_TRUE(readFile(name) == kOld) << name << " lost the OLD contents";
    }
    EXPECT_GE(backups, 1);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    return true;
  };
  {
    SCOPED_TRACE("first run stopped after its Renaming: line");
    EXPECT_TRUE(runTwo("ZPT_FAULT_STOP_AFTER_TEXT=Renaming:"));
  }
  int stops = 0;
  for (int step = 1;; ++step) {
    SCOPED_TRACE("first run stopped at step " + std::to_string(step));
    if (!runTwo("ZPT_FAULT_STOP_AT_STEP=" + std::to_string(step))) break;
    ++stops;
  }
  std::cout << "[ figures  ] second run let through at " << stops + 1 << " stops of the first\n";
  EXPECT_GT(stops, 10);
}

// Names are compared as the file system does: byte for byte, or by the file
// they lead to. Another name of the same file (a hard link) keeps the old
// contents, since the file is replaced, not rewritten.
TEST_F(HostileFolderTest, NamesMatchByBytesOrByTheFileTheyLeadTo) {
  struct Case {
    const char* label;
    Pair pair;
    std::function<void()> prepare;
    std::vector<std::string> folderAfter;
    std::vector<std::pair<std::string, std::string>> contentsAfter;
  };
  const auto named = [](std::string oldName, std::string newName) {
    return Pair{.oldName = std::move(oldName), .newName = std::move(newName),
                .oldContent = kOld, .newContent = kNew};
  };
  const Case cases[] = {
      {"names that differ in case are two files", named("App.bin", "app.bin"),
       [&] {
         writeFile("App.bin", kOld);
         writeFile("app.bin", "something else");
       },
       {"App.bin", "app.OLD", "app.bin"},
       {{"App.bin", kOld}, {"app.bin", kNew}, {"app.OLD", "something else"}}},
      {"./ before the same name", named("./app.bin", "app.bin"),
       [&] { writeFile("app.bin", "modified by hand"); }, {"app.OLD", "app.bin"},
       {{"app.OLD", "modified by hand"}, {"app.bin", "modified by hand"}}},
      {"hard links", named("v1.dat", "app.bin"),
       [&] {
         writeFile("v1.dat", kOld);
         fs::create_hard_link(path("v1.dat"), path("app.bin"));
       },
       {"app.bin", "v1.OLD", "v1.dat"}, {{"app.bin", kNew}, {"v1.OLD", kOld}, {"v1.dat", kOld}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    c.prepare();
    makePatch({makeModule(c.pair)});
    run();
    EXPECT_EQ(listFolder(), c.folderAfter);
    for (const auto& [name, content] : c.contentsAfter) EXPECT_EQ(readFile(name), content) << name;
  }
}

// Backups are named after the file, in its folder: a dot in a folder's name
// or at the start of the file's name is no extension.
TEST_F(HostileFolderTest, BackupsStayBesideTheirFiles) {
  fs::create_directory(path("conf.d"));
  const std::vector<std::string> names = {"conf.d/f1.conf", "conf.d/f2.conf", "./app.exe",
                                          ".profile"};
  std::vector<std::vector<uint8_t>> modules;
  for (const std::string& name : names) {
    writeFile(name, kOld);
    modules.push_back(makeModule({.oldName = name, .newName = name, .oldContent = kOld,
                                  .newContent = kNew}));
  }
  makePatch(modules);
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  for (const char* backup :
       {"conf.d/f1.OLD", "conf.d/f2.OLD", "app.OLD", ".profile.OLD"}) {
    EXPECT_EQ(readFile(backup), kOld) << backup;
  }
  EXPECT_EQ(listFolder(),
            (std::vector<std::string>{".profile", ".profile.OLD", "app.OLD", "app.exe", "conf.d"}));
}

}  // namespace
}  // namespace zpt::testing
