// Names and the magic are compared ignoring the case of the ASCII letters a
// to z only; every other byte must be equal.
#pragma once

#include <cstdint>
#include <string_view>

namespace zpt {

inline uint8_t upperAscii(uint8_t ch) {
  return (ch >= 'a' && ch <= 'z') ? static_cast<uint8_t>(ch - ('a' - 'A')) : ch;
}

inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(static_cast<uint8_t>(a[i])) != upperAscii(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace zpt
