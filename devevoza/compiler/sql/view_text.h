// The substitution list of a view rewrite and the rebuild of a statement
// text from its tokens. The statement's input buffer is never written: the
// places to change are kept in a marker table beside the list, keyed by
// the address of the token text they concern, and the rebuild consults it
// while it copies the tokens. Entries are numbered from 1 (the list's head,
// which holds the clause inserted after a WHERE or FROM, is entry 1).
#pragma once

#include <cstddef>
#include <cstdint>

struct ParseNode;

// One referenced column, string constant or replacement text.
struct SubstEntry {
  SubstEntry* next;
  char table[33];        // the base table or view holding the column; empty for a variable
  char column[33];
  char correlation[35];  // the FROM entry's correlation name, when it had one
  char database[33];     // upper-cased
  uint8_t databaseGiven; // the reference itself named the database
  uint8_t labelMark;     // a plain select item: its first use carries a label clause
  char* text;            // replaces the reference when set
};

// What a marker does to the token whose text it is keyed by.
enum class ViewMarkKind : uint8_t {
  Replace,  // the entry's text stands for the token's
  After,    // the entry's text follows the token
  Erase,    // the token is left out
};

struct ViewMark {
  const char* at;  // the token's text in the statement's input buffer
  ViewMarkKind kind;
  uint16_t entry;  // 1-based; 0 for Erase
};

inline constexpr int kMaxSubstEntries = 255;

// The list and its marker table, both in the compile arena.
struct SubstList {
  SubstEntry* head;
  SubstEntry* tail;
  int count;
  ViewMark* marks;
  int markCount;
  int markCapacity;
};

// A new list whose head entry is empty (the clause to insert, set later).
SubstList* sqlsmNewSubstList();
// A new entry at the end of the list; null after message 1646 when the list
// already holds the most entries a rewrite may have.
SubstEntry* sqlsmAppendEntry(SubstList* list, int* index);
// The entry with that 1-based index, or null.
SubstEntry* sqlsmEntryAt(const SubstList* list, int index);
// Keys a marker to the token text.
void sqlsmMarkToken(SubstList* list, const char* tokenText, ViewMarkKind kind, int entry);
// The Replace or Erase marker of the token, or null.
const ViewMark* sqlsmTokenMark(const SubstList* list, const char* tokenText);
// An entry holding the text that replaces the token (a fresh entry each
// call); its index, or -1 after a reported failure.
int sqlsmReplaceToken(SubstList* list, const char* tokenText, const char* text);
// An entry for a string constant: the text in double quotes (quotes inside
// doubled), which replaces the constant's token. Its index, or -1.
int sqlsmAddTextEntry(SubstList* list, const char* tokenText);

// Rebuilds the text from the first to the last byte of the input buffer
// (both inclusive): NUL bytes are dropped, marked tokens replaced, erased
// or followed by their entry's text. With `outLength` set only the length
// is stored and null returned; otherwise the text, ended by a blank and a
// NUL, from the compile arena (arena flag set) or the runtime arena. An
// entry's label clause follows only its first use in the text, and the
// counting pass gives the same length as the building pass.
char* sqlsmViewText(const char* first, const char* last, SubstList* list, const ParseNode* statement,
                    size_t* outLength, int arenaFlag);
