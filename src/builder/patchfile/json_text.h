// The JSON spelling of a text: quoted, with control characters, quotes and
// backslashes escaped and bytes above 127 kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace zpt {

inline std::string jsonText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      json += '\\';
      json += ch;
    } else if (byte < 0x20) {
      json += "\\u00";
      json += kHex[byte >> 4];
      json += kHex[byte & 15];
    } else {
      json += ch;
    }
  }
  return json + "\"";
}

}  // namespace zpt
