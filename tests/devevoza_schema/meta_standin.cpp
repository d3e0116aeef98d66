// The stand-in's databases, the record runtime's entries over them and
// the connects of the real connection manager to them.
#include "meta_standin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"
#include "fake_calls.h"
#include "tools/kvdb/meta_catalogue.h"

namespace standin {

// Declared ahead because State keeps shared pointers to it, and those do not need the complete
// type.
struct CheckBuffer;

namespace {

// Records by id, plus the ids left out of bracket searches: a keyless record is reached only by
// its record id.
struct Table {
  std::map<int64_t, Record> records;
  std::set<int64_t> keyless;
};
struct Database {
  std::map<int, Table> tables;
  // The id the next new record gets: the first two added to a fresh database are 100 and 101.
  int64_t next = 100;
};

struct State {
  std::map<int, Database> databases;
  std::map<const void*, std::shared_ptr<CheckBuffer>> checkBuffers;
  std::map<int, LiveSource*> live;
  // Reads that still succeed before they start to fail; a negative number means no limit.
  int readsLeft = -1;
  std::string user = "alice";
};
State& state() {
  static State s;
  return s;
}

// Called once per read by bfQueryNext and bfFindByRecid. After failAfter(2), two reads succeed and
// the third and later ones fail until the number is set again, because the count stays at 0.
bool readFails() {
  int& left = state().readsLeft;
  if (left < 0) return false;
  if (left == 0) return true;
  --left;
  return false;
}

// Compares one component: numbers by value, texts without case.
int compareValue(const Value& a, const Value& b) {
  // One text is enough to compare both as texts; a number's own text member then takes part, not
  // its digits.
  if (a.kind == Value::kText || b.kind == Value::kText)
    return utStrCmpNoCaseTrim(a.text.c_str(), b.text.c_str());
  // Compared, not subtracted, so that large record ids cannot overflow the result.
  return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
}

const Value& fieldOf(const Record& record, int position) {
  // One shared value for all missing fields, so a reference can be returned without adding the
  // field to the record.
  static const Value unknown;
  auto found = record.find(position);
  return found == record.end() ? unknown : found->second;
}

}  // namespace

// The buffer the record runtime hands out: the database, the table, the
// bracket's matching record ids in index order, and the record held.
struct Buffer {
  int database;
  int table;
  std::vector<int64_t> matches;
  // Index into `matches` of the id bfQueryNext takes next.
  size_t next = 0;
  // 0 means that no record is held; stored records start at 100 unless put() gives them an id.
  int64_t current = 0;
  // Set when the buffer is opened on an attached database. It decides between reading through the
  // source and using the stored records, and blocks writes.
  LiveSource* live = nullptr;
  Record liveRecord;     // the record held, read from the live source
  bool failed = false;   // the live bracket could not be walked
};

// A runtime buffer descriptor and its record image over a stand-in record.
struct CheckBuffer {
  BufferDesc desc{};
  picb image{};
  Buffer held{};
};

RecordBuffer* checkBuffer(int database, int table, int64_t recordId, bool isNew, TableCacheEntry* entry,
                          const char* name) {
  auto made = std::make_shared<CheckBuffer>();
  made->desc.table = static_cast<int16_t>(table);
  made->desc.database = static_cast<int16_t>(database);
  made->desc.recordId = recordId;
  made->desc.name = name;
  made->desc.tableEntry = entry;
  made->desc.image = &made->image;
  made->image.flags = isNew ? kImageChanged : 0;
  made->image.recordId = recordId;
  made->held.database = database;
  made->held.table = table;
  made->held.current = recordId;
  RecordBuffer* handle = bfRecordBuffer(&made->desc);
  // The map keeps the object alive, so the handle and the pointers inside it hold until reset().
  // It is not a handle for bfReleaseBuffer.
  state().checkBuffers[handle] = made;
  return handle;
}

// The stand-in buffer behind a runtime handle.
Buffer* bufferOf(RecordBuffer* handle) {
  // Handles made by checkBuffer are found in the map; others are Buffer pointers from bfInitBuffer
  // and are cast back. The bf entries below cast without this lookup, so they accept only the
  // second sort.
  auto found = state().checkBuffers.find(handle);
  if (found != state().checkBuffers.end()) return &found->second->held;
  return reinterpret_cast<Buffer*>(handle);
}

// A null source returns the database to its stored records. Buffers already open keep the source
// they started with, so it must outlive them.
void attach(int database, LiveSource* source) {
  if (source) state().live[database] = source;
  else state().live.erase(database);
}

// The record the buffer holds, or null.
Record* heldRecord(Buffer* buffer) {
  // A live record is a copy held in the buffer. A stored one is found again on each call, so
  // changes go straight into the database, and an erased record gives null.
  if (buffer->live) return buffer->current != 0 ? &buffer->liveRecord : nullptr;
  auto& records = state().databases[buffer->database].tables[buffer->table].records;
  auto found = records.find(buffer->current);
  return found == records.end() ? nullptr : &found->second;
}

int64_t add(int database, int table, Record fields) {
  Database& db = state().databases[database];
  int64_t recordId = db.next++;
  db.tables[table].records[recordId] = std::move(fields);
  return recordId;
}
// Creates an empty record when there is none. The next free id is not moved, unlike with put().
Record& record(int database, int table, int64_t recordId) {
  return state().databases[database].tables[table].records[recordId];
}
void put(int database, int table, int64_t recordId, Record fields, bool withKeys) {
  Database& db = state().databases[database];
  db.tables[table].records[recordId] = std::move(fields);
  if (!withKeys) db.tables[table].keyless.insert(recordId);
  // Keeps new ids clear of the one just used: storing record 250 while the next id is 100 makes it
  // 251.
  db.next = std::max(db.next, recordId + 1);
}
std::map<int64_t, Record>& table(int database, int table) {
  return state().databases[database].tables[table].records;
}
void erase(int database, int table, int64_t recordId) {
  state().databases[database].tables[table].records.erase(recordId);
}
void failAfter(int reads) { state().readsLeft = reads; }
int64_t nextRecid(int database) { return state().databases[database].next; }

// Takes the field positions of the index's components, in order, from the catalogue. An unknown
// table or index gives an empty list.
std::vector<int> indexComponents(int table, int index) {
  std::vector<int> positions;
  if (const meta::TableDef* def = meta::tableByNumber(table))
    for (const meta::IndexDef& x : def->indexes)
      if (x.number == index)
        for (int i = 0; i < x.componentCount(); ++i) positions.push_back(x.components[static_cast<size_t>(i)].position);
  return positions;
}

// The connection manager connects the database; its slot connect (the
// dispatch layer's double) takes the stand-in's number and loads the schema
// the way a database type's connect does. Null when the connect is refused.
DbConnEntry* connect(int number, const char* logicalName) {
  // Runs when the connection manager calls the dispatch double. The action loads the schema into
  // the slot it was passed and scripts the answer to that same call: the database number, or -1
  // when loading fails.
  dvzfake::script_action("dbConnectSlot", [number] {
    // The slot entry is the call's third argument, recorded as a pointer to const.
    auto* entry = static_cast<DbConnEntry*>(const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args.at(2))));
    dvzfake::script("dbConnectSlot", dbSchemaLoad(entry, number) == 0 ? number : -1, 1);
  });
  DbConnectRecord* record = dbctxNew();
  dbctxUnlink(record);
  record->logicalName = logicalName;
  record->dbName = logicalName;
  DbCacheEntry* main = dbConnectLogical(record, 0, -1, 0, logicalName, "", logicalName, nullptr);
  // The connect returns the schema cache entry, but callers want the slot, so that is looked up by
  // its name.
  return main == nullptr ? nullptr : dbFindByLogicalName(logicalName);
}

