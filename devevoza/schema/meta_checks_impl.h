// What the meta-schema write checks share inside the schema cache: the
// meta-schema positions they read, the record readers and the prelude.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "devevoza/schema/change_log.h"
#include "devevoza/schema/meta_checks.h"
#include "devevoza/schema/meta_query.h"

struct RecordBuffer;
struct TableCacheEntry;
struct ValueCell;

namespace metacheck {

// Position 2 of _Field, _Index, _Index-Field and the triggers: the owner.
constexpr int kOwnerFile = 2;
// _File.
constexpr int kFileName = 2;
constexpr int kFilePrimary = 3;
constexpr int kFileNumber = 4;
constexpr int kFileTemplate = 9;
constexpr int kFileDbRecid = 16;
constexpr int kFileKind = 22;        // 1 frozen, 2 SQL-92
constexpr int kFileLocked = 24;
constexpr int kFileCache = 29;
constexpr int kFileObjectKind = 38;
constexpr int kFileOwner = 54;
// _Field.
constexpr int kFieldName = 3;
constexpr int kFieldTypeName = 4;
constexpr int kFieldType = 5;
constexpr int kFieldInitial = 6;
constexpr int kFieldLabel = 7;
constexpr int kFieldFormat = 9;
constexpr int kFieldOrder11 = 11;
constexpr int kFieldDecimals = 12;
constexpr int kFieldExtent = 16;
constexpr int kFieldOrder24 = 24;
constexpr int kFieldPhysical = 53;
// _Index.
constexpr int kIndexName = 3;
constexpr int kIndexNumber = 6;
constexpr int kIndexActive = 9;
// _Index-Field.
constexpr int kComponentField = 4;
// _Db.
constexpr int kDbLogicalName = 2;
constexpr int kDbTypeName = 4;
constexpr int kDbForeign = 9;
constexpr int kDbOwn = 10;
// _Sequence.
constexpr int kSequenceDb = 10;

// Meta-schema indexes the checks look dependent records up by.
constexpr int kIxIndexFieldByField = 7;
constexpr int kIxFieldTriggerByField = 1020;
constexpr int kIxFileByDb = 1022;

// The record a check is about, read and written through its own buffer.
class Record {
 public:
  explicit Record(RecordBuffer* buffer);
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  int32_t integer(int position);
  int64_t recid(int position);
  bool logical(int position);
  bool unknown(int position);
  std::string text(int position);
  void setText(int position, const char* text);
  void setInteger(int position, int32_t value);

 private:
  MetaQuery query_{};
};

// Another meta-schema record, found by record id.
class Other {
 public:
  Other(int table, int database);
  ~Other();
  Other(const Other&) = delete;
  Other& operator=(const Other&) = delete;
  // 0 read, 1 no such record, -1218.
  int read(int64_t recordId);
  int32_t integer(int position);
  int64_t recid(int position);
  bool logical(int position);
  bool unknown(int position);
  std::string text(int position);
  void setText(int position, const char* text);
  // A raw field's bytes (empty when unknown) and their store.
  std::string bytes(int position);
  void setBytes(int position, const std::string& bytes);

 private:
  MetaQuery* query_;
};

bool isNewRecord(RecordBuffer* buffer);
const char* bufferName(RecordBuffer* buffer);
TableCacheEntry* tableEntry(RecordBuffer* buffer);
const char* tableEntryName(RecordBuffer* buffer);
// 1 when the meta-schema index finds a record keyed by the record id, 0
// when not, -1218.
int lookupFinds(int index, int64_t recordId, int database);
// The schema's flags and the SQL-92 catalogue tables: kCheckAccept or a
// refusal after its message.
int schemaMayChange(RecordBuffer* buffer);
// Takes the schema-change hold once per transaction.
int takeHold(RecordBuffer* buffer);
SchemaChangeRecord newRecord(RecordBuffer* buffer);
int logRecord(const SchemaChangeRecord& record);
void putText(uint8_t* to, size_t room, const std::string& text);
int ownerLocked(int database, int64_t fileRecid, bool* locked);
bool frozenRefused(bool frozen, const std::string& name);
int removeTrigger(RecordBuffer* buffer, SchemaChangeRecord& record);

int frozenTable(RecordBuffer* buffer, int position);
int frozenOwner(RecordBuffer* buffer, int position);
int sql92Table(RecordBuffer* buffer, int position, int mode);
int tableLoadByRecid(RecordBuffer* buffer, int64_t fileRecid);
int loadMandatoryList(RecordBuffer* buffer, int tableNumber);
int shiftFieldOrders(int64_t fileRecid, RecordBuffer* buffer, int delta, int from);
int findSequenceTableRecid(const DbCacheEntry* entry, int64_t* recordId);
int findNamedTableRecid(const DbCacheEntry* entry, const char* name, int64_t* recordId);
const DbTypeInfo* fieldDbTypeInfo(int database, int64_t recordId, bool isFile);
bool attrTextValid(const char* text);

}  // namespace metacheck

// What a field-assignment rule sees.
struct FieldCheckContext {
  RecordBuffer* buffer;
  int table;
  int position;
  ValueCell* value;
  int index;
  bool isNew;
  int database;
  SchemaChangeRecord record;  // kind 0: nothing to log
};
