// Faults of the machine while a patch installs: a full disk or a failing
// write, a kill at any moment, files and folders that cannot be read or
// written, and names that lead to folders or through symbolic links. Most
// faults are made by a shim preloaded into the installer (fault_shim.cpp),
// so that they hold when the tests run as root.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "e2e/archive_fixture.h"
#include "robustness/fault_shim_env.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

std::string randomContent(std::size_t size, unsigned seed) {
  std::string content(size, '\0');
  std::mt19937 random(seed);
  for (char& ch : content) ch = static_cast<char>(random());
  return content;
}

// NEW is OLD with scattered changes and a longer tail.
std::string changed(std::string content, std::size_t grow) {
  for (std::size_t i = 0; i < content.size(); i += 7919) content[i] ^= 0x5A;
  return content + randomContent(grow, 7);
}

class MachineFaultsTest : public ArchiveTest {
 protected:
  MachineFaultsTest() { installerImage_ = faultInstaller(); }

  // Whether new files can be made without a name (Linux): both kinds of
  // file system are tried there.
  static std::vector<bool> namelessChoices() {
    return testingWindows() ? std::vector<bool>{false} : std::vector<bool>{true, false};
  }
  // The faults that make a file system of either kind, and what a trace
  // adds for it.
  static std::vector<std::string> fileSystemFaults(bool nameless) {
    return nameless ? std::vector<std::string>{}
                    : std::vector<std::string>{"ZPT_FAULT_NO_TMPFILE=1"};
  }
  static std::string fileSystemNote(bool nameless) {
    return nameless ? "" : ", named temporary files";
  }

  // Runs the patch with the fault shim and `faults` ("NAME=value") in its
  // environment; `alsoInChild` runs in the child before it starts the patch.
  RunResult runWithFaults(const std::vector<std::string>& faults,
                          const std::function<void()>& alsoInChild = [] {}) const {
    return runWith([&] {
      useFaultShim(faults);
      alsoInChild();
    });
  }

  // Runs the patch on the file system that `fileSystem` makes, killed just
  // before step `step`.
  RunResult runKilledAt(int step, const std::vector<std::string>& fileSystem) const {
    std::vector<std::string> faults = fileSystem;
    faults.push_back("ZPT_FAULT_KILL_AT_STEP=" + std::to_string(step));
    return runWithFaults(faults);
  }

  // Removes every entry of the scratch folder but the patch.
  void emptyFolder() const {
    for (const std::string& name : listFolder()) fs::remove(path(name));
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".zpt-new-")) names.push_back(name);
    }
    return names;
  }
};

