/*
 * Turns the schema changes collected for a transaction into a form that can be applied table by
 * table, and does index checks and metadata writes that go with it. scChangeSetResolve works on
 * the whole set: it refuses a component removed from a kept index, then moves changes filed under
 * record id 0 to the entry of their table, reading the changed record where the change does not
 * carry the table. The remaining functions take one table entry or one index and work directly on
 * the meta-schema records. They report a refusal by a message and a nonzero result, so a caller
 * has to stop at the first one.
 */
#include "devevoza/schema/fixup_steps.h"

#include <string>

#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/schema/sql92_catalogue.h"
#include "devevoza/schema/sql92_columns.h"
#include "devevoza/session/messages.h"

namespace {

// Positions of the changed records that name their table.
constexpr int kFxsFieldFile = 2;
constexpr int kFxsFieldPhyspos = 53;
constexpr int kFxsIndexFile = 2;
constexpr int kFxsComponentIndex = 2;
constexpr int kFxsObjectType = 3;
constexpr int kFxsObjectTable = 4;
constexpr int kFxsObjectArea = 7;
constexpr int kFxsFileNumber = 4;
constexpr int kFxsStorageObject = -70;
constexpr int kFxsDbTableNumber = -6;
constexpr int kFxsComponentField = 4;
constexpr int kFxsComponentAbbreviated = 6;
constexpr int kFxsFieldDtype = 5;
constexpr int kFxsFieldExtent = 16;
constexpr int kFxsCharacter = 1;
constexpr int kFxsIxComponentByField = 7;

// The live, not deleted entry of the table in the set, or a new one.
TableChange& fxsTableEntry(ChangeSet& set, int64_t recordId, int database) {
  // A deleted entry is passed over, so a change that arrives for the same record id after a delete
  // gets an entry of its own.
  for (TableChange& t : set.tables)
    if (t.live && !t.deleted && t.recordId == recordId && t.database == database) return t;
  // Callers hold references and iterators into set.tables while this appends, so the container
  // must keep them valid when it grows.
  TableChange& made = set.tables.emplace_back();
  made.recordId = recordId;
  made.database = database;
  return made;
}

// Reads the record: 0 with the query standing on it, or 1 after message
// 8005 (the record the change names is not there).
int fxsRead(MetaQuery* query, int64_t recordId) {
  // Any nonzero answer counts as not there, a failed read included.
  if (scdbk(query, recordId, 0) == 0) return 0;
  msgn(kMsgSqlSchema, {"scChangeSetResolve", "a changed record is not there"});
  return 1;
}

// The `_File` record id of a table number: the cached table's, else the
// first `_File` record of that number.
int64_t fxsFileOfNumber(int database, int number) {
  // The cache spares the walk below, which reads `_File` records one after the other until the
  // number matches. The result is 0 when no record has it.
  if (TableCacheEntry* cached = scTableByNumber(database, number)) return cached->recordId;
  MetaQuery* files = bufOpenQuery(kMetaFile, kIxFileByName, database, nullptr);
  int64_t found = 0;
  while (found == 0 && bufNextRecord(files) == 0)
    if (bufGetIntField(files, kFxsFileNumber) == number) found = bufRecordId(files);
  bufCloseQuery(files);
  return found;
}

// A table entry's changes that are not key 0's: any live component removed
// from a live index that stays refuses the change set.
bool fxsComponentRemoved(const ChangeSet& set) {
  for (const TableChange& t : set.tables) {
    // Components that go together with their table are no reason to refuse, and the same holds for
    // a dropped index below. An index created in this transaction may still lose components.
    if (!t.live || t.deleted) continue;
    for (const IndexChange& x : t.indexes) {
      if (!x.live || x.deleted || x.created) continue;
      for (const ComponentChange& c : x.components)
        if (c.live && c.deleted) return true;
    }
  }
  return false;
}

IndexChange* fxsCreatedIndex(ChangeSet& set, int64_t recordId, int database) {
  // Searches the entries of every table, because a component record names its index but not its
  // table. An index that existed before the transaction is not found, which the caller takes as a
  // refusal.
  for (TableChange& t : set.tables)
    for (IndexChange& x : t.indexes)
      if (x.live && x.created && !x.deleted && x.recordId == recordId && x.database == database) return &x;
  return nullptr;
}

// Moves the key-0 entry's changes to their tables: 0, or 1 after a message.
int fxsResolveUnowned(ChangeSet& set, TableChange& unowned) {
  const int database = unowned.database;
  // One buffer per kind of record serves all the loops. A refusal leaves the loops by break and
  // not by return, so that the releases at the end are reached.
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, database);
  MetaQuery* index = bufOpenRecidBuffer(kMetaIndexTable, database);
  MetaQuery* component = bufOpenRecidBuffer(kMetaIndexField, database);
  MetaQuery* object = bufOpenRecidBuffer(kFxsStorageObject, database);
  int refused = 0;
  // The same pattern serves the lists below: entries that are not live stay where they are, and
  // the others are relinked into the owner's list. Splicing moves the node without copying it, and
  // the iterator is advanced before its node leaves the list; advancing afterwards would continue
  // in the owner's list.
  for (auto f = unowned.fields.begin(); !refused && f != unowned.fields.end();) {
    if (!f->live) {
      ++f;
      continue;
    }
    if ((refused = fxsRead(field, f->recordId)) != 0) break;
    // A created field keeps the position its change already holds; for the others it is read from
    // the record.
    if (!f->created) f->position = bufGetIntField(field, kFxsFieldPhyspos);
    TableChange& owner = fxsTableEntry(set, bufGetRecidField(field, kFxsFieldFile), database);
    owner.fields.splice(owner.fields.end(), unowned.fields, f++);
  }
  for (auto g = unowned.triggers.begin(); !refused && g != unowned.triggers.end();) {
    if (!g->live) {
      ++g;
      continue;
    }
    // A trigger change names its field, so the table is found through the field's record.
    if ((refused = fxsRead(field, g->fieldRecid)) != 0) break;
    TableChange& owner = fxsTableEntry(set, bufGetRecidField(field, kFxsFieldFile), database);
    owner.triggers.splice(owner.triggers.end(), unowned.triggers, g++);
  }
  for (auto o = unowned.objects.begin(); !refused && o != unowned.objects.end();) {
    if (!o->live) {
      ++o;
      continue;
    }
    if ((refused = fxsRead(object, o->recordId)) != 0) break;
    // A storage object's record holds a table number and not a record id, hence the extra step
    // through fxsFileOfNumber. Type and area are copied now, while the buffer stands on the
    // record.
    o->value3 = bufGetIntField(object, kFxsObjectType);
    o->value7 = bufGetIntField(object, kFxsObjectArea);
    const int number = bufGetIntField(object, kFxsObjectTable);
    TableChange& owner = fxsTableEntry(set, fxsFileOfNumber(database, number), database);
    owner.objects.splice(owner.objects.end(), unowned.objects, o++);
  }
  for (auto d = unowned.databases.begin(); !refused && d != unowned.databases.end();) {
    if (!d->live) {
      ++d;
      continue;
    }
    // The change carries the table's record id itself, so nothing is read. The number is set on a
    // found entry as well as on a new one.
    TableChange& owner = fxsTableEntry(set, d->tableRecid, database);
    owner.number = kFxsDbTableNumber;
    owner.databases.splice(owner.databases.end(), unowned.databases, d++);
  }
  for (auto x = unowned.indexes.begin(); !refused && x != unowned.indexes.end();) {
    // An index entry with record id 0 is no index but a holder of components; it stays for the
    // loop after this one.
    if (!x->live || x->recordId == 0) {
      ++x;
      continue;
    }
    if ((refused = fxsRead(index, x->recordId)) != 0) break;
    TableChange& owner = fxsTableEntry(set, bufGetRecidField(index, kFxsIndexFile), database);
    // An index both created and deleted in the transaction needs no keys, so it does not ask for a
    // rewrite.
    if (x->created && !x->deleted) owner.recordsToRewrite = true;
    owner.indexes.splice(owner.indexes.end(), unowned.indexes, x++);
  }
  // Components created in this transaction, filed under index 0: each
  // belongs to an index created in the same transaction.
  for (IndexChange& holder : unowned.indexes) {
    if (refused || !holder.live || holder.recordId != 0) continue;
    for (auto c = holder.components.begin(); !refused && c != holder.components.end();) {
      if (!c->live || !c->created) {
        ++c;
        continue;
      }
      if ((refused = fxsRead(component, c->recordId)) != 0) break;
      IndexChange* owner = fxsCreatedIndex(set, bufGetRecidField(component, kFxsComponentIndex), database);
      if (!owner) {
        msgn(kMsgComponentAdded);
        refused = 1;
        break;
      }
      // The count has to grow with the list, as the splice changes only the latter.
      ++owner->componentCount;
      owner->components.splice(owner->components.end(), holder.components, c++);
    }
  }
  // Sequences move whether live or not, and their change carries the table's record id.
  for (auto s = unowned.sequences.begin(); !refused && s != unowned.sequences.end();) {
    TableChange& owner = fxsTableEntry(set, s->tableRecid, database);
    owner.sequences.splice(owner.sequences.end(), unowned.sequences, s++);
  }
  for (MetaQuery* query : {field, index, component, object}) bufRelease(query);
  // The entry is retired after a refusal too, although some changes may then still be in it.
  unowned.live = false;
  return refused;
}

}  // namespace

