// Installing modules: the console transcript, backup copies, every status
// the installer reports, passwords and the exit status of a run.
#include <sys/stat.h>

#include <filesystem>

#include "e2e/archive_fixture.h"
#include "engine/known_sums.h"
#include "engine/patcher.h"
#include "module/check_words.h"
#include "module/crc32.h"
#include "platform/platform.h"

namespace zpt::testing {
namespace {

// Lays out small OLD files in a scratch folder, installs modules made from OLD and NEW contents,
// and compares exit status, console text, progress marks and the files left behind. Most tests
// take one path: writeFile sets up the folder, makePatch joins the modules from makeModule into a
// patch, and run starts it as a program. The last three drive Patcher inside the test process
// instead, so they first move the working directory to the scratch folder, where the relative
// names in the modules are looked up. Loops over cases reset the folder with TearDown and SetUp,
// or remove what the round before left.
const std::string kOld = "The quick brown fox jumps over the lazy dog. 0123456789 abcdefghij";
const std::string kNew = "The quick brown cat jumps over the lazy dog! 0123456789 ABCDEFGHIJ and more";
// The gap between the bars is eleven columns wide. The carriage return and the repeated prefix put
// the cursor back at its first column, so marks printed next fill the gap from the left. The marks
// are captured apart from this text.
const std::string kBar = "Working: 0% |     +     | 100%\rWorking: 0% |";

// Leaves both names at the defaults of Pair. The tests using it count on app.bin for OLD and NEW
// alike: they write app.bin and expect it to be renamed to app.OLD.
Pair inPlace() { return {.oldContent = kOld, .newContent = kNew}; }

class InstallTest : public ArchiveTest {
 protected:
  // The lines of one module up to its status message, for a run that ends
  // in the OLD checks or later.
  static std::string preamble(const std::string& newName = "app.bin") {
    // The first line carries the producer of the module and is missing when that is empty, as
    // CommentAndEmptyProducer shows. A run stopped earlier, by a wrong password or a fault, prints
    // neither line.
    return "ZPT file produced by: zpt tests\r\nPatching " + newName + "...\r\n";
  }
};

TEST_F(InstallTest, InPlaceInstallationWithBackup) {
  writeFile("app.bin", kOld);
  makePatch({makeModule(inPlace())});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  // The whole transcript is compared, so the order counts too: the backup is announced before the
  // progress bar starts.
  EXPECT_EQ(result.console, banner() + moduleLine(1, 1) + preamble() +
                                "Renaming: app.bin to app.OLD\r\n" + kBar + "\r\n");
  // Both contents come to five blocks: 66 and 75 bytes are each four full blocks of 16 and a
  // remainder.
  EXPECT_EQ(result.marks, "#####");  // 5 blocks of 16 bytes
  EXPECT_EQ(readFile("app.bin"), kNew);
  EXPECT_EQ(readFile("app.OLD"), kOld);
  // A constant can match here only because NEW gets a fixed time; the moment of installation would
  // differ on every run.
  EXPECT_EQ(modifyTime("app.bin"), 876418648);
  // The names are expected in byte order, where the 'O' of app.OLD sorts before the 'b' of
  // app.bin.
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.OLD", "app.bin"}));

  // Again: already patched; no comment, no backup, nothing written.
  const RunResult again = run();
  EXPECT_EQ(again.exitStatus, 11);
  EXPECT_EQ(again.console,
            banner() + moduleLine(1, 1) + preamble() + "NEW file was already patched!\r\n");
  EXPECT_EQ(again.marks, "");
  // With a second backup the list would also hold app.O0, the name taken once app.OLD exists.
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"app.OLD", "app.bin"}));
}

TEST_F(InstallTest, CommentAndEmptyProducer) {
  writeFile("app.bin", kOld);
  Pair pair = inPlace();
  // An empty producer drops its whole line, so "Patching app.bin..." follows the module line
  // directly. The comment comes after that line and before the backup is announced.
  pair.producer = "";
  pair.comment = "Release 2 of the app";
  makePatch({makeModule(pair)});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.console, banner() + moduleLine(1, 1) + "Patching app.bin...\r\n" +
                                "Release 2 of the app\r\n" + "Renaming: app.bin to app.OLD\r\n" +
                                kBar + "\r\n");
}

