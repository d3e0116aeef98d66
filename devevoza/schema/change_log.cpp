// The schema-change log: an unlinked temporary file of fixed-size records,
// written at the current position and cut back by seeking, and its fold into
// the change set the fix-up applies at commit.
#include "devevoza/schema/change_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/os_io.h"
#include "devevoza/support/temp_file.h"

// Keeps schema changes as fixed-size records in a temporary file and folds them into a change set.
// An append opens the file when needed, writes at a kept position and adds the record's size to
// the current transaction level. A seek only moves that position, so readers must be told how many
// bytes count. The read passes records in order through one fold: new fields and indexes gather
// under table key 0, while their deletions cancel a creation or are filed under the owning table.
// The replay raises this flag around the fix-up.
int scReplayActive = 0;

namespace changelog {

// `fd` is negative while no log is open. `position` is the offset of the next write, not the
// file's length: after a seek back, older bytes may still lie beyond it.
struct ChangeLogFile {
  int fd = -1;
  char name[kTempNameBuffer] = "trpXXXXXX";
  int64_t position = 0;
};

ChangeLogFile& changeLog() {
  static ChangeLogFile log;
  return log;
}

// A flag and not a count: setting it twice still leads to one release in scChangePendingEnd.
bool& changePending() {
  static bool pending = false;
  return pending;
}

int openChangeLog() {
  ChangeLogFile& log = changeLog();
  // The pattern is copied in for each open, so that a name left in the buffer by an earlier log is
  // not taken for it.
  std::strcpy(log.name, "trpXXXXXX");
  // A failed open leaves a negative `fd`, so the next append tries again.
  log.fd = utTempOpen(log.name);
  log.position = 0;
  return log.fd;
}

void growCurrentLevel() {
  // Level 0 has no size to keep, and the stack may not be allocated yet; the record is in the log
  // either way.
  if (tmStack.entries && tmStack.current > 0)
    tmStack.entries[tmStack.current].schemaSize += kSchemaChangeRecordSize;
}

// ---- The fold ---------------------------------------------------------------

template <class Entry>
bool sameKey(const Entry& entry, int64_t recordId, int database) {
  // Both parts are needed: the same record id can occur in two databases.
  return entry.recordId == recordId && entry.database == database;
}

// The first live entry of the key that is not marked deleted, or null.
template <class Entry>
Entry* findLive(std::list<Entry>& list, int64_t recordId, int database) {
  for (Entry& entry : list)
    if (entry.live && !entry.deleted && sameKey(entry, recordId, database)) return &entry;
  return nullptr;
}

// Does not look for an existing entry, so a second creation with the same key gives a second
// entry. The returned reference stays valid as the list grows.
template <class Entry>
Entry& appendEntry(std::list<Entry>& list, int64_t recordId, int database) {
  Entry& entry = list.emplace_back();
  entry.recordId = recordId;
  entry.database = database;
  return entry;
}

// An entry marked deleted is not reused: a later change with the same key starts a fresh entry
// behind it, and the deletion stays as it was recorded.
template <class Entry>
Entry& findOrAppend(std::list<Entry>& list, int64_t recordId, int database) {
  if (Entry* found = findLive(list, recordId, database)) return *found;
  return appendEntry(list, recordId, database);
}

// Entries without a deleted mark (triggers, sequences, database changes).
template <class Entry>
Entry* findLiveAny(std::list<Entry>& list, int64_t recordId, int database) {
  for (Entry& entry : list)
    if (entry.live && sameKey(entry, recordId, database)) return &entry;
  return nullptr;
}
// Serves the entry types that have no `deleted` member, for which findLive would not compile.
template <class Entry>
Entry& findOrAppendAny(std::list<Entry>& list, int64_t recordId, int database) {
  if (Entry* found = findLiveAny(list, recordId, database)) return *found;
  return appendEntry(list, recordId, database);
}

// A created entry of the key, live, or null.
template <class Entry>
Entry* findCreated(std::list<Entry>& list, int64_t recordId, int database) {
  for (Entry& entry : list)
    if (entry.live && entry.created && sameKey(entry, recordId, database)) return &entry;
  return nullptr;
}

// A text of at most `room` bytes that must end within its room.
bool readText(const uint8_t* bytes, size_t room, std::string* out) {
  // The terminator must lie inside the room, so a 32-byte table name holds at most 31 characters;
  // a full room without a NUL is refused rather than read past.
  const void* end = std::memchr(bytes, 0, room);
  if (!end) return false;
  out->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes));
  return true;
}

