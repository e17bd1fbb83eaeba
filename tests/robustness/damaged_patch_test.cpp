// Damaged downloads: a patch cut short at every length, and every single-bit
// flip of the bytes appended to the installer. The installer never crashes
// or hangs, and the file bearing the NEW name ends either exactly as it was
// or exactly as NEW.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "e2e/archive_fixture.h"
#include "module/format.h"

namespace zpt::testing {
namespace {

// Sanitized installers start several times slower: the sweeps then take
// every `kStride`-th point.
constexpr uint64_t kStride = ZPT_SANITIZED ? 4 : 1;

// Every status the installer can end with, failures included; a signal is
// reported by runWith() as 1000 and above.
const std::set<int> kStatuses = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 101};

std::string smallOld() { return "The quick brown fox jumps over the lazy dog. 012345"; }
std::string smallNew() { return "The quick brown cat jumps over the lazy dog! 012345 and more"; }

// 256 KiB that change in scattered places and grow by a tail.
std::string largeOld() {
  std::string content(256 * 1024, '\0');
  std::mt19937 random(1997);
  for (char& ch : content) ch = static_cast<char>(random() % 64 + 32);
  return content;
}
std::string largeNew() {
  std::string content = largeOld();
  for (std::size_t i = 0; i < content.size(); i += 4099) content[i] = '!';
  return content + std::string(3000, '+');
}

// Ends the child when it runs far longer than any installation here needs.
// A sanitized child skips the leak check at its exit, which would take most
// of its time; leaks on damaged archives are the installation fuzzer's part.
void prepareChild() {
  ::alarm(60);
#if ZPT_SANITIZED
  const char* given = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(given ? given : "") + ":detect_leaks=0").c_str(), 1);
#endif
}

class DamagedPatchTest : public ArchiveTest {
 protected:
  void makeSmallPatch() {
    old_ = smallOld();
    new_ = smallNew();
    makePatch({makeModule({.oldContent = old_, .newContent = new_, .producer = ""})});
  }
  void makeLargePatch() {
    old_ = largeOld();
    new_ = largeNew();
    makePatch({makeModule({.oldContent = old_, .newContent = new_, .blockSize = 1024})});
  }
  uint64_t imageSize() const { return std::filesystem::file_size(installerUnderTest()); }
  uint64_t patchSize() const { return std::filesystem::file_size(path("patch")); }

  // Only OLD under the NEW name, as before any run.
  void resetFolder() const {
    for (const std::string& name : listFolder()) std::filesystem::remove_all(path(name));
    writeFile("app.bin", old_);
  }

  // Runs the patch cut to `length` bytes; returns its status.
  int runCut(uint64_t length) {
    std::filesystem::resize_file(path("patch"), length);
    const RunResult result = runUntilStarted(prepareChild);
    const bool started = result.console.starts_with(banner());
    if (length >= imageSize()) {
      EXPECT_TRUE(started) << length << ": status " << result.exitStatus << ", " << result.console;
    }
    // A cut inside the program image may keep the system from loading it
    // at all, with a status of the loader's own; once it runs, it ends with
    // one of the installer's, never success.
    if (started) {
      EXPECT_TRUE(kStatuses.contains(result.exitStatus)) << length << ": " << result.exitStatus;
      EXPECT_NE(result.exitStatus, 1) << length;
    }
    EXPECT_EQ(listFolder(), std::vector<std::string>{"app.bin"}) << length;
    EXPECT_EQ(readFile("app.bin"), old_) << length;
    return started ? result.exitStatus : -1;
  }

  void flipBit(uint64_t position, unsigned bit) const {
    const int fd = ::open(path("patch").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(position)), 1);
    byte ^= static_cast<uint8_t>(1u << bit);
    ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(position)), 1);
    ::close(fd);
  }

  // Runs the patch with one bit flipped; returns its status.
  int runFlipped(uint64_t position, unsigned bit) {
    resetFolder();
    flipBit(position, bit);
    const RunResult result = runUntilStarted(prepareChild);
    flipBit(position, bit);
    const std::string where = std::to_string(position) + "." + std::to_string(bit);
    EXPECT_TRUE(kStatuses.contains(result.exitStatus)) << where << ": " << result.exitStatus;
    const std::string after = readFile("app.bin");
    EXPECT_TRUE(after == old_ || after == new_) << where;
    EXPECT_EQ(result.exitStatus == 1, after == new_) << where;
    // Anything else is a backup copy, named after the OLD name as the module
    // gives it (a flipped OLD name is not guarded by the check words).
    for (const std::string& name : listFolder()) {
      if (name == "app.bin") continue;
      EXPECT_FALSE(name.starts_with(".zpt-new-")) << where;
      EXPECT_EQ(readFile(name), old_) << where << ": " << name;
    }
    return result.exitStatus;
  }

  static void report(const std::string& what, uint64_t count, const std::map<int, int>& outcomes) {
    std::cout << "[ figures  ] " << what << ": " << count << " (status x runs:";
    for (const auto& [status, runs] : outcomes) std::cout << " " << status << "x" << runs;
    std::cout << ")\n";
  }

  std::string old_;
  std::string new_;
};

