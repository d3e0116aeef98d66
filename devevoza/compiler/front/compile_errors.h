// Compile errors and warnings about the source: the message names the source
// file and line; errors are counted and the tenth stops the compile.
#pragma once

#include <cstdint>

inline constexpr int kCompileErrorLimit = 10;

// The compile's error count and the token last marked as the error position.
struct CompileErrorState {
  int16_t errorCount = 0;
  int markedLine = 0;
  int markedColumn = 0;
  int markedOffset = 0;
};

CompileErrorState& cmpErrorState();
// Zeroes the count and the mark, as a procedure compile begins.
void cmpResetErrors();
// Marks a token's position as the one errors name.
void cmpMarkErrorToken(int line, int column, int offset);

// Reports the message with the file name and line: 1 when the compile must
// stop (a pending interrupt, without message or count; or ten errors or
// more), else 0.
int cmpErrorAtToken(int message);
// Reports the message with the file name and line, without counting; 1 when
// an interrupt is pending (and nothing is reported), else 0.
int cmpWarnAtToken(int message);
// A source construct whose compiler part is not built yet: reported as a
// compile error naming it (with the file and line), and the compile stops.
// Always 1.
int cmpStopNotBuilt(const char* what);
