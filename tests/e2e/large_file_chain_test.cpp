// A file larger than the SeekOld reach whose NEW drops and adds bytes past
// it: zpt create rebuilds it with a chain of modules, run as the real
// programs in a scratch folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "e2e/archive_fixture.h"
#include "module/directory.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

class LargeFileChainTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    std::mt19937 random(11);
    // Three regions: the links write both scratch files in turn.
    std::string old(32u << 20, '\0');
    for (auto& byte : old) byte = static_cast<char>(random());
    // Past 16 MiB, bytes go and come: a single module can only store the
    // rest of the file again.
    std::string changed = old;
    changed.erase(17u << 20, 3000);
    changed.insert(18u << 20, "a release note inserted here");
    changed[31u << 20] ^= 0x5A;
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    writeFile("a/big.bin", old);
    writeFile("b/big.bin", changed);
    writeFile("a/small.txt", "version one");
    writeFile("b/small.txt", "version two");
  }

  RunResult zpt(const std::vector<std::string>& arguments) const {
    return runProgram(ZPT_PATH, arguments);
  }
  RunResult runPatch() const {
    return runProgram(path("run/up.run"), {}, [this] {
      if (::chdir(path("run").c_str()) != 0) std::_Exit(127);
    });
  }
  // Runs `patch` in the folder `folder` (below the scratch folder).
  RunResult runIn(const std::string& folder, const std::string& patch) const {
    return runProgram(path(folder + "/" + patch), {}, [this, folder] {
      if (::chdir(path(folder).c_str()) != 0) std::_Exit(127);
    });
  }
  // The modules of the patch `patch`, each as it is stored.
  std::vector<std::vector<uint8_t>> modulesOf(const std::string& patch) const {
    const std::vector<uint8_t> bytes = readBytes(path(patch));
    uint8_t block[format::kDirectorySize];
    std::copy(bytes.end() - format::kDirectorySize, bytes.end(), block);
    const std::vector<uint32_t> offsets = decodeDirectory(block).value();
    std::vector<std::vector<uint8_t>> modules;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const std::size_t end =
          i + 1 < offsets.size() ? offsets[i + 1] : bytes.size() - format::kDirectorySize;
      modules.emplace_back(bytes.begin() + offsets[i], bytes.begin() + end);
    }
    return modules;
  }
  // What a user sees of the folder: every file's contents, time and mode.
  std::map<std::string, std::string> stateOf(const std::string& folder) const {
    std::map<std::string, std::string> state;
    for (const std::string& name : namesIn(folder)) {
      if (name.ends_with(".run")) continue;
      struct stat st {};
      ::lstat(path(folder + "/" + name).c_str(), &st);
      st.st_mode &= ~S_IWGRP;
      // A FIFO is not opened: that would wait for a writer.
      const std::string contents = S_ISREG(st.st_mode) ? readFile(folder + "/" + name) : "";
      state[name] = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                    std::to_string(std::hash<std::string>{}(contents));
    }
    return state;
  }
  std::set<std::string> namesIn(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path(folder))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(LargeFileChainTest, ChainRebuildsTheFileKeepsOneBackupAndRerunsAsDone) {
  const RunResult plain = zpt({"create", "a", "b", "-o", "plain.run", "--no-chain", "-q"});
  ASSERT_EQ(plain.exitStatus, 0) << plain.console;
  const RunResult built = zpt({"create", "a", "b", "-o", "up.run", "--comment", "Release 2"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_TRUE(contains(built.marks, "  chain    big.bin.zpt-1 ")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "big.bin.zpt-1 and big.bin.zpt-2 are left empty"));
  // The chain is chosen because its modules are much smaller.
  const auto installer = fs::file_size(installerUnderTest());
  EXPECT_LT((fs::file_size(path("up.run")) - installer) * 4,
            fs::file_size(path("plain.run")) - installer);

  fs::copy(path("a"), path("run"), fs::copy_options::recursive);
  fs::copy(path("up.run"), path("run/up.run"));
  // Checked first: the stages the links pass on are held in memory.
  const RunResult foretold = zpt({"check", "up.run", "--dir", "run"});
  EXPECT_EQ(foretold.exitStatus, 0) << foretold.console;
  EXPECT_TRUE(contains(foretold.marks, "run: every module installs")) << foretold.marks;
  const RunResult installed = runPatch();
  EXPECT_EQ(installed.exitStatus, 1) << installed.console;
  EXPECT_EQ(installed.console.find("Release 2"), installed.console.rfind("Release 2"));
  EXPECT_EQ(readFile("run/big.bin"), readFile("b/big.bin"));
  EXPECT_EQ(readFile("run/small.txt"), readFile("b/small.txt"));
  // The original is kept once; the scratch files are left empty.
  std::string backup;
  for (const std::string& name : namesIn("run")) {
    if (name.starts_with("big.zpt-")) backup = name;
  }
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(readFile("run/" + backup), readFile("a/big.bin"));
  EXPECT_EQ(readFile("run/big.bin.zpt-1"), "");
  EXPECT_EQ(readFile("run/big.bin.zpt-2"), "");
  EXPECT_EQ(namesIn("run"), (std::set<std::string>{"big.bin", backup, "big.bin.zpt-1",
                                                   "big.bin.zpt-2", "small.OLD", "small.txt",
                                                   "up.run"}));
  const RunResult checked = zpt({"check", "up.run", "--dir", "run"});
  EXPECT_EQ(checked.exitStatus, 0) << checked.marks;
  EXPECT_TRUE(contains(checked.marks, "run: already patched")) << checked.marks;

  // Run again: nothing is written or copied, and the run ends as done.
  const auto before = fs::last_write_time(path("run/big.bin"));
  const RunResult again = runPatch();
  EXPECT_EQ(again.exitStatus, 11) << again.console;
  EXPECT_EQ(namesIn("run").size(), 7u);
  EXPECT_EQ(fs::last_write_time(path("run/big.bin")), before);
  EXPECT_EQ(readFile("run/big.bin.zpt-1"), "");
}

// A chain's stages are held as descriptions only where the sums of its
// first OLD hold for the whole run: not for a file its group may write, so
// such a run writes every stage out, as modules run alone do. A user sees
// no difference between the two: each module's text and progress marks,
// the exit status, and every file left with its contents, time and mode
// (but for that group bit), whether every link installs or one fails (a
// FIFO at a scratch name), when the stages written out are those the
// modules run alone leave.
TEST_F(LargeFileChainTest, ChainAsOnePassLeavesWhatModulesAloneLeave) {
  const RunResult built = zpt({"create", "a/big.bin", "b/big.bin", "-o", "up.run", "-q", "-1"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a scratch name blocked" : "every link installs");
    for (const std::string folder : {"held", "alone"}) {
      fs::remove_all(path(folder));
      fs::create_directories(path(folder));
      fs::copy(path("a/big.bin"), path(folder + "/big.bin"));
      ASSERT_EQ(::chmod(path(folder + "/big.bin").c_str(), folder == "alone" ? 0664 : 0644), 0);
      fs::copy(path("up.run"), path(folder + "/up.run"));
      if (blocked) {
        ASSERT_EQ(::mkfifo(path(folder + "/big.bin.zpt-2").c_str(), 0644), 0);
      }
      // What no module writes keeps a time of its own, the same in both.
      const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      for (const char* name : {"big.bin", "big.bin.zpt-2"}) {
        ::utimensat(AT_FDCWD, path(folder + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
      }
    }
    const RunResult held = runIn("held", "up.run");
    const RunResult alone = runIn("alone", "up.run");
    EXPECT_EQ(held.console, alone.console);
    EXPECT_EQ(held.marks, alone.marks);
    EXPECT_EQ(held.exitStatus, alone.exitStatus);
    EXPECT_EQ(held.exitStatus, blocked ? 8 : 1) << held.console;
    EXPECT_EQ(stateOf("held"), stateOf("alone"));
    if (!blocked) {
      EXPECT_EQ(readFile("held/big.bin"), readFile("b/big.bin"));
    }
  }
}

}  // namespace
}  // namespace zpt::testing
