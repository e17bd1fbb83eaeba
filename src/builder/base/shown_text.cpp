/*
 * Walks text one UTF-8 sequence at a time, copying harmless sequences and escaping the others.
 * Both output forms rely on sequenceLength to judge each position: a length of 0 means one byte is
 * escaped and the walk moves on by one, so it cannot stall and picks up again at the next valid
 * lead.
 */
#include "builder/base/shown_text.h"

#include <cstdint>

namespace zpt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at `at` of `text`: 1 to 4, or 0
// where the byte there starts none (a stray continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF, or cut short).
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  uint8_t low = 0x80;  // the second byte's range, narrower after some leads
  uint8_t high = 0xBF;
  // Leads 0xC0 and 0xC1 could only encode values below 0x80, so they fall through to the 0 at the
  // end.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below
    // ED A0 80 would be U+D800: its second byte 0xA0 is above 0x9F, so the result is 0.
    if (lead == 0xED) high = 0x9F;  // surrogates above
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF above
  } else {
    return 0;
  }
  // Must come before the reads of later bytes, which have no bounds check of their own.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// U+0080 to U+009F, in UTF-8.
bool isC1Control(std::string_view text, std::size_t at, std::size_t length) {
  // The caller has validated the sequence, so the second byte is at least 0x80. After lead 0xC2 it
  // equals the code point: C2 85 is U+0085, which is why callers print that byte directly.
  return length == 2 && static_cast<uint8_t>(text[at]) == 0xC2 &&
         static_cast<uint8_t>(text[at + 1]) <= 0x9F;
}

void appendHexByte(std::string& out, const char* prefix, uint8_t value) {
  out += prefix;
  out += kHex[value >> 4];
  out += kHex[value & 15];
}

}  // namespace

std::string shownName(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    const std::size_t length = sequenceLength(text, at);
    if (length == 0) {
      // Only this byte is consumed: E2 82 41 gives \xe2, then \x82, then a plain A.
      appendHexByte(shown, "\\x", byte);
      ++at;
      continue;
    }
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      appendHexByte(shown, "\\x", byte);
    } else if (isC1Control(text, at, length)) {
      appendHexByte(shown, "\\u00", static_cast<uint8_t>(text[at + 1]));
    } else {
      shown.append(text, at, length);
    }
    at += length;
  }
  return shown;
}

std::vector<std::string> shownNames(const std::vector<std::string>& texts) {
  std::vector<std::string> shown;
  shown.reserve(texts.size());
  for (const std::string& text : texts) shown.push_back(shownName(text));
  return shown;
}

std::string jsonText(std::string_view text) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    const std::size_t length = sequenceLength(text, at);
    if (length == 0) {
      // The literal holds two backslashes, which a JSON reader turns into one. A single one would
      // be invalid, as JSON has no \x escape.
      appendHexByte(json, "\\\\x", byte);
      ++at;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      appendHexByte(json, "\\u00", byte);
    } else if (isC1Control(text, at, length)) {
      appendHexByte(json, "\\u00", static_cast<uint8_t>(text[at + 1]));
    } else {
      json.append(text, at, length);
    }
    // An escaped C1 control skips both of its bytes here, the other escapes one.
    at += length;
  }
  return json + "\"";
}

}  // namespace zpt
