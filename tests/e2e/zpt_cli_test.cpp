// The patch builder's command line, run as the real program in a scratch
// folder: create from files and folders, module and pack, inspect, check,
// and the refusals that must leave no output behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "e2e/archive_fixture.h"
#include "robustness/fault_shim_env.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

// Runs zpt as a separate process in a scratch folder, then often runs the patch it built and
// compares the installed file with the intended one. In the results of zpt, marks holds its
// reports and console its warnings and errors. The two programs count differently: zpt exits with
// 0 when done, 1 on failure and 2 on a wrong command line, while an installer that has patched its
// files exits with 1. Inputs come from a generator with a fixed seed, passed by reference so that
// successive calls give different bytes but each run of a test repeats them.
std::string randomContent(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class ZptTest : public ArchiveTest {
 protected:
  // Relative names in the arguments mean files in the scratch folder, the same ones writeFile and
  // path refer to.
  RunResult zpt(const std::vector<std::string>& arguments) const {
    return runProgram(ZPT_PATH, arguments);
  }
  void makeFolders(const std::vector<std::string>& folders) const {
    for (const auto& folder : folders) fs::create_directories(path(folder));
  }
  // Owner, group and others must all have the execute bit: mode 0744 fails, 0755 passes. A missing
  // file counts as not executable.
  bool isExecutable(const std::string& name) const {
    struct stat st;
    return ::stat(path(name).c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
  }
  // Names in the scratch folder that a failed run might have left.
  std::vector<std::string> leftovers() const {
    // Two kinds of name count: the output that refused commands are told to write, and anything
    // starting with the prefix of zpt's temporary files. Searching backwards from position 0
    // matches at the start of the name only. Subfolders are not searched.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".zpt-new-", 0) == 0 || name == "out") names.push_back(name);
    }
    return names;
  }

  // Each test has its own fixture object and so starts from the same seed, whatever tests ran
  // before it.
  std::mt19937 random_{99};
};

TEST_F(ZptTest, CreateFromTwoFilesInstallsInPlace) {
  const std::string oldContent = randomContent(random_, 30000);
  std::string newContent = oldContent;
  // The first edit keeps the length and the second moves everything behind it by 13 bytes, so the
  // patch has to cope with changed bytes as well as shifted ones.
  newContent.replace(1000, 5, "hello");
  newContent.insert(20000, "inserted text");
  writeFile("v1.bin", oldContent);
  writeFile("v2.bin", newContent);
  const RunResult built = zpt({"create", "v1.bin", "v2.bin", "-o", "patch", "--mtime",
                               "876418648", "--comment", "Version 2"});
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_EQ(built.console, "");
  EXPECT_TRUE(contains(built.marks, "module")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "v2.bin ")) << built.marks;
  EXPECT_TRUE(contains(built.marks, "patch patch: ")) << built.marks;
  EXPECT_TRUE(isExecutable("patch"));

  // The stored names are both NEW's base name: the file is patched in place.
  writeFile("v2.bin", oldContent);
  const RunResult installed = run();
  EXPECT_EQ(installed.exitStatus, 1) << installed.console;
  EXPECT_TRUE(contains(installed.console, "Version 2"));
  // Comparing inside EXPECT_TRUE keeps 30,000 random bytes out of the failure message.
  EXPECT_TRUE(readFile("v2.bin") == newContent);
  // The time comes from --mtime, through the module, to the installed file.
  EXPECT_EQ(modifyTime("v2.bin"), 876418648);
  // The backup name replaces the extension, so v2.bin is kept as v2.OLD.
  EXPECT_TRUE(readFile("v2.OLD") == oldContent);
}

