// The record manager: records of a data area stored in RM blocks, addressed
// by dbkey (block number shifted by the area's record bits, plus the slot).
// A record that does not fit one block is split into fragments chained by
// their next-fragment dbkeys; a record deleted inside a transaction leaves a
// 4-byte hold placeholder in its slot until that transaction has ended; the
// area's record chain lists the blocks that still have room. Every change is
// a recovery note written through the log; this module only reads blocks.
#pragma once

#include <cstdint>
#include <span>

struct DsmContext;

inline constexpr int kRmRecordMax = 32000;
inline constexpr int kRmErrTooLong = -1223;
inline constexpr int kRmErrStop = -1218;
inline constexpr int kRmNotFound = -1;

// The new record's dbkey (> 0) or a negative code.
int32_t rmRecordCreate(DsmContext* context, int area, int table, std::span<const uint8_t> record, int lockFlag);
// The record's whole length, or -1; copies the fragments that fit `out`.
int rmRecordRead(DsmContext* context, int area, int32_t dbkey, std::span<uint8_t> out);
// 0 or a negative code; `noteFlag` makes an in-place change redo-only.
int rmRecordUpdate(DsmContext* context, int area, int32_t dbkey, std::span<const uint8_t> record, int noteFlag);
// Deletes a record of the table (its area from the object cache): its first
// fragment becomes a hold placeholder, its continuations are freed. 0 or a
// negative code. `lockName` names the record for the lock manager.
int rmRecordDelete(DsmContext* context, int table, int32_t dbkey, const char* lockName);
// The delete itself, once the record is locked: 0 or -1.
int rmDeleteLocked(DsmContext* context, int area, int32_t dbkey);
// Puts a record back at its dbkey while a transaction is backed out: the
// slot's hold placeholder, or the record's later image, gives way to it. 0,
// or -1 when the slot holds a continuation fragment or lies outside the area.
int rmRecordRestore(DsmContext* context, int area, int32_t dbkey, std::span<const uint8_t> record);