int scChangeSetResolve(ChangeSet& set) {
  // Tested before anything is moved, so a set refused here is left as it was.
  if (fxsComponentRemoved(set)) {
    msgn(kMsgComponentRemoved);
    return 1;
  }
  for (TableChange& t : set.tables) {
    // There can be an entry of key 0 for each database. Entries made during the loop are for other
    // record ids and are skipped.
    if (!t.live || t.recordId != 0) continue;
    if (fxsResolveUnowned(set, t) != 0) return 1;
  }
  return 0;
}

// The first real change ends the search. A field that was merely renamed does not count here.
int sfEntryHasChanges(TableChange& entry) {
  if (entry.deleted || entry.created || entry.renamed) return 1;
  for (const FieldChange& f : entry.fields)
    if (f.live && (f.created || f.deleted || f.changed)) return 1;
  for (const TriggerChange& g : entry.triggers)
    if (g.live) return 1;
  // A rebuild is remembered and not answered at once, since a later index may bring a real change.
  // With index 1 marked for rebuild and index 2 changed, the answer is 1 and rebuildOnly stays
  // untouched.
  bool rebuild = false;
  for (const IndexChange& x : entry.indexes) {
    if (!x.live) continue;
    if (x.created || x.deleted || x.changed) return 1;
    rebuild = rebuild || x.rebuild;
  }
  if (!rebuild) return 0;
  entry.rebuildOnly = true;
  return 1;
}