TEST_F(ZptTest, RefusalsLeaveNoOutput) {
  // Both folders hold the same single file, which gives the "nothing to patch" case for trees.
  makeFolders({"x", "y"});
  writeFile("x/same", "same");
  writeFile("y/same", "same");
  writeFile("old", "old contents");
  writeFile("new", "new contents");
  // Sparse: takes no room on disk, and is refused before it is read.
  writeFile("huge", "");
  // 4,294,967,296 bytes, one more than a 32-bit size can express.
  fs::resize_file(path("huge"), uint64_t{1} << 32);
  // One byte over the longest comment a module takes, 2047.
  const std::string big(2048, 'c');
  writeFile("taken", "keep me");
  writeFile("stub", "not really an installer");
  // Writing through this link would overwrite the input it leads to, so comparing the names as
  // typed would not be enough to protect NEW.
  fs::create_symlink("new", path("link-to-new"));
  // Later cases offer these two files as a stub or as pack's input. Were they missing, those cases
  // would fail with another message, hence the assertions.
  ASSERT_EQ(zpt({"create", "old", "new", "-o", "a-patch", "-q"}).exitStatus, 0);
  ASSERT_EQ(zpt({"module", "old", "new", "-o", "a-module", "-q"}).exitStatus, 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
    // Most refusals concern the files or values given and end with 1. A block size out of range is
    // already an error of the command line and ends with 2, whereas a comment that is too long
    // ends with 1.
    int status = 1;  // 2: the command line itself is wrong
  } cases[] = {
      {{"create", "x", "y", "-o", "out"}, "nothing to patch"},
      {{"create", "old", "old", "-o", "out"}, "nothing to patch"},
      {{"create", "x", "new", "-o", "out"}, "both be files or both be folders"},
      {{"create", "old", "new", "-o", "out", "--comment", big}, "comment"},
      {{"create", "old", "new", "-o", "out", "--producer", std::string(256, 'p')}, "producer"},
      {{"create", "old", "new", "-o", "out", "--new-name", std::string(256, 'n')}, "NEW name"},
      {{"create", "old", "new", "-o", "out", "--password", std::string(128, 'w')}, "password"},
      // 252 bytes: the backup copy's name would be 256.
      {{"create", "old", "new", "-o", "out", "--old-name", std::string(252, 'o')},
       "too long for its backup copy"},
      {{"create", "old", "new", "-o", "out", "--old-name", "d/" + std::string(252, 'o')},
       "too long for its backup copy"},
      {{"create", "old", "new", "-o", "out", "--block-size", "1025"}, "--block-size", 2},
      {{"create", "old", "new", "-o", "out", "--block-size", "0"}, "--block-size", 2},
      {{"create", "old", "new", "-o", "out", "--mtime", "4294967296"}, "32-bit"},
      {{"create", "missing", "new", "-o", "out"}, "cannot read missing"},
      {{"create", "old", "huge", "-o", "out"}, "4 GiB"},
      {{"create", "old", "new", "-o", "out", "--stub", "missing"}, "installer stub"},
      {{"create", "old", "new", "-o", "out", "--stub", "taken"}, "is not a program"},
      {{"create", "old", "new", "-o", "out", "--stub", "a-patch"}, "is a patch"},
      {{"pack", "a-module", "-o", "out", "--stub", "a-patch"}, "is a patch"},
      {{"create", "old", "new", "-o", "nowhere/out"}, "cannot create"},
      {{"module", "x", "y", "-o", "out"}, "two files"},
      {{"pack", "old", "-o", "out"}, "not a module"},
      {{"inspect", "old"}, "neither a patch"},
      {{"check", "missing"}, "cannot read"},
      // The output never destroys an input, a file it was not told to
      // replace, or anything but a regular file.
      {{"create", "old", "new", "-o", "taken"}, "exists; give -f"},
      {{"create", "old", "new", "-o", "old", "-f"}, "is an input"},
      {{"create", "old", "new", "-o", "link-to-new", "-f"}, "is an input"},
      {{"module", "old", "new", "-o", "new", "-f"}, "is an input"},
      {{"create", "x", "y", "-o", "y/patch", "-f"}, "inside the input folder"},
      {{"create", "x", "y", "-o", "x/../x/patch"}, "inside the input folder"},
      {{"create", "old", "new", "-o", "stub", "-f", "--stub", "stub"}, "is an input"},
      {{"pack", "taken", "-o", "taken", "-f"}, "is an input"},
      {{"create", "old", "new", "-o", "x", "-f"}, "not a regular file"},
      {{"create", "old", "new", "-o", "/dev/null", "-f"}, "not a regular file"},
  };
  for (const Case& c : cases) {
    const RunResult result = zpt(c.arguments);
    // Some arguments are up to 2048 bytes long, so the label is cut to keep failure messages
    // readable.
    const std::string label = ::testing::PrintToString(c.arguments).substr(0, 120);
    EXPECT_EQ(result.exitStatus, c.status) << label;
    EXPECT_TRUE(contains(result.console, "zpt: ")) << label << "\n" << result.console;
    EXPECT_TRUE(contains(result.console, c.message)) << label << "\n" << result.console;
    // A refused command prints no part of its report, only the error.
    EXPECT_EQ(result.marks, "") << label;
    // Checked after each case, so that a file left behind is blamed on the command that made it.
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << label;
  }
  // Several cases aim -o at these very files, some with -f, so a refusal that came after the
  // output was opened would show here as lost content.
  EXPECT_EQ(readFile("taken"), "keep me");
  EXPECT_EQ(readFile("old"), "old contents");
  EXPECT_EQ(readFile("new"), "new contents");
  EXPECT_EQ(readFile("stub"), "not really an installer");
}