TEST_F(InstallTest, ManyBlocksMakeElevenMarks) {
  const std::string old(40000, 'o');
  std::string updated = old;
  updated[30000] = 'n';
  writeFile("app.bin", old);
  // 40000 bytes in blocks of 64 are 625 blocks, far more than the bar has columns. The marks must
  // stop at eleven, the width of the gap in kBar.
  makePatch({makeModule({.oldContent = old, .newContent = updated, .blockSize = 64})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.marks, std::string(11, '#'));
  EXPECT_EQ(readFile("app.bin"), updated);
}

// No file has the OLD name app.v1.exe, but app.exe, the NEW name, holds the OLD contents. That
// file is then taken as OLD and, since NEW will replace it, backed up first. The backup name comes
// from app.exe, the file really there.
TEST_F(InstallTest, DifferentNamesRebuildInPlaceWhenNewNameHoldsOld) {
  writeFile("app.exe", kOld);
  makePatch({makeModule({.oldName = "app.v1.exe", .newName = "app.exe",
                         .oldContent = kOld, .newContent = kNew})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.console.find("Renaming: app.exe to app.OLD\r\n"), std::string::npos);
  EXPECT_EQ(readFile("app.exe"), kNew);
  EXPECT_EQ(readFile("app.OLD"), kOld);
}

// OLD stays under its own name and nothing is overwritten, so no "Renaming" line may appear and
// v1.dat keeps its contents.
TEST_F(InstallTest, SeparateOldFileNeedsNoBackup) {
  writeFile("v1.dat", kOld);
  makePatch({makeModule({.oldName = "v1.dat", .newName = "v2.dat",
                         .oldContent = kOld, .newContent = kNew})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.console.find("Renaming"), std::string::npos);
  EXPECT_EQ(readFile("v2.dat"), kNew);
  EXPECT_EQ(readFile("v1.dat"), kOld);
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"v1.dat", "v2.dat"}));
}

TEST_F(InstallTest, BackupNames) {
  struct Case {
    std::string oldName;
    // Files put in the folder beforehand under backup names. Each must still hold "kept"
    // afterwards, which shows that a free name was chosen.
    std::vector<std::string> present;
    std::string backup;
  } cases[] = {
      {"a.b.exe", {}, "a.OLD"},
      {"readme", {}, "readme.OLD"},
      {"a.exe", {"a.OLD"}, "a.O0"},
      {"a.exe", {"a.OLD", "a.O0", "a.O1"}, "a.O2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldName);
    // Gives each case a folder of its own. The order matters: GoogleTest has already called SetUp
    // before the body and calls TearDown once more after it, so the pair must end with a fresh
    // SetUp.
    TearDown();
    SetUp();
    writeFile(c.oldName, kOld);
    for (const auto& name : c.present) writeFile(name, "kept");
    makePatch({makeModule({.oldName = c.oldName, .newName = c.oldName,
                           .oldContent = kOld, .newContent = kNew})});
    const RunResult result = run();
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.console.find("Renaming: " + c.oldName + " to " + c.backup + "\r\n"),
              std::string::npos);
    EXPECT_EQ(readFile(c.backup), kOld);
    for (const auto& name : c.present) EXPECT_EQ(readFile(name), "kept");
  }
}

TEST_F(InstallTest, BackupNamesRunOutAtO99) {
  writeFile("a.exe", kOld);
  writeFile("a.OLD", "kept");
  // Takes a.O0 to a.O98, which with a.OLD leaves a.O99 as the one free name.
  for (int n = 0; n <= 98; ++n) writeFile("a.O" + std::to_string(n), "kept");
  makePatch({makeModule({.oldName = "a.exe", .newName = "a.exe",
                         .oldContent = kOld, .newContent = kNew})});
  EXPECT_EQ(run().exitStatus, 1);
  EXPECT_EQ(readFile("a.O99"), kOld);
  // With a.O99 present too, it is overwritten.
  writeFile("a.exe", kOld);
  // Running out of backup names is no failure: the module still installs and the status stays 1.
  EXPECT_EQ(run().exitStatus, 1);
  EXPECT_EQ(readFile("a.O99"), kOld);
  // Only the last name is reused; the backups before it stay as they were.
  EXPECT_EQ(readFile("a.O98"), "kept");
}

