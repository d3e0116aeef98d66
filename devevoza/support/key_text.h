// The key form of a character value: its sort form under a collation, the
// bytes every index key of the value holds. One routine for the runtime's
// brackets and record keys and for the database generator's meta-schema
// keys, so that a find by name meets the key a record was filed under.
#pragma once

#include <cstdint>

struct CollationTable;
struct CpCharTable;

// The longest text a key component takes in: its capacity and the 8 bytes
// a key component may run over it.
inline constexpr int kKeyTextOverrun = 8;

// Writes the sort form of the `length` bytes of `text` under the collation
// (case-insensitive weights unless `caseSensitive`) into `out`, which has
// room for `capacity` + 8 bytes; trailing blanks are left out unless
// `keepBlanks`, so "a" and "a  " give one key. The form's length, or -1 when
// the text is longer than capacity + 8 bytes or its form is not shorter
// than the capacity. The capacity is at most 200.
int keyTextSortForm(uint8_t* out, int capacity, const char* text, int length, bool keepBlanks, bool caseSensitive,
                    const CollationTable* collation, const CpCharTable* chars);