// A FIFO or a device named as OLD or NEW is refused at once, never opened.
// The alarm only ends a run that would hang, so that the test fails instead.
TEST_F(ZptTest, SpecialFilesGivenDirectlyAreRefused) {
  writeFile("file", "contents");
  // Opening a FIFO for reading waits until a writer appears, and none ever does here; reading
  // /dev/zero never reaches an end. Either would hang a program that does not check the file type
  // first.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
  const std::vector<std::string> cases[] = {
      {"create", "pipe", "file"}, {"create", "file", "pipe"},      {"module", "pipe", "file"},
      {"module", "file", "pipe"}, {"create", "/dev/zero", "file"}, {"module", "file", "/dev/zero"},
  };
  // Taken by value, because the output option is added to the arguments below.
  for (std::vector<std::string> arguments : cases) {
    // In each case one operand is the plain "file", and the other is the one the error has to
    // name.
    const std::string special = arguments[1] == "file" ? arguments[2] : arguments[1];
    arguments.insert(arguments.end(), {"-o", "out"});
    // A pending alarm outlives the start of a new program, so one set beforehand still ends zpt
    // after 60 seconds.
    const RunResult result = runProgram(ZPT_PATH, arguments, [] { ::alarm(60); });
    const std::string label = ::testing::PrintToString(arguments);
    EXPECT_EQ(result.exitStatus, 1) << label;
    EXPECT_TRUE(contains(result.console, "cannot read " + special + ": not a regular file"))
        << label << "\n" << result.console;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << label;
  }
}

// A link in a folder tree is listed as not covered and never read through,
// whether it stands for a changed file or a file only NEW has: what it
// leads to outside the tree never gets into the patch.
TEST_F(ZptTest, LinksInFoldersAreNeverFollowed) {
  makeFolders({"old", "new", "outside"});
  const std::string app = randomContent(random_, 3000);
  writeFile("old/app", app);
  // A real change is needed, or zpt would refuse with "nothing to patch" and the links would not
  // be put to the test.
  writeFile("new/app", app + "more");
  const std::string secret = "SECRET:" + randomContent(random_, 2000);
  writeFile("outside/secret", secret);
  // OLD has the first 1000 bytes of the secret as a regular file, so a followed link would look
  // like an ordinary changed file whose remaining 1007 bytes belong in the patch.
  writeFile("old/conf", secret.substr(0, 1000));
  fs::create_symlink(path("outside/secret"), path("new/conf"));
  fs::create_symlink(path("outside/secret"), path("new/extra"));
  const RunResult built = zpt({"create", "old", "new", "-o", "patch"});
  // Links that are not covered do not fail the command; they are only reported.
  ASSERT_EQ(built.exitStatus, 0) << built.console;
  EXPECT_TRUE(contains(built.marks, "conf: a regular file in OLD, a symbolic link in NEW"))
      << built.marks;
  EXPECT_TRUE(contains(built.marks, "extra: a symbolic link in NEW")) << built.marks;
  // These 32 bytes begin exactly where old/conf ends. No input inside the trees holds them, and as
  // random data they will not turn up by chance.
  EXPECT_FALSE(contains(readFile("patch"), secret.substr(1000, 32)));
}

