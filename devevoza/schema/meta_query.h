// Meta-schema query buffers: a record buffer over one index of a meta-schema
// table, stepped record by record, its fields read and written by position.
// The buffers stand on the record runtime's entries declared below.
#pragma once

#include <cstdint>

#include "devevoza/schema/schema.h"

struct RecordBuffer;
struct ValueCell;

// Meta-schema table numbers and the indexes the schema cache reads.
inline constexpr int kMetaIndexTable = -3;       // _Index
inline constexpr int kMetaIndexField = -4;       // _Index-Field
inline constexpr int kMetaDbTableNum = -6;       // _Db
inline constexpr int kMetaView = -30;            // _View
inline constexpr int kMetaTableTrigger = -65;
inline constexpr int kMetaFieldTrigger = -66;

inline constexpr int kIxFileByName = 1;          // _File
inline constexpr int kIxFieldByTableName = 2;    // _Field (table record id, name)
inline constexpr int kIxFieldByName = 3;         // _Field (name)
inline constexpr int kIxFieldByTable = 4;        // _Field (table record id)
inline constexpr int kIxIndexByTable = 5;        // _Index (table record id)
inline constexpr int kIxIndexFieldByIndex = 6;   // _Index-Field (index record id)
inline constexpr int kIxViewByName = 994;
inline constexpr int kIxTableTrigger = 1000;     // (table record id)
inline constexpr int kIxFieldTrigger = 1021;     // (table record id, field position)
inline constexpr int kIxDbByName = 1023;

// Statuses.
inline constexpr int kStatusFailed = -1218;
inline constexpr int kStatusNoKey = -1214;

// Messages of the field readers and writers.
inline constexpr int kMsgFieldRead = 13;
inline constexpr int kMsgFieldWrite = 21;

// One equality component of a bracket: a number (record id or integer) or,
// when `text` is set, a text.
struct MetaKeyPart {
  int64_t number;
  const char* text;
};

// The bracket record a meta query's node holds: the table, the index and
// its leading equality components (none: the whole index).
inline constexpr int kMetaKeyMax = 4;
struct MetaBracket {
  int16_t table;
  int16_t index;
  int16_t count;
  int16_t reserved;
  MetaKeyPart parts[kMetaKeyMax];
};

// ---- Record runtime entries (defined by the record runtime) -----------------

// A buffer on the table of the database, its query slot holding the
// bracket (null: no query, finds by record id only). Null when the table
// cannot be opened.
RecordBuffer* bfInitBuffer(int table, int database, const MetaBracket* bracket);
// 0 when the next record of the bracket was read; -1218 on failure; another
// nonzero status at its end.
int bfQueryNext(RecordBuffer* buffer, int lockMode);
// 0, 1 when no record has that id, -1218 on failure.
int bfFindByRecid(RecordBuffer* buffer, int64_t recordId, int lockMode);
// The record id of the record held, 0 when none.
int64_t bfRecordId(RecordBuffer* buffer);
// Releases the record (writing it when changed) and frees the buffer.
void bfReleaseBuffer(RecordBuffer* buffer);
// A record of the table with the index's first component equal to the value:
// 0 found, -1214 none.
int bfKeyFind(int table, int index, int64_t value, int database);
// Deletes the record the buffer holds (with its index entries): 0, or
// -1218.
int bfDeleteRecord(RecordBuffer* buffer);
// Creates a record of the buffer's table, every field unknown, and holds
// it; the fields written through the buffer go into it: 0, or -1218.
int bfCreateRecord(RecordBuffer* buffer);
// Creates a table's storage object in the area and a template record the
// buffer then holds, assigning the table number through the database type
// when `*tableNumber` is 0: 0, or the failing status.
int bfCreateObjectRecord(RecordBuffer* buffer, int area, int flags, int* tableNumber);
// Marks the record held so that the keys of the index are built when it is
// written.
void bfSetFieldMark(RecordBuffer* buffer, int indexNumber, int value);
// The connection's user id and the can-do check of a list against it.
const char* dbdUserId(int database);
int canDoCheck(const char* list, const char* userId);
// fldGetValue and fldSetValueArgs (devevoza/runtime/interpreter.h) read and
// write a field by position.

// ---- The query buffers --------------------------------------------------------

// The whole bracket's record buffer and the scratch of its text readers.
struct MetaQuery {
  RecordBuffer* buffer;
  MetaBracket bracket;
  int16_t table;
  int16_t database;
  TableCacheEntry* tableEntry;  // for a positive table number
  int status;                   // the last read's status
  char* text;                   // the last text read (heap, owned)
  char* keyTexts[kMetaKeyMax];  // the bracket's texts (heap, owned)
};

MetaQuery* bufOpenEqualQuery(int table, int index, int database, const MetaKeyPart* parts,
                             int count);
// A query over the index with its first component equal to the value cell
// (a text, integer, logical or record id; null for the unknown value or any
// other type, whose key cannot be built).
MetaQuery* bufOpenRangeQuery(int table, int index, int database, int plain, const ValueCell* value);
// The record with that record id: 0 or the record runtime's status.
int scdbk(MetaQuery* query, int64_t recordId, int lockMode);
// A query buffer with no bracket, for scdbk.
MetaQuery* bufOpenRecidBuffer(int table, int database);
// The find status of a record of the table whose index's first component
// holds the record id (-1214 none).
int bufKeyLookup(int table, int index, int64_t recordId, int database);
int bufCloseStatus(MetaQuery* query);
// Deletes the query's current record: 0, or -1218.
int bufDeleteRecord(MetaQuery* query);
// Creates a record of the query's table and stands on it: 0, or -1218.
int bufCreateRecord(MetaQuery* query);

int64_t bufGetRecidField2(MetaQuery* query, int position);
int32_t bufGetIntField12(MetaQuery* query);
// The bytes of a raw (or character) value copied into `out` (at most
// `room`): their count, -1 for the unknown value or a failed read.
int bufGetBytesField(MetaQuery* query, int position, uint8_t* out, int room);
// Reads a text; the unknown value reads as empty.
const char* bufGetTextOrEmpty(MetaQuery* query, int position);
// 1 when the field holds the unknown value.
int bufFieldIsUnknown(MetaQuery* query, int position);
void bufSetLogicalField(MetaQuery* query, int position, bool value);
void bufSetRecidField(MetaQuery* query, int position, int64_t value);
void bufSetRecidField2(MetaQuery* query, int position, int64_t value);
void bufSetTextField(MetaQuery* query, int position, const char* text);
// Stores the bytes as a raw value.
void bufSetBytesField(MetaQuery* query, int position, const uint8_t* bytes, int length);
// The can-do check of the connection's user against the text at the position.
int scCanDo(MetaQuery* query, int position);
