#include "builder/base/file_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "builder/pair/side_by_side_load.h"
#include "e2e/archive_fixture.h"
#include "module/crc32.h"

namespace zpt::testing {
namespace {

class FileContentsTest : public ArchiveTest {};

// The kept front is exact, and size and CRC-32 cover the whole file, however
// much of it lies beyond the front (the rest is read in 1 MiB pieces).
TEST_F(FileContentsTest, KeepsTheFrontAndSumsTheWholeFile) {
  std::mt19937 random(8);
  std::string content(3 * 1024 * 1024 + 123, '\0');
  for (char& byte : content) byte = static_cast<char>(random());
  writeFile("input", content);
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  const uint32_t wholeCrc = crc32Update(bytes, content.size(), 0);
  for (const uint64_t keep : {uint64_t{0}, uint64_t{1} << 20, uint64_t{(1 << 20) + 5},
                              uint64_t{content.size()}, uint64_t{UINT32_MAX}}) {
    SCOPED_TRACE(keep);
    FileContents loaded;
    std::string error;
    ASSERT_TRUE(loadFile(path("input"), keep, loaded, error)) << error;
    EXPECT_EQ(loaded.size, content.size());
    EXPECT_EQ(loaded.crc, wholeCrc);
    const auto kept = static_cast<std::size_t>(std::min<uint64_t>(keep, content.size()));
    ASSERT_EQ(loaded.bytes.size(), kept);
    EXPECT_TRUE(std::equal(loaded.bytes.begin(), loaded.bytes.end(), bytes));
  }
}

// The message names the file and the cause; nothing but a regular file is
// opened, so a FIFO cannot block.
TEST_F(FileContentsTest, ReadFailuresSayWhy) {
  writeFile("file", "contents");
  writeFile("locked", "contents");
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
  // Held open for writing, so that a wrong open could not block.
  const int writer = ::open(path("pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  // A file found in a tree is read through no link.
  const auto tree = platform::FolderTree::open(dir_);
  ASSERT_TRUE(tree);
  struct Case {
    const char* name;
    bool inTree;
    const char* why;  // nothing: loaded
  } cases[] = {
      {"link", false, nullptr},
      {"link", true, "not a regular file"},
      {"folder", false, "not a regular file"},
      {"pipe", false, "not a regular file"},
      {"pipe", true, "not a regular file"},
      {"missing", false, "No such file or directory"},
      {"missing", true, "No such file or directory"},
      {"file", true, nullptr},
      // Permission bits do not stop root.
      {"locked", false, ::geteuid() == 0 ? nullptr : "Permission denied"},
  };
  for (const Case& c : cases) {
    FileContents loaded;
    std::string error;
    const FileSource source = c.inTree ? FileSource(tree, c.name) : FileSource(path(c.name));
    const bool ok = loadFile(source, 100, loaded, error);
    EXPECT_EQ(ok, c.why == nullptr) << c.name << ": " << error;
    if (c.why) {
      EXPECT_EQ(error, "cannot read " + path(c.name) + ": " + c.why);
    }
  }
  ::close(writer);
}

// Side by side, each file is loaded as alone, and the second's kept bytes
// follow the first's in memory, also once both were moved; a failure is
// told for its own file.
TEST_F(FileContentsTest, LoadsTwoFilesSideBySide) {
  writeFile("first", "0123456789");
  writeFile("second", "abcdef");
  FileContents first, second;
  std::string errors[2];
  ASSERT_TRUE(loadSideBySide(path("first"), 4, path("second"), 100, first, second, errors));
  const FileContents movedFirst = std::move(first);
  const FileContents movedSecond = std::move(second);
  EXPECT_EQ(std::string(movedFirst.bytes.begin(), movedFirst.bytes.end()), "0123");
  EXPECT_EQ(movedFirst.size, 10u);
  EXPECT_EQ(movedFirst.crc, crc32Update(reinterpret_cast<const uint8_t*>("0123456789"), 10, 0));
  EXPECT_EQ(std::string(movedSecond.bytes.begin(), movedSecond.bytes.end()), "abcdef");
  EXPECT_EQ(movedFirst.bytes.data() + 4, movedSecond.bytes.data());

  EXPECT_FALSE(loadSideBySide(path("first"), 4, path("missing"), 100, first, second, errors));
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "cannot read " + path("missing") + ": No such file or directory");
}

}  // namespace
}  // namespace zpt::testing
