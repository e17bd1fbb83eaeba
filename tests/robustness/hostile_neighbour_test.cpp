// The installer run by root in a folder that another account may write
// (sticky and world-writable, as /tmp), with that account ("nobody") doing
// its worst: links and files planted at every name a run writes, writes
// into what it finds there, a patch swapped between two modules. Each case
// checks that the file it targets is unchanged, that no file the other
// account can read holds root-only bytes, and that the run completes once
// the neighbour's traps are gone.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "e2e/archive_fixture.h"
#include "robustness/fault_shim_env.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNeighbour = 65534;  // "nobody"
constexpr gid_t kNeighbourGroup = 65534;

// Root-only contents: OLD carries them, and so every stage and NEW.
const std::string kSecret = "ROOT-ONLY-BYTES";
const std::string kOld = kSecret + std::string(2000, 'o') + "old tail";
const std::string kStage1 = kSecret + std::string(1000, 'o') + "first stage" + std::string(1000, 's');
const std::string kStage2 = kSecret + std::string(900, 'o') + "second stage" + std::string(1100, 't');
const std::string kNew = kSecret + std::string(800, 'o') + "the new release" + std::string(1200, 'n');
const std::string kCopyName = "app.zpt-0badc0de";

void endIfHung() { ::alarm(30); }

// The run says that it did not install everything.
bool failed(const RunResult& result) { return result.exitStatus != 1 && result.exitStatus != 11; }

class HostileNeighbourTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to have another account to be wary of";
    if (testingWindows()) GTEST_SKIP() << "Windows accounts are not Unix accounts";
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    fs::create_directory(path("vault"));
    ASSERT_EQ(::chmod(path("vault").c_str(), 0700), 0);
    writeFile("vault/secret", "root's own " + kSecret);
    ASSERT_EQ(::chmod(path("vault/secret").c_str(), 0600), 0);
  }

  // A root-only OLD file under `name`.
  void writeOld(const std::string& name = "app.bin") const {
    writeFile(name, kOld);
    ASSERT_EQ(::chmod(path(name).c_str(), 0600), 0);
  }
  void plantFile(const std::string& name, const std::string& content, mode_t mode) const {
    writeFile(name, content);
    ASSERT_EQ(::chown(path(name).c_str(), kNeighbour, kNeighbourGroup), 0);
    ASSERT_EQ(::chmod(path(name).c_str(), mode), 0);
  }
  void plantLink(const std::string& target, const std::string& name) const {
    fs::create_symlink(target, path(name));
    ASSERT_EQ(::lchown(path(name).c_str(), kNeighbour, kNeighbourGroup), 0);
  }
  void removeTrap(const std::string& name) const { fs::remove_all(path(name)); }

  struct stat statOf(const std::string& name) const {
    struct stat st {};
    ::lstat(path(name).c_str(), &st);
    return st;
  }

  // The modules a chain for a large file is made of, on small files: the
  // original kept under a name of its own, links through two scratch
  // files, the last one writing the file, the scratch files emptied.
  std::vector<std::vector<uint8_t>> chain() const {
    const auto link = [](const std::string& oldName, const std::string& newName,
                         const std::string& from, const std::string& to) {
      return makeModule({.oldName = oldName, .newName = newName, .oldContent = from,
                         .newContent = to});
    };
    return {link("app.bin", kCopyName, kOld, kOld),
            link("app.bin", "app.bin.zpt-1", kOld, kStage1),
            link("app.bin.zpt-1", "app.bin.zpt-2", kStage1, kStage2),
            link("app.bin.zpt-2", "app.bin", kStage2, kNew),
            link("app.bin", "app.bin.zpt-1", kNew, ""),
            link("app.bin", "app.bin.zpt-2", kNew, "")};
  }

  // Names of the files below the folder that the neighbour may read and
  // that hold root-only bytes. The vault is root's own.
  std::vector<std::string> leaks() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(entry.path(), dir_).string();
      const struct stat st = statOf(name);
      if (name.starts_with("vault") || !S_ISREG(st.st_mode)) continue;
      const bool readable = st.st_uid == kNeighbour || (st.st_mode & S_IROTH) != 0 ||
                            (st.st_gid == kNeighbourGroup && (st.st_mode & S_IRGRP) != 0);
      if (readable && contains(readFile(name), kSecret)) found.push_back(name);
    }
    return found;
  }
  void expectVaultUnchanged() const {
    EXPECT_EQ(readFile("vault/secret"), "root's own " + kSecret);
    EXPECT_EQ(statOf("vault/secret").st_mode & 07777, 0600u);
    EXPECT_EQ(statOf("vault/secret").st_uid, 0u);
  }
  // Every file the chain leaves, as it leaves them.
  void expectChainInstalled() const {
    EXPECT_EQ(readFile("app.bin"), kNew);
    EXPECT_EQ(readFile(kCopyName), kOld);
    EXPECT_EQ(readFile("app.bin.zpt-1"), "");
    EXPECT_EQ(readFile("app.bin.zpt-2"), "");
    for (const std::string& name : {std::string("app.bin"), kCopyName}) {
      EXPECT_EQ(statOf(name).st_uid, 0u) << name;
      EXPECT_EQ(statOf(name).st_mode & 07777, 0600u) << name;
    }
  }
};

