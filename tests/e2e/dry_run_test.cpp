// `zpt check` as a dry run of the installer, held against the real
// installer's run in the same folder, and `zpt pack`'s warnings about the
// order of modules and its refusal of modules cut short or beyond the
// format's limits.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

using Files = std::map<std::string, std::string>;

// The releases are 49, 58 and 66 bytes long and share their first 16, so with the default block
// size an update copies its first block, merges the next two and ends in literal bytes.
const std::string v1 = "the application, release one: a few bytes of code";
const std::string v2 = "the application, release two: more bytes of code, and data";
const std::string v3 = "the application, release three: the most bytes of code, data, help";

// A module that reads and replaces a file of the same name. The remaining fields keep Pair's
// defaults, so two calls with the same arguments describe the same module.
Pair inPlace(const std::string& name, const std::string& from, const std::string& to) {
  return {.oldName = name, .newName = name, .oldContent = from, .newContent = to};
}

// Puts the zpt program and the installer to work on the same folder. The tests take the folder as
// a map from names to contents, which lets one comparison show both what the installer changed and
// that check changed nothing.
class DryRunTest : public ArchiveTest {
 protected:
  // The report of check arrives in marks, the warnings and errors of pack in console. No run is
  // repeated here, since runProgram does not look for the installer's banner.
  RunResult zpt(const std::vector<std::string>& arguments) const {
    return runProgram(ZPT_PATH, arguments);
  }
  void writeFiles(const Files& files) const {
    for (const auto& [name, content] : files) writeFile(name, content);
  }
  // A file too large to read is known by its size, a folder by its name.
  Files folderContents() const {
    // Built on listFolder, so the patch and the captured output do not show up in a comparison.
    Files files;
    for (const std::string& name : listFolder()) {
      const std::filesystem::path at = path(name);
      // The folder test comes first, because a folder has no file size to ask for. Files up to and
      // including 1 MiB are compared by content; a sparse file of 5 GiB becomes "5368709120 bytes"
      // without being read.
      files[name] = std::filesystem::is_directory(at) ? "(a folder)"
                    : std::filesystem::file_size(at) > (1u << 20)
                        ? std::to_string(std::filesystem::file_size(at)) + " bytes"
                        : readFile(name);
    }
    return files;
  }
  // Stores module bytes that are already built, under a plain name that pack can be given as an
  // argument, since zpt runs inside the scratch folder.
  void writeModule(const std::string& name, std::vector<uint8_t> bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // The installer's text from "Module #number" to the next module's line.
  static std::string moduleSection(const std::string& console, int number, int count) {
    // The line found begins with a line break and "Module #", ten characters together, so
    // searching from start + 10 skips this module's own heading. Behind the last module nothing is
    // found, and the huge length that results makes substr run to the end of the text.
    const std::size_t start = console.find(moduleLine(number, count));
    if (start == std::string::npos) return "";
    return console.substr(start, console.find("Module #", start + 10) - start);
  }
};

// Takes each prediction of check apart and holds it against the real run: its lines against the
// installer's text, its verdict against both exit statuses, and the expected folder against what
// the installation leaves.
TEST_F(DryRunTest, CheckForetellsTheInstallersRun) {
  struct Case {
    // Used only to name the case in failure messages.
    std::string label;
    // In the order they are packed, which is also the order in which they run, so a later module
    // may find what an earlier one left.
    std::vector<Pair> modules;
    Files before;
    // What check says of each module, in order.
    std::vector<std::string> lines;
    // The last line of check's report. The word FAILS in it also decides which exit status is
    // expected of check itself.
    std::string verdict;
    int installerExit;
    // Backups take the first free name of OLD, O0, O1: with app.OLD already there, two updates
    // leave app.O0 holding release one and app.O1 holding release two. A module that refuses its
    // OLD file has made its backup by then, which is why the wrong order over release one ends
    // with that release in both app.OLD and app.O0.
    Files after;  // the whole folder after the real installation
  } cases[] = {
      {"module 2 reads what module 1 makes; backups count those on disk and those made",
       {inPlace("app.bin", v1, v2), inPlace("app.bin", v2, v3)},
       {{"app.bin", v1}, {"app.OLD", "a backup from long ago"}},
       {"module 1 app.bin: OK! (from app.bin; backup app.O0)",
        "module 2 app.bin: OK! (from app.bin as module 1 leaves it; backup app.O1)"},
       "run: every module installs (installer exit status 1)",
       1,
       {{"app.bin", v3}, {"app.OLD", "a backup from long ago"}, {"app.O0", v1}, {"app.O1", v2}}},
      {"module 2 makes a new name from what module 1 makes of another",
       {inPlace("lib.dat", v1, v2),
        {.oldName = "lib.dat", .newName = "app.bin", .oldContent = v2, .newContent = v3}},
       {{"lib.dat", v1}},
       {"module 1 lib.dat: OK! (from lib.dat; backup lib.OLD)",
        "module 2 app.bin: OK! (from lib.dat as module 1 leaves it)"},
       "run: every module installs (installer exit status 1)",
       1,
       {{"lib.dat", v2}, {"lib.OLD", v1}, {"app.bin", v3}}},
      {"wrong order over release one: only the second module installs",
       {inPlace("app.bin", v2, v3), inPlace("app.bin", v1, v2)},
       {{"app.bin", v1}},
       {"module 1 app.bin: Incorrect OLD file ! (app.bin has other contents; backup app.OLD)",
        "module 2 app.bin: OK! (from app.bin; backup app.O0)"},
       "run: FAILS at module 1 (installer exit status 1)",
       1,
       {{"app.bin", v2}, {"app.OLD", v1}, {"app.O0", v1}}},
      {"wrong order over release two: the second module finds the first one's file",
       {inPlace("app.bin", v2, v3), inPlace("app.bin", v1, v2)},
       {{"app.bin", v2}},
       {"module 1 app.bin: OK! (from app.bin; backup app.OLD)",
        "module 2 app.bin: Incorrect OLD file ! (app.bin as module 1 leaves it has other "
        "contents; backup app.O0)"},
       "run: FAILS at module 2 (installer exit status 6)",
       6,
       {{"app.bin", v3}, {"app.OLD", v2}, {"app.O0", v3}}},
      {"the same module twice",
       {inPlace("app.bin", v1, v2), inPlace("app.bin", v1, v2)},
       {{"app.bin", v1}},
       {"module 1 app.bin: OK! (from app.bin; backup app.OLD)",
        "module 2 app.bin: NEW file was already patched! (app.bin as module 1 leaves it holds "
        "NEW)"},
       "run: every module installs or finds its NEW file in place (installer exit status 11)",
       11,
       {{"app.bin", v2}, {"app.OLD", v1}}},
      {"a folder patched already",
       {inPlace("app.bin", v1, v2), inPlace("lib.dat", v2, v3)},
       {{"app.bin", v2}, {"lib.dat", v3}},
       {"module 1 app.bin: NEW file was already patched! (app.bin holds NEW)",
        "module 2 lib.dat: NEW file was already patched! (lib.dat holds NEW)"},
       "run: already patched: every NEW file is in place, nothing to do (installer exit status "
       "11)",
       11,
       {{"app.bin", v2}, {"lib.dat", v3}}},
      {"a header fault stops the run",
       {{.oldName = "app.bin",
         .newName = "app.bin",
         .oldContent = v1,
         .newContent = v2,
         .computeCheckWords = false},
        inPlace("lib.dat", v1, v2)},
       {{"app.bin", v1}, {"lib.dat", v1}},
       {"module 1 app.bin: Fault! (its header fails its check words; the run stops here)"},
       "run: FAILS: the run stops at module 1 of 2 (installer exit status 0)",
       0,
       {{"app.bin", v1}, {"lib.dat", v1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the case before left. The patch is not listed and stays, but makePatch
    // overwrites it. Plain remove is enough, as no case here makes a folder.
    for (const std::string& name : listFolder()) std::filesystem::remove(path(name));
    writeFiles(c.before);
    std::vector<std::vector<uint8_t>> modules;
    for (const Pair& pair : c.modules) modules.push_back(makeModule(pair));
    makePatch(modules);

    // check has to run before the installer, which changes the very files the prediction is about.
    const RunResult checked = zpt({"check", "patch"});
    std::string expected;
    for (const std::string& line : c.lines) expected += line + "\n";
    EXPECT_EQ(checked.marks, expected + c.verdict + "\n");
    // check exits with 0 or 1, not with the installer's status. The same module twice ends the
    // installer with 11 and counts as success, while a header fault ends it with 0 and counts as
    // failure.
    const bool succeeds = c.verdict.find("FAILS") == std::string::npos;
    EXPECT_EQ(checked.exitStatus, succeeds ? 0 : 1);
    EXPECT_EQ(folderContents(), c.before) << "check wrote into the folder";

    const RunResult installed = run();
    EXPECT_EQ(installed.exitStatus, c.installerExit) << installed.console;
    // Goes by the lines and not by the modules: after a header fault there is one line for two
    // modules, because the second is never reached.
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::string& line = c.lines[i];
      // Cuts the message out between the first ": " and the following " (", so "module 1 app.bin:
      // Incorrect OLD file ! (app.bin has other contents; ...)" gives "Incorrect OLD file !".
      const std::size_t from = line.find(": ") + 2;
      const std::string message = line.substr(from, line.find(" (", from) - from);
      // The heading names the number of modules packed, so this is taken from the modules even
      // when fewer lines are expected.
      const int count = static_cast<int>(c.modules.size());
      const std::string section = moduleSection(installed.console, static_cast<int>(i) + 1, count);
      // Every other message in the table ends in an exclamation mark, so a module that installs is
      // known by having no line that ends in one.
      if (message == "OK!") {
        EXPECT_FALSE(contains(section, "!\r\n")) << section;
      } else {
        EXPECT_TRUE(contains(section, message + "\r\n")) << section;
      }
    }
    EXPECT_EQ(folderContents(), c.after);
  }
}

// The installer's exit status, as check reports it and the run ends with:
// that of the last module that failed with nothing of its name made good
// later, else the last module's. check -q prints only the modules that fail
// for good, and nothing when the run succeeds.
TEST_F(DryRunTest, CheckGivesTheInstallersExitStatus) {
  // Contents between two releases, for the chain that is run again. There app.bin already holds
  // release two, so the second module finds neither its OLD nor its NEW. The fourth writes the
  // same name and finds it in place, which makes that failure good and leaves 11 as the status.
  const std::string stage = "a stage between releases one and two of the application";
  struct Case {
    std::string label;
    std::vector<Pair> modules;
    Files before;
    // Expected three times: in check's text, in its JSON and from the installer itself. When
    // several modules fail for good the last one decides, so failures with 8 and then 6 give 6.
    int status;
    // Kept apart from status because neither follows from the other at a glance: 1 and 11 are
    // successes here, 6, 7 and 8 are failures.
    bool succeeds;
    // Compared as a whole, so a module that installs, or whose failure is made good later, must
    // not be mentioned.
    std::string quiet;  // check -q
    Files after;        // empty: not compared
    // Sets up what a map of names and contents cannot express, such as a folder's rights or a file
    // of several gigabytes. It gets the scratch folder's path.
    std::function<void(const std::string& folder)> arrange = {};
  } cases[] = {
      {"all installed",
       {inPlace("app.bin", v1, v2), inPlace("lib.dat", v1, v2)},
       {{"app.bin", v1}, {"lib.dat", v1}},
       1,
       true,
       "",
       {}},
      {"the last one finds its file in place",
       {inPlace("app.bin", v1, v2), inPlace("lib.dat", v1, v2)},
       {{"app.bin", v1}, {"lib.dat", v2}},
       11,
       true,
       "",
       {}},
      {"an early failure outlasts the modules that install behind it",
       {{.oldName = "gone.dat", .newName = "new.dat", .oldContent = v1, .newContent = v2},
        inPlace("app.bin", v1, v2)},
       {{"app.bin", v1}},
       7,
       false,
       "module 1 new.dat: Can't open OLD file ! (no file gone.dat)\n"
       "run: FAILS at module 1 (installer exit status 7)\n",
       {}},
      {"a failure a later module of the same name makes good, having changed nothing",
       {{.oldName = "gone.dat", .newName = "app.bin", .oldContent = v3, .newContent = v2},
        inPlace("app.bin", v1, v2)},
       {{"app.bin", v1}},
       1,
       true,
       "",
       {}},
      {"a chain run again: its links fail, the names they write are in place",
       {{.oldName = "app.bin", .newName = "app.zpt-1", .oldContent = v1, .newContent = v1},
        {.oldName = "app.bin", .newName = "app.bin.zpt-1", .oldContent = v1, .newContent = stage},
        {.oldName = "app.bin.zpt-1", .newName = "app.bin", .oldContent = stage, .newContent = v2},
        {.oldName = "app.bin", .newName = "app.bin.zpt-1", .oldContent = v2, .newContent = ""}},
       {{"app.bin", v2}, {"app.zpt-1", v1}, {"app.bin.zpt-1", ""}},
       11,
       true,
       "",
       {{"app.bin", v2}, {"app.zpt-1", v1}, {"app.bin.zpt-1", ""}}},
      {"a user's own file under a NEW name is kept aside",
       {{.oldName = "app.bin", .newName = "tool.sh", .oldContent = v1, .newContent = v2}},
       {{"app.bin", v1}, {"tool.sh", "my own script"}},
       1,
       true,
       "",
       {{"app.bin", v1}, {"tool.sh", v2}, {"tool.OLD", "my own script"}}},
      {"a file where a folder is to be made",
       {{.oldName = "app.bin", .newName = "dist/app.bin", .oldContent = v1, .newContent = v2}},
       {{"app.bin", v1}, {"dist", "a file"}},
       8,
       false,
       "module 1 dist/app.bin: Can't create NEW file ! (a part of the way to dist/app.bin is no "
       "folder)\nrun: FAILS at module 1 (installer exit status 8)\n",
       {{"app.bin", v1}, {"dist", "a file"}}},
      {"a copy that fails keeps its source from being replaced",
       {{.oldName = "app.bin", .newName = "copy/app.bin", .oldContent = v1, .newContent = v1},
        inPlace("app.bin", v1, v2)},
       {{"app.bin", v1}, {"copy", "a file"}},
       8,
       false,
       "module 1 copy/app.bin: Can't create NEW file ! (a part of the way to copy/app.bin is no "
       "folder)\nmodule 2 app.bin: Can't create NEW file ! (app.bin is kept for the copy an "
       "earlier module failed to make)\nrun: FAILS at modules 1, 2 (installer exit status 8)\n",
       {{"app.bin", v1}, {"copy", "a file"}}},
      {"a folder any account may change takes nothing",
       {{.oldName = "app.bin", .newName = "open/app.bin", .oldContent = v1, .newContent = v2}},
       {{"app.bin", v1}},
       8,
       false,
       "module 1 open/app.bin: Can't create NEW file ! (open/app.bin lies in or through a folder "
       "any account may change, or through a link another account may have made)\n"
       "run: FAILS at module 1 (installer exit status 8)\n",
       {},
       [](const std::string& folder) {
         // The rights are set in a second step because the process's umask would take some away
         // from a folder as it is created.
         std::filesystem::create_directory(folder + "/open");
         ASSERT_EQ(::chmod((folder + "/open").c_str(), 0777), 0);
       }},
      {"files larger than a module describes are neither read nor replaced",
       {inPlace("big.dat", v1, v2),
        {.oldName = "huge.dat", .newName = "lib.dat", .oldContent = v1, .newContent = v2}},
       {},
       6,
       false,
       "module 1 big.dat: Can't create NEW file ! (big.dat is larger than a module describes)\n"
       "module 2 lib.dat: Incorrect OLD file ! (huge.dat is larger than a module describes)\n"
       "run: FAILS at modules 1, 2 (installer exit status 6)\n",
       {},
       [](const std::string& folder) {
         // Sparse: they take no room.
         for (const std::string name : {"/big.dat", "/huge.dat"}) {
           // truncate does not create files, so an empty one is made first and then stretched.
           std::ofstream(folder + name).close();
           // 5368709120 bytes, more than a 32-bit size can hold. The shift is done in off_t
           // because the result would not fit an int.
           ASSERT_EQ(::truncate((folder + name).c_str(), off_t{5} << 30), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // remove_all and not remove, since some cases leave folders with something in them.
    for (const std::string& name : listFolder()) std::filesystem::remove_all(path(name));
    writeFiles(c.before);
    if (c.arrange) c.arrange(dir_);
    // Taken after arrange, so it also covers what arrange made; c.before would lack the open
    // folder and the large files.
    const Files before = folderContents();
    std::vector<std::vector<uint8_t>> modules;
    for (const Pair& pair : c.modules) modules.push_back(makeModule(pair));
    makePatch(modules);

    const RunResult checked = zpt({"check", "patch"});
    // The closing bracket is part of the search, so an expected 1 is not found in a reported 11.
    EXPECT_TRUE(contains(checked.marks,
                         "(installer exit status " + std::to_string(c.status) + ")\n"))
        << checked.marks;
    EXPECT_EQ(checked.exitStatus, c.succeeds ? 0 : 1) << checked.marks;
    // Leaving out lines must not change the outcome, so the exit status has to equal that of the
    // full report.
    const RunResult quiet = zpt({"check", "-q", "patch"});
    EXPECT_EQ(quiet.marks, c.quiet);
    EXPECT_EQ(quiet.exitStatus, checked.exitStatus);
    const RunResult json = zpt({"check", "--json", "patch"});
    // The line break behind the number does what the bracket does in the text form. Each part is
    // spelled as a std::string because the list's elements need one common type.
    for (const std::string& part :
         {std::string("\"schema\": 2,"),
          "\"installer_exit_status\": " + std::to_string(c.status) + "\n",
          std::string("\"succeeds\": ") + (c.succeeds ? "true" : "false")}) {
      EXPECT_TRUE(contains(json.marks, part)) << part << "\n" << json.marks;
    }
    // Compared once after all three forms of check, so none of them may leave a trace.
    EXPECT_EQ(folderContents(), before) << "check wrote into the folder";

    // The real run comes last, as it changes the folder that the checks had to see untouched.
    const RunResult installed = run();
    EXPECT_EQ(installed.exitStatus, c.status) << installed.console;
    if (!c.after.empty()) {
      EXPECT_EQ(folderContents(), c.after);
    }
  }
}

// Two halves: orders that pack accepts but may warn about, then modules that it refuses. The
// stored v1-v2 module serves both, in the second as the sound neighbour of a bad one.
TEST_F(DryRunTest, PackWarnsAboutOrderAndRefusesWhatTheInstallerWould) {
  writeModule("v1-v2", makeModule(inPlace("app.bin", v1, v2)));
  writeModule("v2-v3", makeModule(inPlace("app.bin", v2, v3)));
  writeModule("lib-v1-v2", makeModule(inPlace("lib.dat", v1, v2)));
  writeModule(
      "app-from-lib",
      makeModule(
          {.oldName = "lib.dat", .newName = "./app.bin", .oldContent = v2, .newContent = v3}));
  struct Warned {
    // File names in packing order. In the second entry the first module leaves release three in
    // app.bin while the second expects release one; in the third, the repeated modules are not
    // neighbours; in the last, lib.dat holds release two only once the second module has run.
    std::vector<std::string> modules;
    std::string warning;  // empty: none
  } warned[] = {
      {{"v1-v2", "v2-v3", "lib-v1-v2"}, ""},
      {{"v2-v3", "v1-v2"},
       "module 2 reads app.bin as OLD, but module 1 before it rewrites app.bin into other "
       "contents than module 2 expects"},
      {{"v1-v2", "lib-v1-v2", "v1-v2"},
       "module 1 and module 3 are the same module (app.bin): the second would find it already "
       "patched"},
      {{"app-from-lib", "lib-v1-v2"},
       "module 1 reads lib.dat as OLD as module 2 after it makes it: module 1 comes too early"},
  };
  for (const Warned& w : warned) {
    std::vector<std::string> arguments = {"pack"};
    arguments.insert(arguments.end(), w.modules.begin(), w.modules.end());
    // "out" is not removed between rounds, so from the second one on pack meets an existing file
    // and is given -f. The console is compared exactly, which leaves room for the warning and
    // nothing else.
    arguments.insert(arguments.end(), {"-o", "out", "-f", "-q"});
    const RunResult packed = zpt(arguments);
    // A warning does not stop the packing: the status stays 0 and the file is written.
    EXPECT_EQ(packed.exitStatus, 0) << packed.console;
    EXPECT_EQ(packed.console, w.warning.empty() ? "" : "zpt: warning: " + w.warning + "\n");
    EXPECT_TRUE(exists("out"));
  }

  // v3 is longer than v2: the module ends in literal bytes.
  const std::vector<uint8_t> whole = makeModule(inPlace("app.bin", v2, v3));
  // 128 bytes, 9 of producer text and twice 7 of names put the control stream at 151; comment and
  // password are empty and add nothing. Cutting at 150 therefore breaks the texts, and cutting at
  // 152 leaves one byte of the control stream.
  const std::size_t controlStart = 128 + Pair{}.producer.size() + 2 * std::string("app.bin").size();
  Pair bigBlocks = inPlace("app.bin", v2, v3);
  // adjust changes only the header, and the check words are computed afterwards, so they agree
  // with the changed value. The blocks themselves were still cut at 16 bytes.
  bigBlocks.adjust = [](ModuleHeader& header) { header.blockSize = 2048; };
  Pair tooManyBlocks = inPlace("app.bin", v2, v3);
  // The module is made from five blocks, far fewer than the 1000 announced.
  tooManyBlocks.adjust = [](ModuleHeader& header) { header.blockCount = 1000; };
  Pair longComment = inPlace("app.bin", v2, v3);
  longComment.comment = std::string(2048, 'c');
  struct Refused {
    std::vector<uint8_t> module;
    // Only the beginning of the message behind the file's name, so the figures that follow can be
    // left open.
    std::string reason;
  } refused[] = {
      {{whole.begin(), whole.end() - 3}, "is cut short: its literal stream ends 3 bytes past"},
      {{whole.begin(), whole.begin() + controlStart - 1},
       "is cut short: its header and texts need"},
      {{whole.begin(), whole.begin() + controlStart + 1}, "is cut short: its control stream needs"},
      {makeModule(bigBlocks), "has blocks of 2048 bytes"},
      {makeModule(tooManyBlocks), "is damaged: its control stream of"},
      {makeModule(longComment), "has a comment of 2048 bytes"},
  };
  for (const Refused& r : refused) {
    // The first half leaves an "out" behind, which would spoil the check that a refusal writes
    // none. Removing a file that is not there is no error.
    std::filesystem::remove(path("out"));
    writeModule("bad", r.module);
    // The good module comes first, so pack has already accepted one when it meets the bad one and
    // still must not write an archive with it alone.
    const RunResult packed = zpt({"pack", "v1-v2", "bad", "-o", "out"});
    EXPECT_EQ(packed.exitStatus, 1) << r.reason;
    EXPECT_TRUE(contains(packed.console, "zpt: bad " + r.reason)) << packed.console;
    EXPECT_FALSE(exists("out")) << r.reason;
  }
}

}  // namespace
}  // namespace zpt::testing