int sfIndexComponentsCheck(int64_t indexRecid, int database, bool wordIndex, std::string* cacheBytes,
                           int* realComponents) {
  *realComponents = 0;
  // Components are met in index order, and bits set in cacheBytes before a refusal are not taken
  // back.
  MetaKeyPart key{indexRecid, nullptr};
  MetaQuery* components = bufOpenEqualQuery(kMetaIndexField, kIxIndexFieldByIndex, database, &key, 1);
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, database);
  // Read ahead by one: an abbreviated component must be the last.
  int status = bufNextRecord(components);
  int refused = 0;
  while (!refused && status == 0) {
    // Both values must be taken before the next read, which moves the query off this component.
    const bool abbreviated = bufGetLogicalField(components, kFxsComponentAbbreviated);
    const int64_t fieldRecid = bufGetRecidField(components, kFxsComponentField);
    status = bufNextRecord(components);
    // A failed read looks like the end here; the test after the loop turns it into a refusal.
    const bool last = status != 0;
    if (scdbk(field, fieldRecid, 0) != 0) {
      msgn(kMsgComponentField, {fieldRecid});
      refused = 1;
    } else if (bufGetIntField(field, kFxsFieldExtent) > 0 && !wordIndex) {
      msgn(kMsgComponentExtent, {bufGetTextOrEmpty(field, 3)});
      refused = 1;
    } else if (abbreviated && (!last || bufGetIntField(field, kFxsFieldDtype) != kFxsCharacter)) {
      msgn(kMsgComponentAbbreviated, {bufGetTextOrEmpty(field, 3)});
      refused = 1;
    } else if (bufGetRecidField(field, kFxsFieldFile) != 0) {
      // The pseudo field of default indexes belongs to no table.
      if (++*realComponents > kIndexComponentsMax) {
        // The count is raised before the test, so the 16th real component passes and the 17th is
        // refused, leaving the count at 17.
        msgn(kMsgComponentsMax, {kIndexComponentsMax});
        refused = 1;
      } else if (const int position = bufGetIntField(field, kFxsFieldPhyspos); position >= 1) {
        // For position 5 the bytes grow to at least 5 and byte 4 gets the bit. Added bytes are
        // zero, so they carry no other mark.
        if (cacheBytes->size() < static_cast<size_t>(position)) cacheBytes->resize(static_cast<size_t>(position), '\0');
        (*cacheBytes)[static_cast<size_t>(position - 1)] |= 0x02;
      }
    }
  }
  bufRelease(field);
  bufCloseQuery(components);
  if (!refused && status == kStatusFailed) refused = 1;
  return refused;
}