TEST_F(DamagedPatchTest, SmallPatchCutAtEveryLength) {
  makeSmallPatch();
  writeFile("app.bin", old_);
  const uint64_t full = patchSize();
  std::map<int, int> outcomes;
  uint64_t tried = 0;
  // Down from one byte short, every length of the appended part; the file is
  // cut further at each step.
  for (uint64_t length = full - 1; length >= imageSize() && length < full; length -= kStride) {
    ++outcomes[runCut(length)];
    ++tried;
  }
  // Inside the program image, a sample.
  const uint64_t image = imageSize();
  for (uint64_t length : {image - 1, image - 512, image / 2, uint64_t{4096}, uint64_t{64},
                          uint64_t{1}, uint64_t{0}}) {
    ++outcomes[runCut(length)];
    ++tried;
  }
  report("cut points of a " + std::to_string(full - image) + "-byte appended part", tried,
         outcomes);
}

TEST_F(DamagedPatchTest, LargePatchCutAtSampledLengths) {
  makeLargePatch();
  writeFile("app.bin", old_);
  const uint64_t full = patchSize();
  const uint64_t image = imageSize();
  std::vector<uint64_t> lengths;
  // Evenly over the appended part, and every length that cuts into the
  // directory's count word.
  for (uint64_t i = 1; i <= 64; ++i) lengths.push_back(image + (full - image) * i / 65);
  for (uint64_t cut = 1; cut <= 8; ++cut) lengths.push_back(full - cut);
  std::sort(lengths.rbegin(), lengths.rend());
  std::map<int, int> outcomes;
  for (uint64_t length : lengths) ++outcomes[runCut(length)];
  report("cut points of a " + std::to_string(full - image) + "-byte appended part",
         lengths.size(), outcomes);
}

TEST_F(DamagedPatchTest, SmallPatchWithEveryBitFlipped) {
  makeSmallPatch();
  const uint64_t full = patchSize();
  const uint64_t image = imageSize();
  const uint64_t directory = full - format::kDirectorySize;
  // Entries behind the first are never read: one flip per byte there.
  const auto unusedEntry = [&](uint64_t position) {
    return position >= directory + 4 && position < directory + format::kCountWordOffset;
  };
  std::map<int, int> outcomes;
  uint64_t tried = 0;
  uint64_t counter = 0;
  for (uint64_t position = image; position < full; ++position) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (unusedEntry(position) && bit != position % 8) continue;
      if (counter++ % kStride != 0) continue;
      ++outcomes[runFlipped(position, bit)];
      ++tried;
    }
  }
  report("bit flips of a " + std::to_string(full - image) + "-byte appended part", tried,
         outcomes);
  // The patch itself is whole again: it installs.
  resetFolder();
  EXPECT_EQ(run().exitStatus, 1);
  EXPECT_EQ(readFile("app.bin"), new_);
}

TEST_F(DamagedPatchTest, LargePatchWithSampledBitsFlipped) {
  makeLargePatch();
  const uint64_t full = patchSize();
  const uint64_t image = imageSize();
  std::mt19937_64 random(2024);
  std::map<int, int> outcomes;
  constexpr int kFlips = 160 / kStride;
  for (int i = 0; i < kFlips; ++i) {
    // Half of them in the header, names and directory, where one bit decides most.
    const bool edge = i % 2 == 0;
    const uint64_t span = edge ? format::kHeaderSize + 32 : full - image;
    uint64_t position = image + random() % span;
    if (edge && i % 4 == 0) position = full - 1 - random() % format::kDirectorySize;
    ++outcomes[runFlipped(position, static_cast<unsigned>(random() % 8))];
  }
  report("bit flips of a " + std::to_string(full - image) + "-byte appended part", kFlips,
         outcomes);
}

}  // namespace
}  // namespace zpt::testing
