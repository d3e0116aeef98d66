// The start-up steps of the session that the embedded-SQL layer's start-up
// sequence calls, in the order it calls them.
#pragma once

#include <cstddef>

struct RuntimeContext;
struct Pool;
struct CompiledStatement;

// One row of the statement table: the handler of one statement code.
struct StatementHandlerRow {
  int (*handler)(CompiledStatement* statement);
  int code;
};

// Binds the runtime context: with `create` and an empty cell a context is
// made. 0, or 1 when the cell is missing, empty without `create`, or memory
// ran out.
int rtCtxInit(RuntimeContext** cell, bool create, bool shared);

// First start-up step: stores the argument vector (cut at "-Wa"), locates
// the settings, opens the message file. 0, or 1 when the message file
// cannot be opened in embedded-SQL mode.
int rtStartupArgs(int argc, char** argv);
// Second step: code pages, temporary stack, DVZPATH. 0 or -1.
int rtStartupEnv();

// drargsParse flags.
inline constexpr int kParseFromText = 0x02;      // no program name in front of the words
inline constexpr int kParseRestricted = 0x04;    // only database parameters are allowed
inline constexpr int kParseStartupFile = 0x08;   // a new database context; the startup file first
inline constexpr int kParseOwnContext = 0x20;    // continue in the current database context
inline constexpr int kParseNoStartupFile = 0x100; // with 0x08: no startup file
inline constexpr int kParseKeepExisting = 0x400; // a database value already held is kept

// Applies a null-terminated word vector as startup parameters. 0, or 1
// after the first error's message.
int drargsParse(char** words, int flags);
// Splits a text into words and applies them. 0, 1, or -1 for a quoting error.
int drargsParseString(const char* text, size_t length, int flags);
// Validates the parsed values: 0 at start-up, 1 for a connect (-db is
// required). 0, or 1 after a message.
int drargsCheck(int mode);

// Starts the runtime session services on the session pool. 0.
int rnSessionStart(Pool* pool);
// Registers statement handlers in the statement table.
void rnSetFunctionEntries(const StatementHandlerRow* rows, int count);

// Connects the pending database records. 0, or 1 when a record is refused
// or a connection fails.
int drConnectStartupDbs(const char* text, int number, int flags);
