// A small regular-expression engine: a pattern is compiled into a byte
// program and matched by backtracking.
//
// Syntax: alternatives separated by "|" or a newline; pieces are atoms
// followed by an optional "*", "+" or "?"; atoms are "^" (start of text),
// "$" (end of text), ".", bracket sets "[...]" and "[^...]", groups "(...)",
// "\<" and "\>" (start and end of a word), "\c" (the character c) and runs of
// ordinary characters. Matching is byte-wise and case-sensitive.
//
// Compilation and matching keep their working state per call, so any number
// of programs may be compiled and searched at once. A program records the
// positions of its own last search, so one program must not be searched from
// two threads at the same time.
//
// Every error is logged once through re_error ("regexp: <message>" at level
// 5); re_compile then returns null and re_exec returns 0.
#pragma once

// Number of position pairs a program keeps: the whole match and groups 1-9.
inline constexpr int RE_NSUBEXP = 10;

struct RegProgram {
  // Positions in the last text searched: entry 0 is the whole match, entries
  // 1-9 the groups in the order of their opening parentheses; null when a
  // group took no part (or when the last search found nothing).
  const char* startp[RE_NSUBEXP];
  const char* endp[RE_NSUBEXP];
  // Search shortcuts, set at compilation.
  char first;        // a match must begin with this character; 0 when unknown
  char anchored;     // 1 when a match can only begin at the start of the text
  const char* must;  // a text every match contains (points into program), or null
  int must_length;   // length of must
  // The program: a marker byte followed by the nodes. The block continues
  // past the end of this record for as many bytes as the program needs.
  unsigned char program[1];
};

// Compiles a pattern. Returns a program in one heap block, released with
// free(), or null after reporting the error.
RegProgram* re_compile(const char* pattern);

// Searches text for the leftmost match of the program. Returns 1 and stores
// the match positions in the program, or 0 (no match, or an error reported
// through re_error). A search gives up with "match too complex" when it
// exceeds a fixed amount of backtracking or nesting.
int re_exec(RegProgram* program, const char* text);

// Reports a compilation or matching error: logs "regexp: <message>" at
// level 5 (NOTICE).
void re_error(const char* message);