TEST_F(ZptTest, VersionHelpAndUsageErrors) {
  const RunResult version = zpt({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.marks, "zpt 1.0.0\n");
  EXPECT_EQ(zpt({"version"}).marks, "zpt 1.0.0\n");
  // zpt help COMMAND prints what zpt COMMAND --help prints, for every
  // command it lists, each with the exit statuses.
  for (const std::string command :
       {"", "create", "module", "pack", "inspect", "check", "help", "version"}) {
    // The empty string stands for zpt without a command, whose help is asked for with --help or a
    // bare help.
    const RunResult help = command.empty() ? zpt({"--help"}) : zpt({command, "--help"});
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_TRUE(contains(help.marks, "Usage: zpt" + (command.empty() ? "" : " " + command)))
        << help.marks;
    EXPECT_TRUE(contains(help.marks, "Exit status: 0 done, 1 failed, 2")) << help.marks;
    const RunResult asked = command.empty() ? zpt({"help"}) : zpt({"help", command});
    EXPECT_EQ(asked.exitStatus, 0) << command << asked.console;
    EXPECT_EQ(asked.marks, help.marks) << command;
  }
  EXPECT_TRUE(contains(zpt({"create", "--help"}).marks, "the OLD file or folder"));
  const std::string moduleHelp = zpt({"module", "--help"}).marks;
  EXPECT_TRUE(contains(moduleHelp, "the OLD file\n")) << moduleHelp;
  // The two commands share operands but not their wording: create takes folders as well, module
  // takes regular files only, and its help must not promise more.
  EXPECT_FALSE(contains(moduleHelp, "file or folder")) << moduleHelp;
  EXPECT_TRUE(contains(moduleHelp, "OLD and NEW are regular files")) << moduleHelp;
  // Every wrong command line exits with 2 and says what is wrong.
  writeFile("a", "a");
  writeFile("b", "b");
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {},
           {"--bogus"},
           {"frobnicate"},
           {"help", "frobnicate"},
           {"create", "a"},
           {"create", "a", "b"},
           {"create", "-0"},
           {"create", "a", "b", "-o", "out", "--block-size", "0"},
           {"inspect"}}) {
    const RunResult result = zpt(arguments);
    EXPECT_EQ(result.exitStatus, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.console, "") << ::testing::PrintToString(arguments);
  }
  EXPECT_TRUE(contains(zpt({"--bogus"}).console, "--bogus"));
  // The first mistake from the left, in one line, with what was meant.
  const struct {
    // Words are judged by the command they follow: -3 is an unknown option to pack, which has no
    // levels, while -10 after create is a level out of range. In -qx the q is accepted and only x
    // is blamed, and --dri=. is reported without its value.
    std::vector<std::string> arguments;
    std::string message;
  } mistakes[] = {
      {{"creat", "A", "B", "-o", "t1.run"}, "zpt: unknown command 'creat' (did you mean 'create'?)"},
      {{"frobnicate"}, "zpt: unknown command 'frobnicate' (zpt help lists them)"},
      {{"--verison"}, "zpt: unknown option --verison (did you mean --version?)"},
      {{"create", "--pasword", "x", "a", "b", "-o", "out"},
       "zpt create: unknown option --pasword (did you mean --password?)"},
      {{"check", "--dri=.", "p"}, "zpt check: unknown option --dri (did you mean --dir?)"},
      {{"create", "-10", "a", "b", "-o", "out"}, "zpt create: -10 is not a level (-1 to -9)"},
      {{"module", "-0", "a", "b", "-o", "out"}, "zpt module: -0 is not a level (-1 to -9)"},
      {{"pack", "-3", "a", "-o", "out"}, "zpt pack: unknown option -3 (zpt help pack lists them)"},
      {{"create", "-qx", "a", "b"}, "zpt create: unknown option -x (zpt help create lists them)"},
      {{"inspect", "a", "b"}, "zpt inspect: unexpected argument 'b'"},
      {{"create", "a", "b", "-o"}, "zpt create: --output needs a value"},
      {{"create", "a", "b"}, "zpt create: --output is required"},
      // A value that looks like a level is a value.
      {{"create", "--comment", "-10", "a"}, "zpt create: NEW is required"},
  };
  for (const auto& m : mistakes) {
    const RunResult result = zpt(m.arguments);
    EXPECT_EQ(result.exitStatus, 2) << m.message;
    // The whole text is compared, so a second complaint or an added usage text would fail. The
    // prefix names the command once it has been recognised, as in "zpt create:", and is plain
    // "zpt:" before that.
    EXPECT_EQ(result.console, m.message + "\n");
    EXPECT_EQ(result.marks, "");
  }
}

