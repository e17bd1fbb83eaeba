/*
 * Builds small OLD and NEW trees on disk, then checks which list diffTrees puts each path in and
 * how filesEqual compares two files. The lists are compared in order, so sorting by path is
 * checked too. FIFOs serve as tripwires: each is made with one byte inside, and a test ends by
 * checking that the byte is still there.
 */
#include "builder/upgrade/tree_diff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

using Names = std::vector<std::string>;
using Reasons = std::vector<std::pair<std::string, std::string>>;

// The fixture owns the descriptors of its FIFOs from makeFifo until TearDown. They must stay open
// in between, as the waiting byte is lost once no one holds the FIFO open.
class TreeDiffTest : public ArchiveTest {
 protected:
  void TearDown() override {
    for (const int fd : fifos_) ::close(fd);
    ArchiveTest::TearDown();
  }
  // mkdir makes no parents, so a list must name "old" before "old/lib". A failed ASSERT leaves
  // only this helper; the test goes on.
  void makeFolders(const std::vector<std::string>& folders) const {
    for (const auto& folder : folders) ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0);
  }
  // The target is stored as written and need not exist. A relative one is resolved from the link's
  // own folder, so "same" in old/inner-link means old/same.
  void link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
  }
  // A FIFO holding one byte, kept open for reading and writing by the test:
  // whoever opens it then cannot block, and a read would take the byte.
  void makeFifo(const std::string& name) {
    ASSERT_EQ(::mkfifo(path(name).c_str(), 0644), 0) << name;
    // O_NONBLOCK also serves fifosUntouched: if the byte is gone, its read fails at once and does
    // not hang the test.
    const int fd = ::open(path(name).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    fifos_.push_back(fd);
  }
  // True when every FIFO made still holds its byte: none was read.
  bool fifosUntouched() const {
    for (const int fd : fifos_) {
      char byte = 0;
      // The byte is written back after the read, so the check can be repeated.
      if (::read(fd, &byte, 1) != 1 || byte != 'x' || ::write(fd, "x", 1) != 1) return false;
    }
    return true;
  }
  // For trees that should be readable: a failure is reported with its error text, yet the result
  // is still returned. Tests that expect an error call diffTrees themselves.
  TreeDiff diff() const {
    TreeDiff result;
    std::string error;
    EXPECT_TRUE(diffTrees(path("old"), path("new"), result, error)) << error;
    return result;
  }

  std::vector<int> fifos_;
};

// Keeps the order of notCovered, so comparing the pairs checks their order as well.
Reasons reasons(const TreeDiff& diff) {
  Reasons result;
  for (const NotCovered& entry : diff.notCovered) result.emplace_back(entry.path, entry.reason);
  return result;
}

TEST_F(TreeDiffTest, SortsFilesIntoFourLists) {
  makeFolders({"old", "old/lib", "old/lib/deep", "old/gone", "new", "new/lib", "new/lib/deep",
               "new/added"});
  writeFile("old/same.txt", "same");
  writeFile("new/same.txt", "same");
  // The two changed files differ in different ways: this one in its last byte at equal size,
  // "longer" in its size.
  writeFile("old/lib/changed.bin", "abc");
  writeFile("new/lib/changed.bin", "abd");
  writeFile("old/lib/deep/longer", "x");
  writeFile("new/lib/deep/longer", "xx");
  writeFile("old/gone/file", "1");
  writeFile("old/only-old", "1");
  writeFile("new/added/file", "1");
  writeFile("new/lib/only-new", "1");
  // Links are never followed, not even to a file of the same tree.
  link("same.txt", "new/link");
  // OLD's file holds the same bytes as the target of NEW's link, so a diff that followed the link
  // would wrongly list the path as identical.
  writeFile("old/link", "same");
  link("nowhere", "new/dangling");

  const TreeDiff sorted = diff();
  EXPECT_EQ(sorted.changed, (Names{"lib/changed.bin", "lib/deep/longer"}));
  EXPECT_EQ(sorted.identical, (Names{"same.txt"}));
  // Folders found in one tree only are not listed themselves; their files are, as "gone/file" here
  // and "added/file" below.
  EXPECT_EQ(sorted.onlyOld, (Names{"gone/file", "only-old"}));
  EXPECT_EQ(sorted.onlyNew, (Names{"added/file", "lib/only-new"}));
  EXPECT_EQ(reasons(sorted), (Reasons{{"dangling", "a symbolic link in NEW"},
                                      {"link", "a regular file in OLD, a symbolic link in NEW"}}));
  EXPECT_TRUE(sorted.modeChanges.empty());
}

