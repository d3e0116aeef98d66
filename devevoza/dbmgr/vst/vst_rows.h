// What every row builder of the virtual tables shares: the row record
// being built (template, row number, typed puts, the size needed when the
// caller's buffer is short), byte reads of the shared records by offset,
// and the walks over user slots and extents that several tables make.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "devevoza/dbmgr/format/block_bytes.h"

struct DsmContext;
struct DbSharedControl;
struct UserControl;
struct LatchTable;
struct ExtentDescriptor;
struct AreaDescriptor;

// Byte reads at an offset of a shared record (little-endian, as every
// process of the database writes them).
inline int32_t vstAt32(const void* base, int offset) {
  return loadLE32s(static_cast<const uint8_t*>(base) + offset);
}
inline int16_t vstAt16(const void* base, int offset) {
  return loadLE16s(static_cast<const uint8_t*>(base) + offset);
}
inline uint8_t vstAt8(const void* base, int offset) { return static_cast<const uint8_t*>(base)[offset]; }

// One row record. Puts go into the caller's buffer; the first put that
// finds it too small moves the record into a buffer of its own and goes
// on there, so that the fetch returns the whole size needed and writes
// nothing past the caller's capacity.
class VstRow {
 public:
  VstRow(int table, int fields, uint8_t* buffer, int capacity);
  VstRow(const VstRow&) = delete;
  VstRow& operator=(const VstRow&) = delete;

  // Field 2: the row number.
  void number(int32_t row) { putLong(2, row); }
  void putLong(int position, int64_t value);
  void putBool(int position, bool value);
  void putText(int position, std::string_view text);
  // A time text of seconds since 1970; a zero time leaves the field unknown.
  void putTime(int position, int64_t seconds);
  // Makes the field an array of `elements` unknown elements; puts of
  // element m (from 1) follow.
  void initArray(int position, int elements);
  void putLongAt(int position, int element, int64_t value);
  void putTextAt(int position, int element, std::string_view text);
  // The fetch's result: the record's size (more than the capacity when it
  // did not fit), or the first failure of the record routines.
  int finish() const;
  bool failed() const { return status_ != 0; }
  // True once the record no longer fits the caller's buffer.
  bool overflowed() const { return !own_.empty(); }

 private:
  template <typename Put>
  void put(Put&& put);
  uint8_t* data() { return own_.empty() ? buffer_ : own_.data(); }
  int capacity() const { return own_.empty() ? capacity_ : static_cast<int>(own_.size()); }

  uint8_t* buffer_;
  int capacity_;
  int size_ = 0;
  int status_ = 0;
  std::vector<uint8_t> own_;
};

// The shared control of the context's database.
DbSharedControl* vstControl(DsmContext* context);
LatchTable* vstLatches(DsmContext* context);
// The user-control slots (users and servers) and slot i of them, or null.
int32_t vstUserSlots(DsmContext* context);
UserControl* vstUserSlot(DsmContext* context, int32_t index);
bool vstSlotInUse(const UserControl* slot);
// A text kept in shared memory (NUL-terminated, at most `limit` bytes),
// empty for a null pointer.
std::string_view vstSharedText(DsmContext* context, uint32_t pointer, size_t limit = 256);
// The user name of the slot with that user number ("" when none).
std::string_view vstUserName(DsmContext* context, int userNumber);
// The server-table entry i (120 bytes), or null.
const uint8_t* vstServerEntry(DsmContext* context, int32_t index);
int32_t vstServerSlots(DsmContext* context);

// Every extent of every area present, areas in area-number order and
// extents in descriptor order.
struct VstExtent {
  int area;
  const AreaDescriptor* descriptor;
  const ExtentDescriptor* extent;
};
std::vector<VstExtent> vstExtents(DsmContext* context);
// The extent of row n (from 1) of the extent tables, or false.
bool vstExtentAt(DsmContext* context, int32_t row, VstExtent* out);

// Seconds since the database was opened (0 without a buffer pool).
int32_t vstSecondsOpen(DsmContext* context);

// The refusal of an update: the message naming the table, and -1.
int vstRefuse(DsmContext* context, int table);
int vstNoCreate(DsmContext* context, uint8_t* buffer, int size);
int vstNoDelete(DsmContext* context, int32_t row);