// NEW takes most of a separate OLD unchanged, which the system copies file
// to file: the disk fills up or the file-size limit is reached at the first
// copied byte or midway. The module fails as for writes, leaves no file
// behind, and installs once the fault is over.
TEST_F(MachineFaultsTest, WriteFailuresWhileOldIsCopied) {
  const std::string oldContent = randomContent(3 << 20, 5);
  std::string newContent = oldContent;
  for (std::size_t i = newContent.size() - 100; i < newContent.size(); ++i) newContent[i] ^= 1;
  constexpr rlim_t kNoLimit = RLIM_INFINITY;
  struct Case {
    const char* label;
    std::vector<std::string> faults;
    rlim_t fileSizeLimit;
    int exitStatus;
  };
  const Case cases[] = {
      {"disk full at the first byte", {"ZPT_FAULT_NEW_FULL_AFTER=0"}, kNoLimit, 9},
      {"disk full midway", {"ZPT_FAULT_NEW_FULL_AFTER=2000000"}, kNoLimit, 9},
      {"file-size limit midway", {}, 2000000, 9},
      {"room for exactly NEW",
       {"ZPT_FAULT_NEW_FULL_AFTER=" + std::to_string(newContent.size())}, kNoLimit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (testingWindows() && c.fileSizeLimit != kNoLimit) continue;
    TearDown();
    SetUp();
    writeFile("v1.dat", oldContent);
    makePatch({makeModule({.oldName = "v1.dat", .newName = "v2.dat", .oldContent = oldContent,
                           .newContent = newContent, .blockSize = 1024})});
    const rlimit limit = {c.fileSizeLimit, c.fileSizeLimit};
    const RunResult result =
        runWithFaults(c.faults, [limit] { ::setrlimit(RLIMIT_FSIZE, &limit); });
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
    if (c.exitStatus == 1) {
      EXPECT_TRUE(readFile("v2.dat") == newContent);
      continue;
    }
    EXPECT_TRUE(result.console.ends_with("General failure: NEW file corrupted !\r\n"))
        << result.console;
    EXPECT_EQ(listFolder(), std::vector<std::string>{"v1.dat"});
    EXPECT_EQ(run().exitStatus, 1);
    EXPECT_TRUE(readFile("v2.dat") == newContent);
  }
}

// The file under the NEW name, holding OLD, is changed by another writer
// after it was summed, just as the system copies it aside: the copy is
// then summed itself, and the module finds OLD incorrect. Unchanged, the
// copy takes the sum already had.
TEST_F(MachineFaultsTest, FileChangedAsItIsCopiedAside) {
  if (testingWindows()) GTEST_SKIP() << "the Windows installer copies by reading";
  const std::string oldContent = randomContent(256 * 1024, 3);
  const std::string newContent = changed(oldContent, 1000);
  for (const bool changing : {false, true}) {
    SCOPED_TRACE(changing ? "changed" : "unchanged");
    TearDown();
    SetUp();
    writeFile("app.bin", oldContent);
    makePatch({makeModule({.oldContent = oldContent, .newContent = newContent})});
    std::vector<std::string> faults;
    if (changing) faults.push_back("ZPT_FAULT_CHANGE_ON_COPY=app.bin");
    const RunResult result = runWithFaults(faults);
    if (!changing) {
      EXPECT_EQ(result.exitStatus, 1) << result.console;
      EXPECT_TRUE(readFile("app.bin") == newContent);
      EXPECT_TRUE(readFile("app.OLD") == oldContent);
      continue;
    }
    EXPECT_TRUE(result.console.ends_with("Incorrect OLD file !\r\n")) << result.console;
    std::string altered = oldContent;
    altered[0] ^= 1;
    EXPECT_TRUE(readFile("app.bin") == altered);
    EXPECT_TRUE(readFile("app.OLD") == altered);
  }
}

// A module writes a file that a later one replaces, as chains of modules
// for large files do with their scratch files: that file is never flushed
// (a flush of it that would fail does no harm), and where the module that
// was to replace it fails, it is flushed at the end of the run.
TEST_F(MachineFaultsTest, FilesALaterModuleReplacesAreFlushedOnlyIfLeft) {
  if (testingWindows()) GTEST_SKIP() << "the Windows installer flushes every file";
  const std::string first = randomContent(64 * 1024, 11);
  const std::string step = changed(first, 100);
  const std::string last = changed(step, 200);
  struct Case {
    const char* label;
    std::vector<std::string> faults;
    int exitStatus;
    std::string stepLeft;
  };
  const Case cases[] = {
      {"every module installed", {"ZPT_FAULT_NEW_FSYNC=1", "ZPT_FAULT_IN_NEW_FILE=1"}, 1, ""},
      {"the replacing module fails", {"ZPT_FAULT_TEMPORARY=1", "ZPT_FAULT_IN_NEW_FILE=3"}, 8,
       step},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    writeFile("app.bin", first);
    makePatch({makeModule({.newName = "app.step", .oldContent = first, .newContent = step}),
               makeModule({.oldName = "app.step", .newName = "app.new", .oldContent = step,
                           .newContent = last}),
               makeModule({.newName = "app.step", .oldContent = first, .newContent = ""})});
    std::vector<std::string> faults = c.faults;
    faults.push_back("ZPT_FAULT_STEP_LOG=" + path("steps.log"));
    const RunResult result = runWithFaults(faults);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    EXPECT_TRUE(readFile("app.bin") == first);
    EXPECT_TRUE(readFile("app.new") == last);
    EXPECT_TRUE(readFile("app.step") == c.stepLeft);
    if (c.stepLeft.empty()) continue;
    // After the file that the second module wrote.
    const std::string log = readFile("steps.log");
    const auto flushOf = [&log, this](const std::string& name) {
      struct stat st = {};
      ::stat(path(name).c_str(), &st);
      return log.find(" fsync " + std::to_string(st.st_ino) + "\n");
    };
    EXPECT_LT(flushOf("app.new"), flushOf("app.step")) << log;
    EXPECT_NE(flushOf("app.step"), std::string::npos) << log;
  }
}

// Killed at every step of a patch whose first file a later module replaces
// (written without a flush, and replaced by removing it first), the next
// run always ends with every file as the patch makes it.
TEST_F(MachineFaultsTest, KilledAtEveryStepOfAPatchWithAStepFile) {
  if (testingWindows()) GTEST_SKIP() << "the Windows installer flushes every file";
  const std::string first = randomContent(64 * 1024, 12);
  const std::string step = changed(first, 100);
  const std::string last = changed(step, 200);
  makePatch({makeModule({.newName = "app.step", .oldContent = first, .newContent = step}),
             makeModule({.oldName = "app.step", .newName = "app.new", .oldContent = step,
                         .newContent = last}),
             makeModule({.newName = "app.step", .oldContent = first, .newContent = ""})});
  for (const bool nameless : namelessChoices()) {
    const std::vector<std::string> fileSystem = fileSystemFaults(nameless);
    for (int kill = 1;; ++kill) {
      SCOPED_TRACE("killed at step " + std::to_string(kill) + fileSystemNote(nameless));
      emptyFolder();
      writeFile("app.bin", first);
      const bool wentThrough = !endedByFault(runKilledAt(kill, fileSystem).exitStatus);
      if (!wentThrough) {
        const int status = runWithFaults(fileSystem).exitStatus;
        EXPECT_TRUE(status == 1 || status == 11) << status;
      }
      EXPECT_TRUE(readFile("app.bin") == first);
      EXPECT_TRUE(readFile("app.new") == last);
      EXPECT_EQ(readFile("app.step"), "");
      EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
      if (!wentThrough) continue;
      // Every step was taken: the sweep went through the whole run.
      EXPECT_GT(kill, 12);
      break;
    }
  }
}

// The disk fills up or the device fails while the backup copy or NEW is
// written, on file systems with and without nameless files: the module
// fails, the file bearing the NEW name keeps its contents, no file is left
// behind, and once the fault is over the same patch installs.
TEST_F(MachineFaultsTest, WriteFailuresWhileBackupOrNewIsWritten) {
  const std::string oldContent = randomContent(64 * 1024, 1);
  const std::string newContent = changed(oldContent, 448 * 1024);
  const auto newSize = std::to_string(newContent.size());
  // The backup copy is the first new file made, NEW the second.
  const std::string inBackup = "ZPT_FAULT_IN_NEW_FILE=1";
  const std::string inNew = "ZPT_FAULT_IN_NEW_FILE=2";
  struct Case {
    const char* label;
    std::vector<std::string> faults;
    rlimit fileSizeLimit;
    int exitStatus;
    std::string message;
  };
  constexpr rlim_t kNoLimit = RLIM_INFINITY;
  const std::string corrupted = "General failure: NEW file corrupted !";
  const Case cases[] = {
      {"file-size limit below NEW", {}, {256 * 1024, 256 * 1024}, 9, corrupted},
      {"disk full at the first byte", {inNew, "ZPT_FAULT_NEW_FULL_AFTER=0"},
       {kNoLimit, kNoLimit}, 9, corrupted},
      {"disk full midway", {inNew, "ZPT_FAULT_NEW_FULL_AFTER=100000"}, {kNoLimit, kNoLimit}, 9,
       corrupted},
      {"disk full one byte short",
       {inNew, "ZPT_FAULT_NEW_FULL_AFTER=" + std::to_string(newContent.size() - 1)},
       {kNoLimit, kNoLimit}, 9, corrupted},
      {"flush to disk fails", {inNew, "ZPT_FAULT_NEW_FSYNC=1"}, {kNoLimit, kNoLimit}, 9,
       corrupted},
      {"no room for the temporary file", {inNew, "ZPT_FAULT_TEMPORARY=1"}, {kNoLimit, kNoLimit},
       8, "Can't create NEW file !"},
      // Room for exactly NEW: it installs.
      {"disk full just behind NEW", {inNew, "ZPT_FAULT_NEW_FULL_AFTER=" + newSize},
       {kNoLimit, kNoLimit}, 1, ""},
      // No backup, no installation.
      {"disk full while the backup is written", {inBackup, "ZPT_FAULT_NEW_FULL_AFTER=10000"},
       {kNoLimit, kNoLimit}, 7, "Can't open OLD file !"},
      {"backup flush fails", {inBackup, "ZPT_FAULT_NEW_FSYNC=1"}, {kNoLimit, kNoLimit}, 7,
       "Can't open OLD file !"},
      {"no room for the backup", {inBackup, "ZPT_FAULT_TEMPORARY=1"}, {kNoLimit, kNoLimit}, 7,
       "Can't open OLD file !"},
  };
  for (const bool nameless : namelessChoices()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + fileSystemNote(nameless));
      // A process over its file-size limit gets SIGXFSZ, a Unix signal.
      if (testingWindows() && c.fileSizeLimit.rlim_cur != kNoLimit) continue;
      TearDown();
      SetUp();
      writeFile("app.bin", oldContent);
      makePatch({makeModule({.oldContent = oldContent, .newContent = newContent,
                             .blockSize = 1024})});
      std::vector<std::string> faults = c.faults;
      for (const std::string& fault : fileSystemFaults(nameless)) faults.push_back(fault);
      const rlimit limit = c.fileSizeLimit;
      const RunResult result =
          runWithFaults(faults, [limit] { ::setrlimit(RLIMIT_FSIZE, &limit); });
      EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
      EXPECT_TRUE(result.console.ends_with(c.message + "\r\n")) << result.console;
      EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
      const bool backupKept = c.exitStatus != 7;
      if (backupKept) {
        EXPECT_EQ(readFile("app.OLD"), oldContent);
      }
      if (c.exitStatus == 1) {
        EXPECT_EQ(readFile("app.bin"), newContent);
        continue;
      }
      EXPECT_EQ(readFile("app.bin"), oldContent);
      using Names = std::vector<std::string>;
      const Names before = backupKept ? Names{"app.OLD", "app.bin"} : Names{"app.bin"};
      EXPECT_EQ(listFolder(), before);
      // The fault is over: the same patch installs, with a backup copy of its own.
      EXPECT_EQ(run().exitStatus, 1);
      EXPECT_EQ(readFile("app.bin"), newContent);
      const Names after =
          backupKept ? Names{"app.O0", "app.OLD", "app.bin"} : Names{"app.OLD", "app.bin"};
      EXPECT_EQ(listFolder(), after);
    }
  }
}

