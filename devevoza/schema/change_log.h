// The schema-change log: every accepted change to a meta-schema record is
// appended as one fixed-size record to a session-private temporary file; the
// transaction-level stack remembers how far the log had grown at each level,
// an undone level cuts it back, and the outermost commit reads it back,
// folds it into a change set and hands that to the schema fix-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include "devevoza/schema/schema.h"

// ---- The log record -------------------------------------------------------------

// Kinds of change. The writers are the meta-schema write checks.
enum SchemaChangeKind : int16_t {
  kChangeTableCreate = 1,        // _File created
  kChangeTableDelete = 2,        // _File deleted: primary index, number, local flag, name
  kChangeTablePrimary = 3,       // _File position 3 assigned on an existing record
  kChangeFieldCreate = 4,        // _Field created
  kChangeFieldDelete = 5,        // _Field deleted: _File at 8, physical position, name
  kChangeIndexCreate = 6,        // _Index created
  kChangeIndexDelete = 7,        // _Index deleted: _File at 8, index number
  kChangeComponentCreate = 8,    // _Index-Field created
  kChangeComponentDelete = 9,    // _Index-Field deleted: _File, _Index (wide), _Field
  kChangeNeverWritten10 = 10,
  kChangeFieldMandatory = 11,    // _Field position 8 set
  kChangeFieldFormat = 12,       // a _Field attribute that re-formats records
  kChangeFieldChanged = 13,
  kChangeIndexAbbreviate = 14,   // _Index-Field position 6 on an existing component
  kChangeIndexRebuild = 15,      // _Index position 9
  kChangeTableRename = 16,       // _File position 2, or 22 set to 1: old name
  kChangeFieldRename = 17,       // _Field positions 3, 4, 13, 16, 27: old name
  kChangeIndexChanged = 18,      // _Index positions 3 to 5
  kChangeComponentChanged = 19,  // _Index-Field positions 5 to 7
  kChangeFieldOptional = 20,     // _Field position 8 cleared
  kChangeTriggerCreate = 21,     // an ASSIGN trigger of a field: _Field at 8
  kChangeSequenceCreate = 22,    // _Sequence position 10: table at 8, status at 12
  kChangeSequenceChange = 23,    // another _Sequence position: table at 8, position at 14
  kChangeSequenceDelete = 24,    // _Sequence deleted: table at 8
  kChangeTriggerDelete = 25,     // a table or field trigger deleted
  kChangeObjectCreate = 26,
  kChangeObjectDelete = 27,
  kChangeObjectChange = 28,
  kChangeDbCharset = 29,         // _Db position 14: _Db table at 8
  kChangeDbCollation = 30,       // _Db position 16: _Db table at 8
  kChangeFieldOrder = 31,        // _Field position 11: old value at 12
  kChangeFieldWidth = 32,        // _Field position 52
};
inline constexpr int kChangeKindLast = 32;

inline constexpr int kChangeFieldNameSize = 33;  // at offset 14
inline constexpr int kChangeTableNameSize = 32;  // at offset 15

// One log record, a memory image in host byte order (the file never leaves
// the session). Offsets 12 to 46 hold values that overlap by kind; the
// accessors below name them.
#pragma pack(push, 1)
struct SchemaChangeRecord {
  int16_t kind;
  int16_t database;
  int32_t recordId;    // the changed record (kind 14: its _Index)
  int32_t relatedId;   // the owner or related record, by kind
  uint8_t body[35];    // offset 12: small value; 14: field name; 15: table name; 16: RECID
  uint8_t fieldNameFlag;  // offset 47: the field name at 14 is the old name
  uint8_t tableNameFlag;  // offset 48: the table name at 15 is the old name
  uint8_t reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(SchemaChangeRecord) == kSchemaChangeRecordSize);
static_assert(offsetof(SchemaChangeRecord, body) == 12 &&
              offsetof(SchemaChangeRecord, fieldNameFlag) == 47 &&
              offsetof(SchemaChangeRecord, tableNameFlag) == 48);

inline int16_t changeSmall(const SchemaChangeRecord& r) {  // offset 12, 16 bits
  int16_t v;
  std::memcpy(&v, r.body, sizeof v);
  return v;
}
inline void changeSetSmall(SchemaChangeRecord& r, int16_t v) { std::memcpy(r.body, &v, sizeof v); }
inline int32_t changeWide(const SchemaChangeRecord& r) {  // offset 12, 32 bits
  int32_t v;
  std::memcpy(&v, r.body, sizeof v);
  return v;
}
inline void changeSetWide(SchemaChangeRecord& r, int32_t v) { std::memcpy(r.body, &v, sizeof v); }
inline int16_t changeSmall14(const SchemaChangeRecord& r) {  // offset 14, 16 bits
  int16_t v;
  std::memcpy(&v, r.body + 2, sizeof v);
  return v;
}
inline void changeSetSmall14(SchemaChangeRecord& r, int16_t v) { std::memcpy(r.body + 2, &v, sizeof v); }
inline int32_t changeRecid16(const SchemaChangeRecord& r) {  // offset 16, 32 bits
  int32_t v;
  std::memcpy(&v, r.body + 4, sizeof v);
  return v;
}
inline void changeSetRecid16(SchemaChangeRecord& r, int32_t v) { std::memcpy(r.body + 4, &v, sizeof v); }
inline uint8_t* changeFieldName(SchemaChangeRecord& r) { return r.body + 2; }   // offset 14
inline uint8_t* changeTableName(SchemaChangeRecord& r) { return r.body + 3; }   // offset 15
inline uint8_t changeByte14(const SchemaChangeRecord& r) { return r.body[2]; }
inline uint8_t changeByte16(const SchemaChangeRecord& r) { return r.body[4]; }