// Sequences keep their creation in `state` and have no `created` flag, so findCreated cannot serve
// them.
SequenceChange* findCreatedSequence(std::list<SequenceChange>& list, int64_t recordId, int database) {
  for (SequenceChange& entry : list)
    if (entry.live && entry.state == kSequenceCreated && sameKey(entry, recordId, database)) return &entry;
  return nullptr;
}

// The state of one read: the set being built and the record in hand, which scChangeLogRead
// overwrites for each step. The accessors widen the record's 32-bit ids to the 64-bit keys of the
// entries.
struct Fold {
  ChangeSet& set;
  SchemaChangeRecord record;

  int database() const { return record.database; }
  int64_t self() const { return record.recordId; }
  int64_t related() const { return record.relatedId; }

  // Adds the table entry when there is none, so even a mere lookup through it can grow the set.
  TableChange& table(int64_t recordId) { return findOrAppend(set.tables, recordId, database()); }
  TableChange& unowned() { return table(0); }

  // A created entry of the key in the unowned table or in the owner's, else
  // null; the deletions act on it first.
  template <class Entry, class Member>
  Entry* createdIn(Member member, int64_t owner) {
    // Creations are filed under key 0 because their owner was not known, so that table comes
    // first. findLive is used instead of table() so that a search leaves no empty entries behind.
    for (int64_t key : {int64_t{0}, owner}) {
      TableChange* t = findLive(set.tables, key, database());
      if (!t) continue;
      if (Entry* found = findCreated(t->*member, self(), database())) return found;
    }
    return nullptr;
  }

  bool apply();
  bool tableDelete();
  bool fieldDelete();
  void indexDelete();
  void componentDelete();
};

bool Fold::tableDelete() {
  // A table created and deleted within the same log cancels out: its entry goes dead and no
  // deletion is recorded.
  if (TableChange* created = findCreated(set.tables, self(), database())) {
    created->live = false;
    return true;
  }
  TableChange& t = table(self());
  t.deleted = true;
  if (t.primaryRecid == 0) {
    std::string name;
    if (!readText(changeTableName(record), kChangeTableNameSize, &name)) return false;
    t.primaryRecid = related();
    // The values fill the body without overlap: the number at offsets 12 and 13, the local mark at
    // 14, the name from 15 to 46.
    t.number = changeSmall(record);
    t.local = changeByte14(record) == 1;
    t.name = name;
    t.nameStored = true;
  }
  return true;
}

bool Fold::fieldDelete() {
  std::string name;
  // Read before the search for a creation, so a damaged name rejects the record even when the
  // field would just cancel out.
  if (!readText(changeFieldName(record), kChangeFieldNameSize, &name)) return false;
  if (FieldChange* created = createdIn<FieldChange>(&TableChange::fields, related())) {
    created->live = false;
    return true;
  }
  // Unlike the creation, the deletion knows its table: deleting field 40 of table 7 is filed under
  // key 7, not under key 0.
  FieldChange& f = findOrAppend(table(related()).fields, self(), database());
  f.deleted = true;
  f.position = changeSmall(record);
  if (!f.nameStored) {
    f.name = name;
    f.nameStored = true;
  }
  return true;
}

