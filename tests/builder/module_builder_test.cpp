/*
 * Builds modules from an OLD and a NEW file on disk and checks what comes out: refusals and their
 * messages, header fields, stored times and the sizes in the report. The fixture writes a fresh
 * pair of files before each test, and files() names that pair for buildModule. Tests change
 * options, names or contents first and then build. Two of them read the header back with
 * readModuleStart, and one goes on to decode the module against OLD and compare the result with
 * NEW.
 */
#include "builder/pair/module_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <random>

#include "builder/patchfile/module_decode.h"
#include "builder/plan_test_support.h"
#include "e2e/archive_fixture.h"
#include "module/check_words.h"
#include "module/crc32.h"
#include "platform/memory_stream.h"

namespace zpt::testing {
namespace {

// A password of printable letters followed by four bytes chosen so that its
// CRC-32 is 0: the value that marks a module without password. The four
// bytes are found by running the CRC register backwards from the target.
std::string passwordWithCrcZero() {
  // The usual byte-wise table of the reflected CRC-32: entry n is the register n after eight
  // single-bit steps.
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  // The four computed bytes can be anything, so up to 26 prefixes are tried until one gives a
  // usable password. Each candidate has 8 + 4 = 12 bytes.
  for (char first = 'a'; first <= 'z'; ++first) {
    std::string text = std::string("secret-") + first;
    // Register values are the inverted running CRC; the target CRC 0 is the
    // register 0xFFFFFFFF.
    uint32_t indexes[4];
    // A forward step is reg = (reg >> 8) ^ table[index]. The shift clears the top byte, so the top
    // byte of the result is that of the table entry alone and tells which index was used.
    uint32_t target = 0xFFFFFFFFu;
    for (int k = 3; k >= 0; --k) {
      for (uint32_t j = 0; j < 256; ++j) {
        // The 256 entries all have different top bytes, so exactly one j matches and indexes[k] is
        // always set.
        if (table[j] >> 24 == target >> 24) indexes[k] = j;
      }
      // Undoes the step. The low byte of the earlier register stays unknown and is left 0, but
      // each round needs only the top byte: 32 known bits shrink to 24, 16 and 8, just enough for
      // four rounds.
      target = (target ^ table[indexes[k]]) << 8;
    }
    // Inverting the finished CRC gives back the register after the prefix, from which the four
    // bytes carry on.
    uint32_t reg = ~crc32OfString(text);
    for (int k = 0; k < 4; ++k) {
      // The table index is (reg ^ byte) & 0xFF, so the byte that leads to the wanted index is reg
      // ^ index. The register must then move on before the next byte is worked out.
      text += static_cast<char>((reg ^ indexes[k]) & 0xFF);
      reg = (reg >> 8) ^ table[indexes[k]];
    }
    // A candidate with a NUL in it is passed over, and the CRC is taken again with crc32OfString,
    // independently of the table above.
    if (text.find('\0') == std::string::npos && crc32OfString(text) == 0) return text;
  }
  return {};
}

// Holds the contents of both files as strings, so that tests can compare sizes, checksums and
// decoded output with what was written.
class ModuleBuilderTest : public ArchiveTest {
 protected:
  void SetUp() override {
    // Must come first: the base fixture is set up before writeFile is used below.
    ArchiveTest::SetUp();
    std::mt19937 random(21);
    const auto old = randomBytes(random, 5000);
    auto fresh = old;
    // NEW is OLD with one byte flipped and OLD's first 77 bytes inserted at 3000, 5077 bytes in
    // all. What follows the insertion is shifted by 77, so a plain copy in step cannot cover it.
    fresh[100] ^= 1;
    fresh.insert(fresh.begin() + 3000, old.begin(), old.begin() + 77);
    oldContent_.assign(old.begin(), old.end());
    newContent_.assign(fresh.begin(), fresh.end());
    writeFile("old.bin", oldContent_);
    writeFile("new.bin", newContent_);
  }

  ModuleFiles files() const {
    return {path("old.bin"), path("new.bin"), "app.bin", "app.bin"};
  }