TEST_F(ZptTest, EffortLevelsAndBlockSizesAllInstall) {
  const std::string oldContent = randomContent(random_, 50000);
  // The 100 bytes from position 20000 give way to 3, which leaves 49,903 bytes and shifts the
  // second part back by 97.
  std::string newContent = oldContent.substr(0, 20000) + "xyz" + oldContent.substr(20100);
  writeFile("old", oldContent);
  writeFile("new", newContent);
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
           {"-1"}, {"-9"}, {"-5", "--block-size", "3"}, {"--block-size", "auto", "-q"}}) {
    // From the second round on the patch file exists, hence -f. The stored name app keeps the
    // installation away from old and new, which every round reads again.
    std::vector<std::string> arguments = {"create", "old", "new", "-o", "patch", "-f",
                                          "--old-name", "app", "--new-name", "app"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const RunResult built = zpt(arguments);
    ASSERT_EQ(built.exitStatus, 0) << built.console;
    // Works in both directions: the round that ends in -q must print nothing, and each of the
    // others must print something.
    EXPECT_EQ(built.marks == "", extra.back() == "-q");
    // The round before left app with the new content, so it is set back to give the installer
    // something to do.
    writeFile("app", oldContent);
    EXPECT_EQ(run().exitStatus, 1);
    EXPECT_TRUE(readFile("app") == newContent) << ::testing::PrintToString(extra);
    // Removed so that each round makes its backup with no earlier copy in the way.
    fs::remove(path("app.OLD"));
  }
}

TEST_F(ZptTest, ModulesPackedLaterInstallInOrder) {
  writeFile("a1", "first file, version one");
  writeFile("a2", "first file, version two");
  writeFile("b1", randomContent(random_, 4000));
  // Drops the first 100 of 4000 random bytes and adds 4 at the end, giving 3904 bytes that mostly
  // copy from a shifted position.
  writeFile("b2", readFile("b1").substr(100) + "tail");
  // The two modules differ in kind: the first patches a file in place without a password, the
  // second reads one name, writes another and is locked.
  ASSERT_EQ(zpt({"module", "a1", "a2", "-o", "m1", "--old-name", "first.txt", "--new-name",
                 "first.txt"}).exitStatus, 0);
  ASSERT_EQ(zpt({"module", "b1", "b2", "-o", "m2", "--old-name", "second.old",
                 "--new-name", "second.new", "--password", "pw", "-q"}).exitStatus, 0);
  // The check below looks for the stored OLD name in the scratch folder, so the file has to be
  // there with the old content.
  writeFile("first.txt", readFile("a1"));
  const RunResult inspected = zpt({"inspect", "m1"});
  EXPECT_EQ(inspected.exitStatus, 0) << inspected.console;
  EXPECT_TRUE(contains(inspected.marks, "module file m1: "));
  EXPECT_TRUE(contains(inspected.marks, "NEW name      \"first.txt\""));
  const RunResult checked = zpt({"check", "m1"});
  // The check itself succeeds with 0, while the 1 in its report is the status the installer would
  // end with.
  EXPECT_EQ(checked.exitStatus, 0) << checked.marks;
  EXPECT_EQ(checked.marks,
            "module 1 first.txt: OK! (from first.txt; backup first.OLD)\n"
            "run: every module installs (installer exit status 1)\n");
  // The line end in the expected text tells "1 module" from "1 modules".
  EXPECT_TRUE(contains(zpt({"pack", "m1", "-o", "patch"}).marks, " bytes, 1 module\n"));
  const RunResult packed = zpt({"pack", "m1", "m2", "-o", "patch", "-f"});
  ASSERT_EQ(packed.exitStatus, 0) << packed.console;
  EXPECT_TRUE(contains(packed.marks, " bytes, 2 modules\n"));
  EXPECT_TRUE(isExecutable("patch"));
  writeFile("first.txt", readFile("a1"));
  writeFile("second.old", readFile("b1"));
  // One password is given for the whole run; the first module has none and must install all the
  // same.
  const RunResult installed = run({"-Ppw"});
  EXPECT_EQ(installed.exitStatus, 1) << installed.console;
  EXPECT_EQ(readFile("first.txt"), readFile("a2"));
  EXPECT_EQ(readFile("second.new"), readFile("b2"));
  // OLD and NEW have different names here, so the old file stays as it was beside the new one.
  EXPECT_EQ(readFile("second.old"), readFile("b1"));
}

