// zpt create on two folder trees, run as the real programs in a scratch
// folder: the patch must turn a copy of OLD into NEW, with only backups and
// the files a patch cannot delete left over, and say what it did.
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

class FolderUpgradeTest : public ArchiveTest {
 protected:
  RunResult zpt(const std::vector<std::string>& arguments,
                const std::function<void()>& prepareChild = [] {}) const {
    return runProgram(ZPT_PATH, arguments, prepareChild);
  }
  RunResult runPatch(const std::string& folder, const std::string& patch) const {
    return runProgram(path(folder + "/" + patch), {}, [this, folder] {
      if (::chdir(path(folder).c_str()) != 0) std::_Exit(127);
    });
  }
  void makeFolders(const std::vector<std::string>& folders) const {
    for (const auto& folder : folders) fs::create_directories(path(folder));
  }
  std::string randomContent(std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random_());
    return bytes;
  }
  // Relative paths of the regular files below `folder`.
  std::set<std::string> filesBelow(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(path(folder))) {
      if (fs::is_regular_file(entry.symlink_status())) {
        names.insert(fs::relative(entry.path(), path(folder)).string());
      }
    }
    return names;
  }
  // `result` holds every file of `expected` with the same bytes; any other
  // file is a backup copy, a patch, or one of `leftOver`, which also names
  // the files of `expected` that no patch could make.
  void expectUpgraded(const std::string& result, const std::string& expected,
                      const std::set<std::string>& leftOver) const {
    const std::regex backup(R"(.*\.O(LD|[0-9]+))");
    const std::set<std::string> wanted = filesBelow(expected);
    for (const std::string& name : filesBelow(result)) {
      if (wanted.count(name)) {
        EXPECT_EQ(readFile(result + "/" + name), readFile(expected + "/" + name)) << name;
      } else {
        EXPECT_TRUE(std::regex_match(name, backup) || name.ends_with(".run") ||
                    leftOver.count(name))
            << "unexpected " << name;
      }
    }
    for (const std::string& name : wanted) {
      if (leftOver.count(name)) continue;
      EXPECT_TRUE(fs::exists(path(result + "/" + name))) << "missing " << name;
    }
  }

  std::mt19937 random_{7};
};

// Every line of a summary fits 80 columns (UTF-8 counted by characters).
void expectNarrow(const std::string& text) {
  std::size_t column = 0;
  for (const char ch : text) {
    if (ch == '\n') {
      column = 0;
    } else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80 && ++column > 80) {
      ADD_FAILURE() << "a line is wider than 80 columns:\n" << text;
      return;
    }
  }
}