int sfRefreshIndexCrcs(TableChange& entry) {
  // A lookup answer of 0 means some index component names the field. One such field is enough to
  // have the table's indexes all done again.
  bool componentRenamed = false;
  for (const FieldChange& f : entry.fields)
    if (f.live && f.renamed && bufKeyLookup(kMetaIndexField, kFxsIxComponentByField, f.recordId, entry.database) == 0)
      componentRenamed = true;
  if (!componentRenamed) return 0;
  MetaKeyPart key{entry.recordId, nullptr};
  MetaQuery* indexes = bufOpenEqualQuery(kMetaIndexTable, kIxIndexByTable, entry.database, &key, 1);
  int status;
  int result = 0;
  while ((status = bufNextRecord(indexes)) == 0) {
    uint32_t crc = 0;
    if (scIndexCrc(indexes, &crc) != 0) {
      result = -1;
      break;
    }
    // The cast keeps the 32 bits, so a CRC of 0xFFFFFFFF is stored as -1.
    bufSetIntField(indexes, kIndexCrcPosition, static_cast<int32_t>(crc));
  }
  bufCloseQuery(indexes);
  // After a break status is still 0, so both values are needed to tell success.
  return result == 0 && status != kStatusFailed ? 0 : -1;
}

int create_dft_keycomp(MetaQuery* index, int database) {
  MetaKeyPart noTable{0, nullptr};
  MetaQuery* pseudo = bufOpenEqualQuery(kMetaField, kIxFieldByTable, database, &noTable, 1);
  int64_t field = 0;
  int count = 0;
  // All the records without a table are counted instead of stopping at the first, because two of
  // them would leave the choice open.
  while (bufNextRecord(pseudo) == 0) {
    field = bufRecordId(pseudo);
    ++count;
  }
  bufCloseQuery(pseudo);
  // The step tells in the message how far it came: 1 until the field is known, 2 until the record
  // exists.
  int step = 1;
  if (count == 1) {
    step = 2;
    MetaQuery* component = bufOpenRecidBuffer(kMetaIndexField, database);
    if (bufCreateRecord(component) == 0) {
      bufSetRecidField(component, kFxsComponentIndex, bufRecordId(index));
      // Position 3 is the component's place in the index, and this is the first.
      bufSetIntField(component, 3, 1);
      bufSetRecidField(component, kFxsComponentField, field);
      step = 0;
    }
    bufRelease(component);
  }
  if (step == 0) return 0;
  msgn(kMsgSqlOperation, {"create_dft_keycomp", "Failure building default index _Index-Field row", step});
  return -1;
}