// ---- The change set ---------------------------------------------------------------

// Entries are keyed by (record id, database number). A change whose owner
// was not known when it was logged (the creation of a field, an index or a
// component, and the changes named by their own record id only) is filed
// under the table entry of key 0, which the fix-up resolves by reading the
// records. Field, index and component entries start at position -1.

struct ComponentChange {
  int64_t recordId = 0;
  int database = 0;
  int64_t fieldRecid = 0;
  int32_t position = -1;
  bool live = true;
  bool created = false;
  bool deleted = false;
};

struct IndexChange {
  int64_t recordId = 0;
  int database = 0;
  int32_t position = -1;
  int16_t number = 0;          // stored by a deletion
  int16_t componentCount = 0;  // counted by the fix-up
  bool live = true;
  bool created = false;
  bool deleted = false;
  bool rebuild = false;
  bool changed = false;
  std::list<ComponentChange> components;
};

struct FieldChange {
  int64_t recordId = 0;
  int database = 0;
  int32_t position = -1;       // the physical position of a deleted field
  bool live = true;
  bool created = false;
  bool deleted = false;
  bool mandatorySet = false;
  bool mandatoryCleared = false;
  bool attributesChanged = false;
  bool changed = false;
  bool widthChanged = false;
  bool nameStored = false;     // `name` holds the deleted field's name or the old name
  bool renamed = false;        // `name` is the old name of a renamed field
  std::string name;
  bool oldOrderStored = false;
  int32_t oldOrder = 0;        // position 11 before the first change
};

struct TriggerChange {
  int64_t recordId = 0;
  int database = 0;
  int64_t fieldRecid = 0;
  bool live = true;
  bool created = false;
};

inline constexpr int kSequenceCreated = 4;
inline constexpr int kSequenceDeleted = 5;
inline constexpr int kSequenceChanged = 6;

struct SequenceChange {
  int64_t recordId = 0;
  int database = 0;
  int64_t tableRecid = 0;      // the _sequence table's _File
  int state = 0;               // kSequence*
  int32_t status = 0;          // the sequence manager's probe at creation (-1 unprobed)
  bool live = true;
  bool renamed = false;
  bool marker = false;         // a deletion in a database of the engine's own type
};

struct ObjectChange {
  int64_t recordId = 0;
  int database = 0;
  bool live = true;
  bool created = false;
  bool deleted = false;
  bool changed = false;
  int32_t value3 = 0;          // kept by the fix-up from the _StorageObject record
  int32_t value7 = 0;
};

struct DbChange {
  int64_t recordId = 0;        // the _Db record
  int database = 0;
  int64_t tableRecid = 0;      // the _Db table's _File
  bool live = true;
  bool charsetMarker = false;  // position 14
  bool collationMarker = false;  // position 16
};

struct TableChange {
  int64_t recordId = 0;        // _File; 0 for the entry of unresolved owners
  int database = 0;
  int16_t number = 0;
  std::string name;            // stored by a deletion; read by the fix-up otherwise
  bool nameStored = false;
  std::string oldName;
  bool renamed = false;        // the old name is present
  bool live = true;
  bool created = false;
  bool deleted = false;
  bool local = false;          // the table belongs to the database's own _Db
  int64_t primaryRecid = 0;    // stored by kinds 2 and 3 when none is yet
  // The fix-up's own marks.
  bool recordsToRewrite = false;
  int64_t notedPrimary = 0;
  int16_t walkIndex = 0;
  bool walkIndexRemove = false;
  bool rebuildOnly = false;
  bool mandatoryReloaded = false;
  std::list<FieldChange> fields;
  std::list<IndexChange> indexes;
  std::list<TriggerChange> triggers;
  std::list<SequenceChange> sequences;
  std::list<ObjectChange> objects;
  std::list<DbChange> databases;
};

// The change set of one replay, in log order; entries never move, so the
// fix-up may keep pointers to them while it moves others between tables.
struct ChangeSet {
  std::list<TableChange> tables;
};

// ---- Entries ------------------------------------------------------------------------

inline constexpr int kMsgChangeLogRecord = 128;  // a log record of an unknown kind

// 1 while the log is replayed: record creation, deletion and field
// assignment on meta-schema tables then skip the write checks and log
// nothing, so that the fix-up's own meta-schema writes are neither checked
// nor logged.
extern int scReplayActive;

// Opens the log on first use and writes the record at the current position;
// the current transaction level's log size grows by one record. 0, or -1
// when the log cannot be opened or written (reported).
int scChangeLogAppend(const SchemaChangeRecord& record);
// Folds the first `size` bytes of the log into `set` (whole records only).
// 0, or -1 after a message: a record that cannot be read, one of a kind
// outside 1 to 32 or one whose texts overrun their room ends the read.
int scChangeLogRead(int descriptor, int64_t size, ChangeSet* set);
// The open log's descriptor, -1 while none is open.
int scChangeLogDescriptor();
// Marks the session as holding the schema-change hold on a database;
// scChangePendingEnd releases it.
void scChangePendingSet();
bool scChangePendingIsSet();

// The fix-up after DDL: applies what the log's first `size` bytes changed.
// 1 changes applied, 0 nothing to apply, -1 failure.
int sffix(int descriptor, int64_t size);
