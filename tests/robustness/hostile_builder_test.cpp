// The builder run by root in folders that other accounts can write: a link
// or a file of another account's planted at the output's name while zpt
// runs, an output named through a link into an input, a folder of an input
// tree swapped for a link while the tree is read.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "e2e/archive_fixture.h"
#include "robustness/fault_shim_env.h"

namespace zpt::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherAccount = 65534;  // "nobody"
constexpr gid_t kOtherGroup = 65534;
const std::string kSecret = "ROOT ONLY: the key to everything";

class HostileBuilderTest : public ArchiveTest {
 protected:
  static bool isRoot() { return ::geteuid() == 0; }

  struct stat statOf(const std::string& name) const {
    struct stat st {};
    ::lstat(path(name).c_str(), &st);
    return st;
  }

  // A file only root may read.
  void writeSecret(const std::string& name) const {
    writeFile(name, kSecret);
    ASSERT_EQ(::chmod(path(name).c_str(), 0600), 0);
  }

  // A file another account owns and everybody may write.
  void plantOthersFile(const std::string& name, const std::string& content) const {
    writeFile(name, content);
    ASSERT_EQ(::chown(path(name).c_str(), kOtherAccount, kOtherGroup), 0);
    ASSERT_EQ(::chmod(path(name).c_str(), 0666), 0);
  }

  // The files this folder holds that another account can read, by name.
  std::vector<std::string> readableByOthers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      struct stat st;
      if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0004)) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  }
  // Whether a file others can read holds the secret.
  bool secretLeaked() const {
    for (const std::string& name : readableByOthers()) {
      std::ifstream in(name, std::ios::binary);
      std::stringstream contents;
      contents << in.rdbuf();
      if (contains(contents.str(), kSecret)) return true;
    }
    return false;
  }

  // Starts zpt with `arguments` and the fault shim set to `stop`, and waits
  // until it stops there or ends; `status` receives what waitpid saw.
  pid_t startZpt(const std::vector<std::string>& arguments, const std::vector<std::string>& faults,
                 int& status) const {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      const int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::alarm(60);
      ::umask(022);
      useFaultShimInBuilder(faults);
      std::vector<char*> argv = {const_cast<char*>("zpt")};
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(ZPT_PATH, argv.data());
      ::_exit(127);
    }
    status = 0;
    ::waitpid(child, &status, WUNTRACED);
    return child;
  }
  // Lets `child`, stopped or ended with `status`, go on to its end; its exit
  // status and console.
  RunResult finish(pid_t child, int status) const {
    if (WIFSTOPPED(status)) {
      ::kill(child, SIGCONT);
      ::waitpid(child, &status, 0);
    }
    RunResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.marks = readFile("stdout");
    result.console = readFile("stderr");
    fs::remove(path("stdout"));
    fs::remove(path("stderr"));
    return result;
  }
  RunResult zpt(const std::vector<std::string>& arguments,
                const std::vector<std::string>& faults = {}) const {
    int status = 0;
    const pid_t child = startZpt(arguments, faults, status);
    return finish(child, status);
  }

  // The number of zpt's step (as the fault shim counts them) that gives the
  // output its final permissions: the last before the output takes its name.
  int finalModeStep(const std::vector<std::string>& arguments,
                    std::vector<std::string> faults) const {
    const std::string log = path("steps.log");
    faults.push_back("ZPT_FAULT_STEP_LOG=" + log);
    zpt(arguments, faults);
    std::ifstream in(log);
    int found = -1;
    for (std::string line; found < 0 && std::getline(in, line);) {
      std::istringstream words(line);
      int number = 0;
      std::string call;
      if (words >> number >> call && call == "fchmod") found = number;
    }
    fs::remove(log);
    fs::remove(path(arguments[4]));
    return found;
  }

  // The modes of the files that the stopped `child` holds open in this
  // folder, nameless ones included.
  std::vector<unsigned> modesOfOpenFiles(pid_t child) const {
    std::vector<unsigned> modes;
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds)) {
      std::error_code ignored;
      const std::string target = fs::read_symlink(entry.path(), ignored).string();
      struct stat st;
      if (target.starts_with(dir_ + "/") && ::stat(entry.path().c_str(), &st) == 0 &&
          S_ISREG(st.st_mode) && !target.ends_with("/stdout") && !target.ends_with("/stderr")) {
        modes.push_back(st.st_mode & 07777);
      }
    }
    return modes;
  }
};

