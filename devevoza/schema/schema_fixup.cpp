// The schema fix-up after DDL: at the commit of the outermost transaction
// level the logged schema changes are applied to the database itself. New
// tables get their storage object and template record, indexes are built
// or removed with their storage objects (a table left without a primary
// index gets the index "default"), the records of a dropped table are
// deleted and those of a table that gained an index are marked so that its
// keys are built, the SQL-92 view follows, and each changed table's CRC,
// time and cache entry and each changed database's schema stamp are
// brought up to date. Everything runs inside the committing transaction,
// so a failure is undone with it.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/schema/change_log.h"
#include "devevoza/schema/fixup_steps.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/schema/sql92_catalogue.h"
#include "devevoza/schema/sql92_columns.h"
#include "devevoza/session/messages.h"

namespace {

// `_File` positions.
constexpr int kSfxFileName = 2;
constexpr int kSfxFilePrimary = 3;
constexpr int kSfxFileNumber = 4;
constexpr int kSfxFileDefaultPrimary = 5;
constexpr int kSfxFileIndexCount = 6;
constexpr int kSfxFileComponentFields = 7;
constexpr int kSfxFileComponentCount = 8;
constexpr int kSfxFileTemplate = 9;
constexpr int kSfxFilePositionCount = 10;
constexpr int kSfxFileDb = 16;
constexpr int kSfxFileTime = 21;
constexpr int kSfxFileCache = 29;
constexpr int kSfxFileArea = 46;
// `_Db` position 10: the database's own `_Db`.
constexpr int kSfxDbLocal = 10;
constexpr int kSfxDbType = 4;
// `_Index` positions.
constexpr int kSfxIndexFile = 2;
constexpr int kSfxIndexName = 3;
constexpr int kSfxIndexUnique = 4;
constexpr int kSfxIndexComponents = 5;
constexpr int kSfxIndexNumber = 6;
constexpr int kSfxIndexWord = 12;
constexpr int kSfxIndexArea = 16;
// `_Field-Physpos`, and the `_Field-Trigger` position it is copied to.
constexpr int kSfxFieldPhyspos = 53;
constexpr int kSfxFieldType = 5;
constexpr int kSfxTypeBlob = 18;
constexpr int kSfxTypeClob = 19;
constexpr int kSfxTriggerPosition = 4;
// `_Index-Field` by its field.
constexpr int kSfxIxComponentByField = 7;

constexpr int kSfxDefaultArea = 6;
constexpr int kSfxWordAttributes = 2;
constexpr int32_t kSfxTimeNeverStored = 2146431;
constexpr int kSfxExclusive = 2;
constexpr int kSfxCacheRoom = 4096;

constexpr int kMsgSfxPrimaryDeleted = 161;   // table name
constexpr int kMsgSfxPrimaryForeign = 162;   // table name
constexpr int kMsgSfxRecordRelease = 151;    // table name
constexpr int kMsgSfxWalkIndex = 997;        // index number
constexpr int kMsgSfxTableObject = 7992;     // table name, status
constexpr int kMsgSfxTriggerPosition = 4724; // field position, position count

// A query buffer released (its changes written) when the scope ends.
struct SfxQuery {
  MetaQuery* query;
  explicit SfxQuery(MetaQuery* q) : query(q) {}
  ~SfxQuery() { bufRelease(query); }
  SfxQuery(const SfxQuery&) = delete;
  SfxQuery& operator=(const SfxQuery&) = delete;
  operator MetaQuery*() const { return query; }
};

void sfxAdd(MetaQuery* query, int position, int32_t delta) {
  bufSetIntField(query, position, bufGetIntField(query, position) + delta);
}

// The number of the table's fields that are a component of some index.
int32_t sfxComponentFields(const TableChange& t) {
  MetaKeyPart key{t.recordId, nullptr};
  MetaQuery* fields = bufOpenEqualQuery(kMetaField, kIxFieldByTable, t.database, &key, 1);
  int32_t count = 0;
  while (bufNextRecord(fields) == 0)
    if (bufKeyLookup(kMetaIndexField, kSfxIxComponentByField, bufRecordId(fields), t.database) == 0) ++count;
  bufCloseQuery(fields);
  return count;
}

// The index "default" of a table without a usable primary index: one
// component naming the pseudo field, area 6, the table's primary. 0, or
// -1 after message 8010 with the failing step.
int scfxdk(TableChange& t, MetaQuery* file) {
  SfxQuery index(bufOpenRecidBuffer(kMetaIndexTable, t.database));
  int step = 1;
  if (bufCreateRecord(index) == 0) {
    bufSetRecidField(file, kSfxFilePrimary, bufRecordId(index));
    bufSetRecidField(index, kSfxIndexFile, t.recordId);
    bufSetTextField(index, kSfxIndexName, "default");
    bufSetLogicalField(index, kSfxIndexUnique, false);
    step = 2;
    int number = 1;
    int64_t root = 0;
    if (!t.local || dbdObjectCreate(t.database, kSfxDefaultArea, -1, 0, &number, &root, t.number) == 0) {
      step = 3;
      bufSetIntField(index, kSfxIndexNumber, number);
      bufSetIntField(index, kSfxIndexArea, kSfxDefaultArea);
      sfxAdd(file, kSfxFileIndexCount, 1);
      bufSetLogicalField(file, kSfxFileDefaultPrimary, true);
      if (create_dft_keycomp(index, t.database) == 0) {
        step = 4;
        bufSetIntField(index, kSfxIndexComponents, 0);
        if (add_sql92_index(index, t.database, t.number, 1, 0, !t.local) == 0) step = 0;
      }
    }
  }
  if (step == 0) return 0;
  msgn(kMsgSqlOperation, {"scfxdk", "Failure building default index", step});
  return -1;
}

// The index's storage object (local tables) and default component when it
// has none; counted on the table; primary when the table has none. 0, 1
// refused, or -1218.
int sfxIndexCreated(TableChange& t, MetaQuery* file, MetaQuery* index, bool word, int components,
                    bool* primaryReplaced) {
  if (t.local) {
    int area = bufGetIntField(index, kSfxIndexArea);
    if (area == 0) {
      area = kSfxDefaultArea;
      bufSetIntField(index, kSfxIndexArea, area);
    }
    const int wanted = bufGetIntField(index, kSfxIndexNumber);
    const int attributes = word ? kSfxWordAttributes : bufGetLogicalField(index, kSfxIndexUnique) ? 1 : 0;
    int number = 0;
    int64_t root = 0;
    if (dbdObjectCreate(t.database, area, wanted > 0 ? wanted : -1, attributes, &number, &root, t.number) != 0)
      return kStatusFailed;
    bufSetIntField(index, kSfxIndexNumber, number);
  }
  if (components == 0 && bufKeyLookup(kMetaIndexField, kIxIndexFieldByIndex, bufRecordId(index), t.database) != 0 &&
      create_dft_keycomp(index, t.database) != 0) {
    msgn(kMsgSqlOperation, {"scfxky", "Failure building default index", 5});
    return 1;
  }
  sfxAdd(file, kSfxFileIndexCount, 1);
  sfxAdd(file, kSfxFileComponentCount, components);
  bufSetIntField(index, kSfxIndexComponents, components);
  // The first real index of a table whose primary is its default index
  // takes the default index's place.
  const bool noPrimary = bufGetRecidField(file, kSfxFilePrimary) == 0;
  if (!word && (noPrimary || (!*primaryReplaced && bufGetLogicalField(file, kSfxFileDefaultPrimary)))) {
    bufSetRecidField(file, kSfxFilePrimary, bufRecordId(index));
    *primaryReplaced = true;
  }
  return add_sql92_index(index, t.database, t.number, components, 0, !t.local) == 0 ? 0 : 1;
}

// A deleted index: uncounted, and its storage object removed at once, or
// at the end of the first pass when the table's records are walked
// through it. 0, 1 refused, or -1218.
int sfxIndexDeleted(TableChange& t, MetaQuery* file, IndexChange& x, const std::string& tableName) {
  if (!t.deleted) {
    if (bufGetRecidField(file, kSfxFilePrimary) == x.recordId) {
      msgn(kMsgSfxPrimaryDeleted, {tableName});
      return 1;
    }
    sfxAdd(file, kSfxFileIndexCount, -1);
    if (t.notedPrimary == x.recordId) bufSetLogicalField(file, kSfxFileDefaultPrimary, false);
  }
  if (!t.local) return 0;
  if (x.recordId == t.notedPrimary) {
    t.walkIndex = x.number;
    t.walkIndexRemove = true;
    return 0;
  }
  return dbdObjectDelete(t.database, x.number, 0) == 0 ? 0 : kStatusFailed;
}

// Index maintenance of a table entry: deleted indexes removed, the others
// checked and their CRCs stored, created ones built, and the primary index
// settled. 0, 1 refused, or -1218.
int scfxky(TableChange& t, MetaQuery* file, std::string* cacheBytes, const std::string& tableName) {
  t.notedPrimary = t.deleted ? t.primaryRecid : bufGetRecidField(file, kSfxFilePrimary);
  for (IndexChange& x : t.indexes) {
    if (!x.live || !x.deleted || x.created) continue;
    if (const int status = sfxIndexDeleted(t, file, x, tableName); status != 0) return status;
  }
  if (t.deleted) return 0;
  SfxQuery index(bufOpenRecidBuffer(kMetaIndexTable, t.database));
  bool primaryReplaced = false;
  for (IndexChange& x : t.indexes) {
    if (!x.live || x.deleted) continue;
    if (scdbk(index, x.recordId, kSfxExclusive) != 0) return kStatusFailed;
    const bool word = bufGetLogicalField(index, kSfxIndexWord);
    int components = 0;
    if (sfIndexComponentsCheck(x.recordId, t.database, word, cacheBytes, &components) != 0) return 1;
    if (x.created) {
      if (const int status = sfxIndexCreated(t, file, index, word, components, &primaryReplaced); status != 0)
        return status;
      // The records of the table get this index's keys by its number.
      x.number = static_cast<int16_t>(bufGetIntField(index, kSfxIndexNumber));
    }
    uint32_t crc = 0;
    if (scIndexCrc(index, &crc) != 0) return kStatusFailed;
    bufSetIntField(index, kIndexCrcPosition, static_cast<int32_t>(crc));
  }
  const int64_t primary = bufGetRecidField(file, kSfxFilePrimary);
  if (t.local && t.notedPrimary != 0 && t.notedPrimary != primary) {
    if (t.walkIndex == 0 && scdbk(index, t.notedPrimary, 0) == 0)
      t.walkIndex = static_cast<int16_t>(bufGetIntField(index, kSfxIndexNumber));
    bufSetLogicalField(file, kSfxFileDefaultPrimary, false);
    if (primary != 0 && scdbk(index, primary, 0) == 0 &&
        change_prim_index(t.database, t.number, bufGetIntField(index, kSfxIndexNumber), !t.local) != 0) {
      return 1;
    }
  }
  if (primary != 0) {
    if (scdbk(index, primary, 0) != 0 || bufGetRecidField(index, kSfxIndexFile) != t.recordId) {
      msgn(kMsgSfxPrimaryForeign, {tableName});
      return 1;
    }
    if (bufGetLogicalField(index, kSfxIndexWord)) {
      bufSetRecidField(file, kSfxFilePrimary, 0);
      if (t.local && scfxdk(t, file) != 0) return 1;
    } else if (t.walkIndex == 0) {
      t.walkIndex = static_cast<int16_t>(bufGetIntField(index, kSfxIndexNumber));
    }
  } else if (t.local && scfxdk(t, file) != 0) {
    return 1;
  }
  bufSetIntField(file, kSfxFileComponentFields, sfxComponentFields(t));
  return 0;
}

}  // namespace

