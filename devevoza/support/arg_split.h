// The splitter that turns an option text (a connection's server options, a
// line of a parameter file) into an argument vector, rewriting the text in
// place: quotes group words, "~" escapes a character, "#" starts a comment.
#pragma once

#include <cstddef>

// utSplitArgsEx flags.
inline constexpr int kSplitNoEscape = 0x80;  // "~" is an ordinary character

// Results besides the count.
inline constexpr int kSplitTooMany = -1;
inline constexpr int kSplitOpen = -2;  // a quote or an escape left open

// Splits at most `length` bytes of text (up to a NUL) into argv, which has
// room for `maximum` arguments and the null pointer after them; the text
// holds a byte after `length` (its NUL) for the last terminator. Returns
// the count, kSplitTooMany or kSplitOpen.
int utSplitArgsEx(char* text, size_t length, char** argv, int maximum, int flags);
int utSplitArgs(char* text, size_t length, char** argv, int maximum);