// A link or another account's file put at -o's name while the patch is
// being written is never written through or into: without -f the run
// fails and leaves it be; with -f the entry itself gives way to a new file
// of root's, with the usual permissions of a program. The same where the
// file system makes no nameless files and the kernel cannot rename without
// replacing.
TEST_F(HostileBuilderTest, OutputPlantedWhileWritingIsNeverWrittenThrough) {
  if (!isRoot()) GTEST_SKIP() << "needs root: files of another account, a file only root reads";
  writeFile("old", std::string(5000, 'o'));
  writeFile("new", std::string(2500, 'o') + "changed" + std::string(2500, 'n'));
  const std::vector<std::string> build = {"create", "old", "new", "-o", "out", "-q"};
  struct Case {
    const char* label;
    bool force;
    bool link;  // a link to a file only root reads; else a file of nobody's
  };
  const std::vector<std::string> oldSystem = {"ZPT_FAULT_NO_TMPFILE=1",
                                              "ZPT_FAULT_OLD_KERNEL=1"};
  for (const std::vector<std::string>& faults : {std::vector<std::string>{}, oldSystem})
  for (const Case& c : {Case{"link, no -f", false, true}, Case{"link, -f", true, true},
                        Case{"file of another account, no -f", false, false},
                        Case{"file of another account, -f", true, false}}) {
    SCOPED_TRACE(std::string(c.label) + (faults.empty() ? "" : ", older system"));
    std::vector<std::string> arguments = build;
    if (c.force) arguments.push_back("-f");
    const int step = finalModeStep(arguments, faults);
    ASSERT_GT(step, 0);
    fs::remove(path("out"));
    fs::remove(path("secret"));
    writeSecret("secret");
    std::vector<std::string> stopped = faults;
    stopped.push_back("ZPT_FAULT_STOP_AT_STEP=" + std::to_string(step));
    int status = 0;
    const pid_t child = startZpt(arguments, stopped, status);
    ASSERT_TRUE(WIFSTOPPED(status));
    // The patch is complete but for its mode, and still only root's.
    EXPECT_EQ(modesOfOpenFiles(child), std::vector<unsigned>{0600});
    if (c.link) {
      fs::create_symlink("secret", path("out"));
    } else {
      plantOthersFile("out", "planted");
    }
    const int planted = ::open(path("out").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const RunResult result = finish(child, status);
    EXPECT_EQ(result.exitStatus, c.force ? 0 : 1) << result.console;
    EXPECT_EQ(readFile("secret"), kSecret);
    EXPECT_EQ(statOf("secret").st_mode & 07777, 0600u);
    EXPECT_FALSE(secretLeaked());
    if (!c.force) {
      EXPECT_TRUE(contains(result.console, "out was made by someone else meanwhile"))
          << result.console;
      EXPECT_EQ(fs::is_symlink(path("out")), c.link);
      if (!c.link) {
        EXPECT_EQ(readFile("out"), "planted");
        EXPECT_EQ(statOf("out").st_uid, kOtherAccount);
      }
    } else {
      const struct stat out = statOf("out");
      EXPECT_TRUE(S_ISREG(out.st_mode));
      EXPECT_EQ(out.st_uid, 0u);
      EXPECT_EQ(out.st_mode & 07777, 0755u);
      EXPECT_TRUE(readFile("out").starts_with("\x7f" "ELF"));
    }
    for (const std::string& name : listFolder()) EXPECT_FALSE(name.starts_with(".zpt-new-"));
    // The planted file itself was never written.
    if (planted >= 0) {
      char bytes[16] = {};
      const ssize_t got = ::pread(planted, bytes, sizeof bytes, 0);
      EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
                "planted");
      ::close(planted);
    }
    fs::remove(path("out"));
  }
}