// Each field-trigger change: the trigger takes its field's physical
// position, and the field's byte of the table's `_Cache` bytes gets 0x04.
// 0, or -1 after message 4724 (a position beyond the table's count).
int sfApplyFieldTriggers(TableChange& t, int positionCount, std::string* cacheBytes) {
  SfxQuery field(bufOpenRecidBuffer(kMetaField, t.database));
  SfxQuery trigger(bufOpenRecidBuffer(kMetaFieldTrigger, t.database));
  for (const TriggerChange& g : t.triggers) {
    if (!g.live) continue;
    if (scdbk(field, g.fieldRecid, 0) != 0) return -1;
    const int position = bufGetIntField(field, kSfxFieldPhyspos);
    if (position > positionCount || position < 1) {
      msgn(kMsgSfxTriggerPosition, {position, positionCount});
      return -1;
    }
    if (scdbk(trigger, g.recordId, kSfxExclusive) != 0) return -1;
    // Assigned through the record runtime, the position moves the
    // trigger's entry in the index by table and field position when the
    // record is written.
    bufSetIntField(trigger, kSfxTriggerPosition, position);
    if (cacheBytes->size() < static_cast<size_t>(position)) cacheBytes->resize(static_cast<size_t>(position), '\0');
    (*cacheBytes)[static_cast<size_t>(position - 1)] |= 0x04;
  }
  return 0;
}