void Fold::indexDelete() {
  if (IndexChange* created = createdIn<IndexChange>(&TableChange::indexes, related())) {
    created->live = false;
    // The cancelled index will not exist, so no table may go on naming it as primary. The zero
    // also lets a later kind 3 record store another.
    for (TableChange& t : set.tables)
      if (t.live && t.primaryRecid == self()) t.primaryRecid = 0;
    return;
  }
  IndexChange& x = findOrAppend(table(related()).indexes, self(), database());
  x.deleted = true;
  x.number = changeSmall(record);
}

void Fold::componentDelete() {
  // Three ids are carried here: the table in `relatedId`, the index at offset 12 and the field at
  // offset 16, each 32 bits wide.
  const int64_t indexRecid = changeWide(record);
  // A created component sits under index key 0 of table key 0, not under its real index, so the
  // search goes by the component's own id through the live indexes of this database's tables.
  for (TableChange& t : set.tables) {
    if (!t.live || t.database != database()) continue;
    for (IndexChange& x : t.indexes) {
      if (!x.live) continue;
      if (ComponentChange* created = findCreated(x.components, self(), database())) {
        created->live = false;
        return;
      }
    }
  }
  // The index entry may be added here only to carry the component; it then has no mark of its own.
  IndexChange& x = findOrAppend(table(related()).indexes, indexRecid, database());
  ComponentChange& c = findOrAppend(x.components, self(), database());
  c.deleted = true;
  c.fieldRecid = changeRecid16(record);
}