void setUser(const char* user) { state().user = user; }

// Also drops the scripted read failures, the attached sources and the check buffers, and makes the
// user "alice" again.
void reset() {
  dbConnReset();
  dbctxReset();
  state() = State{};
}

}  // namespace standin

using standin::Buffer;
using standin::Value;

// Finds all matching ids when the buffer is opened; bfQueryNext then only steps through them.
// Records added later are therefore not seen. Without a bracket the list is empty, and the buffer
// serves for finding by record id or creating.
RecordBuffer* bfInitBuffer(int table, int database, const MetaBracket* bracket) {
  auto* buffer = new Buffer{};
  buffer->database = database;
  buffer->table = table;
  if (auto live = standin::state().live.find(database); live != standin::state().live.end()) {
    buffer->live = live->second;
    // A failed walk is only noted here, since this function returns no status; the first
    // bfQueryNext reports it.
    if (bracket) buffer->failed = buffer->live->query(table, *bracket, &buffer->matches) != 0;
  } else if (bracket) {
    const std::vector<int> components = standin::indexComponents(table, bracket->index);
    standin::Table& stored = standin::state().databases[database].tables[table];
    auto& records = stored.records;
    for (auto& [recordId, fields] : records) {
      if (stored.keyless.count(recordId)) continue;
      bool match = true;
      // The parts are compared with the leading components, and the first difference ends the
      // loop. A bracket without parts matches every record that has keys.
      for (int i = 0; i < bracket->count && match; ++i) {
        const MetaKeyPart& part = bracket->parts[i];
        Value wanted = part.text ? standin::T(part.text) : standin::I(part.number);
        // at() throws if the bracket has more parts than the index has components.
        const Value& have = standin::fieldOf(fields, components.at(static_cast<size_t>(i)));
        // An unknown field matches nothing, not even a wanted 0 or an empty text.
        match = have.kind != Value::kUnknown && standin::compareValue(wanted, have) == 0;
      }
      if (match) buffer->matches.push_back(recordId);
    }
    // Puts the ids in index order, component by component. The map gave them in ascending order
    // and the sort is stable, so records 105 and 101 with equal keys come out as 101, 105.
    std::stable_sort(buffer->matches.begin(), buffer->matches.end(), [&](int64_t a, int64_t b) {
      for (int position : components) {
        int order = standin::compareValue(standin::fieldOf(records[a], position),
                                          standin::fieldOf(records[b], position));
        if (order != 0) return order < 0;
      }
      return false;
    });
  }
  return reinterpret_cast<RecordBuffer*>(buffer);
}