// Walks a dropped table's records (deleting each) or the records of a
// table that gained an index (marking each so that the new index's keys
// are built when it is written), through the entry's walking index. 0, or
// -1 after its message.
int sfRewriteTableRecords(TableChange& t, const std::string& tableName) {
  if (t.created || !t.recordsToRewrite) return 0;
  if (t.walkIndex == 0) {
    msgn(kMsgSfxWalkIndex, {int64_t{t.walkIndex}});
    return -1;
  }
  std::vector<int> built;
  for (const IndexChange& x : t.indexes)
    if (x.live && x.created && !x.deleted) built.push_back(x.number);
  const MetaBracket walk{t.number, t.walkIndex, 0, 0, {}};
  RecordBuffer* records = bfInitBuffer(t.number, t.database, &walk);
  if (!records) return -1;
  int status;
  int result = 0;
  while (result == 0 && (status = bfQueryNext(records, kSfxExclusive)) == 0) {
    if (t.deleted) {
      if (bfDeleteRecord(records) != 0) {
        msgn(kMsgSfxRecordRelease, {tableName});
        result = -1;
      }
      continue;
    }
    for (int number : built) bfSetFieldMark(records, number, 1);
  }
  bfReleaseBuffer(records);
  if (result == 0 && status == kStatusFailed) result = -1;
  return result;
}

