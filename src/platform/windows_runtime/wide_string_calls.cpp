// The wide-string routine the platform layer calls on the system's UTF-16
// names; the byte routines are the Linux run time's own file, which calls
// nothing of the system.
#include <cstddef>

extern "C" std::size_t wcslen(const wchar_t* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  return length;
}
