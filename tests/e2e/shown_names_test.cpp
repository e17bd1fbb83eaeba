// Names that hold control characters or bytes that are not UTF-8, in a
// patch's modules or in the trees a patch is made from: every output of
// zpt shows them escaped, and its JSON stays valid UTF-8.
#include <filesystem>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

// A name that would clear the screen and forge a line of its own.
const std::string kForging = "app\x1b[2J\nrun: every module installs";
const std::string kForgingShown = "app\\x1b[2J\\nrun: every module installs";
// A name in Latin-1, not UTF-8.
const std::string kLatin1 = "caf\xe9.txt";

// True when `text` is valid UTF-8 and holds no control character but line
// ends: what a terminal shows as it stands and a JSON reader takes.
bool plainText(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n') || lead == 0x7F) return false;
    } else if (lead < 0xC2 || lead > 0xF4 || at + length > text.size()) {
      return false;
    } else {
      for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
      }
      if (lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) return false;  // C1
    }
    at += length;
  }
  return true;
}

class ShownNamesTest : public ArchiveTest {
 protected:
  RunResult zpt(const std::vector<std::string>& arguments) const {
    return runProgram(ZPT_PATH, arguments);
  }
};

// inspect, its JSON and check on a module whose texts are made to deceive.
TEST_F(ShownNamesTest, PatchTextsAreShownEscaped) {
  makePatch({makeModule({.oldName = kLatin1, .newName = kForging, .oldContent = "old",
                         .newContent = "new", .producer = "maker\x07",
                         .comment = "Release 2\x1b[8m"})});
  const RunResult inspected = zpt({"inspect", "patch"});
  EXPECT_EQ(inspected.exitStatus, 0) << inspected.console;
  EXPECT_TRUE(plainText(inspected.marks)) << inspected.marks;
  EXPECT_TRUE(contains(inspected.marks, "\"" + kForgingShown + "\"")) << inspected.marks;
  EXPECT_TRUE(contains(inspected.marks, "\"caf\\xe9.txt\"")) << inspected.marks;
  EXPECT_TRUE(contains(inspected.marks, "\"maker\\x07\"")) << inspected.marks;
  EXPECT_TRUE(contains(inspected.marks, "\"Release 2\\x1b[8m\"")) << inspected.marks;

  const RunResult json = zpt({"inspect", "patch", "--json"});
  EXPECT_EQ(json.exitStatus, 0) << json.console;
  EXPECT_TRUE(plainText(json.marks)) << json.marks;
  EXPECT_TRUE(contains(json.marks, "\"new_name\": \"app\\u001b[2J\\u000arun: every module installs\""))
      << json.marks;
  EXPECT_TRUE(contains(json.marks, "\"old_name\": \"caf\\\\xe9.txt\"")) << json.marks;

  const RunResult checked = zpt({"check", "patch"});
  EXPECT_EQ(checked.exitStatus, 1);
  EXPECT_TRUE(plainText(checked.marks)) << checked.marks;
  EXPECT_TRUE(contains(checked.marks, "module 1 " + kForgingShown + ": Can't open OLD file !"))
      << checked.marks;
  // No line of the report is one the name made.
  EXPECT_FALSE(checked.marks.starts_with("run: every") || contains(checked.marks, "\nrun: every"))
      << checked.marks;
}

// create's summary, its JSON, its warnings and its errors on trees whose
// file names hold such bytes.
TEST_F(ShownNamesTest, TreeNamesAreShownEscaped) {
  fs::create_directories(path("old"));
  fs::create_directories(path("new"));
  const std::string app(3000, 'a');
  for (const std::string& name : {kForging, kLatin1}) {
    writeFile("old/" + name, app);
    writeFile("new/" + name, app + "changed");
  }
  writeFile("old/gone\x1b[1m", "only in OLD");
  fs::permissions(path("new/" + kLatin1), fs::perms::owner_exec, fs::perm_options::add);
  const RunResult built = zpt({"create", "old", "new", "-o", "patch", "-v"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_TRUE(plainText(built.marks)) << built.marks;
  EXPECT_TRUE(plainText(built.console)) << built.console;
  EXPECT_TRUE(contains(built.marks, "patched  app\\x1b[2J\\nrun...")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "caf\\xe9.txt")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "gone\\x1b[1m")) << built.marks;
  EXPECT_TRUE(contains(built.console, "zpt: warning: caf\\xe9.txt: permissions")) << built.console;

  const RunResult json = zpt({"create", "old", "new", "-o", "patch", "-f", "--json"});
  ASSERT_EQ(json.exitStatus, 0) << json.console;
  EXPECT_TRUE(plainText(json.marks)) << json.marks;
  EXPECT_TRUE(contains(json.marks, "\"name\": \"caf\\\\xe9.txt\"")) << json.marks;
  EXPECT_TRUE(contains(json.marks, "\"left_in_place\": [\"gone\\u001b[1m\"]")) << json.marks;

  const RunResult refused = zpt({"create", "old", "new", "-o", "out\x1b[1m/patch"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_TRUE(plainText(refused.console)) << refused.console;
  EXPECT_TRUE(contains(refused.console, "cannot create out\\x1b[1m/patch")) << refused.console;
  const RunResult wrongLine = zpt({"create", "old", "new", "-o", "patch", "extra\x1b[1m"});
  EXPECT_EQ(wrongLine.exitStatus, 2);
  EXPECT_TRUE(plainText(wrongLine.console)) << wrongLine.console;
  EXPECT_TRUE(contains(wrongLine.console, "extra\\x1b[1m")) << wrongLine.console;
}

}  // namespace
}  // namespace zpt::testing