namespace {

// Whether the table belongs to the database's own `_Db`, and that `_Db`'s
// type name ("DEVEVOZA" when it names none).
bool sfxLocal(const TableChange& t, MetaQuery* file, std::string* typeName) {
  SfxQuery db(bufOpenRecidBuffer(kMetaDbTableNum, t.database));
  const bool found = scdbk(db, bufGetRecidField(file, kSfxFileDb), 0) == 0;
  *typeName = found ? bufGetTextOrEmpty(db, kSfxDbType) : "";
  if (typeName->empty()) *typeName = "DEVEVOZA";
  return t.databases.empty() && found && bufGetLogicalField(db, kSfxDbLocal);
}

// The `_Cache` bytes of a table whose fields or triggers changed: a deleted
// field's byte cleared, room for every position, the triggers' marks, and
// the large-object refusal or the 0x10 mark cleared for each other changed
// field. 0, or -1 after a message.
int sfxFieldBytes(TableChange& t, const std::string& typeName, int positionCount, std::string* cacheBytes) {
  if (dbtypeFieldsRenumber(typeName.c_str(), &t) != 0) return -1;
  for (const FieldChange& f : t.fields)
    if (f.live && f.deleted && f.position >= 1 && static_cast<size_t>(f.position) <= cacheBytes->size())
      (*cacheBytes)[static_cast<size_t>(f.position - 1)] = '\0';
  if (cacheBytes->size() < static_cast<size_t>(positionCount) + 1)
    cacheBytes->resize(static_cast<size_t>(positionCount) + 1, '\0');
  if (sfApplyFieldTriggers(t, positionCount, cacheBytes) != 0) return -1;
  SfxQuery field(bufOpenRecidBuffer(kMetaField, t.database));
  for (const FieldChange& f : t.fields) {
    if (!f.live || f.deleted) continue;
    if (scdbk(field, f.recordId, 0) != 0) return -1;
    const int type = bufGetIntField(field, kSfxFieldType);
    if (type == kSfxTypeBlob || type == kSfxTypeClob) {
      msgt("You cannot create BLOB type fields in the 4GL yet");
      return -1;
    }
    const int position = bufGetIntField(field, kSfxFieldPhyspos);
    if (position >= 1 && static_cast<size_t>(position) <= cacheBytes->size())
      (*cacheBytes)[static_cast<size_t>(position - 1)] &= ~0x10;
  }
  return 0;
}

// A created table's storage object and template record. 0, or -1.
int sfxTableCreated(TableChange& t, MetaQuery* file) {
  int number = bufGetIntField(file, kSfxFileNumber);
  const int area = bufGetIntField(file, kSfxFileArea);
  RecordBuffer* templ = bfInitBuffer(number, t.database, nullptr);
  if (!templ) return -1;
  const int status = bfCreateObjectRecord(templ, area, 0, &number);
  if (status == 0) {
    bufSetRecidField(file, kSfxFileTemplate, bfRecordId(templ));
    bufSetIntField(file, kSfxFileNumber, number);
    t.number = static_cast<int16_t>(number);
  }
  bfReleaseBuffer(templ);
  return status == 0 ? 0 : -1;
}

// The first pass over one live table entry. 0, or -1.
int sfxFirstPass(TableChange& t) {
  SfxQuery file(bufOpenRecidBuffer(kMetaFile, t.database));
  dbSelectEnlist(t.database, 1);
  std::string tableName = t.name;
  std::string cacheBytes;
  std::string typeName = "DEVEVOZA";
  int positionCount = 0;
  if (!t.deleted) {
    if (scdbk(file, t.recordId, kSfxExclusive) != 0) return -1;
    t.local = sfxLocal(t, file, &typeName);
    tableName = bufGetTextOrEmpty(file, kSfxFileName);
    t.number = static_cast<int16_t>(bufGetIntField(file, kSfxFileNumber));
    // One byte per field position: room for the widest table.
    std::vector<uint8_t> bytes(kSfxCacheRoom);
    const int length = bufGetBytesField(file, kSfxFileCache, bytes.data(), kSfxCacheRoom);
    if (length > 0) cacheBytes.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length));
    positionCount = bufGetIntField(file, kSfxFilePositionCount);
  } else {
    // A dropped table's records are deleted before its storage object.
    t.recordsToRewrite = true;
  }
  if (t.created && sfxTableCreated(t, file) != 0) return -1;
  if (cacheBytes.empty()) cacheBytes.assign(1, '\0');
  if (!t.deleted && (!t.fields.empty() || !t.triggers.empty()) &&
      sfxFieldBytes(t, typeName, positionCount, &cacheBytes) != 0) {
    return -1;
  }
  if (scfxky(t, file, &cacheBytes, tableName) != 0) return -1;
  if (!t.deleted)
    bufSetBytesField(file, kSfxFileCache, reinterpret_cast<const uint8_t*>(cacheBytes.data()),
                     static_cast<int>(cacheBytes.size()));
  if (t.local && sfRewriteTableRecords(t, tableName) != 0) return -1;
  for (const SequenceChange& q : t.sequences) {
    if (!q.live) continue;
    msgt("%BFatal: sffix: sequences defined by a schema change are not built yet.");
    return -1;
  }
  for (const DbChange& d : t.databases)
    if (d.live && scfxdb_meta(d.recordId, t.database, d.charsetMarker, d.collationMarker) != 0) return -1;
  if (t.walkIndexRemove && dbdObjectDelete(t.database, t.walkIndex, 0) != 0)
    msgn(kMsgSqlOperation, {"sffix", "failure removing index", int64_t{t.walkIndex}});
  if (t.deleted) {
    if (const int status = dbdStorageObjectDelete(t.database, t.number); status != 0) {
      msgn(kMsgSfxTableObject, {tableName, status});
      return -1;
    }
  }
  if (t.created) return sql92TableSync(1, file, t.database, !t.local, nullptr) == 0 ? 0 : -1;
  if (t.renamed) return sql92TableSync(5, file, t.database, !t.local, t.oldName.c_str()) == 0 ? 0 : -1;
  if (t.deleted) return sql92TableDrop(tableName.c_str(), t.database, !t.local) == 0 ? 0 : -1;
  return 0;
}