// The installer is killed just before each step that changes the disk, in
// turn, while it patches a 2 MiB file in place, on file systems with and
// without nameless files. Afterwards the file bearing the NEW name holds
// exactly OLD or exactly NEW, every backup copy is whole, and running the
// patch again completes the installation and removes what the killed run
// left behind.
TEST_F(MachineFaultsTest, KilledAtEveryStepOfALargeInstallation) {
  const std::string oldContent = randomContent(2 << 20, 2);
  const std::string newContent = changed(oldContent, 100 * 1024);
  makePatch({makeModule({.oldContent = oldContent, .newContent = newContent,
                         .blockSize = 1024})});
  for (const bool nameless : namelessChoices()) {
    const std::vector<std::string> fileSystem = fileSystemFaults(nameless);
    int kills = 0;
    int killedAfterReplacing = 0;
    int killsLeavingFiles = 0;
    int filesLeftAfterRerun = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step) + fileSystemNote(nameless));
      emptyFolder();
      writeFile("app.bin", oldContent);
      const RunResult killed = runKilledAt(step, fileSystem);
      if (!endedByFault(killed.exitStatus)) {
        // Every step taken: the installation went through.
        EXPECT_EQ(killed.exitStatus, 1) << killed.console;
        EXPECT_EQ(readFile("app.bin"), newContent);
        EXPECT_GT(step, 20);
        break;
      }
      ++kills;
      const std::string after = readFile("app.bin");
      ASSERT_TRUE(after == oldContent || after == newContent);
      const bool replaced = after == newContent;
      killedAfterReplacing += replaced ? 1 : 0;
      for (const std::string& name : listFolder()) {
        if (name.starts_with("app.O")) {
          EXPECT_TRUE(readFile(name) == oldContent) << name << " is no whole backup copy";
        }
      }
      if (!temporaryFiles().empty()) ++killsLeavingFiles;

      const RunResult again = runWithFaults(fileSystem);
      EXPECT_EQ(again.exitStatus, replaced ? 11 : 1) << again.console;
      EXPECT_EQ(readFile("app.bin"), newContent);
      filesLeftAfterRerun += static_cast<int>(temporaryFiles().size());
    }
    std::cout << "[ figures  ] " << (nameless ? "nameless new files" : "named temporary files")
              << ": kills: " << kills << " (after the rename: " << killedAfterReplacing
              << "), kills that left a temporary file: " << killsLeavingFiles
              << ", temporary files left after the next run: " << filesLeftAfterRerun << "\n";
    EXPECT_EQ(filesLeftAfterRerun, 0);
  }
}