// --target takes the image zpt-spu-TARGET from where zpt-spu lies, the
// native target zpt-spu itself; --stub overrides both, and an unknown
// target is a usage error.
TEST_F(ZptTest, TargetPicksTheInstallerImageForThatSystem) {
  makeFolders({"bin"});
  // The program is copied into its own folder so that the images placed beside it are the ones it
  // finds.
  fs::copy_file(ZPT_PATH, path("bin/zpt"));
  fs::permissions(path("bin/zpt"), fs::perms::owner_all);
  const std::vector<uint8_t> native = readBytes(ZPT_SPU_PATH);
  fs::copy_file(ZPT_SPU_PATH, path("bin/zpt-spu"));
  // Any program image will do for the other system's: it is only copied.
  std::vector<uint8_t> other = native;
  // The longer image starts with the same bytes as the native one and differs only in its added
  // tail, so a comparison has to cover its full length to tell them apart.
  other.resize(other.size() + 4096, 0x5A);
  writeBytes(path("bin/zpt-spu-linux-arm64"), other);
  writeFile("old.bin", "old contents");
  writeFile("new.bin", "new contents");
  // Returns the start of a patch, where the installer image lies. The length is capped at the
  // file's size, so a patch that is too short gives an unequal result instead of a read past its
  // end.
  const auto imageOf = [&](const std::string& patch, std::size_t size) {
    const std::vector<uint8_t> bytes = readBytes(path(patch));
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min(size, bytes.size()));
  };
  // Starts the copied program, not the one the fixture's zpt() runs, because the search for images
  // depends on where it lies.
  const auto build = [&](const std::vector<std::string>& extra, const std::string& patch) {
    std::vector<std::string> arguments{"create", "old.bin", "new.bin", "-q", "-o", patch};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runProgram(path("bin/zpt"), arguments);
  };
  ASSERT_EQ(build({"--target", "linux-arm64"}, "arm").exitStatus, 0);
  EXPECT_EQ(imageOf("arm", other.size()), other);
  // Windows' image keeps the extension Windows finds programs by.
  std::vector<uint8_t> windows = other;
  // One byte longer than the arm64 image, so that comparing this many bytes also shows which of
  // the two was taken.
  windows.push_back(0xA5);
  writeBytes(path("bin/zpt-spu-windows.exe"), windows);
  ASSERT_EQ(build({"--target", "windows"}, "win").exitStatus, 0);
  EXPECT_EQ(imageOf("win", windows.size()), windows);
  ASSERT_EQ(build({}, "native").exitStatus, 0);
  EXPECT_EQ(imageOf("native", native.size()), native);
  ASSERT_EQ(build({"--target", "linux-arm64", "--stub", path("bin/zpt-spu")}, "given").exitStatus,
            0);
  EXPECT_EQ(imageOf("given", native.size()), native);
  const RunResult unknown = build({"--target", "os2"}, "none");
  // The bad target is found before anything is written, as the missing output below confirms.
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_TRUE(contains(unknown.console, "--target")) << unknown.console;
  EXPECT_FALSE(exists("none"));
}