int bfQueryNext(RecordBuffer* handle, int) {
  auto* buffer = reinterpret_cast<Buffer*>(handle);
  // Counted before anything else, so a call that only finds the end also uses up one of the reads
  // allowed by failAfter().
  if (standin::readFails()) return kStatusFailed;
  if (buffer->failed) return kStatusFailed;
  // At the end the buffer goes on holding the last record.
  if (buffer->next >= buffer->matches.size()) return 1;
  buffer->current = buffer->matches[buffer->next++];
  if (!buffer->live) return 0;
  int status = buffer->live->read(buffer->table, buffer->current, &buffer->liveRecord);
  // The step has been taken even when the read fails: the buffer holds nothing, and the next call
  // goes on with the following id.
  if (status != 0) buffer->current = 0;
  return status == 0 ? 0 : kStatusFailed;
}

int bfFindByRecid(RecordBuffer* handle, int64_t recordId, int) {
  auto* buffer = reinterpret_cast<Buffer*>(handle);
  if (standin::readFails()) return kStatusFailed;
  if (buffer->live) {
    // The source's status is passed on unchanged, so its 1 reads the same as the 1 for a stored
    // record that is not there.
    int status = buffer->live->read(buffer->table, recordId, &buffer->liveRecord);
    buffer->current = status == 0 ? recordId : 0;
    return status;
  }
  auto& records = standin::state().databases[buffer->database].tables[buffer->table].records;
  // A miss leaves the record held before in place; on a live database a failed read clears it.
  if (!records.count(recordId)) return 1;
  buffer->current = recordId;
  return 0;
}

int64_t bfRecordId(RecordBuffer* handle) { return reinterpret_cast<Buffer*>(handle)->current; }

void bfReleaseBuffer(RecordBuffer* handle) { delete reinterpret_cast<Buffer*>(handle); }