// A chain for a file over 16 MiB, its stage held as a description and the
// decoded bytes written to NEW's file alone, killed before each step that
// names, flushes or removes a file and before writes spread over the run:
// every file is whole OLD or whole NEW, and the next run completes.
TEST_F(MachineFaultsTest, KilledWhileAChainRunsInOnePass) {
  if (testingWindows()) GTEST_SKIP() << "the Windows installer holds no stage: each link writes its file";
  const std::string oldContent = randomContent(17u << 20, 21);
  std::string newContent = oldContent;
  newContent.erase(16u << 20, 3000);
  newContent.insert(16u << 20 | 5000, "a release note inserted here");
  const std::string sources = dir_ + "-sources";
  fs::create_directories(sources);
  writeBytes(sources + "/old", {oldContent.begin(), oldContent.end()});
  writeBytes(sources + "/big.bin", {newContent.begin(), newContent.end()});
  const RunResult built =
      runProgram(ZPT_PATH, {"create", sources + "/old", sources + "/big.bin", "-o", path("patch"),
                            "--stub", faultInstaller(), "-1", "-q", "-f"});
  fs::remove_all(sources);
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  for (const bool nameless : namelessChoices()) {
    const std::vector<std::string> fileSystem = fileSystemFaults(nameless);
    // The steps of a whole run, by number and call.
    const std::string log = dir_ + "-steps";
    fs::remove(log);
    emptyFolder();
    writeFile("big.bin", oldContent);
    std::vector<std::string> logged = fileSystem;
    logged.push_back("ZPT_FAULT_STEP_LOG=" + log);
    ASSERT_EQ(runWithFaults(logged).exitStatus, 1);
    ASSERT_TRUE(readFile("big.bin") == newContent);
    std::vector<std::pair<int, bool>> logSteps;  // number, whether it writes bytes
    std::ifstream steps(log);
    for (std::string line; std::getline(steps, line);) {
      logSteps.emplace_back(std::stoi(line),
                            contains(line, " write") || contains(line, " copy_file_range"));
    }
    fs::remove(log);
    const auto writes = static_cast<std::size_t>(
        std::count_if(logSteps.begin(), logSteps.end(), [](const auto& s) { return s.second; }));
    std::vector<int> candidates;
    std::size_t write = 0;
    for (const auto& [step, writing] : logSteps) {
      if (!writing || ++write % std::max<std::size_t>(writes / 4, 1) == 0) {
        candidates.push_back(step);
      }
    }
    // At most kKills of them, spread over the run: each costs two runs.
    constexpr std::size_t kKills = 12;
    std::vector<int> kills;
    for (std::size_t i = 0; i < std::min(kKills, candidates.size()); ++i) {
      kills.push_back(candidates[i * candidates.size() / std::min(kKills, candidates.size())]);
    }
    std::cout << "[ figures  ] " << logSteps.size() << " steps, " << kills.size() << " killed"
              << fileSystemNote(nameless) << "\n";
    EXPECT_EQ(kills.size(), kKills);
    for (const int step : kills) {
      SCOPED_TRACE("killed at step " + std::to_string(step) + fileSystemNote(nameless));
      emptyFolder();
      writeFile("big.bin", oldContent);
      const RunResult killed = runKilledAt(step, fileSystem);
      ASSERT_TRUE(endedByFault(killed.exitStatus)) << killed.console;
      const std::string after = readFile("big.bin");
      ASSERT_TRUE(after == oldContent || after == newContent);
      for (const std::string& name : listFolder()) {
        if (name.starts_with("big.zpt-")) {
          EXPECT_TRUE(readFile(name) == oldContent) << name << " is no whole copy";
        }
      }
      const RunResult again = runWithFaults(fileSystem);
      EXPECT_TRUE(again.exitStatus == 1 || again.exitStatus == 11) << again.console;
      EXPECT_TRUE(readFile("big.bin") == newContent);
      EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
    }
  }
}