  std::string oldContent_;
  std::string newContent_;
};

TEST_F(ModuleBuilderTest, LimitsAreRefused) {
  struct Case {
    const char* label;
    // Spoils one thing in inputs that are valid otherwise, so the refusal can only come from that.
    // It runs inside the loop, not when the table is built.
    std::function<void(ModuleFiles&, ModuleOptions&)> change;
    const char* message;
  } cases[] = {
      {"comment", [](auto&, auto& o) { o.comment = std::string(2048, 'c'); }, "comment"},
      {"producer", [](auto&, auto& o) { o.producer = std::string(256, 'p'); }, "producer"},
      {"NUL", [](auto&, auto& o) { o.comment = std::string("a\0b", 3); }, "NUL"},
      {"password", [](auto&, auto& o) { o.password = std::string(128, 'x'); }, "password"},
      {"password CRC 0", [](auto&, auto& o) { o.password = passwordWithCrcZero(); }, "CRC-32 0"},
      {"effort", [](auto&, auto& o) { o.effort = 10; }, "effort"},
      {"block size", [](auto&, auto& o) { o.blockSize = 1025; }, "block size"},
      {"time", [](auto&, auto& o) { o.modifyTime = int64_t{1} << 31; }, "32-bit"},
      {"OLD name", [](auto& f, auto&) { f.oldName = std::string(256, 'o'); }, "OLD name"},
      {"NEW name", [](auto& f, auto&) { f.newName = ""; }, "NEW name"},
      {"OLD", [](auto& f, auto&) { f.oldSource.path += ".missing"; }, "cannot read"},
      {"NEW", [](auto& f, auto&) { f.newSource = f.oldSource.path + ".missing"; },
       "cannot read"},
      // A link found in a folder tree is never read through.
      {"OLD link in a tree",
       [&](auto& f, auto&) {
         // Opened when the loop calls this, by which time the links exist.
         f.oldSource = {platform::FolderTree::open(dir_), "old-link"};
       },
       "old-link: not a regular file"},
      {"NEW link in a tree",
       [&](auto& f, auto&) {
         f.newSource = {platform::FolderTree::open(dir_), "new-link"};
       },
       "new-link: not a regular file"},
  };
  // The targets are relative, so they resolve within the folder that holds the links.
  ASSERT_EQ(::symlink("old.bin", path("old-link").c_str()), 0);
  ASSERT_EQ(::symlink("new.bin", path("new-link").c_str()), 0);
  ASSERT_EQ(crc32OfString(passwordWithCrcZero()), 0u);
  for (const Case& c : cases) {
    // Fresh copies for each case keep one case's change from leaking into the next.
    ModuleFiles f = files();
    ModuleOptions options;
    c.change(f, options);
    BuiltModule module;
    std::string error;
    EXPECT_FALSE(buildModule(f, options, module, error)) << c.label;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.label << ": " << error;
  }
  // Links the user names, rather than ones found in a tree, are followed.
  BuiltModule module;
  std::string error;
  EXPECT_TRUE(buildModule({path("old-link"), path("new-link"), "app.bin", "app.bin"}, {}, module,
                          error))
      << error;
}

TEST_F(ModuleBuilderTest, HeaderCarriesTheOptions) {
  ModuleOptions options;
  options.producer = "ACME build 7";
  options.comment = "Apply to version 2 only.";
  options.password = "pw";
  options.keyModifier = true;
  // Set explicitly, so the time of new.bin plays no part; both time fields of the header are
  // expected to hold this value.
  options.modifyTime = 876418648;
  options.blockSize = 24;
  ModuleFiles f = files();
  f.oldName = "app.old";
  f.newName = "app.new";
  BuiltModule module;
  std::string error;
  ASSERT_TRUE(buildModule(f, options, module, error)) << error;

  MemorySource archive(module.bytes);
  ModuleHeader h;
  ModuleTexts texts;
  ASSERT_TRUE(readModuleStart(archive, 0, h, texts));
  EXPECT_TRUE(magicMatches(h) && versionMatches(h));
  EXPECT_TRUE(verifyHeaderChecks(h, texts.producer, texts.newName, texts.comment));
  EXPECT_EQ(texts.producer, "ACME build 7");
  EXPECT_EQ(texts.oldName, "app.old");
  EXPECT_EQ(texts.newName, "app.new");
  EXPECT_EQ(texts.comment, "Apply to version 2 only.");
  EXPECT_EQ(h.passwordCrc, crc32OfString("pw"));
  EXPECT_EQ(h.flags, 0x80);
  EXPECT_EQ(h.accessTime, 876418648);
  EXPECT_EQ(h.modifyTime, 876418648);
  EXPECT_EQ(h.blockSize, 24);
  EXPECT_EQ(h.newSize, newContent_.size());
  // Rounds up: 5077 bytes in blocks of 24 give (5077 + 23) / 24 = 212, the last block holding 13
  // bytes.
  EXPECT_EQ(h.blockCount, (newContent_.size() + 23) / 24);
  // The literals are the last part of a module, so they end exactly where its bytes end.
  EXPECT_EQ(h.dataOffset + module.report.literalBytes, module.bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.builderBanner.data())).substr(0, 4),
            "zpt ");

  const auto crcOf = [](const std::string& text) {
    return crc32Update(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
  };
  EXPECT_EQ(h.oldCrc, crcOf(oldContent_));
  EXPECT_EQ(h.newCrc, crcOf(newContent_));
  MemorySource old(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(oldContent_.data()),
                                            oldContent_.size()));
  MemorySink result;
  // The same password must be given again here, since the module was built with one.
  EXPECT_EQ(decodeModule(h, 0, "pw", archive, old, result), PatchStatus::Ok);
  EXPECT_EQ(std::string(result.bytes().begin(), result.bytes().end()), newContent_);
}