// Tells whether a key with this number exists, without holding a record. failAfter() has no effect
// on it.
int bfKeyFind(int table, int index, int64_t value, int database) {
  if (auto live = standin::state().live.find(database); live != standin::state().live.end()) {
    // The bracket has one part, so on an index with several components the value is matched
    // against the first alone.
    MetaBracket bracket{static_cast<int16_t>(table), static_cast<int16_t>(index), 1, 0, {{value, nullptr}}};
    std::vector<int64_t> ids;
    if (live->second->query(table, bracket, &ids) != 0) return kStatusFailed;
    return ids.empty() ? kStatusNoKey : 0;
  }
  const std::vector<int> components = standin::indexComponents(table, index);
  if (components.empty()) return kStatusNoKey;
  for (auto& [recordId, fields] : standin::state().databases[database].tables[table].records) {
    const Value& have = standin::fieldOf(fields, components[0]);
    if (have.kind != Value::kUnknown && have.number == value) return 0;
  }
  return kStatusNoKey;
}

int bfDeleteRecord(RecordBuffer* handle) {
  auto* buffer = reinterpret_cast<Buffer*>(handle);
  if (buffer->live || buffer->current == 0) return kStatusFailed;  // a live database is only read
  standin::erase(buffer->database, buffer->table, buffer->current);
  // The buffer holds nothing now, so a second delete through it fails instead of touching another
  // record.
  buffer->current = 0;
  return 0;
}

int bfCreateRecord(RecordBuffer* handle) {
  auto* buffer = reinterpret_cast<Buffer*>(handle);
  if (buffer->live) return kStatusFailed;
  // The record starts without fields; the field writes that follow go into it through this buffer.
  buffer->current = standin::add(buffer->database, buffer->table, {});
  return 0;
}

// The table's storage object through the dispatch layer and a template
// record found by its record id only; a table without a number gets the
// next one after the database's highest.
int bfCreateObjectRecord(RecordBuffer* handle, int area, int, int* tableNumber) {
  auto* buffer = reinterpret_cast<Buffer*>(handle);
  if (buffer->live) return kStatusFailed;
  // The storage object comes first: if that fails, no record is made and the buffer stays on its
  // old table. `tableNumber` is read as well as written.
  if (const int status = dbdStorageObjectCreate(buffer->database, area, 0, tableNumber); status != 0) return status;
  if (*tableNumber == 0) {
    // Starting from 0 leaves negative table numbers out: with tables -1, 1 and 7 the new one gets
    // 8, and without positive numbers it gets 1.
    int highest = 0;
    for (auto& [recordId, fields] : standin::table(buffer->database, kMetaFile))
      highest = std::max<int>(highest, static_cast<int>(standin::fieldOf(fields, 4).number));
    *tableNumber = highest + 1;
  }
  // The buffer moves from the table it was opened on to the new one, so that field access finds
  // the template.
  buffer->table = *tableNumber;
  buffer->current = standin::nextRecid(buffer->database);
  standin::put(buffer->database, buffer->table, buffer->current, {}, false);
  return 0;
}

// Recorded: the record whose keys of the index are to be built.
void bfSetFieldMark(RecordBuffer* handle, int indexNumber, int value) {
  dvzfake::answer("bfSetFieldMark", 0, {reinterpret_cast<Buffer*>(handle)->current, indexNumber, value});
}