// Another process cuts the OLD file short while NEW is rebuilt from it: the
// part gone reads as zero bytes, NEW fails its CRC-32 and nothing is
// replaced; the installer is not ended by the fault.
TEST_F(MachineFaultsTest, OldCutShortWhileNewIsRebuilt) {
  if (underEmulator()) GTEST_SKIP() << "the emulator delivers no SIGBUS for a mapped file cut short";
  if (testingWindows()) GTEST_SKIP() << "the installer is stopped by a signal";
  const std::string oldContent = randomContent(256 * 1024, 4);
  const std::string newContent = changed(oldContent, 1000);
  writeFile("app.bin", oldContent);
  makePatch({makeModule({.oldContent = oldContent, .newContent = newContent,
                         .blockSize = 1024})});
  // Stopped once the progress bar is drawn: OLD is checked and open.
  int status = 0;
  const pid_t child = startPatchUntilStopped(dir_, "ZPT_FAULT_STOP_AFTER_TEXT=Working", status);
  ASSERT_TRUE(WIFSTOPPED(status));
  fs::resize_file(path("app.OLD"), 0);
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_TRUE(readFile("app.bin") == oldContent);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// Files and folders the installer cannot use, and names that lead to a
// folder or through a symbolic link: the specified status, and nothing lost.
TEST_F(MachineFaultsTest, UnusableFilesFoldersAndLinks) {
  const std::string oldContent = randomContent(5000, 3);
  const std::string newContent = changed(oldContent, 1000);
  const Pair inPlace{.oldContent = oldContent, .newContent = newContent};
  const Pair apart{.oldName = "v1.dat", .newName = "v2.dat", .oldContent = oldContent,
                   .newContent = newContent};
  const auto named = [&](const std::string& newName) {
    Pair pair = apart;
    pair.newName = newName;
    return pair;
  };
  struct Case {
    const char* label;
    Pair pair;
    std::vector<std::string> faults;
    int exitStatus;
    std::vector<std::string> folderAfter;
  };
  const Case cases[] = {
      // Unreadable OLD reads as a CRC-32 of 0.
      {"OLD unreadable", apart, {"ZPT_FAULT_UNREADABLE=v1.dat"}, 6, {"v1.dat"}},
      // No backup copy can be read from it, so there is no OLD.
      {"file bearing the NEW name unreadable", inPlace, {"ZPT_FAULT_UNREADABLE=app.bin"}, 7,
       {"app.bin"}},
      {"read-only folder, in place", inPlace, {"ZPT_FAULT_READ_ONLY=1"}, 7, {"app.bin"}},
      {"read-only folder, new file", apart, {"ZPT_FAULT_READ_ONLY=1"}, 8, {"v1.dat"}},
      {"NEW name is a folder", named("sub"), {}, 8, {"sub", "v1.dat"}},
      {"NEW name is a link to a folder", named("to-sub"), {}, 8, {"sub", "to-sub", "v1.dat"}},
      // The link keeps its place; the file it names is made.
      {"NEW name is a link to nothing yet", named("to-v2"), {}, 1,
       {"sub", "to-sub", "to-v2", "v1.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A Windows program sees a Unix link that leads nowhere as no file.
    if (testingWindows() && c.pair.newName == "to-v2") continue;
    TearDown();
    SetUp();
    writeFile(c.pair.oldName, oldContent);
    fs::create_directory(path("sub"));
    writeFile("sub/keep.txt", "kept");
    fs::create_directory_symlink("sub", path("to-sub"));
    if (c.pair.newName == "to-v2") fs::create_symlink("sub/v2.dat", path("to-v2"));
    makePatch({makeModule(c.pair)});

    const RunResult result = runWithFaults(c.faults);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    std::vector<std::string> expected = c.folderAfter;
    if (std::find(expected.begin(), expected.end(), "sub") == expected.end()) {
      expected.push_back("sub");
    }
    if (std::find(expected.begin(), expected.end(), "to-sub") == expected.end()) {
      expected.push_back("to-sub");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listFolder(), expected);
    EXPECT_EQ(readFile(c.pair.oldName), oldContent);
    EXPECT_EQ(readFile("sub/keep.txt"), "kept");
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
    if (c.exitStatus == 1) {
      EXPECT_TRUE(fs::is_symlink(path(c.pair.newName)));
      EXPECT_EQ(readFile("sub/v2.dat"), newContent);
    }
  }
}

}  // namespace
}  // namespace zpt::testing