TEST_F(ZptTest, InspectShowsHeadersAndBlocks) {
  writeFile("old", randomContent(random_, 9000));
  // Nine bytes inserted in the middle of unchanged data, so the module needs both a copy from OLD
  // and literal bytes, the two modes looked for below.
  writeFile("new", readFile("old").substr(0, 4000) + "new bytes" + readFile("old").substr(4000));
  ASSERT_EQ(zpt({"create", "old", "new", "-o", "patch", "--mtime", "876418648", "--producer",
                 "ACME \"tools\"", "--password", "pw", "--key-modifier", "--block-size",
                 "16", "-q"}).exitStatus, 0);
  // Without the password the header can still be shown and the command succeeds; in place of the
  // blocks it says which option is needed.
  const RunResult locked = zpt({"inspect", "patch"});
  ASSERT_EQ(locked.exitStatus, 0) << locked.console;
  EXPECT_TRUE(contains(locked.marks, "1 module\n"));
  EXPECT_TRUE(contains(locked.marks, "check words   hold"));
  // The text report leaves quotation marks within a name as they are, while the JSON checked
  // further down has to escape them.
  EXPECT_TRUE(contains(locked.marks, "producer      \"ACME \"tools\"\""));
  EXPECT_TRUE(contains(locked.marks, "NEW name      \"new\""));
  // Shown in UTC, so the expected text holds in whatever time zone the test runs.
  EXPECT_TRUE(contains(locked.marks, "modify time   1997-10-09 17:37:28 UTC (876418648)"));
  EXPECT_TRUE(contains(locked.marks, "flags         0x80 (key modifier)"));
  EXPECT_TRUE(contains(locked.marks, "block size    16"));
  EXPECT_TRUE(contains(locked.marks, "give --password"));

  const RunResult text = zpt({"inspect", "patch", "--password", "pw"});
  EXPECT_TRUE(contains(text.marks, "  CopyOld")) << text.marks;
  EXPECT_TRUE(contains(text.marks, "  Literal")) << text.marks;
  const auto at = text.marks.find("literal bytes ");
  // The cut below counts from this position and would be meaningless if the line were missing.
  ASSERT_NE(at, std::string::npos) << text.marks;
  // The label is 14 characters long, and what follows up to the line end is the number. With the
  // label at 100 and the line end at 116, 116 - 100 - 14 leaves 2 digits.
  const std::string literals = text.marks.substr(at + 14, text.marks.find('\n', at) - at - 14);
  const RunResult json = zpt({"inspect", "patch", "--json", "--password", "pw"});
  EXPECT_EQ(json.exitStatus, 0);
  EXPECT_EQ(json.marks.front(), '{');
  EXPECT_TRUE(contains(json.marks, "\"producer\": \"ACME \\\"tools\\\"\""));
  EXPECT_TRUE(contains(json.marks, "\"check_words_hold\": true"));
  EXPECT_TRUE(contains(json.marks, "\"blocks_by_mode\": {\"copy_old\": "));
  // The count is taken from the text report, so the two outputs are held to each other and not to
  // a fixed figure. The comma stops a number from matching the beginning of a longer one.
  EXPECT_TRUE(contains(json.marks, "\"literal_bytes\": " + literals + ","));
  EXPECT_TRUE(contains(json.marks, "\"flags\": 128"));
}