// Whatever a link leads to (a file or folder outside the tree, one inside,
// nothing) and whatever special file sits in a tree, the path is listed as
// not covered, and nothing is followed or opened.
TEST_F(TreeDiffTest, LinksAndSpecialFilesAreListedNeverFollowedNorOpened) {
  makeFolders({"old", "new", "outside", "outside/folder", "old/lib", "new/data"});
  writeFile("outside/secret", "secret");
  writeFile("outside/folder/inner", "inner");
  writeFile("old/same", "same");
  writeFile("new/same", "same");
  writeFile("old/conf", "old conf");
  // These two targets are full paths to things that exist. Following them would show: conf would
  // become a changed file, and folder-link/inner a file only in NEW.
  link(path("outside/secret"), "new/conf");
  link(path("outside/folder"), "new/folder-link");
  link("same", "old/inner-link");
  link("same", "new/inner-link");
  link("nowhere", "old/dangling");
  link("same", "old/readme");
  writeFile("new/readme", "readme");
  makeFifo("old/pipe");
  makeFifo("old/both-pipe");
  makeFifo("new/both-pipe");
  link("same", "old/link-or-pipe");
  makeFifo("new/link-or-pipe");
  writeFile("old/lib/a", "a");  // a folder in OLD, a file in NEW
  writeFile("new/lib", "lib");
  writeFile("old/data", "data");  // a file in OLD, a folder in NEW
  writeFile("new/data/b", "b");

  const TreeDiff sorted = diff();
  // A regular file is named first, whichever tree holds it: "data" starts with OLD, "lib" with
  // NEW. With no regular file on either side, OLD comes first, as for "link-or-pipe".
  EXPECT_EQ(reasons(sorted),
            (Reasons{
                {"both-pipe", "a FIFO in OLD and NEW"},
                {"conf", "a regular file in OLD, a symbolic link in NEW"},
                {"dangling", "a symbolic link in OLD"},
                {"data", "a regular file in OLD, a folder in NEW"},
                {"folder-link", "a symbolic link in NEW"},
                {"inner-link", "a symbolic link in OLD and NEW"},
                {"lib", "a regular file in NEW, a folder in OLD"},
                {"link-or-pipe", "a symbolic link in OLD, a FIFO in NEW"},
                {"pipe", "a FIFO in OLD"},
                {"readme", "a regular file in NEW, a symbolic link in OLD"}}));
  EXPECT_EQ(sorted.identical, (Names{"same"}));
  EXPECT_EQ(sorted.changed, Names{});
  // Where a folder meets a file, the path itself is not covered, but the files below the folder
  // are still listed for the tree that has them.
  EXPECT_EQ(sorted.onlyOld, (Names{"lib/a"}));
  EXPECT_EQ(sorted.onlyNew, (Names{"data/b"}));
  EXPECT_TRUE(fifosUntouched());
}

