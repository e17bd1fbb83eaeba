#include "builder/file_contents.h"

#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace zpt::testing