// Each case sets up the folder, runs one module and expects a status; the
// file bearing the NEW name must be as it was.
TEST_F(InstallTest, FailureStatuses) {
  struct Case {
    const char* label;
    Pair pair;
    std::vector<std::pair<std::string, std::string>> files;
    int exitStatus;
    // Compared with the end of the console text only, as the lines before it depend on how far the
    // module got.
    std::string message;
    // Shows how far the module got. Statuses 3, 4 and 12 leave no backup, as they come before the
    // file is touched. Status 6 on a file under its own name and status 9 leave app.OLD beside an
    // unchanged app.bin, so the backup precedes those checks.
    std::vector<std::string> folderAfter;
  };
  // This and the next change cover both halves of the magic: the letters must be upper case, and
  // the fourth byte must be NUL.
  const auto zptMagic = [](ModuleHeader& h) { h.magic = {'z', 'p', 't', 0}; };
  const auto longMagic = [](ModuleHeader& h) { h.magic = {'Z', 'P', 'T', 'X'}; };
  // The version is matched as text over its field, not as a number: neither 1.6 nor 1.600 is
  // accepted, though the two are numerically equal.
  const auto shortVersion = [](ModuleHeader& h) { h.version = {'1', '.', '6', 0, 0, 0}; };
  const auto longVersion = [](ModuleHeader& h) { h.version = {'1', '.', '6', '0', '0', 0}; };
  // One flipped bit is enough for the finished NEW file to miss its stored CRC. The case expects
  // status 9 and not a fault, which would end the run with status 0.
  const auto wrongNewCrc = [](ModuleHeader& h) { h.newCrc ^= 1; };
  // Decides whether APP.BIN and app.bin name one file. If they do, that file is found and has the
  // wrong contents (6); if not, OLD is missing (7).
  const bool foldsCase = testingWindows();
  Case cases[] = {
      {"lower-case magic", {.oldContent = kOld, .newContent = kNew, .adjust = zptMagic},
       {{"app.bin", kOld}}, 3, "Invalid ZPT file !", {"app.bin"}},
      {"magic without NUL", {.oldContent = kOld, .newContent = kNew, .adjust = longMagic},
       {{"app.bin", kOld}}, 3, "Invalid ZPT file !", {"app.bin"}},
      {"version 1.6", {.oldContent = kOld, .newContent = kNew, .adjust = shortVersion},
       {{"app.bin", kOld}}, 4, "ZPT file version mismatch !", {"app.bin"}},
      {"version 1.600", {.oldContent = kOld, .newContent = kNew, .adjust = longVersion},
       {{"app.bin", kOld}}, 4, "ZPT file version mismatch !", {"app.bin"}},
      {"protected, no password", {.oldContent = kOld, .newContent = kNew, .password = "pw"},
       {{"app.bin", kOld}}, 12, "Wrong password!", {"app.bin"}},
      {"other contents under equal names", {.oldContent = kOld, .newContent = kNew},
       {{"app.bin", "something else"}}, 6, "Incorrect OLD file !", {"app.OLD", "app.bin"}},
      // Two names of two files: no backup, and no OLD. Where names match
      // whatever their case (Windows), one file, holding neither OLD nor NEW.
      {"names equal but for case", {.oldName = "APP.BIN", .newName = "app.bin",
                                    .oldContent = kOld, .newContent = kNew},
       {{"app.bin", "something else"}}, foldsCase ? 6 : 7,
       foldsCase ? "Incorrect OLD file !" : "Can't open OLD file !",
       foldsCase ? std::vector<std::string>{"APP.OLD", "app.bin"}
                 : std::vector<std::string>{"app.bin"}},
      {"equal names, no file", {.oldContent = kOld, .newContent = kNew}, {}, 7,
       "Can't open OLD file !", {}},
      {"empty OLD missing", {.oldName = "one", .newName = "two", .oldContent = "",
                             .newContent = kNew},
       {}, 7, "Can't open OLD file !", {}},
      {"OLD elsewhere missing", {.oldName = "v1.dat", .newName = "v2.dat",
                                 .oldContent = kOld, .newContent = kNew},
       {{"v2.dat", "unrelated"}}, 7, "Can't open OLD file !", {"v2.dat"}},
      {"NEW name is a folder", {.oldName = "v1.dat", .newName = "sub",
                                .oldContent = kOld, .newContent = kNew},
       {{"v1.dat", kOld}, {"sub/", ""}}, 8, "Can't create NEW file !", {"sub", "v1.dat"}},
      {"a folder of the NEW name is a file", {.oldName = "v1.dat", .newName = "v1.dat/v2.dat",
                                              .oldContent = kOld, .newContent = kNew},
       {{"v1.dat", kOld}}, 8, "Can't create NEW file !", {"v1.dat"}},
      {"rebuilt file fails its CRC", {.oldContent = kOld, .newContent = kNew,
                                      .adjust = wrongNewCrc},
       {{"app.bin", kOld}}, 9, "General failure: NEW file corrupted !", {"app.OLD", "app.bin"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    for (const auto& [name, content] : c.files) {
      // A trailing '/' in a case marks a folder to create and not a file to write. Names must not
      // be empty, as back() needs a last character.
      if (name.back() == '/') {
        std::filesystem::create_directory(path(name));
      } else {
        writeFile(name, content);
      }
    }
    makePatch({makeModule(c.pair)});
    const RunResult result = run();
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_TRUE(result.console.ends_with(c.message + "\r\n")) << result.console;
    EXPECT_EQ(listFolder(), c.folderAfter);
    // No failed module may change a file it was given, even where a backup was made or decoding
    // had already run.
    for (const auto& [name, content] : c.files) {
      if (name.back() != '/') {
        EXPECT_EQ(readFile(name), content) << name;
      }
    }
  }
}

// A name that names nothing has no CRC-32, not that of an empty file: an
// empty NEW file is made, and an empty OLD file is found.
// A NEW name in folders that are not there yet has them made, one level at
// a time, as mkdir would make them (0777 less the umask); they stay when
// the module fails later.
TEST_F(InstallTest, NewNameInFoldersNotThereYetMakesThem) {
  writeFile("v1.dat", kOld);
  // The first module installs; the second gets through the making of dist/types and then fails on
  // its flipped CRC. The run therefore ends with 9, while both pairs of folders are left to look
  // at.
  makePatch({makeModule({.oldName = "v1.dat", .newName = "lib/esm/v2.dat", .oldContent = kOld,
                         .newContent = kNew}),
             makeModule({.oldName = "v1.dat", .newName = "dist/types/v3.dat", .oldContent = kOld,
                         .newContent = kNew, .adjust = [](ModuleHeader& header) {
                           header.newCrc ^= 1;
                         }})});
  // The umask is set in the child just before the installer starts, so the test process keeps its
  // own. With 027 the folders must come out as 0777 less 027, which is 0750.
  const RunResult result = runWith([] { ::umask(027); });
  EXPECT_EQ(result.exitStatus, 9) << result.console;
  EXPECT_EQ(readFile("lib/esm/v2.dat"), kNew);
  for (const char* folder : {"lib", "lib/esm", "dist", "dist/types"}) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder would not pass for a folder made
    // by the installer.
    ASSERT_EQ(::lstat(path(folder).c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    if (!testingWindows()) {
      EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
    }
  }
  // The folders stay after the failure, but the NEW file that failed its CRC must be gone from
  // them.
  EXPECT_TRUE(std::filesystem::is_empty(path("dist/types")));
}

TEST_F(InstallTest, EmptyFilesBesideMissingNames) {
  writeFile("a", kOld);
  writeFile("empty", "");
  // If the missing b counted as an empty file, it would equal its empty NEW, and the first module
  // would report it as already patched without making it.
  makePatch({makeModule({.oldName = "a", .newName = "b", .oldContent = kOld, .newContent = ""}),
             makeModule({.oldName = "empty", .newName = "c", .oldContent = "",
                         .newContent = kNew})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 1) << result.console;
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"a", "b", "c", "empty"}));
  EXPECT_EQ(readFile("b"), "");
  EXPECT_EQ(readFile("c"), kNew);
  EXPECT_EQ(readFile("a"), kOld);
  // On the second run b is there and empty and c holds its NEW, so both modules find their work
  // done.
  EXPECT_EQ(run().exitStatus, 11);
}

// The in-place counterpart: an empty OLD gives nothing to copy from, and the one-byte NEW is
// shorter than a single block.
TEST_F(InstallTest, EmptyFilesBothWays) {
  writeFile("grow.bin", "");
  writeFile("shrink.bin", kOld);
  makePatch({makeModule({.oldName = "grow.bin", .newName = "grow.bin", .oldContent = "",
                         .newContent = kNew}),
             makeModule({.oldName = "shrink.bin", .newName = "shrink.bin", .oldContent = kOld,
                         .newContent = "x"})});
  EXPECT_EQ(run().exitStatus, 1);
  EXPECT_EQ(readFile("grow.bin"), kNew);
  EXPECT_EQ(readFile("shrink.bin"), "x");
}

// The option letter may have either case, but the password itself must match exactly: -psecret
// would fail where -pSecret installs. The password is attached to the option, and a later -P
// replaces an earlier one instead of adding to it.
TEST_F(InstallTest, Passwords) {
  // The longest password used in full. Its case passes 130 characters, and the last three, xyz,
  // must be dropped for the password to match.
  const std::string longPassword(127, 'k');
  struct Case {
    const char* label;
    std::string password;  // protects the module; empty for none
    // Header flags for the module. 0x80 must install both with a password and without one.
    uint8_t flags;
    std::vector<std::string> arguments;
    int exitStatus;
  } cases[] = {
      {"right password", "Secret", 0, {"-PSecret"}, 1},
      {"right password, lower-case option", "Secret", 0, {"-pSecret"}, 1},
      {"wrong case", "Secret", 0, {"-Psecret"}, 12},
      {"key modifier", "Secret", 0x80, {"-PSecret"}, 1},
      {"key modifier without password", "", 0x80, {}, 1},
      {"unprotected ignores a password", "", 0, {"-Pwhatever"}, 1},
      {"last -P counts", "ab", 0, {"-Pabcdef", "-Pab"}, 1},
      {"cut at 127 characters", longPassword, 0, {"-P" + longPassword + "xyz"}, 1},
      // Whole through a command line that the installer splits itself
      // (Windows): blanks, quotes and backslashes, before a quote and at
      // the end.
      {"blanks, quotes and backslashes", "a b\"c\\\"d \\", 0,
       {"-Pa b\"c\\\"d \\"}, 1},
      {"a quoted blank is no second argument", "x\" y", 0, {"-Px\" y"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    writeFile("app.bin", kOld);
    Pair pair = inPlace();
    pair.password = c.password;
    pair.flags = c.flags;
    makePatch({makeModule(pair)});
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
    // Only status 1 may change app.bin; after a wrong password it must still hold OLD.
    EXPECT_EQ(readFile("app.bin"), c.exitStatus == 1 ? kNew : kOld);
  }
}

// A failed module normally lets the next one run, but a fault stops everything. Status 0 therefore
// does not mean success, which is 1. The second module is intact and its OLD is present, so an
// unchanged two.bin shows that it was not reached.
TEST_F(InstallTest, FaultEndsTheRunAtOnce) {
  writeFile("one.bin", kOld);
  writeFile("two.bin", kOld);
  // Changes one of the stored check words themselves; computeCheckWords is off below so that the
  // module keeps the changed word.
  const auto breakChecks = [](ModuleHeader& h) { h.checkC ^= 1; };
  makePatch({makeModule({.oldName = "one.bin", .newName = "one.bin", .oldContent = kOld,
                         .newContent = kNew, .adjust = breakChecks,
                         .computeCheckWords = false}),
             makeModule({.oldName = "two.bin", .newName = "two.bin", .oldContent = kOld,
                         .newContent = kNew})});
  const RunResult result = run();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.console, banner() + moduleLine(1, 2) + "Fault!\r\n");
  // The missing app-style backups matter here: with no one.OLD in the list, the fault came before
  // the first file was touched.
  EXPECT_EQ(listFolder(), (std::vector<std::string>{"one.bin", "two.bin"}));
  EXPECT_EQ(readFile("one.bin"), kOld);
}

// The counterpart of the test above: here the check words are right for the original header, and a
// header field they cover changes afterwards. A change to newSize, flags or passwordCrc must each
// be noticed before app.bin is touched.
TEST_F(InstallTest, CorruptedCheckWordInputsFault) {
  // A changed producer byte, NEW name or newSize without new check words.
  const std::vector<std::function<void(ModuleHeader&)>> breaks = {
      [](ModuleHeader& h) { h.newSize += 1; },
      [](ModuleHeader& h) { h.flags ^= 0x01; },
      [](ModuleHeader& h) { h.passwordCrc = 0; },
  };
  for (const auto& breakHeader : breaks) {
    TearDown();
    SetUp();
    writeFile("app.bin", kOld);
    Pair pair = inPlace();
    pair.password = "pw";
    // Check words from the true header, then the header is changed.
    pair.adjust = [&](ModuleHeader& h) {
      // The change goes into a copy, because the words have to be reckoned from h while it is
      // still unchanged.
      ModuleHeader probe = h;
      breakHeader(probe);
      const CheckWords stale = computeCheckWords(h, pair.producer, pair.newName, pair.comment);
      // Assigning the whole probe also overwrites the three check words, so they are set only
      // after this line.
      h = probe;
      h.checkA = stale.checkA;
      h.checkB = stale.checkB;
      h.checkC = stale.checkC;
    };
    // Keeps the stale words: words computed afresh would fit the changed header, and there would
    // be no fault.
    pair.computeCheckWords = false;
    makePatch({makeModule(pair)});
    // The right password is given, so a fault cannot be mistaken for a refusal of the password.
    const RunResult result = run({"-Ppw"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.console.ends_with("Fault!\r\n")) << result.console;
    EXPECT_EQ(readFile("app.bin"), kOld);
  }
}

// A run ends with the status of its last module that failed for good: one
// whose NEW name no later module installed or found in place. Without one,
// the last module decides. Every module's message is shown either way.
TEST_F(InstallTest, TheLastFailureDecidesTheExitStatus) {
  // Every module made here works in place under one name, so a later module with the same name can
  // make an earlier failure good.
  const auto module = [](const std::string& name, const std::string& from,
                         const std::string& to) {
    return makeModule({.oldName = name, .newName = name, .oldContent = from, .newContent = to});
  };
  struct Case {
    const char* label;
    std::vector<std::vector<uint8_t>> modules;
    std::vector<std::pair<std::string, std::string>> files;
    int exitStatus;
  };
  // With two failures, x.bin has wrong contents (6) and y.bin is missing (7); the later one gives
  // 7 although a.bin installs after it. In the chain, module 1 fails because a.bin holds kNew and
  // not kOld. Module 2 finds a.bin in place, and module 3 finds the empty a.bin.zpt-1 in place.
  // That is the NEW name of module 1, so its failure no longer counts and the last module gives
  // 11.
  const Case cases[] = {
      {"all installed", {module("a.bin", kOld, kNew), module("b.bin", kOld, kNew)},
       {{"a.bin", kOld}, {"b.bin", kOld}}, 1},
      {"the last one already patched", {module("a.bin", kOld, kNew), module("b.bin", kOld, kNew)},
       {{"a.bin", kOld}, {"b.bin", kNew}}, 11},
      {"an early failure", {module("x.bin", kOld, kNew), module("a.bin", kOld, kNew)},
       {{"x.bin", "wrong contents"}, {"a.bin", kOld}}, 6},
      {"a late failure", {module("a.bin", kOld, kNew), module("x.bin", kOld, kNew)},
       {{"x.bin", "wrong contents"}, {"a.bin", kOld}}, 6},
      {"two failures", {module("x.bin", kOld, kNew), module("y.bin", kOld, kNew),
                        module("a.bin", kOld, kNew)},
       {{"x.bin", "wrong contents"}, {"a.bin", kOld}}, 7},
      {"a failure made good by a later module of the same name",
       {module("a.bin", "a stale release", kNew), module("a.bin", kOld, kNew),
        module("b.bin", kOld, kNew)},
       {{"a.bin", kOld}, {"b.bin", kOld}}, 1},
      // A chain run again: each link fails, a later module finds its name in place.
      {"a chain run again",
       {makeModule({.oldName = "a.bin", .newName = "a.bin.zpt-1", .oldContent = kOld,
                    .newContent = kOld + "stage"}),
        makeModule({.oldName = "a.bin.zpt-1", .newName = "a.bin", .oldContent = kOld + "stage",
                    .newContent = kNew}),
        makeModule({.oldName = "a.bin", .newName = "a.bin.zpt-1", .oldContent = kNew,
                    .newContent = ""})},
       {{"a.bin", kNew}, {"a.bin.zpt-1", ""}}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    for (const auto& [name, content] : c.files) writeFile(name, content);
    makePatch(c.modules);
    const RunResult result = run();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.console;
  }
}

TEST_F(InstallTest, UnprotectedModuleAfterFailedOneStillInstalls) {
  writeFile("app.bin", kOld);
  writeFile("p.bin", kOld);
  makePatch({makeModule({.oldName = "p.bin", .newName = "p.bin", .oldContent = kOld,
                         .newContent = kNew, .password = "pw"}),
             makeModule(inPlace())});
  const RunResult result = run();
  // The second module installs, but nothing later provides p.bin, so its status 12 decides.
  EXPECT_EQ(result.exitStatus, 12);
  // Cuts out the part up to the end of the first module: 17 is the length of "Wrong password!"
  // with its carriage return and newline. What the second module prints after it is not compared.
  EXPECT_EQ(result.console.substr(0, banner().size() + moduleLine(1, 2).size() + 17),
            banner() + moduleLine(1, 2) + "Wrong password!\r\n");
  EXPECT_EQ(readFile("p.bin"), kOld);
  EXPECT_EQ(readFile("app.bin"), kNew);
}

// The archive is found by path; one without any '.' that does not exist is
// looked for with ".ZPT" behind it.
TEST_F(InstallTest, ArchivePathRules) {
  writeFile("app.bin", kOld);
  makePatch({makeModule(inPlace())}, 0, "bundle.ZPT");
  Patcher patcher(silentProgress());
  std::string oldName, newName;
  const std::string cwd = std::filesystem::current_path();
  // The module names app.bin without a folder, so it is looked up in the working directory. The
  // archive paths are absolute and do not depend on it.
  std::filesystem::current_path(dir_);
  // The name already has a '.', so no ending is tried and the archive is simply not found.
  EXPECT_EQ(patcher.installModule(dir_ + "/missing.zpt", oldName, newName),
            PatchStatus::CantOpenArchive);
  // The modules lie behind the installer program in the patch, so the first one starts at an
  // offset equal to the size of that program.
  patcher.setModuleOffset(static_cast<uint32_t>(std::filesystem::file_size(installerUnderTest())));
  EXPECT_EQ(patcher.installModule(dir_ + "/bundle", oldName, newName), PatchStatus::Ok);
  // The names are results of the call. After an install in place, the old name reported is that of
  // the backup, where the OLD contents now are.
  EXPECT_EQ(oldName, "app.OLD");
  EXPECT_EQ(newName, "app.bin");
  // The working directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(readFile("app.bin"), kNew);
}

// A run keeps the sums of the files it writes, so that a later module
// reading one as OLD, or finding it under its NEW name, need not read it
// again; a file changed since, in place or by a rename, is read again.
TEST_F(InstallTest, KnownSumsNeverHideAChange) {
  const std::string third = kNew + " and a third release";
  std::string sameSize = kNew;
  // Turns the 'q' of "quick" into 'p'. The size stays at 75 bytes, so a comparison of sizes alone
  // would miss the change.
  sameSize[4] ^= 1;
  // A bare module without the installer in front, so no module offset is set in this test.
  writeBytes(path("first.zpt"), makeModule({.oldName = "v1.dat", .newName = "v2.dat",
                                            .oldContent = kOld, .newContent = kNew}));
  writeBytes(path("second.zpt"), makeModule({.oldName = "v2.dat", .newName = "v3.dat",
                                             .oldContent = kNew, .newContent = third}));
  struct Case {
    const char* change;
    std::function<void()> changeV2;
    // The expected result of the second module, which reads v2.dat as its OLD. Trusting a
    // remembered sum after a change would wrongly give Ok.
    PatchStatus second;
  };
  const Case cases[] = {
      {"none", [] {}, PatchStatus::Ok},
      {"rewritten in place, same size", [&] { writeFile("v2.dat", sameSize); },
       PatchStatus::IncorrectOld},
      {"replaced by a rename",
       [&] {
         writeFile("v2.new", sameSize);
         std::filesystem::rename(path("v2.new"), path("v2.dat"));
       },
       PatchStatus::IncorrectOld},
  };
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Starts each round without the outputs of the one before; removing a name that is not there
    // is no error, so the first round passes too.
    std::filesystem::remove(path("v2.dat"));
    std::filesystem::remove(path("v3.dat"));
    writeFile("v1.dat", kOld);
    // Declared outside install, since each call makes a new Patcher: the sums are all that one
    // install hands to the next. The Patcher gets only a pointer, so this object has to outlive
    // it.
    KnownSums sums;
    auto install = [&](const std::string& archive) {
      Patcher patcher(silentProgress());
      patcher.setKnownSums(&sums);
      std::string oldName, newName;
      return patcher.installModule(path(archive), oldName, newName);
    };
    ASSERT_EQ(install("first.zpt"), PatchStatus::Ok);
    const auto written = platform::InputFile::open("v2.dat");
    ASSERT_TRUE(written);
    // Sums are looked up by the stamp of a file, not by its name. This confirms that the first
    // install did record one, without which the cases below would prove nothing.
    EXPECT_EQ(sums.find(written->stamp()), crc32OfString(kNew));
    EXPECT_EQ(install("first.zpt"), PatchStatus::AlreadyPatched);
    c.changeV2();
    EXPECT_EQ(install("second.zpt"), c.second);
    EXPECT_EQ(exists("v3.dat"), c.second == PatchStatus::Ok);
    if (c.second == PatchStatus::Ok) {
      EXPECT_EQ(readFile("v3.dat"), third);
    } else {
      // The first module finds its NEW changed: no longer patched.
      EXPECT_EQ(install("first.zpt"), PatchStatus::Ok);
    }
  }
  std::filesystem::current_path(cwd);
}

// A module whose NEW takes most of OLD unchanged has those bytes copied by
// the system and their sum reckoned from OLD's, checked before: a change
// to OLD after that check (here in the copied part, as decoding starts)
// fails the module as a wrong sum of NEW would, and leaves nothing behind.
TEST_F(InstallTest, CopiesOfOldHoldOnlyWhileOldIsUnchanged) {
  std::string oldContent(3 << 20, '\0');
  for (std::size_t i = 0; i < oldContent.size(); ++i) {
    // The first term alone repeats every 256 bytes; the second moves on by one every 4093 bytes,
    // which breaks up that plain repeat.
    oldContent[i] = static_cast<char>(i * 13 + i / 4093);
  }
  std::string newContent = oldContent;
  // Only the last 100 of 3145728 bytes differ, and each of them does, as the XOR value is not
  // zero. The 3145628 bytes before them can be copied from OLD.
  for (std::size_t i = newContent.size() - 100; i < newContent.size(); ++i) newContent[i] ^= 0x5A;
  writeBytes(path("update.zpt"), makeModule({.oldName = "v1.dat", .newName = "v2.dat",
                                             .oldContent = oldContent,
                                             .newContent = newContent}));
  // Uses the progress hooks as a way into the middle of an install: start runs after OLD has
  // passed its check and before its bytes are copied, the one moment at which this change has to
  // happen.
  class ChangingOld final : public ProgressHooks {
   public:
    explicit ChangingOld(std::function<void()> change) : change_(std::move(change)) {}
    void start(Patcher&) override { change_(); }
    void step(Patcher&) override {}
    void finish(Patcher&) override {}

   private:
    std::function<void()> change_;
  };
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  // The unchanged round is the control: with the same hooks and module it must succeed, so the
  // failure in the other round comes from the change alone.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    // A v2.dat left from the first round would already hold NEW, and the second round would end as
    // already patched without decoding.
    std::filesystem::remove(path("v2.dat"));
    writeFile("v1.dat", oldContent);
    ChangingOld hooks([&] {
      if (!changed) return;
      std::string altered = oldContent;
      // Byte 1000 lies far before the last 100 bytes, in the part taken over from OLD unchanged,
      // whose sum is reckoned and not read back.
      altered[1000] ^= 1;
      writeFile("v1.dat", altered);
      // Within one tick of a coarse clock the times may not move by
      // themselves.
      std::filesystem::last_write_time(
          path("v1.dat"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    });
    Patcher patcher(hooks);
    KnownSums sums;
    patcher.setKnownSums(&sums);
    std::string oldName, newName;
    EXPECT_EQ(patcher.installModule(path("update.zpt"), oldName, newName),
              changed ? PatchStatus::NewCorrupted : PatchStatus::Ok);
    // On failure not even a partial v2.dat may remain.
    EXPECT_EQ(exists("v2.dat"), !changed);
    if (!changed) {
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB each.
      EXPECT_TRUE(readFile("v2.dat") == newContent);
    }
  }
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace zpt::testing
