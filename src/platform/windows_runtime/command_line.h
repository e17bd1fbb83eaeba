// The program's arguments, split from the command line the system keeps.
#pragma once

#include <cstddef>

namespace zpt::runtime {

// Splits `line` (the command line in the system's code page) as the
// system's C run time does for main: the program's name up to the first
// blank outside quotes, the quotes dropped; then arguments separated by
// blanks, where quotes group blanks into an argument, "" inside quotes is
// a plain quote, and backslashes are plain except before a quote (2n of
// them and a quote: n and a grouping quote; 2n+1 and a quote: n and a
// plain quote). A lead byte of a two-byte character takes the byte behind
// it as it is.
//
// `arguments` gets argc + 1 entries (the last null) when not null, and
// `text` the arguments' bytes, each with its closing zero. Returns argc;
// `*textBytes` says how many bytes `text` needs. Called once without
// buffers to measure, then with them.
int splitCommandLine(const char* line, char** arguments, char* text, std::size_t* textBytes);

}  // namespace zpt::runtime