// A password kept off the command line, where every user could read it:
// from a file's first line or from the environment; the command line wins.
TEST_F(ZptTest, PasswordFromFileOrEnvironment) {
  writeFile("old", randomContent(random_, 4000));
  writeFile("new", readFile("old") + "more");
  // The first line ends in CR LF: the password must come out without the CR and without anything
  // from the second line.
  writeFile("pw-file", "from-file\r\nsecond line\n");
  const std::vector<std::string> build = {"create", "old", "new", "-o", "patch", "-f",
                                          "--old-name", "app", "--new-name", "app", "-q"};
  struct Case {
    std::vector<std::string> extra;
    const char* environment;  // ZPT_PASSWORD, or none
    std::string password;     // the one the patch then takes
  } cases[] = {
      {{"--password-file", "pw-file"}, nullptr, "from-file"},
      {{}, "from-environment", "from-environment"},
      {{"--password", "typed"}, "from-environment", "typed"},
      {{"--password-file", "pw-file"}, "from-environment", "from-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // Set in the test's own environment, from which zpt inherits it. It is cleared again before
    // the assertion that could leave the test, so neither the installer nor a later case sees it.
    if (c.environment) ::setenv("ZPT_PASSWORD", c.environment, 1);
    std::vector<std::string> arguments = build;
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const RunResult built = zpt(arguments);
    ::unsetenv("ZPT_PASSWORD");
    ASSERT_EQ(built.exitStatus, 0) << built.console;
    writeFile("app", readFile("old"));
    // A wrong password is tried first, which shows that the patch is locked at all; without this,
    // a password that was silently ignored would pass.
    EXPECT_NE(run({"-Pwrong"}).exitStatus, 1);  // refused: the file stays
    EXPECT_EQ(readFile("app"), readFile("old"));
    EXPECT_EQ(run({"-P" + c.password}).exitStatus, 1);
    EXPECT_EQ(readFile("app"), readFile("new"));
    fs::remove(path("app.OLD"));
  }
  // Two passwords on one command line contradict each other and make a usage error, status 2. A
  // password file that cannot be read is a plain failure, status 1.
  EXPECT_EQ(zpt({"create", "old", "new", "-o", "other", "--password", "a", "--password-file",
                 "pw-file"}).exitStatus, 2);
  EXPECT_EQ(zpt({"inspect", "patch", "--password-file", "missing"}).exitStatus, 1);
}

// A release still being written gives no patch: an input whose times
// change while it is read is refused, whichever input it is.
TEST_F(ZptTest, InputChangedWhileReadIsRefused) {
  writeFile("old", randomContent(random_, 300000));
  writeFile("new", readFile("old") + "more");
  for (const char* changing : {"old", "new"}) {
    const RunResult built =
        runProgram(ZPT_PATH, {"create", "old", "new", "-o", "patch"}, [changing] {
          useFaultShimInBuilder({std::string("ZPT_FAULT_CHANGE_ON_READ=") + changing});
        });
    EXPECT_EQ(built.exitStatus, 1) << changing;
    EXPECT_TRUE(contains(built.console, std::string(changing) + " changed while it was read"))
        << built.console;
    EXPECT_FALSE(exists("patch"));
  }
  // Unchanged, the same inputs build.
  EXPECT_EQ(zpt({"create", "old", "new", "-o", "patch", "-q"}).exitStatus, 0);
}

TEST_F(ZptTest, CheckDecodesWithoutWriting) {
  makeFolders({"site"});
  writeFile("old", randomContent(random_, 9000));
  // The first 500 bytes go and 4 are added, so the check has to decode real copies and literals to
  // reach its verdict.
  writeFile("new", readFile("old").substr(500) + "more");
  ASSERT_EQ(zpt({"create", "old", "new", "-o", "patch", "--old-name", "app", "--new-name",
                 "app", "-q"}).exitStatus, 0);
  ASSERT_EQ(zpt({"create", "old", "new", "-o", "locked", "--old-name", "app", "--new-name",
                 "app", "--password", "pw", "-q"}).exitStatus, 0);
  struct Case {
    std::string patch;
    // The content decides the outcome: the old one can be patched, the new one counts as already
    // patched and also gives 0, and anything else, or no file, gives 1.
    std::string siteContent;  // of site/app; empty for none
    std::vector<std::string> extra;
    int exitStatus;
    // Looked for as a part of the report, so an entry may stop before details the test does not
    // fix.
    std::string outcome;
  } cases[] = {
      {"patch", readFile("old"), {}, 0, "OK! (from app; backup app.OLD)"},
      {"patch", "", {}, 1, "Can't open OLD file ! (no file app)"},
      {"patch", "something else", {}, 1, "Incorrect OLD file ! (app has other contents"},
      {"patch", readFile("new"), {}, 0, "run: already patched"},
      {"locked", readFile("old"), {}, 1, "Wrong password! (give the right --password)"},
      {"locked", readFile("old"), {"--password", "pw"}, 0, "OK!"},
  };
  for (const Case& c : cases) {
    // Clears the file of the case before; where there is none, as in the first round, the call
    // does nothing.
    fs::remove(path("site/app"));
    if (!c.siteContent.empty()) writeFile("site/app", c.siteContent);
    // --dir says where the names stored in the patch are looked up, while the patch itself is
    // still found from the scratch folder.
    std::vector<std::string> arguments = {"check", c.patch, "--dir", "site"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const RunResult result = zpt(arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.outcome;
    EXPECT_TRUE(contains(result.marks, "module 1 app: ")) << result.marks;
    EXPECT_TRUE(contains(result.marks, c.outcome)) << result.marks;
    const auto listing = fs::directory_iterator(path("site"));
    // The folder must hold just what the case put there, one file or none; an app.OLD or a rebuilt
    // file would raise the count.
    EXPECT_EQ(std::distance(fs::begin(listing), fs::end(listing)), c.siteContent.empty() ? 0 : 1);
  }
}

}  // namespace
}  // namespace zpt::testing
