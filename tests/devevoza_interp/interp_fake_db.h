// The fake database type of the record runtime's tests, connected in a
// slot for the interpreter's tests (storage objects, buffers), and the
// record-image pool's books.
#pragma once

#include <cstdint>

struct BufferDesc;

namespace dvztest {

// A fresh fake database connected in a slot: the slot's number, or -1.
int interpFakeDbConnect();
void interpFakeDbDisconnect();
// The user id the connection answers (the type's user-name entry).
void interpFakeUserName(const char* user);
// The number the next storage-object create hands out.
void interpFakeObjectNumber(int number);
// How often an entry of the type was called; the status its next call answers.
int interpFakeCalls(const char* entry);
void interpFakeAnswerNext(const char* entry, int answer);
// Brackets the type builds walk the table's index; one position serves
// every bracket, so a FIND NEXT goes on from the last record found.
void interpFakeBrackets(int table);
// Brackets built for the index walk the table from its start, each with a
// position of its own.
void interpFakeIndex(int index, int table);
// A table of the fake database with n fields (field 2 an integer key): the
// RECID of its template; and a record of it with the key: its RECID.
int64_t interpFakeAddTable(int table, int fields);
int64_t interpFakeAddRecord(int table, int32_t key);
int interpFakeRecordCount(int table);
// The key of the record a buffer holds (-1 when it holds none).
int32_t interpFakeKeyOf(const BufferDesc* buffer);
// The record-image pool's bytes in use and the session's images.
int64_t interpImageBytesInUse();
int interpImageCount();

}  // namespace dvztest