// Modes are reported apart from contents: "tool" is identical and still has a mode change, while
// "secret" changes its content and has none. The "setuid" case shows that bits above 0777 count
// too.
TEST_F(TreeDiffTest, PermissionChangesOfFilesInBothTrees) {
  struct Case {
    const char* name;
    const char* oldContent;
    const char* newContent;
    mode_t oldMode;
    mode_t newMode;
  } cases[] = {
      {"tool", "same", "same", 0644, 0755},  // made executable
      {"script", "v1", "v2", 0755, 0644},    // no longer executable
      {"secret", "v1", "v2", 0600, 0600},
      {"setuid", "same", "same", 04755, 0755},
  };
  makeFolders({"old", "new"});
  for (const Case& c : cases) {
    writeFile(std::string("old/") + c.name, c.oldContent);
    writeFile(std::string("new/") + c.name, c.newContent);
    // chmod sets the exact mode, whatever the mode the file was created with and whatever the
    // umask.
    ASSERT_EQ(::chmod(path(std::string("old/") + c.name).c_str(), c.oldMode), 0);
    ASSERT_EQ(::chmod(path(std::string("new/") + c.name).c_str(), c.newMode), 0);
  }
  const TreeDiff sorted = diff();
  EXPECT_EQ(sorted.changed, (Names{"script", "secret"}));
  EXPECT_EQ(sorted.identical, (Names{"setuid", "tool"}));
  // Three of the four cases, as "secret" keeps 0600, sorted by path and not in the order above.
  // This is an ASSERT because the loop below indexes three entries.
  ASSERT_EQ(sorted.modeChanges.size(), 3u);
  const uint32_t expected[][2] = {{0755, 0644}, {04755, 0755}, {0644, 0755}};
  const Names paths = {"script", "setuid", "tool"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sorted.modeChanges[i].path, paths[i]);
    EXPECT_EQ(sorted.modeChanges[i].oldMode, expected[i][0]) << paths[i];
    EXPECT_EQ(sorted.modeChanges[i].newMode, expected[i][1]) << paths[i];
  }
}

TEST_F(TreeDiffTest, UnreadableFolderIsAnErrorThatSaysWhy) {
  makeFolders({"old", "new", "new/locked"});
  TreeDiff diff;
  std::string error;
  EXPECT_FALSE(diffTrees(path("old"), path("missing"), diff, error));
  EXPECT_EQ(error, "cannot read " + path("missing") + ": No such file or directory");
  // Permission bits do not stop root.
  if (::geteuid() == 0) return;
  // The mode is restored right after the call, before the result is compared, so that the cleanup
  // does not meet a locked folder.
  ASSERT_EQ(::chmod(path("new/locked").c_str(), 0), 0);
  EXPECT_FALSE(diffTrees(path("old"), path("new"), diff, error));
  ::chmod(path("new/locked").c_str(), 0755);
  EXPECT_EQ(error, "cannot read " + path("new/locked") + ": Permission denied");
}

TEST_F(TreeDiffTest, FilesEqual) {
  // "c" has the size of "a" and differs only in the last of 100000 bytes, so a comparison that
  // stops early would miss it. "d" is "a" without its last byte, so comparing only the shared
  // length would call them equal.
  writeFile("a", std::string(100000, 'a'));
  writeFile("b", std::string(100000, 'a'));
  writeFile("c", std::string(99999, 'a') + "b");
  writeFile("d", std::string(99999, 'a'));
  link("b", "link");
  makeFifo("pipe");
  bool same = false;
  std::string error;
  ASSERT_TRUE(filesEqual(path("a"), path("b"), same, error));
  EXPECT_TRUE(same);
  ASSERT_TRUE(filesEqual(path("a"), path("c"), same, error));
  EXPECT_FALSE(same);
  ASSERT_TRUE(filesEqual(path("a"), path("d"), same, error));
  EXPECT_FALSE(same);
  // Given as a plain path, a link is followed, here to "b". Given below as a name inside an open
  // FolderTree, the same link is refused as not a regular file.
  ASSERT_TRUE(filesEqual(path("a"), path("link"), same, error));
  EXPECT_TRUE(same);
  EXPECT_FALSE(filesEqual(path("a"), path("none"), same, error));
  EXPECT_EQ(error, "cannot read " + path("none") + ": No such file or directory");
  EXPECT_FALSE(filesEqual(path("a"), {platform::FolderTree::open(dir_), "link"}, same, error));
  EXPECT_EQ(error, "cannot read " + path("link") + ": not a regular file");
  // The FIFO must be refused without reading from it, which the last check confirms.
  EXPECT_FALSE(filesEqual(path("pipe"), path("a"), same, error));
  EXPECT_EQ(error, "cannot read " + path("pipe") + ": not a regular file");
  EXPECT_TRUE(fifosUntouched());
}

}  // namespace
}  // namespace zpt::testing