// Folds one record: false when its contents cannot be trusted.
bool Fold::apply() {
  // Creations append without a search; most other kinds reuse a live entry, so repeated changes to
  // one record merge into it.
  switch (record.kind) {
    case kChangeTableCreate: appendEntry(set.tables, self(), database()).created = true; return true;
    case kChangeTableDelete: return tableDelete();
    case kChangeTablePrimary: {
      TableChange& t = table(self());
      // The first value wins: records naming 21 and then 22 leave 21.
      if (t.primaryRecid == 0) t.primaryRecid = related();
      return true;
    }
    case kChangeFieldCreate: {
      FieldChange& f = appendEntry(unowned().fields, self(), database());
      // A new field counts as an attribute change too.
      f.created = f.attributesChanged = true;
      return true;
    }
    case kChangeFieldDelete: return fieldDelete();
    case kChangeIndexCreate: appendEntry(unowned().indexes, self(), database()).created = true; return true;
    case kChangeIndexDelete: indexDelete(); return true;
    case kChangeComponentCreate: {
      // The record does not say which index owns the component, so it goes under index key 0 of
      // table key 0, where componentDelete can find it.
      IndexChange& x = findOrAppend(unowned().indexes, 0, database());
      appendEntry(x.components, self(), database()).created = true;
      return true;
    }
    case kChangeComponentDelete: componentDelete(); return true;
    case kChangeFieldMandatory: findOrAppend(unowned().fields, self(), database()).mandatorySet = true; return true;
    case kChangeFieldFormat: findOrAppend(unowned().fields, self(), database()).attributesChanged = true; return true;
    case kChangeFieldChanged: findOrAppend(unowned().fields, self(), database()).changed = true; return true;
    // Sets no mark: the presence of the entry is all that is recorded.
    case kChangeIndexAbbreviate: findOrAppend(unowned().indexes, self(), database()); return true;
    case kChangeIndexRebuild: findOrAppend(unowned().indexes, self(), database()).rebuild = true; return true;
    case kChangeTableRename: {
      std::string name;
      if (!readText(changeTableName(record), kChangeTableNameSize, &name)) return false;
      TableChange& t = table(self());
      // Only the first old name is kept: for a table renamed from A to B and then to C, the entry
      // holds A.
      if (record.tableNameFlag == 1 && !t.renamed) {
        t.oldName = name;
        t.renamed = true;
      }
      return true;
    }
    case kChangeFieldRename: {
      std::string name;
      if (!readText(changeFieldName(record), kChangeFieldNameSize, &name)) return false;
      FieldChange& f = findOrAppend(unowned().fields, self(), database());
      f.changed = true;
      // Name and flag are taken together from the first such record, so later ones cannot replace
      // the earliest name.
      if (!f.nameStored) {
        f.renamed = record.fieldNameFlag == 1;
        f.name = name;
        f.nameStored = true;
      }
      return true;
    }
    case kChangeIndexChanged: findOrAppend(unowned().indexes, self(), database()).changed = true; return true;
    case kChangeComponentChanged: {
      IndexChange& x = findOrAppend(unowned().indexes, 0, database());
      findOrAppend(x.components, self(), database());
      return true;
    }
    case kChangeFieldOptional: findOrAppend(unowned().fields, self(), database()).mandatoryCleared = true; return true;
    case kChangeTriggerCreate: {
      TriggerChange& g = appendEntry(unowned().triggers, self(), database());
      g.fieldRecid = related();
      g.created = true;
      return true;
    }
    case kChangeSequenceCreate: {
      SequenceChange& s = appendEntry(unowned().sequences, self(), database());
      s.tableRecid = related();
      s.state = kSequenceCreated;
      s.status = changeSmall(record);
      return true;
    }
    case kChangeSequenceChange: {
      // A sequence created in this same log needs no change entry, as its creation already stands
      // for it.
      if (findCreatedSequence(unowned().sequences, self(), database())) return true;
      SequenceChange& s = findOrAppendAny(unowned().sequences, self(), database());
      s.tableRecid = related();
      if (s.state != kSequenceCreated) s.state = kSequenceChanged;
      // Offset 14 holds the number of the changed position; 2 marks a rename.
      if (changeSmall14(record) == 2) s.renamed = true;
      return true;
    }
    case kChangeSequenceDelete: {
      // Differs from the other deletions: cancelling a creation does not end the case. Creating
      // and then deleting sequence 9 leaves a dead entry in state 4 and a live one in state 5,
      // because the dead one is no longer found below.
      if (SequenceChange* created = findCreatedSequence(unowned().sequences, self(), database()))
        created->live = false;
      SequenceChange& s = findOrAppendAny(unowned().sequences, self(), database());
      s.tableRecid = related();
      s.state = kSequenceDeleted;
      s.marker = changeByte16(record) == 1;
      return true;
    }
    case kChangeTriggerDelete:
      // Only drops triggers created in this log; deleting an older trigger leaves nothing in the
      // set.
      for (TableChange& t : set.tables)
        if (TriggerChange* g = findLiveAny(t.triggers, self(), database())) g->live = false;
      return true;
    case kChangeObjectCreate: appendEntry(unowned().objects, self(), database()).created = true; return true;
    case kChangeObjectDelete: {
      if (ObjectChange* created = findCreated(unowned().objects, self(), database())) {
        created->live = false;
        return true;
      }
      findOrAppend(unowned().objects, self(), database()).deleted = true;
      return true;
    }
    case kChangeObjectChange: findOrAppend(unowned().objects, self(), database()).changed = true; return true;
    case kChangeDbCharset:
    case kChangeDbCollation: {
      // Both kinds share one entry per database record, so a code-page and a collation change end
      // up as two marks on it.
      DbChange& d = findOrAppendAny(unowned().databases, self(), database());
      d.tableRecid = related();
      (record.kind == kChangeDbCharset ? d.charsetMarker : d.collationMarker) = true;
      return true;
    }
    case kChangeFieldOrder: {
      FieldChange& f = findOrAppend(unowned().fields, self(), database());
      // Keeps the order from before the first change: moving from 10 to 20 to 30 leaves 10.
      if (!f.oldOrderStored) {
        f.oldOrder = changeSmall(record);
        f.oldOrderStored = true;
      }
      f.changed = true;
      return true;
    }
    case kChangeFieldWidth: findOrAppend(unowned().fields, self(), database()).widthChanged = true; return true;
    // Rejects unknown kinds, which makes scChangeLogRead stop with -1.
    default: return false;
  }
}

}  // namespace changelog

