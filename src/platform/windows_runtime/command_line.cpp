// Splitting the command line into main's arguments, by the C run time's
// rules (command_line.h).
#include "platform/windows_runtime/command_line.h"

#include <windows.h>

namespace zpt::runtime {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Collects the arguments' bytes, or only counts them while `text` is null.
class ArgumentText {
 public:
  ArgumentText(char** arguments, char* text) : arguments_(arguments), text_(text) {}

  void begin() {
    if (arguments_) arguments_[count_] = text_ + bytes_;
    ++count_;
  }
  void add(char c) {
    if (text_) text_[bytes_] = c;
    ++bytes_;
  }
  void end() { add('\0'); }
  int count() const { return count_; }
  std::size_t bytes() const { return bytes_; }

 private:
  char** arguments_;
  char* text_;
  int count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace

int splitCommandLine(const char* line, char** arguments, char* text, std::size_t* textBytes) {
  ArgumentText out(arguments, text);
  const char* p = line;
  // The program's name: quotes group blanks into it and are dropped; no
  // backslash is special.
  out.begin();
  for (bool quoted = false; *p != '\0' && (quoted || !isBlank(*p)); ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else {
      out.add(*p);
    }
  }
  out.end();
  bool quoted = false;
  for (;;) {
    while (isBlank(*p)) ++p;
    if (*p == '\0') break;
    out.begin();
    for (;;) {
      bool copy = true;
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++p;
        ++backslashes;
      }
      if (*p == '"') {
        if (backslashes % 2 == 0) {
          // A quote that groups, or inside quotes "" for one plain quote.
          if (quoted && p[1] == '"') {
            ++p;
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      while (backslashes > 0) {
        out.add('\\');
        --backslashes;
      }
      if (*p == '\0' || (!quoted && isBlank(*p))) break;
      if (copy) {
        if (::IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] != '\0') out.add(*p++);
        out.add(*p);
      }
      ++p;
    }
    out.end();
  }
  if (arguments) arguments[out.count()] = nullptr;
  *textBytes = out.bytes();
  return out.count();
}

}  // namespace zpt::runtime