TEST_F(FolderUpgradeTest, NewRenamedMovedAndDeletedFilesUpgradeTheTree) {
  makeFolders({"a/lib", "a/docs", "a/manual", "b/lib", "b/docs", "b/manual", "b/extra"});
  const std::string code = randomContent(30000);
  const std::string util = randomContent(20000);
  const std::string guide = randomContent(12000);
  writeFile("a/app.bin", code);
  writeFile("b/app.bin", code.substr(0, 20000) + "patched" + code.substr(20000));
  writeFile("a/lib/util.js", util);  // renamed, and edited a little
  writeFile("b/lib/helpers.js", util.substr(0, 9000) + "edit" + util.substr(9000));
  writeFile("a/docs/guide.txt", guide);  // moved as it is
  writeFile("b/manual/guide.txt", guide);
  writeFile("b/lib/fresh.dat", randomContent(5000));  // like nothing in OLD
  writeFile("b/lib/empty", "");
  writeFile("a/same.txt", "unchanged");
  writeFile("b/same.txt", "unchanged");
  writeFile("b/extra/new.txt", "in a folder OLD lacks");  // the folder is made

  const RunResult built = zpt({"create", "a", "b", "-o", "up.run", "--comment", "Release 2"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_TRUE(contains(built.marks,
                       "patched 1, created 5, left in place 2, not covered 0, identical 1\n"))
      << built.marks;
  EXPECT_TRUE(contains(built.marks, "lib/helpers.js")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "from lib/util.js\n"));
  EXPECT_TRUE(contains(built.marks, "from docs/guide.txt\n"));
  EXPECT_TRUE(contains(built.marks, "left in place (only in OLD; a patch deletes nothing):\n"
                                    "  docs/guide.txt\n  lib/util.js\n"));
  expectNarrow(built.marks);

  fs::copy(path("a"), path("run"), fs::copy_options::recursive);
  fs::copy(path("up.run"), path("run/up.run"));
  const RunResult installed = runPatch("run", "up.run");
  EXPECT_EQ(installed.exitStatus, 1) << installed.console;  // the last module installed
  EXPECT_TRUE(contains(installed.console, "Module #6 of 6"));
  // The comment is shown once, with the first module.
  EXPECT_EQ(installed.console.find("Release 2"), installed.console.rfind("Release 2"));
  expectUpgraded("run", "b", {"lib/util.js", "docs/guide.txt"});

  // A second run finds everything done and changes nothing.
  const auto before = filesBelow("run");
  const RunResult again = runPatch("run", "up.run");
  EXPECT_EQ(again.exitStatus, 11) << again.console;
  EXPECT_EQ(filesBelow("run"), before);
}

// A release that adds folders, two levels deep: their files are made like
// any new file, the installer makes the folders, and check foretells it
// without making them. A folder whose name OLD holds as a file cannot be
// made, and neither can anything in it; an empty folder only in NEW is
// left out.
TEST_F(FolderUpgradeTest, FilesInNewFoldersAreMadeWithTheirFolders) {
  makeFolders({"a/lib", "b/lib", "b/dist/esm/util", "b/conf", "b/empty/inner"});
  const std::string code = randomContent(20000);
  writeFile("a/package.json", "{\"version\": \"1.0.0\"}");
  writeFile("b/package.json", "{\"version\": \"2.0.0\"}");
  writeFile("a/lib/index.js", code);
  writeFile("b/lib/index.js", code.substr(0, 15000) + "two" + code.substr(15000));
  writeFile("b/dist/esm/index.mjs", code.substr(0, 12000) + "export");
  writeFile("b/dist/esm/util/strings.mjs", randomContent(3000));
  writeFile("a/conf", "a file in OLD");
  writeFile("b/conf/settings.json", "{}");

  const RunResult built = zpt({"create", "a", "b", "-o", "up.run", "-v"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_TRUE(contains(built.marks,
                       "patched 2, created 2, left in place 0, not covered 3, identical 0\n"))
      << built.marks;
  EXPECT_TRUE(contains(built.marks, "NEW 35031 bytes, of which changed and new files 35029 "
                                    "bytes\npatch ")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "created  dist/esm/index.mjs")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "created  dist/esm/util/strings.mjs")) << built.marks;
  for (const char* line :
       {"  conf: a regular file in OLD, a folder in NEW\n",
        "  conf/settings.json: in the folder conf, which is a regular file in OLD (a patch turns "
        "no file into a folder)\n",
        "  empty: an empty folder only in NEW"}) {
    EXPECT_TRUE(contains(built.marks, line)) << line << "\n" << built.marks;
  }

  fs::copy(path("a"), path("run"), fs::copy_options::recursive);
  const RunResult checked = zpt({"check", "up.run", "--dir", path("run")});
  EXPECT_EQ(checked.exitStatus, 0) << checked.marks << checked.console;
  EXPECT_TRUE(contains(checked.marks, "dist/esm/util/strings.mjs: OK!")) << checked.marks;
  EXPECT_TRUE(contains(checked.marks, "run: every module installs (installer exit status 1)"));
  EXPECT_FALSE(fs::exists(path("run/dist"))) << "check made a folder";

  fs::copy(path("up.run"), path("run/up.run"));
  const RunResult installed = runPatch("run", "up.run");
  EXPECT_EQ(installed.exitStatus, 1) << installed.console;
  expectUpgraded("run", "b", {"conf", "conf/settings.json"});
  EXPECT_TRUE(fs::is_directory(path("run/dist/esm/util")));
  EXPECT_FALSE(fs::exists(path("run/empty")));
  const RunResult again = zpt({"check", "up.run", "--dir", path("run")});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_TRUE(contains(again.marks, "run: already patched")) << again.marks;
}

// The parts run in order upgrade the tree. Run out of order, a part fails
// with its module's status where a part run before it changed the files it
// reads, and installs nothing wrong: the files made from OLD files run first.
TEST_F(FolderUpgradeTest, ChangeTooLargeForOnePatchIsSplitInRunOrder) {
  makeFolders({"a/many", "b/many"});
  for (int i = 0; i < 300; ++i) {
    const std::string name = "many/f" + std::to_string(i) + ".txt";
    writeFile("a/" + name, "old " + std::to_string(i));
    writeFile("b/" + name, "new " + std::to_string(i));
  }
  // Made from the file that the last part patches.
  const std::string last = randomContent(3000);
  writeFile("a/many/f99.txt", last);
  writeFile("b/many/f99.txt", last + "new");
  writeFile("b/many/made.txt", last.substr(0, 2500) + "made");
  const RunResult single = zpt({"create", "a", "b", "-o", "up.run", "--single"});
  EXPECT_EQ(single.exitStatus, 1);
  EXPECT_TRUE(contains(single.console, "--single")) << single.console;
  EXPECT_FALSE(fs::exists(path("up.run")) || fs::exists(path("up-1-of-3.run")));

  const RunResult built = zpt({"create", "a", "b", "-o", "up.run", "--comment", "Hello"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_TRUE(contains(built.marks, "3 patches; run them in this order:\n"
                                    "  1. up-1-of-3.run: 127 modules, "))
      << built.marks;
  EXPECT_TRUE(contains(built.marks, "  3. up-3-of-3.run: 47 modules, "));
  EXPECT_TRUE(contains(built.marks, "… and 289 more (-v lists them)"));
  EXPECT_TRUE(contains(built.marks, "created  many/made.txt")) << built.marks;
  expectNarrow(built.marks);
  // -q names the patches too, as they are not the name given.
  const RunResult quiet = zpt({"create", "a", "b", "-o", "q.run", "-q"});
  EXPECT_EQ(quiet.marks, "3 patches; run them in this order:\n  1. q-1-of-3.run\n"
                         "  2. q-2-of-3.run\n  3. q-3-of-3.run\n");
  EXPECT_EQ(quiet.console, "");

  const auto copyPart = [this](const std::string& folder, int part) {
    const std::string name = "up-" + std::to_string(part) + "-of-3.run";
    fs::copy(path(name), path(folder + "/" + name));
    return name;
  };
  fs::copy(path("a"), path("run"), fs::copy_options::recursive);
  for (int part = 1; part <= 3; ++part) {
    const std::string name = copyPart("run", part);
    const RunResult installed = runPatch("run", name);
    EXPECT_EQ(installed.exitStatus, 1) << name << "\n" << installed.console;
    // Each patch is complete in itself: its first module carries the comment.
    EXPECT_TRUE(contains(installed.console, "Hello")) << name;
  }
  expectUpgraded("run", "b", {});

  fs::copy(path("a"), path("early"), fs::copy_options::recursive);
  EXPECT_EQ(runPatch("early", copyPart("early", 3)).exitStatus, 1);
  const std::string first = copyPart("early", 1);
  const RunResult checked = zpt({"check", "-q", first, "--dir", path("early")});
  EXPECT_EQ(checked.exitStatus, 1);
  EXPECT_EQ(checked.marks, "module 1 many/made.txt: Incorrect OLD file ! (many/f99.txt has other "
                           "contents)\nrun: FAILS at module 1 (installer exit status 6)\n");
  const RunResult late = runPatch("early", first);
  EXPECT_EQ(late.exitStatus, 6) << late.console;
  EXPECT_FALSE(fs::exists(path("early/many/made.txt")));
}

TEST_F(FolderUpgradeTest, StrictRefusesWhatThePatchWouldLeaveUndone) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"only in OLD", [this] { writeFile("a/gone.txt", "old only"); }},
      {"in the folder extra, which is a regular file in OLD", [this] {
         writeFile("a/extra", "a file, a folder in NEW");
         makeFolders({"b/extra"});
         writeFile("b/extra/new.txt", "new");
       }},
      {"an empty folder only in NEW", [this] { makeFolders({"b/empty"}); }},
      {"a symbolic link in NEW", [this] {
         ASSERT_EQ(::symlink("app.bin", path("b/link").c_str()), 0);
       }},
      {"permissions 0644 in OLD, 0755 in NEW", [this] {
         ASSERT_EQ(::chmod(path("a/app.bin").c_str(), 0644), 0);
         ASSERT_EQ(::chmod(path("b/app.bin").c_str(), 0755), 0);
       }},
      {"made with the permissions of app.bin, 0644; NEW has 0755", [this] {
         ASSERT_EQ(::chmod(path("a/app.bin").c_str(), 0644), 0);
         writeFile("b/tool", "a new program");
         ASSERT_EQ(::chmod(path("b/tool").c_str(), 0755), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(path("a"));
    fs::remove_all(path("b"));
    makeFolders({"a", "b"});
    writeFile("a/app.bin", "version one");
    writeFile("b/app.bin", "version two");
    c.arrange();
    const RunResult strict = zpt({"create", "a", "b", "-o", "up.run", "--strict"});
    EXPECT_EQ(strict.exitStatus, 1);
    EXPECT_TRUE(contains(strict.console, c.what)) << strict.console;
    EXPECT_FALSE(fs::exists(path("up.run")));
    const RunResult lenient = zpt({"create", "a", "b", "-o", "up.run", "-f"});
    EXPECT_EQ(lenient.exitStatus, 0) << lenient.console;
    fs::remove(path("up.run"));
  }
}

// -q keeps what a user must act on: what the patch leaves undone, counted,
// or listed with -v; not the warnings about shared backup names.
TEST_F(FolderUpgradeTest, QuietKeepsOnlyWhatIsLeftUndone) {
  makeFolders({"a", "b"});
  for (const char* name : {"app.js", "app.d.ts", "app.js.map"}) {
    writeFile(std::string("a/") + name, std::string("old ") + name);
    writeFile(std::string("b/") + name, std::string("new ") + name);
  }
  writeFile("a/gone.txt", "old only");
  ASSERT_EQ(::symlink("app.js", path("b/link").c_str()), 0);
  ASSERT_EQ(::chmod(path("a/app.js").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(path("b/app.js").c_str(), 0755), 0);

  const RunResult loud = zpt({"create", "a", "b", "-o", "up.run"});
  ASSERT_EQ(loud.exitStatus, 0) << loud.console;
  EXPECT_TRUE(contains(loud.console, "are the backup names of 3 files")) << loud.console;
  const RunResult quiet = zpt({"create", "a", "b", "-o", "up.run", "-q", "-f"});
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.marks, "");
  EXPECT_EQ(quiet.console,
            "zpt: 1 path not covered, 1 file left in place (only in OLD), 1 permission change "
            "not carried over; -v lists them\n");
  const RunResult listed = zpt({"create", "a", "b", "-o", "up.run", "-q", "-v", "-f"});
  EXPECT_EQ(listed.marks, "");
  EXPECT_EQ(listed.console,
            "zpt: left in place (only in OLD): gone.txt\n"
            "zpt: not covered: link: a symbolic link in NEW\n"
            "zpt: warning: app.js: permissions 0644 in OLD, 0755 in NEW; a patch keeps the old "
            "ones\n");
}

TEST_F(FolderUpgradeTest, JsonSummaryCarriesTheSameFacts) {
  makeFolders({"a", "b"});
  writeFile("a/app.bin", "version one of the app");
  writeFile("b/app.bin", "version two of the app");
  writeFile("b/notes \"new\".bin", "version two of the app, with notes");
  writeFile("a/gone.txt", "old only");
  const RunResult built = zpt({"create", "a", "b", "-o", "up.run", "--json"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  for (const char* part : {"\"schema\": 2", "\"part\": 1, \"path\": \"up.run\"", "\"kind\": \"created\"",
                           "\"name\": \"notes \\\"new\\\".bin\", \"old\": \"app.bin\"",
                           "\"left_in_place\": [\"gone.txt\"]",
                           "\"totals\": {\"patched\": 1, \"created\": 1, \"left_in_place\": 1, "
                           "\"not_covered\": 0, \"identical\": 0, \"new_bytes\": 56, "
                           "\"made_bytes\": 56"}) {
    EXPECT_TRUE(contains(built.marks, part)) << part << "\n" << built.marks;
  }
}

// The same inputs give the same patch: reading an input changes its access
// time, and SOURCE_DATE_EPOCH caps the stored times.
TEST_F(FolderUpgradeTest, SameInputsGiveTheSameBytes) {
  makeFolders({"a", "b"});
  writeFile("a/app.bin", randomContent(4000));
  writeFile("b/app.bin", randomContent(4000));
  auto stamp = [this](int64_t accessTime, int64_t modifyTime) {
    const struct utimbuf times = {static_cast<time_t>(accessTime), static_cast<time_t>(modifyTime)};
    ASSERT_EQ(::utime(path("b/app.bin").c_str(), &times), 0);
  };
  auto build = [this](const std::string& output, const char* epoch) {
    const RunResult built = zpt({"create", "a", "b", "-o", output, "-q"}, [epoch] {
      if (epoch) ::setenv("SOURCE_DATE_EPOCH", epoch, 1);
    });
    EXPECT_EQ(built.exitStatus, 0) << built.console;
    return readFile(output);
  };
  stamp(1500000000, 1600000000);
  const std::string first = build("one.run", nullptr);
  stamp(1700000000, 1600000000);
  EXPECT_EQ(build("two.run", nullptr), first);
  // Two releases touched at different times, both after the epoch.
  const std::string capped = build("three.run", "1400000000");
  stamp(1500000000, 1650000000);
  EXPECT_EQ(build("four.run", "1400000000"), capped);
  EXPECT_NE(build("five.run", nullptr), first);
}

}  // namespace
}  // namespace zpt::testing