int scChangeLogAppend(const SchemaChangeRecord& record) {
  changelog::ChangeLogFile& log = changelog::changeLog();
  if (log.fd < 0 && changelog::openChangeLog() < 0) return -1;
  // Writes at the kept position and ignores the descriptor's own offset, so a seek back needs no
  // system call.
  const ssize_t written = ::pwrite(log.fd, &record, sizeof record, log.position);
  // A short write counts as a failure. The position has not moved, so the next append overwrites
  // the partial record.
  if (written != static_cast<ssize_t>(sizeof record)) {
    msgn(kMsgIoFailed, {errno, "pwrite", static_cast<int64_t>(written < 0 ? 0 : written), log.fd,
                        log.position});
    return -1;
  }
  // The position and the level's size grow only after a full write, and by the same amount.
  log.position += kSchemaChangeRecordSize;
  changelog::growCurrentLevel();
  return 0;
}

// On -1 the set still holds what was folded before the bad record, so a caller must not apply it.
int scChangeLogRead(int descriptor, int64_t size, ChangeSet* set) {
  changelog::Fold fold{*set, {}};
  // A trailing partial record is ignored: with 52-byte records, a size of 130 reads offsets 0 and
  // 52 and leaves the last 26 bytes.
  for (int64_t offset = 0; size - offset >= kSchemaChangeRecordSize; offset += kSchemaChangeRecordSize) {
    const ssize_t got = ::pread(descriptor, &fold.record, sizeof fold.record, offset);
    if (got != static_cast<ssize_t>(sizeof fold.record)) {
      msgn(kMsgIoFailed, {errno, "pread", static_cast<int64_t>(got < 0 ? 0 : got), descriptor, offset});
      return -1;
    }
    // This kind is reported but skipped, whereas a record that apply() rejects ends the read.
    if (fold.record.kind == kChangeNeverWritten10) {
      msgn(kMsgChangeLogRecord, {int64_t{fold.record.kind}});
      continue;
    }
    if (!fold.apply()) {
      // A record the checks never write: the log is damaged, and acting on
      // the rest could apply half a change.
      msgn(kMsgChangeLogRecord, {int64_t{fold.record.kind}});
      return -1;
    }
  }
  return 0;
}

int scChangeLogDescriptor() { return changelog::changeLog().fd; }

int scChangeLogReplay(int64_t size) {
  if (size <= 0) return 0;
  // Must be up before the fix-up starts and down after it, whatever its result, or later schema
  // changes would go unchecked and unlogged. It is reset to 0, not to an earlier value, so replays
  // must not nest.
  scReplayActive = 1;
  const int result = sffix(changelog::changeLog().fd, size);
  scReplayActive = 0;
  return result;
}

// Cuts the log back without truncating the file: after three records the position is 156, and a
// seek to 52 makes the next append overwrite the second one. The transaction levels' sizes are
// left to the caller.
void scChangeLogSeek(int64_t size) {
  changelog::ChangeLogFile& log = changelog::changeLog();
  if (log.fd >= 0) log.position = size;
}

void scChangeLogClose() {
  changelog::ChangeLogFile& log = changelog::changeLog();
  if (log.fd < 0) return;
  // The log is marked closed before the file is released, and the next append then opens a new
  // one.
  const int fd = log.fd;
  log.fd = -1;
  log.position = 0;
  utTempClose(fd, log.name);
}

void scChangePendingSet() { changelog::changePending() = true; }
bool scChangePendingIsSet() { return changelog::changePending(); }

void scChangePendingEnd(int, int) {
  // The hold kept every database connected while changes were pending. The
  // check for session buffers left on a table the replay made stale (message
  // 1001) waits for the record runtime to list its buffers' tables.
  if (!changelog::changePending()) return;
  // Reached only while the flag is set, so a repeated call cannot release the hold twice.
  dbUseCountOp(kUseOpUnhold, nullptr);
  changelog::changePending() = false;
}
