// The preprocessor: the directives that begin with "&" (name definitions,
// conditional parts, compile-time messages), read one character at a time as
// the scanner hands them over, and the name tables brace references read.
#pragma once

#include <string>

struct SourceFrame;

// Answer bits after each character; 0 asks for more characters.
inline constexpr int kPpDone = 0x01;
inline constexpr int kPpSkip = 0x02;      // a false branch begins: skip it
inline constexpr int kPpPushBack = 0x04;  // the character belongs to the source again
inline constexpr int kPpError = 0x80;

// Results of the skip loop.
inline constexpr int kPpSkipEnded = 0;
inline constexpr int kPpSkipError = -10;
inline constexpr int kPpSkipEndOfInput = -1;

// Results of the &IF evaluation.
inline constexpr int kPpIfFolded = 0;
inline constexpr int kPpIfNotFolded = -1;
inline constexpr int kPpIfError = 128;

// Forgets the global names, the open conditionals, the sequence counter and
// any directive in progress; a compile begins.
void cmpResetPreprocessor();
// A directive begins: its name is read next.
void cmpStartDirective();
// One character of the directive (0: the end of the input); `escaped` when a
// tilde or a multi-byte lead made it ordinary.
int cmpPreprocessChar(int c, bool escaped);
// Reads and drops the source of a skipped part until a directive in column 1
// ends the skipping.
int cmpSkipFalseBranch();
// The truth of an &IF expression: kPpIfFolded with `truth`, kPpIfNotFolded,
// or kPpIfError after its messages.
int cmpPreprocIfValue(const std::string& expression, bool& truth);

void cmpGlobalDefine(const std::string& name, const std::string& value);
void cmpScopedDefine(const std::string& name, const std::string& value, SourceFrame* file);
// The value of the name, or null; removed (and null returned) when asked.
const std::string* cmpFindGlobal(const std::string& name, bool remove);
const std::string* cmpFindScoped(const std::string& name, SourceFrame* file, bool outward, bool remove);
const std::string* cmpFindIncludeArg(const std::string& name, SourceFrame* frame);
// The value a {&name} reference of a defined name expands to, or null: a
// definition of the current file, an include argument, a definition of an
// enclosing file, a global definition.
const std::string* cmpPreprocNameValue(const std::string& name);
// The SEQUENCE value; the counter advances unless a part is skipped.
int cmpNextSequence();
// True when the name may be defined; else its messages were reported.
bool cmpCheckDefineName(const std::string& name, const char* directive);
// True while a conditional part is being skipped.
bool cmpPreprocSkipping();
