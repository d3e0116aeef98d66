// The DEVEVOZA record entries: a field of a buffer's record read and
// stored (the value converted to its stored form by data type, a special
// value refused for a key field), and records created, written, updated,
// deleted and checked, and index keys created and deleted, through the
// storage manager of the current connection.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/support/temp_stack.h"

struct BufferDesc;
struct TableCacheEntry;

inline constexpr int kMsgStoreBadType = 54;
inline constexpr int kMsgKeyFieldSpecial = 275;
inline constexpr int kMsgRecordCreateFailed = 1106;
inline constexpr int kMsgFieldNotInRecord = 3191;
inline constexpr int kMsgRecordCreateConflict = 6527;
inline constexpr const char* kTextBlobStore =
    "Illegal attempt to update a BLOB type field through the 4GL";
// SQLSTATE 23000 (integrity constraint violation) as base-36 digits.
inline constexpr int32_t kSqlStateKeyViolation = 3499200;

// TableCacheEntry::flags: the table's key fields may take special values.
inline constexpr uint32_t kTableNoKeyCheck = 0x800;
// ValueCell::flags: the unknown value and the other special values.
inline constexpr int16_t kCellSpecialBits = 0x7F;

// Results of dbFieldGet and dbFieldPut.
inline constexpr int kFieldEntryOk = 0;
inline constexpr int kFieldEntryFailed = 1;
inline constexpr int kFieldEntryKeyRefused = 2;
inline constexpr int kFieldEntryMissing = 5;

// A value in its stored form: a cell of type 101 whose bytes run on past
// the header, as the record edits take it.
class StoredValue {
 public:
  ValueCell* cell() { return cells_.data(); }
  // Room for `length` bytes; the cell's header is cleared.
  uint8_t* reserve(int length);

 private:
  std::vector<ValueCell> cells_;
};

// Converts a value into its stored form: 0, or 1 after message 54 (a type
// with no stored form) or the BLOB refusal.
int dbStoredForm(const ValueCell* value, StoredValue* out);
// The decimal's digits packed two to a byte after the scale byte (0x80 for
// a negative value), an odd last digit closed by 0xF: the packed length.
int dbDecimalPack(const ValueCell* value, uint8_t* out);
// 1 after message 275 and SQLSTATE 23000 when the field is one of the
// table's key fields (a component of one of its active indexes), else 0.
int dbFieldCheckKeyUpdate(const BufferDesc* buffer, int field);

namespace dvzentry {

int dbFieldGet(BufferDesc* buffer, int field, ValueCell* out);
int dbFieldPut(BufferDesc* buffer, int field, const ValueCell* value);
int dbRecordCreate(BufferDesc* buffer);
int dbRecordFetch(BufferDesc* buffer, int64_t recordId, int lockMode, const void** fieldList);
int dbBufferKeysRefresh(BufferDesc* buffer);
int dbBufferAlloc(BufferDesc* buffer, int kind);
int dbBufferClearChanges(BufferDesc* buffer, int unused, int wasFirstHolder);
void dbBufferResetFlags(BufferDesc* buffer);
int dbObjectLock(BufferDesc* buffer, int mode, const char* name);
int dbObjectUnlock(BufferDesc* buffer, int table, int64_t recordId);
int dbRecordCreateIfTemp(BufferDesc* buffer);
int dbRecordDelete(BufferDesc* buffer);
int dbRecordWrite(BufferDesc* buffer);
int dbRecordUpdate(BufferDesc* buffer);
int dbRecordCheckAvailable(BufferDesc* buffer);
int dbKeyCreate(BufferDesc* buffer, void* key);
int dbKeyDelete(BufferDesc* buffer, void* key);
// Storage objects of a local database. objectCreate makes an index's
// object in `area` with the index number asked
// for (-1: a free one), the attribute word `kind` (1 unique, 2 word index,
// 0 neither), and gives back the number and the root block; `table` names
// the table the index lists. objectDelete frees an index's object (with a
// table number, the records it lists are deleted first); storageObjectDelete
// removes a table's object.
int dbObjectCreate(int area, int number, int kind, int* numberOut, int64_t* root, int table);
int dbObjectDelete(int number, int table);
int dbStorageObjectDelete(int table);

}  // namespace dvzentry
