// The SQL analyser's scanner and the state of one parse. Scanner and parser
// keep everything in a ScsqlParse the caller owns, so parses run side by
// side on any number of threads without a lock.
//
// The scanner is hand-written: a longest-match scan with five conditions.
// INITIAL reads the first word; SELECT, INSERT, UPDATE and DELETE enter
// STATEMENT (the full token set), any other word enters SKIP and a "{"
// enters BRACE, both of which end the input at once. An escape's opening
// delimiter ("{" or the vendor comment) enters ESCAPE, where only the
// escape keywords are keywords; its closing delimiter returns to STATEMENT.
// A character that starts no token is a syntax error, never skipped: the
// cursor library sends the rebuilt text to the server, which must mean what
// the application wrote.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

struct SqlTreeNode;

enum class ScsqlCondition { Initial, Statement, Escape, Skip, Brace };

struct ScsqlScanner {
  const char* at = nullptr;  // the current position
  const char* end = nullptr;
  ScsqlCondition condition = ScsqlCondition::Initial;
  // The text consumed since the last statement keyword, for the error
  // location (at most kConsumedLimit - 1 bytes are kept).
  std::string consumed;
  // Token texts handed to the parser; a deque never moves its elements.
  std::deque<std::string> symbols;
};

inline constexpr size_t kConsumedLimit = 20000;

struct ScsqlParse {
  ScsqlScanner scanner;
  SqlTreeNode* result = nullptr;     // the statement's node
  std::vector<SqlTreeNode*> built;   // every node of this parse (freed on failure)
  std::string errorLocation;         // consumed text and "^"
  std::string errorMessage;          // set by the first error
  bool noMemory = false;             // a node or a token text could not be allocated
};

// Points the scanner at text[0, length) in condition INITIAL.
void scsql_restart(ScsqlParse* parse, const char* text, size_t length);
// Records an error: the consumed text with "^" and the message. An error
// already recorded (an unterminated literal) is kept.
void scsql_Error(ScsqlParse* parse, const char* message);
// Runs the generated parser over the scanner's input: 0 success, 1 syntax
// error, 2 stack limit reached or memory exhausted.
int scsql_parse(ScsqlParse* parse);
