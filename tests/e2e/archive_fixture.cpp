/*
 * Turns old and new contents into patch files that can be executed, runs them in a scratch folder
 * and hands back exit status and output. A Pair becomes blocks, then module bytes, which are
 * packed behind a copy of the installer image. The run methods all end in one fork-and-exec
 * routine that collects both output streams through files of fixed names in the scratch folder, so
 * a folder serves one run at a time. SetUp has to make that folder before any other method is
 * used, and TearDown removes it with whatever the runs left in it.
 */
#include "e2e/archive_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "builder/patchfile/packer.h"
#include "module/crc32.h"

namespace zpt::testing {
namespace {

uint32_t crcOf(const std::string& content) {
  return crc32Update(reinterpret_cast<const uint8_t*>(content.data()), content.size(), 0);
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// A file that cannot be opened reads as no bytes, so callers cannot tell a missing file from an
// empty one.
std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Compares both contents at the same offsets and does not look for data that moved. With blocks of
// 16, new content of 66 bytes gives blocks at 0, 16, 32, 48 and 64, the last one 2 bytes long.
// blockSize is the loop's step and must be above zero.
std::vector<BlockSpec> alignedBlocks(const std::string& oldContent,
                                     const std::string& newContent, uint16_t blockSize) {
  std::vector<BlockSpec> blocks;
  for (std::size_t at = 0; at < newContent.size(); at += blockSize) {
    const std::size_t length = std::min<std::size_t>(blockSize, newContent.size() - at);
    const std::string piece = newContent.substr(at, length);
    // A block that reaches even one byte past OLD's end is literal as a whole: 16 bytes at 48 end
    // at 64, past an OLD of 58, although ten of them have a counterpart there.
    if (at + length > oldContent.size()) {
      blocks.push_back({BlockMode::Literal, {}, 0, bytesOf(piece)});
    } else if (oldContent.compare(at, length, piece) == 0) {
      blocks.push_back({BlockMode::CopyOld});
    } else {
      // keep gets one entry for each byte of the block, literal only the bytes that differ, in
      // order: OLD "two" against NEW "the" gives keep 1, 0, 0 and literal "he".
      BlockSpec merge{BlockMode::MergeOld};
      for (std::size_t i = 0; i < length; ++i) {
        const bool keep = oldContent[at + i] == piece[i];
        merge.keep.push_back(keep ? 1 : 0);
        if (!keep) merge.literal.push_back(static_cast<uint8_t>(piece[i]));
      }
      blocks.push_back(merge);
    }
  }
  // Empty new content never enters the loop, so one block is added to keep the list from being
  // empty.
  if (blocks.empty()) blocks.push_back({BlockMode::CopyOld});
  return blocks;
}

std::vector<uint8_t> makeModule(const Pair& pair) {
  ModuleSpec spec;
  spec.header.oldCrc = crcOf(pair.oldContent);
  spec.header.newCrc = crcOf(pair.newContent);
  spec.header.accessTime = spec.header.spareTime = spec.header.modifyTime = pair.modifyTime;
  spec.header.blockSize = pair.blockSize;
  spec.header.newSize = static_cast<uint32_t>(pair.newContent.size());
  spec.header.flags = pair.flags;
  spec.producer = pair.producer;
  spec.oldName = pair.oldName;
  spec.newName = pair.newName;
  spec.comment = pair.comment;
  spec.password = pair.password;
  spec.adjust = pair.adjust;
  spec.computeCheckWords = pair.computeCheckWords;
  return writeModule(spec,
                     encodeBlocks(alignedBlocks(pair.oldContent, pair.newContent, pair.blockSize)));
}

void ArchiveTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zpt-e2e-XXXXXX";
  // mkdtemp replaces the six X in the string's own buffer, so pattern holds the real name
  // afterwards. dir_ is set only once the folder exists.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ArchiveTest::TearDown() {
  // Full rights come back to the owner first, because entries cannot be removed from a folder that
  // denies writing. Errors land in `ignored`, so cleaning up does not throw.
  std::error_code ignored;
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

void ArchiveTest::writeFile(const std::string& name, const std::string& content) const {
  writeBytes(path(name), bytesOf(content));
}

std::string ArchiveTest::readFile(const std::string& name) const {
  const auto bytes = readBytes(path(name));
  return {bytes.begin(), bytes.end()};
}

// lstat looks at the entry itself, so a link counts even when its target is gone.
bool ArchiveTest::exists(const std::string& name) const {
  struct stat st;
  return ::lstat(path(name).c_str(), &st) == 0;
}

// Follows links, unlike exists(), and gives whole seconds, or -1 when there is nothing to look at.
int64_t ArchiveTest::modifyTime(const std::string& name) const {
  struct stat st;
  return ::stat(path(name).c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

std::vector<std::string> ArchiveTest::listFolder() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // Only the default patch name is left out; a patch written under another name is listed.
    if (name != "patch" && name != "stdout" && name != "stderr") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ArchiveTest::makePatch(const std::vector<std::vector<uint8_t>>& modules, std::size_t filler,
                            const std::string& name) const {
  writeBytes(path(name), packArchive(readBytes(installerImage_), modules, filler));
  ::chmod(path(name).c_str(), 0755);
}

void ArchiveTest::makeRawPatch(const std::vector<uint8_t>& tail, const std::string& name) const {
  std::vector<uint8_t> bytes = readBytes(installerImage_);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  writeBytes(path(name), bytes);
  ::chmod(path(name).c_str(), 0755);
}

RunResult ArchiveTest::run(const std::vector<std::string>& arguments,
                           const std::string& name) const {
  return runUntilStarted([] {}, arguments, name);
}

// The "./" path is resolved in the child after it has changed into the scratch folder.
RunResult ArchiveTest::runWith(const std::function<void()>& prepareChild,
                               const std::vector<std::string>& arguments,
                               const std::string& name) const {
  // The first word is deliberately not the program's path.
  return execute("./" + name, "not-the-program", arguments, prepareChild);
}

RunResult ArchiveTest::runUntilStarted(const std::function<void()>& prepareChild,
                                       const std::vector<std::string>& arguments,
                                       const std::string& name) const {
  RunResult result = runWith(prepareChild, arguments, name);
  // An emulator now and then fails to start a program at all (once in a few
  // thousand runs under wine): it exits without a word. The installer shows
  // its banner before it touches anything, so a run without it changed
  // nothing and is made again; one that never starts stays as it was. A run
  // ended by a signal, or that could not be started (127), ends so every
  // time: a damaged program image, say.
  const auto mayNotHaveStarted = [](const RunResult& run) {
    return underEmulator() && !run.console.starts_with(banner()) && run.exitStatus != 127 &&
           run.exitStatus < 1000;
  };
  // At most three runs in all; the last result is returned even if it shows no banner either.
  for (int retry = 0; retry < 2 && mayNotHaveStarted(result); ++retry) {
    // Told in the log, so that a rising count shows.
    std::fprintf(stderr, "no banner under the emulator (status %d); running again\n",
                 result.exitStatus);
    result = runWith(prepareChild, arguments, name);
  }
  return result;
}

RunResult ArchiveTest::runProgram(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const std::function<void()>& prepareChild) const {
  return execute(program, program, arguments, prepareChild);
}

RunResult ArchiveTest::execute(const std::string& program, const std::string& firstWord,
                               const std::vector<std::string>& arguments,
                               const std::function<void()>& prepareChild) const {
  const std::string outPath = dir_ + "/stdout";
  const std::string errPath = dir_ + "/stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // Called after the output files are open, so limits set here cannot keep them from being made,
    // and whatever it prints is captured too.
    prepareChild();
    // The pointers borrow from firstWord and arguments, which outlive the execv; the list has to
    // end in a null pointer.
    std::vector<char*> argv = {const_cast<char*>(firstWord.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  RunResult result;
  // Exit statuses end at 255, so adding 1000 keeps signals apart from them: a run ended by signal
  // 9 gives 1009.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.marks = readFile("stdout");
  result.console = readFile("stderr");
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return result;
}

std::string ArchiveTest::banner() {
  return "\r\nZPT SPU V1.60 - ZPT Self Patch Utility (" + testedSystem() + ")\r\n";
}

std::string ArchiveTest::moduleLine(int number, int count) {
  return "\r\nModule #" + std::to_string(number) + " of " + std::to_string(count) + "\r\n";
}

}  // namespace zpt::testing