// The second pass over one live entry: its CRCs, time and cache entry.
// 0 with `*changed` set when the entry changed anything, or -1.
int sfxSecondPass(TableChange& t, int32_t now, bool* changed) {
  SfxQuery file(bufOpenRecidBuffer(kMetaFile, t.database));
  if (!t.deleted) {
    if (scdbk(file, t.recordId, kSfxExclusive) != 0) return -1;
    if (scTableCrcStore(file) != 0 || sfRefreshIndexCrcs(t) != 0) return -1;
  }
  *changed = sfEntryHasChanges(t) != 0;
  if (!*changed) return 0;
  if (!t.deleted && !t.rebuildOnly && bufGetIntField(file, kSfxFileTime) != kSfxTimeNeverStored)
    bufSetIntField(file, kSfxFileTime, now);
  scTableMarkStale(t.database, t.recordId);
  return 0;
}

}  // namespace

int sffix(int descriptor, int64_t size) {
  ChangeSet set;
  if (scChangeLogRead(descriptor, size, &set) != 0 || scChangeSetResolve(set) != 0) return -1;
  const TableChange* first = nullptr;
  for (const TableChange& t : set.tables)
    if (t.live) {
      first = &t;
      break;
    }
  if (!first) return 0;
  dbPushCurrent(first->database);
  int result = 0;
  for (TableChange& t : set.tables)
    if (t.live && sfxFirstPass(t) != 0) {
      result = -1;
      break;
    }
  std::vector<int> changedDatabases;
  const int32_t now = static_cast<int32_t>(std::time(nullptr));
  for (TableChange& t : set.tables) {
    if (result != 0) break;
    if (!t.live) continue;
    bool changed = false;
    if (sfxSecondPass(t, now, &changed) != 0) {
      result = -1;
      break;
    }
    if (changed) {
      result = 1;
      bool known = false;
      for (int d : changedDatabases) known = known || d == t.database;
      if (!known) changedDatabases.push_back(t.database);
    }
  }
  // One new stamp per database per committing transaction.
  for (int database : changedDatabases) {
    int64_t stamp = 1;
    if (result >= 0 && dbdSchemaStamp(database, &stamp) != 0) result = -1;
  }
  dbPopCurrent();
  return result;
}