namespace {

int standinReadField(ValueCell* cell, RecordBuffer* handle, int position) {
  // Goes through bufferOf because fields are also read from the handles made by checkBuffer.
  standin::Record* held = standin::heldRecord(standin::bufferOf(handle));
  if (!held) return -1;
  // The record runtime reads a field in the data type the cell asks for: a
  // cell without one is not read. (Fields the catalogue does not describe,
  // which some cases invent, are read in their own kind.)
  if (cell->type == 0) {
    const meta::TableDef* def = meta::tableByNumber(standin::bufferOf(handle)->table);
    if (def && meta::fieldAt(*def, position)) return -1;
  }
  const Value& value = standin::fieldOf(*held, position);
  // Clears the value before the kind is known, so a short value leaves nothing behind of a longer
  // one from an earlier read.
  std::memset(cell->value, 0, sizeof cell->value);
  cell->flags = 0;
  switch (value.kind) {
    case Value::kUnknown:
      // The cell's type stays as the caller set it; only the flag and the length say that there is
      // no value.
      cell->flags = kCellUnknown;
      cell->length = 0;
      break;
    case Value::kRecid:
      // Record ids take eight bytes, while integers and logicals go through the 32-bit scalar
      // below.
      cell->type = kTypeRecid;
      cell->length = 8;
      cellSet(cell, value.number);
      break;
    case Value::kInteger:
    case Value::kLogical:
      cellSetScalar(cell, value.kind == Value::kLogical ? kTypeLogical : kTypeInteger,
                    static_cast<int32_t>(value.number));
      break;
    case Value::kText: {
      // The room is the cell's own value array plus the extra capacity it was given. A longer text
      // fails and is not cut.
      if (value.text.size() > sizeof cell->value + cell->capacity) return -1;
      cell->type = kTypeCharacter;
      // The length counts the characters alone, and no closing zero is copied.
      cell->length = static_cast<int16_t>(value.text.size());
      std::memcpy(cellBytes(cell), value.text.data(), value.text.size());
      break;
    }
  }
  return 0;
}

int standinWriteField(RecordBuffer* handle, int position, const ValueCell* cell) {
  Buffer* buffer = standin::bufferOf(handle);
  if (buffer->live) return -1;  // a live database is only read
  standin::Record* held = standin::heldRecord(buffer);
  if (!held) return -1;
  Value value;
  // Tested before the type, because an unknown cell can still carry a type and its value must not
  // be read.
  if (cell->flags & kCellUnknown) value = standin::U();
  else if (cell->type == kTypeCharacter || cell->type == kTypeRaw)
    value = standin::T(std::string(reinterpret_cast<const char*>(cell->value), static_cast<size_t>(cell->length)));
  else if (cell->type == kTypeRecid) value = standin::R(cellGet<int64_t>(cell));
  else if (cell->type == kTypeLogical) value = standin::L(cellGet<int32_t>(cell) != 0);
  else value = standin::I(cellGet<int32_t>(cell));
  (*held)[position] = value;
  return 0;
}

// Takes a pointer out of a recorded call. A missing argument or one that is no pointer throws, so
// a changed argument order shows up at once.
template <typename T>
T* standinPointer(const dvzfake::Call& call, size_t index) {
  return static_cast<T*>(const_cast<void*>(std::get<const void*>(call.args.at(index))));
}

}  // namespace

// The interpreter double answers the field entries; its actions read and
// write the stand-in's records.
void standin::install() {
  // The action runs during the call it answers, so back() is that call. It does the read and then
  // scripts the status for this one call, which lets each call have its own result.
  dvzfake::script_action("fldGetValue", [] {
    const dvzfake::Call& call = dvzfake::calls().back();
    int status = standinReadField(standinPointer<ValueCell>(call, 0), standinPointer<RecordBuffer>(call, 1),
                                  static_cast<int>(std::get<int64_t>(call.args.at(2))));
    dvzfake::script("fldGetValue", status, 1);
  });
  dvzfake::script_action("fldSetValueArgs", [] {
    const dvzfake::Call& call = dvzfake::calls().back();
    int status = standinWriteField(standinPointer<RecordBuffer>(call, 0),
                                   static_cast<int>(std::get<int64_t>(call.args.at(1))),
                                   standinPointer<const ValueCell>(call, 2));
    dvzfake::script("fldSetValueArgs", status, 1);
  });
}

// Points into the state's string, so the result holds only until setUser() or reset().
const char* dbdUserId(int) { return standin::state().user.c_str(); }

// "*" or the user's name in the comma-separated list; "!name" denies.
int canDoCheck(const char* list, const char* userId) {
  std::string text = list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    // Items are taken as they stand, without trimming: a blank after a comma becomes part of the
    // name.
    std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    bool deny = !item.empty() && item[0] == '!';
    if (deny) item.erase(0, 1);
    // The first item that fits decides, so order matters: "!alice,*" keeps alice out and lets
    // others in, while "*,!alice" lets alice in.
    if (item == "*" || item == userId) return deny ? 0 : 1;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A user whom no item names is refused.
  return 0;
}