// Reading a file changes its access time, so only the modification time is
// stored, for both: the same inputs give the same module.
TEST_F(ModuleBuilderTest, TimesComeFromNewsModificationTimeCappedBySourceDateEpoch) {
  // The order is access time, then modification time. They differ, so storing the wrong one would
  // show.
  const struct utimbuf times = {1000000000, 1200000000};
  ASSERT_EQ(::utime(path("new.bin").c_str(), &times), 0);
  struct Case {
    const char* epoch;  // SOURCE_DATE_EPOCH, nullptr: unset
    int32_t stored;     // 0: refused
  };
  // An empty value counts as unset. 1100000000 is earlier than the file's time and replaces it;
  // 1300000000 is later and leaves 1200000000 in place. Text and negative numbers are refused.
  for (const Case& c : {Case{nullptr, 1200000000}, Case{"", 1200000000},
                        Case{"1100000000", 1100000000}, Case{"1300000000", 1200000000},
                        Case{"soon", 0}, Case{"-5", 0}}) {
    SCOPED_TRACE(c.epoch ? c.epoch : "unset");
    // The variable belongs to the whole process, so it is removed right after the build, before an
    // assertion can leave the loop and pass it on to later tests.
    if (c.epoch) ::setenv("SOURCE_DATE_EPOCH", c.epoch, 1);
    BuiltModule module;
    std::string error;
    const bool built = buildModule(files(), ModuleOptions{}, module, error);
    ::unsetenv("SOURCE_DATE_EPOCH");
    // A refused case has no module to read, and its message must name the variable at fault.
    if (c.stored == 0) {
      EXPECT_FALSE(built);
      EXPECT_NE(error.find("SOURCE_DATE_EPOCH"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(built) << error;
    MemorySource archive(module.bytes);
    ModuleHeader h;
    ModuleTexts texts;
    ASSERT_TRUE(readModuleStart(archive, 0, h, texts));
    EXPECT_EQ(h.accessTime, c.stored);
    EXPECT_EQ(h.modifyTime, c.stored);
    EXPECT_EQ(texts.producer, defaultProducer());
    EXPECT_EQ(h.passwordCrc, 0u);
    EXPECT_EQ(h.flags, 0);
  }
}

TEST_F(ModuleBuilderTest, ReportAddsUp) {
  BuiltModule module;
  std::string error;
  ASSERT_TRUE(buildModule(files(), ModuleOptions{}, module, error)) << error;
  const ModuleReport& r = module.report;
  EXPECT_EQ(r.name, "app.bin");
  EXPECT_EQ(r.oldSize, oldContent_.size());
  EXPECT_EQ(r.newSize, newContent_.size());
  EXPECT_EQ(r.moduleSize, module.bytes.size());
  // Each block is counted under exactly one of the four modes, so the counts must sum to NEW's
  // size divided by the block size, rounded up.
  const uint64_t blocks =
      r.blocksPerMode[0] + r.blocksPerMode[1] + r.blocksPerMode[2] + r.blocksPerMode[3];
  EXPECT_EQ(blocks, (r.newSize + r.blockSize - 1) / r.blockSize);
  // The 2 * 7 are the two names, both "app.bin". No comment was given, so none is counted.
  EXPECT_EQ(r.moduleSize, 128 + defaultProducer().size() + 2 * 7 + r.controlBytes +
                              r.literalBytes);
  EXPECT_FALSE(r.oldPastReach);
  // One byte changed and 77 inserted: far less than NEW.
  EXPECT_LT(r.moduleSize, 400u);
}

// NEW keeps only OLD's first 100 KiB: the 900 KiB behind them, which no
// block reads, go back to the system before the module is coded, and the
// module is still proven against OLD.
TEST_F(ModuleBuilderTest, OldThatNoBlockReadsIsLetGo) {
  std::mt19937 random(5);
  const auto old = randomBytes(random, 1 << 20);
  std::vector<uint8_t> fresh(old.begin(), old.begin() + (100 << 10));
  // Drawn from the same generator after OLD, so it is unrelated random data that has to be stored
  // as literals.
  const auto tail = randomBytes(random, 100 << 10);
  fresh.insert(fresh.end(), tail.begin(), tail.end());
  // Replaces the small files that SetUp wrote.
  writeFile("old.bin", std::string(old.begin(), old.end()));
  writeFile("new.bin", std::string(fresh.begin(), fresh.end()));
  BuiltModule module;
  std::string error;
  ASSERT_TRUE(buildModule(files(), ModuleOptions{}, module, error)) << error;
  // All 102400 bytes of the tail must be literals. The room of under 4096 above that shows the
  // first 100 KiB were taken from OLD, yet allows for a few extra bytes, such as a block across
  // the seam.
  EXPECT_GE(module.report.literalBytes, tail.size());
  EXPECT_LT(module.report.literalBytes, tail.size() + 4096);
}

}  // namespace
}  // namespace zpt::testing
