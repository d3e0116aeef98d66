// The fake database type of the record runtime's tests, connected in a
// slot for the interpreter's tests (storage objects, buffers), and the
// record-image pool's books.
#pragma once

#include <cstdint>

namespace dvztest {

// A fresh fake database connected in a slot: the slot's number, or -1.
int interpFakeDbConnect();
void interpFakeDbDisconnect();
// The number the next storage-object create hands out.
void interpFakeObjectNumber(int number);
// How often an entry of the type was called; the status its next call answers.
int interpFakeCalls(const char* entry);
void interpFakeAnswerNext(const char* entry, int answer);
// The record-image pool's bytes in use and the session's images.
int64_t interpImageBytesInUse();
int interpImageCount();

}  // namespace dvztest
