// What the comparisons with a list read besides the operands: the session's
// SQL mode word and its sorted value lists. A sorted list is a sub-query
// result set of the chain the comparisons walk (expr_eval.h): a marker
// element first (unknown once the unknown value was offered), then the
// values ascending without duplicates, each list in a pool of its own.
#pragma once

#include <cstdint>

struct SortedValueList;
struct ValueCell;

// The list with the number, emptied: an existing one, else a free one
// (number 0) taken over, else a new one.
SortedValueList* sortedListTake(int16_t number);
// The list with the number, or none.
SortedValueList* sortedListFind(int16_t number);
// Inserts a copy of the value, its case-sensitive attribute set as asked:
// an unknown value only marks the list; a value already there adds
// nothing. 0, or -1 when a comparison failed (the value is inserted where
// the walk stopped).
int sortedListInsert(SortedValueList* list, ValueCell* value, bool caseSensitive);
// sortedListInsert into the list with the number, made on first use; the
// value's attributes are kept.
int sortedListAdd(int16_t number, ValueCell* value);
// Empties the list with the number (it keeps the number).
void sortedListEmpty(int16_t number);
// Frees the lists of the number: they become free (number 0) and empty.
void sortedListRelease(int16_t number);
// Frees every list (a session that starts over, and tests).
void sortedListsReset();

// Applies a mode statement's value to the SQL mode word: 0 clears it, a
// positive value sets its bits, a negative one keeps only the bits of the
// value minus one (-4 clears 0x04). With 0x04 set afterwards a session
// error of 100 (no data) becomes 0.
void sqlModeApply(int value);
