#include "builder/tree_diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

class TreeDiffTest : public ArchiveTest {
 protected:
  void makeFolders(const std::vector<std::string>& folders) const {
    for (const auto& folder : folders) ASSERT_EQ(::mkdir(path(folder).c_str(), 0755), 0);
  }
};

TEST_F(TreeDiffTest, SortsFilesIntoFourLists) {
  makeFolders({"old", "old/lib", "old/lib/deep", "old/gone", "new", "new/lib", "new/lib/deep",
               "new/added"});
  writeFile("old/same.txt", "same");
  writeFile("new/same.txt", "same");
  writeFile("old/lib/changed.bin", "abc");
  writeFile("new/lib/changed.bin", "abd");
  writeFile("old/lib/deep/longer", "x");
  writeFile("new/lib/deep/longer", "xx");
  writeFile("old/gone/file", "1");
  writeFile("old/only-old", "1");
  writeFile("new/added/file", "1");
  writeFile("new/lib/only-new", "1");
  // A link is followed; a dangling link is no file at all.
  ASSERT_EQ(::symlink("same.txt", path("new/link").c_str()), 0);
  writeFile("old/link", "same");
  ASSERT_EQ(::symlink("nowhere", path("new/dangling").c_str()), 0);

  TreeDiff diff;
  std::string error;
  ASSERT_TRUE(diffTrees(path("old"), path("new"), diff, error)) << error;
  using Names = std::vector<std::string>;
  EXPECT_EQ(diff.changed, (Names{"lib/changed.bin", "lib/deep/longer"}));
  EXPECT_EQ(diff.identical, (Names{"link", "same.txt"}));
  EXPECT_EQ(diff.onlyOld, (Names{"gone/file", "only-old"}));
  EXPECT_EQ(diff.onlyNew, (Names{"added/file", "lib/only-new"}));
}

TEST_F(TreeDiffTest, UnreadableFolderIsAnError) {
  makeFolders({"old"});
  TreeDiff diff;
  std::string error;
  EXPECT_FALSE(diffTrees(path("old"), path("missing"), diff, error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST_F(TreeDiffTest, FilesEqual) {
  writeFile("a", std::string(100000, 'a'));
  writeFile("b", std::string(100000, 'a'));
  writeFile("c", std::string(99999, 'a') + "b");
  writeFile("d", std::string(99999, 'a'));
  bool same = false;
  std::string error;
  ASSERT_TRUE(filesEqual(path("a"), path("b"), same, error));
  EXPECT_TRUE(same);
  ASSERT_TRUE(filesEqual(path("a"), path("c"), same, error));
  EXPECT_FALSE(same);
  ASSERT_TRUE(filesEqual(path("a"), path("d"), same, error));
  EXPECT_FALSE(same);
  EXPECT_FALSE(filesEqual(path("a"), path("none"), same, error));
}

}  // namespace
}  // namespace zpt::testing
