// End-to-end fixture: builds real patches (a copy of the installer with
// modules appended) in a scratch folder and runs them there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "builder/patchfile/module_writer.h"

namespace zpt::testing {

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when the programs under test run in a user-mode emulator (the 32-bit
// suite on a kernel without 32-bit support), which neither enforces address
// space limits nor delivers SIGBUS for a mapped file cut short.
inline bool underEmulator() {
  const char* emulated = std::getenv("ZPT_TESTS_EMULATED");
  return emulated != nullptr && *emulated != '\0';
}

// The installer image under test: ZPT_TESTS_INSTALLER names another build
// of it (for another machine, run by an emulator), else the one built here.
inline std::string installerUnderTest() {
  const char* other = std::getenv("ZPT_TESTS_INSTALLER");
  return other != nullptr && *other != '\0' ? other : ZPT_SPU_PATH;
}

// The system the installer image under test is built for: ZPT_TESTS_SYSTEM
// names it for an image run by an emulator or a compatibility layer.
inline std::string testedSystem() {
  const char* system = std::getenv("ZPT_TESTS_SYSTEM");
  return system != nullptr && *system != '\0' ? system : "Linux";
}

inline bool testingWindows() { return testedSystem() == "Windows"; }

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A module that turns `oldContent` into `newContent`.
struct Pair {
  std::string oldName = "app.bin";
  std::string newName = "app.bin";
  std::string oldContent;
  std::string newContent;
  std::string producer = "zpt tests";
  std::string comment;
  std::string password;
  uint8_t flags = 0;
  int32_t modifyTime = 876418648;
  uint16_t blockSize = 16;
  // Applied to the header before the check words are computed.
  std::function<void(ModuleHeader&)> adjust;
  bool computeCheckWords = true;
};

std::vector<uint8_t> makeModule(const Pair& pair);

// Blocks that rebuild `newContent` from `oldContent` in step: CopyOld where
// equal, MergeOld where OLD reaches, Literal behind its end.
std::vector<BlockSpec> alignedBlocks(const std::string& oldContent,
                                     const std::string& newContent, uint16_t blockSize);

struct RunResult {
  int exitStatus = -1;
  std::string console;  // standard error
  std::string marks;    // standard output
};

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writeFile(const std::string& name, const std::string& content) const;
  std::string readFile(const std::string& name) const;
  bool exists(const std::string& name) const;
  int64_t modifyTime(const std::string& name) const;
  // The folder's entries, sorted, without the patch itself.
  std::vector<std::string> listFolder() const;

  // Writes the installer with `modules`, `filler` zero bytes and a directory.
  void makePatch(const std::vector<std::vector<uint8_t>>& modules, std::size_t filler = 0,
                 const std::string& name = "patch") const;
  // Writes the installer followed by `tail` as it is.
  void makeRawPatch(const std::vector<uint8_t>& tail, const std::string& name = "patch") const;
  // Under an emulator, a run that shows no banner is made again, as in
  // runUntilStarted: the console here is always the fixture's own.
  RunResult run(const std::vector<std::string>& arguments = {},
                const std::string& name = "patch") const;
  // As run(), with `prepareChild` called in the child before it starts the
  // patch (to set resource limits, say).
  RunResult runWith(const std::function<void()>& prepareChild,
                    const std::vector<std::string>& arguments = {},
                    const std::string& name = "patch") const;
  // As runWith, but under an emulator a run that shows no banner is made
  // again, up to twice. Only for runs whose console the test does not take
  // over itself.
  RunResult runUntilStarted(const std::function<void()>& prepareChild,
                            const std::vector<std::string>& arguments = {},
                            const std::string& name = "patch") const;
  // Runs the program at `program` (any path) in the scratch folder, with
  // `prepareChild` called in the child first.
  RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::function<void()>& prepareChild = [] {}) const;

  static std::string banner();
  static std::string moduleLine(int number, int count);

  std::string dir_;
  // The program image patches are made from. Tests that preload the fault
  // shim use the dynamically linked build of the same installer: a preload
  // reaches only programs that load shared libraries.
  std::string installerImage_ = installerUnderTest();

 private:
  RunResult execute(const std::string& program, const std::string& firstWord,
                    const std::vector<std::string>& arguments,
                    const std::function<void()>& prepareChild) const;
};

}  // namespace zpt::testing