// -o naming, through a link, an input file or a file in an input folder is
// refused even with -f, and the input stays as it was; so is the output of
// a split patch. The patch, module and pack commands all keep to it.
TEST_F(HostileBuilderTest, OutputThroughALinkIntoAnInputIsRefused) {
  fs::create_directories(path("a/lib"));
  fs::create_directories(path("b/lib"));
  writeFile("a/lib/app", std::string(4000, 'a'));
  writeFile("b/lib/app", std::string(4000, 'a') + "more");
  writeFile("v1", "version one, a file of some length");
  writeFile("v2", "version two, a file of some length");
  ASSERT_EQ(zpt({"module", "v1", "v2", "-o", "mod", "-q"}).exitStatus, 0);
  // A module file is no program: the account's usual mode, umask 022.
  EXPECT_EQ(statOf("mod").st_mode & 07777, 0644u);
  fs::create_symlink("a/lib/app", path("into-old"));
  fs::create_symlink("b/lib/app", path("into-new"));
  fs::create_symlink("b/lib", path("new-folder"));
  fs::create_symlink("v2", path("to-v2"));
  fs::create_symlink("mod", path("to-mod"));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"create", "a", "b", "-o", "into-old", "-f"}, "inside the input folder a"},
      {{"create", "a", "b", "-o", "into-new", "-f"}, "inside the input folder b"},
      {{"create", "a", "b", "-o", "new-folder/out", "-f"}, "inside the input folder b"},
      {{"create", "v1", "v2", "-o", "to-v2", "-f"}, "is an input (v2)"},
      {{"module", "v1", "v2", "-o", "to-v2", "-f"}, "is an input (v2)"},
      {{"pack", "mod", "-o", "to-mod", "-f"}, "is an input (mod)"},
  };
  const std::string app = readFile("b/lib/app");
  const std::string module = readFile("mod");
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    const RunResult result = zpt(c.arguments);
    EXPECT_EQ(result.exitStatus, 1) << label;
    EXPECT_TRUE(contains(result.console, c.message)) << label << "\n" << result.console;
    // Compared whole but not printed: a patch written there is large.
    EXPECT_TRUE(readFile("a/lib/app") == std::string(4000, 'a')) << label;
    EXPECT_TRUE(readFile("b/lib/app") == app) << label;
    EXPECT_TRUE(readFile("v2") == "version two, a file of some length") << label;
    EXPECT_TRUE(readFile("mod") == module) << label;
    EXPECT_FALSE(fs::exists(path("b/lib/out"))) << label;
  }
}

// A folder of either tree swapped for a link to a folder outside it, after
// the trees were listed and before the files are read for their modules:
// no file is read through the link, and no patch is written; also where
// the kernel cannot open a path below a folder in one call.
TEST_F(HostileBuilderTest, FolderSwappedForALinkWhileTheTreeIsReadIsRefused) {
  for (const bool oldKernel : {false, true})
  for (const std::string side : {"old", "new"}) {
    SCOPED_TRACE(side + (oldKernel ? ", older kernel" : ""));
    fs::remove_all(path("old"));
    fs::remove_all(path("new"));
    fs::remove_all(path("elsewhere"));
    fs::remove(path("out"));
    fs::create_directories(path("old/sub"));
    fs::create_directories(path("new/sub"));
    fs::create_directories(path("elsewhere"));
    const std::string app(6000, 'a');
    writeFile("old/sub/app", app);
    writeFile("new/sub/app", app + "more");
    // A permission change: its warning is shown between listing and reading.
    fs::permissions(path("new/sub/app"), fs::perms::owner_exec, fs::perm_options::add);
    writeSecret("elsewhere/app");
    int status = 0;
    std::vector<std::string> faults = {"ZPT_FAULT_STOP_AFTER_TEXT=permissions"};
    if (oldKernel) faults.push_back("ZPT_FAULT_OLD_KERNEL=1");
    const pid_t child = startZpt({"create", "old", "new", "-o", "out"}, faults, status);
    ASSERT_TRUE(WIFSTOPPED(status));
    fs::rename(path(side + "/sub"), path(side + "/listed"));
    fs::create_symlink(path("elsewhere"), path(side + "/sub"));
    const RunResult result = finish(child, status);
    EXPECT_EQ(result.exitStatus, 1) << result.console;
    EXPECT_TRUE(contains(result.console, side + "/sub/app: not a regular file")) << result.console;
    EXPECT_FALSE(fs::exists(path("out")));
    EXPECT_EQ(readFile("elsewhere/app"), kSecret);
    EXPECT_FALSE(secretLeaked());
  }
}

}  // namespace
}  // namespace zpt::testing
