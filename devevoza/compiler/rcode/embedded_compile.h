// The compile of an embedded-SQL statement into a procedure of its own:
// DEFINE PARAMETER statements for its host variables, then its statements,
// then the finish that leaves the r-code in the session's segment lists.
#pragma once

#include <cstdint>

// A host variable as the procedure declares it.
struct EmbeddedHostVar {
  const char* name;
  uint8_t dataType;  // kTypeCharacter .. kTypeDecimal
  bool input;        // INPUT, else OUTPUT
};

// One statement text and the parse root it is read under.
struct EmbeddedText {
  const char* text;
  int16_t root;
};

struct DbCacheEntry;

struct EmbeddedCompile {
  const char* procName;  // the compile's source name in messages
  const DbCacheEntry* tempTableDb;  // the procedure's database reference 0
  const DbCacheEntry* currentDb;    // the first connected database; null: none
  int sqlFlags;          // the session's SQL-compile flags for this compile
  const EmbeddedHostVar* vars;
  int varCount;
  const EmbeddedText* texts;  // compiled in order
  int textCount;
};

// Parse roots: a statement that may be a cursor's DECLARE; a plain statement.
inline constexpr int16_t kEmbeddedRootDeclaring = 20016;
inline constexpr int16_t kEmbeddedRootStatement = 20012;

// Compiles the procedure: the finish's result (0 or more), or -202 when a
// declaration, a statement or the finish failed (the reason reported).
int cmpCompileEmbedded(const EmbeddedCompile& compile);
// Declares one host variable in the procedure being compiled (DEFINE INPUT
// or OUTPUT PARAMETER ... NO-UNDO): 0, or -1 after the reason's message.
int cmpDefineEmbeddedHostVar(const EmbeddedHostVar& var);
