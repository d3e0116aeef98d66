// The record-image log: a session-wide temporary file of record images
// written while transaction levels are open (above all the bodies of
// records deleted inside a transaction and the marks of their undeletion),
// searched forwards or backwards for the image that belongs to a key. It is
// logically emptied when the last level closes.
#pragma once

#include <cstdint>

// Entry marks.
inline constexpr uint8_t kBfcPlain = 0;
inline constexpr uint8_t kBfcDelete = 1;
inline constexpr uint8_t kBfcUndelete = 2;

// The header at both ends of an entry, in host order (the file lives only
// in this process): mark, tag (the record's database number), the lengths
// of the two parts.
struct BfcHeader {
  uint8_t mark;
  uint8_t tag;
  int16_t length1;
  int16_t length2;
};
static_assert(sizeof(BfcHeader) == 6);

// Search directions.
inline constexpr int kBfcForwards = 0;
inline constexpr int kBfcBackwards = 1;

inline constexpr int kMsgBfcDamaged = 1390;  // the offset
inline constexpr int kMsgBfcMarked = 1391;   // "DELETE" or "UNDELETE"

// Creates the file; the first append calls it. 0, or -1 after message 354.
int bfcOpen();
// Closes and removes the file.
void bfcClose();
// Appends an entry whose part 1 is the data and part 2 is empty.
void bfcAppend(int tag, const void* data, int length, int mark);
// A copy of the found part on the temporary stack, with *keyLength set to its
// length; the key itself when nothing is found.
const void* bfcFind(int64_t position, int tag, const void* key, int* keyLength, int direction);
void bfcLevelEnter(bool transaction);
void bfcLevelLeave();
int64_t bfcSize();
// Back to the size remembered when the transaction's level was entered.
void bfcRewindToMark();
