/*
 * Formats what was read from a patch, either as aligned text or as JSON. inspectText and
 * inspectJson write the facts about the whole file, then call moduleText or moduleJson for each
 * module in order. Damaged modules are shown too, with their faults stated beside the fields.
 * Values that could not be worked out are left out or explained. The text form escapes names with
 * shownName and adds readable dates and hex, while the JSON form passes names through jsonText and
 * gives plain numbers.
 */
#include "builder/patchfile/inspect_report.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "builder/base/shown_text.h"
#include "module/format.h"

namespace zpt {
namespace {

// The position in this array is the index into blocksPerMode, and kModeKeys is read with the same
// index. All three must keep one order and length.
constexpr std::array<const char*, 4> kModeNames = {"CopyOld", "MergeOld", "SeekOld", "Literal"};
// The same, as JSON keys.
constexpr std::array<const char*, 4> kModeKeys = {"copy_old", "merge_old", "seek_old", "literal"};

std::string hex32(uint32_t value) {
  // Exactly enough for "0x", eight digits and the closing null; 255 becomes "0x000000ff".
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string hex8(uint8_t value) {
  // Room for "0x", two digits and the closing null.
  char text[5];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// The quotes are put on after escaping, which makes empty names and spaces at either end visible.
std::string quoted(const std::string& text) { return "\"" + shownName(text) + "\""; }

std::string moduleText(int number, const ModuleInfo& m) {
  const ModuleHeader& h = m.header;
  std::string out = "module " + std::to_string(number) + " at offset " +
                    std::to_string(m.offset) + "\n";
  auto line = [&out](const std::string& label, const std::string& value) {
    // Pads labels to 14 columns: "magic" has 5 letters and gets 9 spaces. A label of 14 or more
    // still gets one space, and the test also keeps the unsigned subtraction from wrapping.
    out += "  " + label + std::string(label.size() < 14 ? 14 - label.size() : 1, ' ') + value +
           "\n";
  };
  // An incomplete header does not end the listing; the remaining lines are still printed from what
  // the header structure holds.
  if (!m.complete) line("header", "cut short by the end of the file");
  line("magic", m.magicOk ? "ZPT, version 1.60" : "not a module of this format");
  line("check words", m.checkWordsHold ? "hold" : "DO NOT HOLD");
  line("producer", quoted(m.texts.producer));
  line("OLD name", quoted(m.texts.oldName));
  line("NEW name", quoted(m.texts.newName));
  line("comment", quoted(m.texts.comment));
  line("OLD CRC-32", hex32(h.oldCrc));
  line("NEW CRC-32", hex32(h.newCrc));
  line("NEW size", std::to_string(h.newSize));
  line("modify time", utcTime(h.modifyTime) + " (" + std::to_string(h.modifyTime) + ")");
  line("access time", utcTime(h.accessTime) + " (" + std::to_string(h.accessTime) + ")");
  // A zero password CRC-32 is the mark of an unprotected module.
  line("password", h.passwordCrc == 0 ? "none" : "protected, CRC-32 " + hex32(h.passwordCrc));
  const bool modified = (h.flags & format::kKeyModifierFlag) != 0;
  line("flags", hex8(h.flags) + (modified ? " (key modifier)" : ""));
  line("block size", std::to_string(h.blockSize));
  line("blocks", std::to_string(h.blockCount));
  // The census is the count of blocks by mode. Without one, protection is named as the reason only
  // when the module is complete, has the right magic and keeps the limits; otherwise the lines
  // above or below already show what is wrong.
  if (m.census) {
    for (std::size_t mode = 0; mode < kModeNames.size(); ++mode) {
      line(std::string("  ") + kModeNames[mode], std::to_string(m.census->blocksPerMode[mode]));
    }
  } else if (m.complete && m.magicOk && m.withinLimits) {
    line("  by mode", "unknown: the module is protected; give --password");
  }
  line("control bytes", std::to_string(h.controlLength) +
                            (m.census && !m.census->complete ? " (too few for the blocks)" : ""));
  if (m.census) line("literal bytes", std::to_string(m.census->literalBytes));
  if (m.moduleSize) line("module size", std::to_string(*m.moduleSize));
  if (!m.withinLimits) line("limits", "broken: block size, comment or control stream");
  return out;
}

std::string moduleJson(const ModuleInfo& m) {
  const ModuleHeader& h = m.header;
  // The offset is written by hand because field() starts with a comma and so needs a member before
  // it.
  std::string out = "{\"offset\": " + std::to_string(m.offset);
  // The value goes in unchanged, so texts must already have passed through jsonText; numbers,
  // flags and the nested object go in bare.
  auto field = [&out](const char* name, const std::string& value) {
    out += std::string(", \"") + name + "\": " + value;
  };
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  field("complete", flag(m.complete));
  field("magic_ok", flag(m.magicOk));
  field("check_words_hold", flag(m.checkWordsHold));
  field("within_limits", flag(m.withinLimits));
  field("producer", jsonText(m.texts.producer));
  field("old_name", jsonText(m.texts.oldName));
  field("new_name", jsonText(m.texts.newName));
  field("comment", jsonText(m.texts.comment));
  field("old_crc", std::to_string(h.oldCrc));
  field("new_crc", std::to_string(h.newCrc));
  field("new_size", std::to_string(h.newSize));
  field("access_time", std::to_string(h.accessTime));
  field("spare_time", std::to_string(h.spareTime));
  field("modify_time", std::to_string(h.modifyTime));
  field("password_crc", std::to_string(h.passwordCrc));
  field("flags", std::to_string(h.flags));
  field("block_size", std::to_string(h.blockSize));
  field("block_count", std::to_string(h.blockCount));
  field("control_bytes", std::to_string(h.controlLength));
  field("data_offset", std::to_string(h.dataOffset));
  // Without a census these keys are absent rather than null, so a reader of the JSON must test for
  // them. This branch also needs moduleSize to be set whenever the census is.
  if (m.census) {
    std::string modes = "{";
    for (std::size_t mode = 0; mode < kModeNames.size(); ++mode) {
      modes += std::string(mode ? ", " : "") + "\"" + kModeKeys[mode] +
               "\": " + std::to_string(m.census->blocksPerMode[mode]);
    }
    field("blocks_by_mode", modes + "}");
    field("literal_bytes", std::to_string(m.census->literalBytes));
    field("control_complete", flag(m.census->complete));
    field("module_size", std::to_string(*m.moduleSize));
  }
  return out + "}";
}

}  // namespace

// Accepts times before 1970 as well: -1 gives "1969-12-31 23:59:59 UTC".
std::string utcTime(int32_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{seconds}};
  // floor rounds towards the past, so the time of day is never negative. For -1 the day is -1 and
  // the rest is 86399 seconds; plain truncation would give day 0 and a rest of -1.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  // The years of a 32-bit time have four digits, so the text takes 23 characters and a null.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return text;
}

std::string inspectText(const std::string& path, const PatchInfo& patch) {
  // Only a count of exactly 1 drops the plural "s", so an empty patch reads "0 modules". A
  // certificate size of zero means unsigned and is not mentioned.
  std::string out = (patch.moduleFile ? "module file " : "patch ") + shownName(path) + ": " +
                    std::to_string(patch.size) + " bytes, " +
                    std::to_string(patch.modules.size()) + " module" +
                    (patch.modules.size() == 1 ? "" : "s") +
                    (patch.certificateBytes == 0
                         ? ""
                         : ", signed (" + std::to_string(patch.certificateBytes) +
                               " bytes of certificate)") +
                    "\n";
  // A lone module file has no directory to list; for a patch, the offsets appear in module order.
  if (!patch.moduleFile) {
    out += "directory:";
    for (const ModuleInfo& m : patch.modules) out += " " + std::to_string(m.offset);
    out += "\n";
  }
  for (std::size_t i = 0; i < patch.modules.size(); ++i) {
    out += moduleText(static_cast<int>(i + 1), patch.modules[i]);
  }
  return out;
}

std::string inspectJson(const std::string& path, const PatchInfo& patch) {
  // The path goes in through jsonText, not shownName, so a program reading it gets the name itself
  // and not its display form.
  std::string out = "{\"schema\": " + std::to_string(kJsonSchema) +
                    ", \"path\": " + jsonText(path) + ", \"size\": " + std::to_string(patch.size) +
                    ", \"certificate_bytes\": " + std::to_string(patch.certificateBytes) +
                    ", \"module_file\": " + (patch.moduleFile ? "true" : "false") +
                    ", \"modules\": [";
  for (std::size_t i = 0; i < patch.modules.size(); ++i) {
    // The separator precedes each module but the first, so a patch without modules still gives a
    // valid empty array.
    out += (i ? ",\n  " : "\n  ") + moduleJson(patch.modules[i]);
  }
  return out + "\n]}\n";
}

}  // namespace zpt
