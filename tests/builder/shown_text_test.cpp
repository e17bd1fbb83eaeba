#include "builder/base/shown_text.h"

#include <gtest/gtest.h>

namespace zpt::testing {
namespace {

// Control characters and bytes that are not UTF-8 become escapes; every
// other character, a backslash and any valid UTF-8 included, stands as it
// is. JSON escapes quotes and backslashes as JSON must, controls as \u00NN.
TEST(ShownTextTest, EscapesControlsAndBytesThatAreNotUtf8) {
  struct Case {
    const char* label;
    std::string text;
    std::string shown;
    std::string json;  // between the quotes
  } cases[] = {
      {"plain", "lib/app.js", "lib/app.js", "lib/app.js"},
      {"escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb", "a\\u001b[2Jb"},
      {"line break", "one\ntwo\r", "one\\ntwo\\r", "one\\u000atwo\\u000d"},
      {"tab, NUL, DEL", std::string("a\tb\0c\x7f", 6), "a\\tb\\x00c\\x7f",
       "a\\u0009b\\u0000c\\u007f"},
      {"quote and backslash", "say \"x\\y\"", "say \"x\\y\"", "say \\\"x\\\\y\\\""},
      {"UTF-8 of 2, 3, 4 bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 control", "a\xc2\x9b" "31m", "a\\u009b31m", "a\\u009b31m"},
      {"Latin-1 byte", "caf\xe9", "caf\\xe9", "caf\\\\xe9"},
      {"stray continuation", "\x80x", "\\x80x", "\\\\x80x"},
      {"overlong", "\xc0\xaf", "\\xc0\\xaf", "\\\\xc0\\\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\\\xed\\\\xa0\\\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80",
       "\\\\xf4\\\\x90\\\\x80\\\\x80"},
      {"cut short", "end\xe2\x82", "end\\xe2\\x82", "end\\\\xe2\\\\x82"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownName(c.text), c.shown) << c.label;
    EXPECT_EQ(jsonText(c.text), "\"" + c.json + "\"") << c.label;
  }
}

}  // namespace
}  // namespace zpt::testing
