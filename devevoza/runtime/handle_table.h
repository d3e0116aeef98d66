// The session's handle table: handle numbers (the values of handle cells)
// mapped to run-time objects and back. Numbers are issued from 1000 upward
// and never reused; 0 is the null object's; 15 to 30 are the session's
// built-in objects and resolve to themselves.
#pragma once

#include <cstdint>

inline constexpr int kHandleChains = 1000;
inline constexpr uint32_t kFirstHandleNumber = 1000;
inline constexpr uint32_t kFirstBuiltinHandle = 15;
inline constexpr uint32_t kLastBuiltinHandle = 30;

// 0, or -1 when the table cannot be allocated. Made once at session start;
// a second call starts an empty table (tests).
int hdlTableInit();
// A new entry's number. Allocation failure ends the request as pool
// exhaustion does.
uint32_t hdlAdd(void* object, int32_t tag);
// The number of the object with that tag, a new entry when there is none.
uint32_t hdlGetOrAdd(void* object, int32_t tag);
// The object, the number itself for 15..30, or null for a number without
// an entry.
void* hdlResolve(uint32_t number);
// 1 when an entry with that number exists.
int hdlIsValid(uint32_t number);
// The tag the entry was made with, -1 for a number without an entry.
int32_t hdlTag(uint32_t number);