// A link the neighbour planted at a name the run creates is never followed:
// that module fails with "Can't create NEW file !" and the file the link
// leads to is untouched, whichever name it is.
TEST_F(HostileNeighbourTest, PlantedLinksAreNotFollowed) {
  for (const std::string& name : {kCopyName, std::string("app.bin.zpt-1"),
                                  std::string("app.bin.zpt-2")}) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    writeOld();
    plantLink("vault/secret", name);
    makePatch(chain());
    const RunResult result = runWith(endIfHung);
    EXPECT_TRUE(contains(result.console, "Can't create NEW file !")) << result.console;
    EXPECT_TRUE(failed(result)) << result.console;
    expectVaultUnchanged();
    EXPECT_TRUE(fs::is_symlink(path(name)));
    EXPECT_EQ(leaks(), std::vector<std::string>{});
    // The original stays whole: OLD, or NEW where the chain got through.
    const std::string left = readFile("app.bin");
    EXPECT_TRUE(left == kOld || left == kNew);
    removeTrap(name);
    const RunResult again = runWith(endIfHung);
    EXPECT_EQ(again.exitStatus, left == kNew ? 11 : 1) << again.console;
    expectChainInstalled();
  }
  // A new file of a folder upgrade: the link leads outside the folder.
  TearDown();
  SetUp();
  writeOld("old.cfg");
  plantLink("vault/secret", "new.cfg");
  makePatch({makeModule({.oldName = "old.cfg", .newName = "new.cfg", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult result = runWith(endIfHung);
  EXPECT_EQ(result.exitStatus, 8) << result.console;
  expectVaultUnchanged();
  EXPECT_EQ(leaks(), std::vector<std::string>{});
}

// Nor is a planted link read through, nor one at a folder on the way: OLD
// read through a link to a root-only copy would put its bytes into a file
// the neighbour names.
TEST_F(HostileNeighbourTest, PlantedLinksAreNotReadThroughNorEntered) {
  writeFile("vault/app", kOld);
  plantLink("vault/app", "old.cfg");
  makePatch({makeModule({.oldName = "old.cfg", .newName = "new.cfg", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult read = runWith(endIfHung);
  EXPECT_EQ(read.exitStatus, 7) << read.console;
  EXPECT_FALSE(exists("new.cfg"));
  plantLink("vault", "sub");
  makePatch({makeModule({.oldName = "sub/app", .newName = "sub/app", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult entered = runWith(endIfHung);
  EXPECT_NE(entered.exitStatus, 1) << entered.console;
  EXPECT_EQ(readFile("vault/app"), kOld);
  expectVaultUnchanged();
  EXPECT_EQ(std::distance(fs::directory_iterator(path("vault")), fs::directory_iterator()), 2);
}

// A link the neighbour planted at the name of a folder that a NEW name
// needs, and which the run would make, is no folder to make files in.
TEST_F(HostileNeighbourTest, PlantedLinkAtAFolderToMakeIsRefused) {
  writeOld("old.cfg");
  plantLink("vault", "conf.d");
  makePatch({makeModule({.oldName = "old.cfg", .newName = "conf.d/new/app.cfg",
                         .oldContent = kOld, .newContent = kNew})});
  const RunResult result = runWith(endIfHung);
  EXPECT_EQ(result.exitStatus, 8) << result.console;
  expectVaultUnchanged();
  EXPECT_EQ(std::distance(fs::directory_iterator(path("vault")), fs::directory_iterator()), 1);
  removeTrap("conf.d");
  EXPECT_EQ(runWith(endIfHung).exitStatus, 1);
  EXPECT_EQ(readFile("conf.d/new/app.cfg"), kNew);
  EXPECT_EQ(statOf("conf.d/new").st_uid, 0u);
}

// Links that the neighbour cannot have planted are followed as ever: one of
// root's own in the shared folder, and any link in a folder only root may
// write.
TEST_F(HostileNeighbourTest, LinksOfTheFoldersOwnerAreFollowed) {
  writeOld("app-1.2");
  fs::create_symlink("app-1.2", path("app"));
  fs::create_directory(path("private"));
  writeOld("private/tool-1.2");
  fs::create_symlink("tool-1.2", path("private/tool"));
  ASSERT_EQ(::lchown(path("private/tool").c_str(), kNeighbour, kNeighbourGroup), 0);
  makePatch({makeModule({.oldName = "app", .newName = "app", .oldContent = kOld,
                         .newContent = kNew}),
             makeModule({.oldName = "private/tool", .newName = "private/tool",
                         .oldContent = kOld, .newContent = kNew})});
  const RunResult result = runWith(endIfHung);
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  EXPECT_TRUE(fs::is_symlink(path("app")));
  EXPECT_EQ(readFile("app-1.2"), kNew);
  EXPECT_TRUE(fs::is_symlink(path("private/tool")));
  EXPECT_EQ(readFile("private/tool-1.2"), kNew);
}

// A file the neighbour planted at a name the run creates hands on neither
// its owner nor its mode, setuid included: what root writes there is
// root's, with OLD's permission bits. What it held is kept aside, as the
// neighbour's own, unless it holds contents the patch knows.
TEST_F(HostileNeighbourTest, PlantedFilesPassNothingOn) {
  struct Case {
    const char* label;
    std::string name;
    mode_t mode;
  } cases[] = {
      {"writable file at the copy's name", kCopyName, 0666},
      {"writable file at a scratch name", "app.bin.zpt-1", 0666},
      {"setuid program at a scratch name", "app.bin.zpt-2", 04777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    writeOld();
    plantFile(c.name, "the neighbour's", c.mode);
    makePatch(chain());
    const RunResult result = runWith(endIfHung);
    EXPECT_EQ(result.exitStatus, 1) << result.console;
    expectChainInstalled();
    EXPECT_EQ(leaks(), std::vector<std::string>{});
    EXPECT_TRUE(contains(result.console, "Renaming: " + c.name + " to ")) << result.console;
  }
  // A new file of a folder upgrade becomes root's program, not the
  // neighbour's.
  TearDown();
  SetUp();
  writeOld("old.sh");
  ASSERT_EQ(::chmod(path("old.sh").c_str(), 0700), 0);
  plantFile("new.sh", "#!/bin/sh\nid\n", 04777);
  makePatch({makeModule({.oldName = "old.sh", .newName = "new.sh", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult result = runWith(endIfHung);
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  EXPECT_EQ(readFile("new.sh"), kNew);
  EXPECT_EQ(statOf("new.sh").st_uid, 0u);
  EXPECT_EQ(statOf("new.sh").st_mode & 07777, 0700u);
  EXPECT_EQ(readFile("new.OLD"), "#!/bin/sh\nid\n");
  EXPECT_EQ(leaks(), std::vector<std::string>{});
}

// The neighbour plants writable files at the scratch names and keeps
// writing into whatever bears them while the chain runs: nothing it writes
// reaches what root installs.
TEST_F(HostileNeighbourTest, WritesIntoStagesNeverReachTheInstalledFile) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TearDown();
    SetUp();
    writeOld();
    plantFile("app.bin.zpt-1", "", 0666);
    plantFile("app.bin.zpt-2", "", 0666);
    makePatch(chain());
    const pid_t writer = ::fork();
    if (writer == 0) {
      ::alarm(30);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNeighbourGroup, kNeighbourGroup,
                                                      kNeighbourGroup) != 0 ||
          ::setresuid(kNeighbour, kNeighbour, kNeighbour) != 0) {
        ::_exit(126);
      }
      const std::string names[] = {path("app.bin.zpt-1"), path("app.bin.zpt-2")};
      for (;;) {
        for (const std::string& name : names) {
          const int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW);
          if (fd < 0) continue;
          [[maybe_unused]] const ssize_t n = ::pwrite(fd, "INJECTED", 8, 100);
          ::close(fd);
        }
      }
    }
    const RunResult result = runWith(endIfHung);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(result.exitStatus, 1) << result.console;
    expectChainInstalled();
    EXPECT_EQ(leaks(), std::vector<std::string>{});
  }
}

// A FIFO or a folder at the name the chain keeps its original under makes
// that module fail, and then no later module replaces the original, which
// would otherwise be left nowhere.
TEST_F(HostileNeighbourTest, ChainLeavesTheOriginalWhenItsCopyFails) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    TearDown();
    SetUp();
    writeOld();
    if (fifo) {
      ASSERT_EQ(::mkfifo(path(kCopyName).c_str(), 0666), 0);
    } else {
      fs::create_directory(path(kCopyName));
    }
    ASSERT_EQ(::lchown(path(kCopyName).c_str(), kNeighbour, kNeighbourGroup), 0);
    makePatch(chain());
    const RunResult result = runWith(endIfHung);
    EXPECT_TRUE(failed(result)) << result.console;
    EXPECT_EQ(readFile("app.bin"), kOld) << result.console;
    EXPECT_EQ(statOf("app.bin").st_mode & 07777, 0600u);
    EXPECT_EQ(leaks(), std::vector<std::string>{});
    removeTrap(kCopyName);
    const RunResult again = runWith(endIfHung);
    EXPECT_EQ(again.exitStatus, 1) << again.console;
    expectChainInstalled();
  }
}

// A file of the user's own under a name the run creates, holding neither
// OLD nor NEW, is kept under the usual backup names before it is replaced;
// an empty one, or one holding contents the patch knows, needs no copy.
TEST_F(HostileNeighbourTest, AUsersOwnFileIsKeptAside) {
  writeOld();
  writeFile("app.bin.zpt-1", "my notes");
  writeFile("app.bin.zpt-2", kNew);  // left by a run that was stopped
  writeFile(kCopyName, "");
  ASSERT_EQ(::chmod(path(kCopyName).c_str(), 0600), 0);
  makePatch(chain());
  const RunResult result = runWith(endIfHung);
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  expectChainInstalled();
  EXPECT_TRUE(contains(result.console, "Renaming: app.bin.zpt-1 to app.OLD\r\n"))
      << result.console;
  EXPECT_EQ(readFile("app.OLD"), "my notes");
  EXPECT_FALSE(exists("app.O0"));
  // The same for a file of a folder upgrade.
  writeOld("old.sh");
  writeFile("tool.sh", "#!/bin/sh\n# my own tool\n");
  makePatch({makeModule({.oldName = "old.sh", .newName = "tool.sh", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult made = runWith(endIfHung);
  EXPECT_EQ(made.exitStatus, 1) << made.console;
  EXPECT_EQ(readFile("tool.sh"), kNew);
  EXPECT_EQ(readFile("tool.OLD"), "#!/bin/sh\n# my own tool\n");
}

// With standard output and error closed, no file opened by the run takes
// their place: the console text is lost, the files are right.
TEST_F(HostileNeighbourTest, ClosedConsoleWritesIntoNoFile) {
  writeOld();
  makePatch(chain());
  const RunResult result = runWith([] {
    endIfHung();
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
  });
  EXPECT_EQ(result.exitStatus, 1);
  expectChainInstalled();
  EXPECT_EQ(readFile(kCopyName), kOld);
}

// Another patch renamed over the running one between two modules changes
// nothing: every module comes from the file that was started.
TEST_F(HostileNeighbourTest, PatchSwappedBetweenModulesIsNotRead) {
  installerImage_ = faultInstaller();
  writeFile("a.txt", "first release of a");
  writeFile("b.txt", "first release of b");
  const auto module = [](const std::string& name, const std::string& to) {
    return makeModule({.oldName = name, .newName = name, .oldContent = "first release of " + name.substr(0, 1),
                       .newContent = to});
  };
  makePatch({module("a.txt", "second release of a"), module("b.txt", "second release of b")});
  makePatch({module("a.txt", "planted a"), module("b.txt", "planted b")}, 0, "evil");
  int status = 0;
  const pid_t run = startPatchUntilStopped(dir_, "ZPT_FAULT_STOP_AFTER_TEXT=Module #2", status);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  fs::rename(path("evil"), path("patch"));
  ::kill(run, SIGCONT);
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(readFile("a.txt"), "second release of a");
  EXPECT_EQ(readFile("b.txt"), "second release of b");
}

// A folder that every account may change at will (world-writable, not
// sticky) takes nothing from the run: any file there could be swapped for
// a link at any moment.
TEST_F(HostileNeighbourTest, OpenFolderTakesNothing) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  writeOld();
  makePatch({makeModule({.oldContent = kOld, .newContent = kNew})});
  const RunResult result = runWith(endIfHung);
  EXPECT_EQ(result.exitStatus, 8) << result.console;
  EXPECT_TRUE(result.console.ends_with("Can't create NEW file !\r\n")) << result.console;
  EXPECT_EQ(readFile("app.bin"), kOld);
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.bin", "vault"}));
  // Below it too: a folder there could be swapped for a link to another.
  fs::create_directory(path("sub"));
  writeOld("sub/app.bin");
  makePatch({makeModule({.oldName = "sub/app.bin", .newName = "sub/app.bin",
                         .oldContent = kOld, .newContent = kNew})});
  EXPECT_EQ(runWith(endIfHung).exitStatus, 8);
  EXPECT_EQ(readFile("sub/app.bin"), kOld);
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  EXPECT_EQ(runWith(endIfHung).exitStatus, 1);
  EXPECT_EQ(readFile("sub/app.bin"), kNew);
}

// A file larger than a module can describe is neither OLD nor NEW, and is
// not read to its end: a sparse one of 5 GiB takes no room and would take
// long.
TEST_F(HostileNeighbourTest, HugeSparseFilesAreNotRead) {
  const auto sparse = [&](const std::string& name) {
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);
    ::close(fd);
    ASSERT_EQ(::chown(path(name).c_str(), kNeighbour, kNeighbourGroup), 0);
  };
  writeOld("old.dat");
  sparse("new.dat");
  makePatch({makeModule({.oldName = "old.dat", .newName = "new.dat", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult atNew = runWith(endIfHung);
  EXPECT_EQ(atNew.exitStatus, 8) << atNew.console;
  EXPECT_EQ(fs::file_size(path("new.dat")), uint64_t{5} << 30);
  removeTrap("new.dat");
  sparse("old.dat");
  const RunResult atOld = runWith(endIfHung);
  EXPECT_EQ(atOld.exitStatus, 6) << atOld.console;
  EXPECT_FALSE(exists("new.dat"));
}

}  // namespace
}  // namespace zpt::testing
