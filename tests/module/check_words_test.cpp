/*
 * Builds a header whose check words match its contents, then alters one input at a time to see
 * which changes verifyHeaderChecks notices. The helper that verifies defaults to the strings the
 * sample was built with, so an unaltered sample passes.
 */
#include "module/check_words.h"

#include <gtest/gtest.h>

#include <functional>

#include "module/crc32.h"

namespace zpt {
namespace {

ModuleHeader sampleHeader() {
  ModuleHeader header;
  header.magic = {'Z', 'P', 'T', 0};
  header.newSize = 165888;
  header.passwordCrc = crc32OfString("secret");
  header.flags = 0x02;
  // The covered fields must be set before this call, since the words are computed from them.
  const CheckWords words = computeCheckWords(header, "producer", "APP.EXE", "comment");
  header.checkA = words.checkA;
  header.checkB = words.checkB;
  header.checkC = words.checkC;
  return header;
}

bool holds(const ModuleHeader& header, std::string_view producer = "producer",
           std::string_view newName = "APP.EXE", std::string_view comment = "comment") {
  return verifyHeaderChecks(header, producer, newName, comment);
}

TEST(CheckWordsTest, WordsFollowTheirDefinition) {
  const ModuleHeader header = sampleHeader();
  EXPECT_EQ(header.checkA, crc32OfString("ZPT") ^ crc32OfString("producer") ^ 165888u ^
                               crc32OfString("secret"));
  EXPECT_EQ(header.checkB,
            crc32OfString("APP.EXE") ^ crc32OfString("producer") ^ crc32OfString("comment") ^ 2u);
  // checkC is derived from the other two words, so a change in either normally shows here too.
  EXPECT_EQ(header.checkC, (header.checkA << 7) ^ header.checkB);
  EXPECT_TRUE(holds(header));
}

TEST(CheckWordsTest, FlagsEnterSignExtended) {
  ModuleHeader header = sampleHeader();
  header.flags = 0x82;
  const CheckWords words = computeCheckWords(header, "producer", "APP.EXE", "comment");
  // The strings are the same on both sides and cancel under XOR, leaving just the two flag values:
  // 0x82 widened to 0xFFFFFF82, and 0x02.
  EXPECT_EQ(words.checkB ^ sampleHeader().checkB, 0xFFFFFF82u ^ 0x02u);
}

TEST(CheckWordsTest, CoveredFieldsBreakTheCheck) {
  // Each change leaves the stored words as they were, so they no longer match. The checkC entry
  // damages a stored word instead of an input.
  const std::vector<std::pair<const char*, std::function<void(ModuleHeader&)>>> changes = {
      {"newSize", [](ModuleHeader& h) { h.newSize += 1; }},
      {"passwordCrc", [](ModuleHeader& h) { h.passwordCrc ^= 1; }},
      {"flags", [](ModuleHeader& h) { h.flags ^= 0x01; }},
      {"magic", [](ModuleHeader& h) { h.magic[0] = 'z'; }},
      {"checkC", [](ModuleHeader& h) { h.checkC ^= 0x80000000u; }},
  };
  for (const auto& [name, change] : changes) {
    ModuleHeader header = sampleHeader();
    change(header);
    EXPECT_FALSE(holds(header)) << name;
  }
  EXPECT_FALSE(holds(sampleHeader(), "producex"));
  EXPECT_FALSE(holds(sampleHeader(), "producer", "APP.EXF"));
  EXPECT_FALSE(holds(sampleHeader(), "producer", "APP.EXE", "commenT"));
}

TEST(CheckWordsTest, UncoveredFieldsLeaveItValid) {
  ModuleHeader header = sampleHeader();
  header.blockSize = 2000;
  header.modifyTime = 12345;
  header.oldCrc ^= 0xFFFF;
  header.version[5] = 'x';
  EXPECT_TRUE(holds(header));
}

}  // namespace
}  // namespace zpt
