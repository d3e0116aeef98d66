// The replication triggers and the change records they keep.
#include "devevoza/dbmgr/repl/replication_triggers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/repl/replication_cache.h"
#include "devevoza/dbmgr/repl/replication_sequences.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"

namespace {

constexpr int kSequenceTable = -67;
// The status that makes pdrGetGUID look for a fresh range before it gives up.
constexpr int kSequenceUsedUp = -100009;
constexpr int kFilterMax = 200;
constexpr uint32_t kImageRoom = 4096;
constexpr int kFindExclusive = 0x10;

// Shared by the whole process. While it is null, pdrTriggerUpdate compares the old image just as
// it was read.
PdrRecordUpgrade g_upgrade = nullptr;

// A record image with room to grow.
struct Image {
  // desc.image points into bytes. Moving an Image keeps that buffer, so returning one by value
  // works, but a plain copy would still point at the source's bytes; copyOf is there for that.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageRoom);
  DsmRecordDesc desc{};
  int size() const { return static_cast<int>(desc.length); }
};

int getImage(DsmContext* context, int table, int64_t recordId, Image* out) {
  // A second try follows only when the read reports a length above the room: for 5000 bytes the
  // room grows from 4096 to 6024. The extra 1024 bytes let later field writes lengthen the record.
  for (int tries = 0; tries < 2; ++tries) {
    out->desc = {recordId, table, out->bytes.data(), 0, static_cast<uint32_t>(out->bytes.size())};
    const int status = dsmRecordGet(context, &out->desc, 0);
    if (status != kDsmRecordBufferTooSmall || out->desc.length <= out->bytes.size()) {
      // Set again after the read, so that the descriptor names the asked-for table whatever the
      // call left in it.
      out->desc.table = table;
      return status;
    }
    out->bytes.resize(out->desc.length + 1024);
  }
  return kDsmRecordBufferTooSmall;
}

Image copyOf(const DsmRecordDesc& d) {
  Image i;
  i.bytes.assign(d.image, d.image + d.length);
  i.bytes.resize(std::max<size_t>(i.bytes.size() + 1024, kImageRoom));
  // The descriptor is taken over whole, then pointed at the new buffer. Without the next two
  // lines, writes to the original image would show through in the copy, and the old keys could no
  // longer be built from it.
  i.desc = d;
  i.desc.image = i.bytes.data();
  i.desc.bufferSize = static_cast<uint32_t>(i.bytes.size());
  return i;
}

bool putValue(Image* i, int field, const RecFieldValue& v) {
  int size = i->size();
  // The write may change the record's size but not the buffer's, so a value that does not fit
  // gives false. The length is taken over only after a good write.
  const int status = recPutField(i->bytes.data(), static_cast<int>(i->bytes.size()), &size, field, 0, &v);
  if (status != kRecOk) return false;
  i->desc.length = static_cast<uint32_t>(size);
  return true;
}
bool putBig(Image* i, int field, int64_t value) {
  RecFieldValue v{};
  v.type = kRecBig;
  v.value.big = value;
  return putValue(i, field, v);
}
bool putLong(Image* i, int field, int32_t value) {
  RecFieldValue v{};
  v.type = kRecLong;
  v.value.integer = value;
  return putValue(i, field, v);
}
bool putText(Image* i, int field, std::string text) {
  RecFieldValue v{};
  v.type = kRecCharacter;
  v.value.bytes = {reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size())};
  return putValue(i, field, v);
}
// Copies field `from` of `source` into field `to` as the data type gives.
bool copyField(const DsmRecordDesc& source, int from, int dataType, Image* target, int to) {
  uint8_t room[202] = {};
  RecFieldValue v{};
  v.type = dataType;
  if (recIsByteString(dataType)) v.value.bytes = {room, 201, 0};
  const int status = recGetFieldLimit(source.image, from, 0, &v, source.image + source.length);
  if (status != kRecOk && status != kRecCut) return false;
  // The value is put back together with its indicator, so a null in the source becomes a null in
  // the target.
  return putValue(target, to, v);
}
bool readLong(const DsmRecordDesc& d, int field, int32_t* out) {
  RecFieldValue v{};
  v.type = kRecLong;
  // A null counts as unreadable and leaves *out as the caller set it.
  if (recGetFieldLimit(d.image, field, 0, &v, d.image + d.length) != kRecOk || (v.indicator & kRecUnknown)) {
    return false;
  }
  *out = v.value.integer;
  return true;
}

bool isFindError(int status) { return status == -1216 || status == -1217 || status == -1218; }

// The index blocks of a change table's entry, the prime index first.
std::vector<const PdrIndexBlock*> blocksOf(const PdrTableEntry& e, bool withPrime) {
  // The pointers lead into the cache entry and last only as long as it does. Only a newly created
  // change record asks for the prime index; the updates leave its entry as it is.
  std::vector<const PdrIndexBlock*> out;
  if (withPrime) out.push_back(&e.prime);
  out.push_back(&e.ctt);
  out.push_back(&e.cti);
  for (const PdrIndexBlock& b : e.others) out.push_back(&b);
  return out;
}

// The CTI block with the replicated record's prime-index fields in place of
// the change table's own: the key of a change record built from the source
// record.
PdrIndexBlock sourceKeyBlock(const PdrTableEntry& replicated, const PdrTableEntry& change) {
  // Works on a copy, so the cached block stays as it is. If the replicated key sits in fields 5
  // and 2 and CTI covers fields 3 and 4, the key is read from 5 and 2 of the source record, yet
  // matches the CTI entry of its change record.
  PdrIndexBlock b = change.cti;
  for (int i = 0; i < b.componentCount && i < replicated.prime.componentCount; ++i) {
    b.components[i].position = replicated.prime.components[i].position;
  }
  return b;
}

// Finds the change record of the source record (exclusively locked): 0
// with its id, 1 when there is none, or an error (-1216 to -1218 quietly).
int findChange(DsmContext* context, const PdrTableEntry& replicated, const PdrTableEntry& change,
               const DsmRecordDesc& source, int64_t* recordId, const char* routine) {
  const PdrIndexBlock key = sourceKeyBlock(replicated, change);
  DsmKey low{};
  DsmKey high{};
  // The same fields closed by a low and a high bracket give the range that holds the entries with
  // this key.
  if (pdrCreateGenericKeyEntry(context, &source, &key, key.indexNumber, &low, kPdrKeyLow) != 0 ||
      pdrCreateGenericKeyEntry(context, &source, &key, key.indexNumber, &high, kPdrKeyHigh) != 0) {
    return -1;
  }
  int cursor = -1;
  if (const int status = dsmCursorCreate(context, change.table, key.indexNumber, &cursor, 0); status != 0) {
    dbMessageNumber(context, kMsgReplCursor, {{routine, 6, status}});
    return -1;
  }
  // The exclusive lock is taken with the find, because the callers go on to rewrite the record
  // they get.
  const int status = dsmCursorFind(context, cursor, &low, &high, 1, 1, kFindExclusive + pdrLockOption(), nullptr,
                                   recordId, nullptr);
  // Deleted before the status is looked at, so no return below leaves the cursor open.
  dsmCursorDelete(context, cursor, 0);
  if (status == 0) return 0;
  // These two statuses are taken as "no such record", which is a normal answer here and not an
  // error.
  if (status == -1215 || status == -1214) return 1;
  if (!isFindError(status)) dbMessageNumber(context, kMsgReplFind, {{routine, 6, status}});
  return status;
}

// The layout of a change record: k key fields, j optional parent fields.
struct Layout {
  // With k = 2 and j = 1 the fields are: created 5, kind 6, replica 7, one parent field at 8,
  // changed 9 and site 10. Fragment 0 then has its stamp in 11 and its site in 12, fragment 1 in
  // 13 and 14.
  int k = 0;
  int j = 0;
  int created() const { return k + 3; }
  int kind() const { return k + 4; }
  int replica() const { return k + 5; }
  int changed() const { return k + j + 6; }
  int site() const { return k + j + 7; }
  int fragmentStamp(size_t i) const { return k + j + 8 + 2 * static_cast<int>(i); }
};
Layout layoutOf(const PdrTableEntry& replicated, const PdrTableEntry& change) {
  Layout l;
  l.k = change.cti.componentCount;
  // Each setting that is present adds one parent field, so j runs from 0 to 2 and moves the fields
  // behind it.
  l.j = (replicated.hasForeignKeySetting ? 1 : 0) + (replicated.hasFragmentSetting ? 1 : 0);
  return l;
}

bool stampAll(Image* r, const Layout& l, const PdrTableEntry& replicated, int64_t stamp, int site) {
  // An insert or delete concerns the whole record, so every fragment gets the same stamp and site.
  // pdrTriggerUpdate stamps just the fragments that changed.
  if (!putBig(r, l.changed(), stamp) || !putLong(r, l.site(), site)) return false;
  for (size_t i = 0; i < replicated.fragments.size(); ++i) {
    if (!putBig(r, l.fragmentStamp(i), stamp) || !putLong(r, l.fragmentStamp(i) + 1, site)) return false;
  }
  return true;
}

std::string tableNameOnly(const std::string& full) {
  // "pub.customer" gives "customer"; a name without a dot is returned whole.
  const size_t dot = full.find('.');
  return dot == std::string::npos ? full : full.substr(dot + 1);
}

// The replicated table's entry and its change table's, when the change is
// to be recorded: 0 with both, 1 when nothing is recorded, or an error.
int commonStart(DsmContext* context, const DsmRecordDesc* record, PdrTableEntry** replicated,
                PdrTableEntry** change) {
  if (record->table < 0) return 1;
  const int found = pdrFindByTableNumber(context, record->table, replicated);
  // Replication being off and a table without an entry are both normal here: the user's own change
  // must go through unrecorded.
  if (found == kPdrOff || !*replicated) return 1;
  // Without a local site id no change could be attributed, so nothing is recorded, just as for a
  // table without a change table or a filtered user.
  if ((*replicated)->changeTable == 0 || pdrSkipUser(context) || pdrSiteId() == 0) return 1;
  // Here a missing entry is an error, because the replicated table does name a change table.
  if (pdrFindByTableNumber(context, (*replicated)->changeTable, change) != 0 || !*change) return -1;
  // Without the key index's components every change record would match.
  if ((*change)->cti.indexNumber == 0 || (*change)->cti.componentCount == 0) {
    dbMessageNumber(context, kMsgReplIndexInfo, {{"pdrTriggerInsert", 6, int{(*change)->table}}});
    return -1;
  }
  return 0;
}

int insertChange(DsmContext* context, DsmRecordDesc* record, PdrTableEntry* replicated, PdrTableEntry* change) {
  const int64_t stamp = pdrTimestamp();
  const int site = pdrSiteId();
  int32_t changeId = 0;
  if (const int status = pdrGetGUID(context, change->sequenceRecordId, change->sequence, site, &changeId,
                                    kPdrNextValue);
      status != 0) {
    // Find errors go back without a message, the same treatment findChange gives them.
    if (isFindError(status)) return status;
    dbMessageNumber(context, kMsgReplChangeId, {{"pdrTriggerInsert", 3, status}});
    return status;
  }
  int64_t existing = 0;
  const int found = findChange(context, *replicated, *change, *record, &existing, "pdrTriggerInsert");
  // Only 0 and 1 go on: a change record to use again, or none yet.
  if (found < 0 || (found > 1)) return found;
  const Layout l = layoutOf(*replicated, *change);
  Image r;
  Image before;
  // The key may already have a change record, for instance from a row deleted earlier, since
  // deleteChange only marks it. That record is used again and turned back to "N".
  if (found == 0) {
    if (const int got = getImage(context, change->table, existing, &r); got != 0) {
      dbMessageNumber(context, kMsgReplRecordGet, {{"pdrTriggerInsert", 4, got}});
      return got;
    }
    // Kept before the fields are rewritten, because the old index entries can be found only
    // through the old values.
    before = copyOf(r.desc);
  } else {
    // A new change record starts from the table's template, so the fields not written below keep
    // the template's values.
    if (const int got = getImage(context, change->table, change->templateRecordId, &r); got != 0) {
      dbMessageNumber(context, kMsgReplRecordGet, {{"pdrTriggerInsert", 4, got}});
      return got;
    }
    // The template's own id must not stay in the descriptor, which from here on stands for a
    // record still to be created.
    r.desc.recordId = 0;
    if (!putLong(&r, 2, changeId)) return -1;
    for (int i = 0; i < change->cti.componentCount && i < replicated->prime.componentCount; ++i) {
      const PdrComponent& c = replicated->prime.components[i];
      // The same types that pdrCompareFields refuses are refused here, before anything is stored.
      if (c.dataType < 1 || c.dataType > 14 || c.dataType == 13) {
        dbMessageNumber(context, kMsgReplDataType, {{"pdrTriggerInsert", 4, c.dataType}});
        return -1;
      }
      // Read at the position in the replicated table and written at the matching position of the
      // CTI index. This pairing is what lets findChange reach the record later from the source
      // record alone.
      if (!copyField(*record, c.position, c.dataType, &r, change->cti.components[i].position)) {
        dbMessageNumber(context, kMsgReplFieldWrite, {{"pdrTriggerInsert", 4, int{c.position}}});
        return -1;
      }
    }
  }
  // The created stamp is written for a reused record too, so it tells when the row last came into
  // being.
  if (!putText(&r, l.replica(), "R") || !putText(&r, l.kind(), "N") || !putBig(&r, l.created(), stamp) ||
      !stampAll(&r, l, *replicated, stamp, site)) {
    dbMessageNumber(context, kMsgReplFieldWrite, {{"pdrTriggerInsert", 5, l.changed()}});
    return -1;
  }
  if (found == 0) {
    r.desc.recordId = existing;
    if (const int status = dsmRecordUpdate(context, &r.desc, 0, nullptr); status != 0) {
      dbMessageNumber(context, kMsgReplRecordUpdate, {{"pdrTriggerInsert", 6, status}});
      return status;
    }
    const auto blocks = blocksOf(*change, false);
    // Both images are handed over: the old one to remove the former entries, the new one to make
    // those for the fresh stamps.
    if (const int status = pdrBuildIndexes(context, blocks.data(), static_cast<int>(blocks.size()), &r.desc,
                                           &before.desc, 0);
        status != 0) {
      return status;
    }
  } else {
    if (const int status = dsmRecordCreate(context, &r.desc, 0); status != 0) {
      dbMessageNumber(context, kMsgReplRecordCreate, {{"pdrTriggerInsert", 6, status}});
      return status;
    }
    const auto blocks = blocksOf(*change, true);
    // No old image, as there are no earlier entries. The keys are made after the create because
    // they refer to the record id in the descriptor.
    const int built = pdrBuildIndexes(context, blocks.data(), static_cast<int>(blocks.size()), &r.desc, nullptr, 0);
    if (built != 0) {
      // pdrBuildIndexes has taken back its own entries by now. Removing the record as well leaves
      // nothing behind that no index leads to.
      if (const int removed = dsmRecordDelete(context, &r.desc, 0, nullptr); removed != 0) {
        dbMessageNumber(context, kMsgReplRecordDelete, {{"pdrTriggerInsert", 6, removed}});
      }
      return built;
    }
  }
  if (replicated->ownFragment) {
    // The text is the word, the table name without owner, and the change id, as in "SUB customer
    // 42".
    if (const int queued = dQueueInsert(context, stamp, "SUB " + tableNameOnly(replicated->name) + " " +
                                                            std::to_string(changeId));
        queued != 0) {
      dbMessageNumber(context, kMsgReplQueueInsert, {{"pdrTriggerInsert", 7, queued}});
      return queued;
    }
  }
  return 0;
}

int deleteChange(DsmContext* context, const DsmRecordDesc& source, PdrTableEntry* replicated,
                 PdrTableEntry* change) {
  int64_t existing = 0;
  const int found = findChange(context, *replicated, *change, source, &existing, "pdrTriggerDelete");
  // No change record means the row was never recorded, so there is nothing to mark and the delete
  // counts as done.
  if (found != 0) return found == 1 ? 0 : found;
  Image r;
  if (const int got = getImage(context, change->table, existing, &r); got != 0) {
    dbMessageNumber(context, kMsgReplRecordGet, {{"pdrTriggerDelete", 3, got}});
    return got;
  }
  const Image before = copyOf(r.desc);
  const Layout l = layoutOf(*replicated, *change);
  const int64_t stamp = pdrTimestamp();
  // The change record is kept and marked "D", with fresh stamps in every fragment, so the deletion
  // itself stays on record.
  if (!putText(&r, l.kind(), "D") || !stampAll(&r, l, *replicated, stamp, pdrSiteId())) {
    dbMessageNumber(context, kMsgReplFieldWrite, {{"pdrTriggerDelete", 3, l.kind()}});
    return -1;
  }
  const auto blocks = blocksOf(*change, false);
  // The entries are switched before the record is written, so a failure here leaves the stored
  // change record untouched.
  if (const int status =
          pdrBuildIndexes(context, blocks.data(), static_cast<int>(blocks.size()), &r.desc, &before.desc, 0);
      status != 0) {
    return status;
  }
  if (const int status = dsmRecordUpdate(context, &r.desc, 0, nullptr); status != 0) {
    dbMessageNumber(context, kMsgReplRecordUpdate, {{"pdrTriggerDelete", 3, status}});
    return status;
  }
  if (replicated->ownFragment) {
    int32_t changeId = 0;
    // The id comes from the change record itself. If it cannot be read, changeId stays 0 and the
    // queue entry is still made.
    readLong(r.desc, 2, &changeId);
    if (const int queued =
            dQueueInsert(context, stamp, "UNSUB " + tableNameOnly(replicated->name) + " " + std::to_string(changeId));
        queued != 0) {
      dbMessageNumber(context, kMsgReplQueueInsert, {{"pdrTriggerDelete", 3, queued}});
      return queued;
    }
  }
  return 0;
}

// The rules of the replication tables' own changes (`kind` 0 create, 1
// update, 2 delete).
int replicationTableChange(DsmContext* context, const DsmRecordDesc* record, int kind) {
  const int table = record->table;
  if (kind == 0) {
    if (table == pdrTableNumber(kDIdb)) {
      // The sequence comes first: if it cannot be made, the status goes back and the replication
      // state stays as it was.
      if (const int status = pdrGUIDCreate(context, record); status != 0) return status;
    }
    if (table == pdrTableNumber(kDIdb) || table == pdrTableNumber(kDVer)) {
      // Either a version record or a new id range switches recording on, also from the stopped
      // state.
      pdrSetReplicationState(context, kPdrStateOn);
    }
  } else if (kind == 2 && table == pdrTableNumber(kDVer)) {
    pdrSetReplicationState(context, kPdrStateStopped);
  }
  return 0;
}

// Whether the refill of a used-up range found a record that holds the
// current value or restarts the sequence.
int refillRange(DsmContext* context, int sequence) {
  const PdrTableEntry* owner = pdrFindBySequence(sequence);
  // Only a sequence that feeds some change table has ranges to draw on; for others the caller gets
  // the used-up status back.
  if (!owner) return kSequenceUsedUp;
  // The range records hold the name without the leading "$", so it is dropped for the comparison.
  const std::string name(owner->sequenceName.substr(1));
  SeqDefinition info{};
  info.number = sequence;
  // Reads the present definition, so that a restart below alters the bounds and the start and
  // carries the rest over.
  if (const int status = seqInfo(context, &info); status != 0) return status;
  std::strncpy(info.name, owner->sequenceName.c_str(), sizeof info.name - 1);
  int32_t current = 0;
  if (const int status = dsmSeqGetValue(context, sequence, kPdrCurrentValue, &current); status != 0) return status;
  PdrTableEntry* ranges = nullptr;
  if (pdrFindByTableNumber(context, pdrTableNumber(kDIdb), &ranges) != 0 || !ranges) return -1;
  int cursor = -1;
  if (const int status = dsmCursorCreate(context, ranges->table, ranges->prime.indexNumber, &cursor, 0);
      status != 0) {
    return status;
  }
  int result = 0;
  // The first pass finds the first record and later ones the next, also after a continue. Any find
  // status other than 0 ends the scan and leaves result as it stands.
  for (int mode = 1;; mode = 3) {
    int64_t recordId = 0;
    if (dsmCursorFind(context, cursor, nullptr, nullptr, 1, mode, 0, nullptr, &recordId, nullptr) != 0) break;
    Image r;
    if ((result = getImage(context, ranges->table, recordId, &r)) != 0) break;
    uint8_t room[130] = {};
    RecFieldValue v{};
    v.type = kRecCharacter;
    v.value.bytes = {room, 128, 0};
    if (recGetFieldLimit(r.desc.image, 2, 0, &v, r.desc.image + r.desc.length) != kRecOk) continue;
    std::string rangeName(reinterpret_cast<char*>(room), v.value.bytes.length);
    for (char& ch : rangeName) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string wanted = name;
    for (char& ch : wanted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    int32_t low = 0;
    int32_t high = 0;
    int32_t next = 0;
    // A range with another name, or with a null in one of its three numbers, is passed over and
    // does not end the scan.
    if (rangeName != wanted || !readLong(r.desc, 3, &low) || !readLong(r.desc, 5, &high) ||
        !readLong(r.desc, 6, &next)) {
      continue;
    }
    // This is the range being used up. With range 1 to 1000 and current value 1000, field 6
    // becomes 1000, so the test next < high keeps it from being chosen again.
    if (current >= low && current <= high) {
      if (!putLong(&r, 6, current)) {
        result = -1;
        break;
      }
      if ((result = dsmRecordUpdate(context, &r.desc, 0, nullptr)) != 0) break;
    } else if (next >= low && next < high) {
      SeqDefinition restart = info;
      // Field 6 is the last value handed out, as when the sequence was made.
      restart.initial = next;
      restart.minimum = low;
      restart.maximum = high;
      if ((result = seqUpdate(context, &restart)) != 0) break;
      // The value is set after the bounds, since a number from the new range would lie outside the
      // old ones.
      if ((result = dsmSeqSetValue(context, sequence, next)) != 0) break;
    }
  }
  // The exits from the loop are breaks, so every one of them passes here and the cursor is
  // released.
  dsmCursorDelete(context, cursor, 0);
  return result;
}

}  // namespace

bool pdrSkipUser(DsmContext* context) {
  const std::string& filter = pdrUserFilter();
  // Without a filter, or without a user in the context, nobody is skipped and the change is
  // recorded.
  if (filter.empty() || !context->user) return false;
  const auto* name = static_cast<const char*>(stAddress(context, context->user->userName));
  if (!name) return false;
  // Both names are limited to 200 characters, so longer ones are compared by their beginnings.
  const std::string user(name, strnlen(name, kFilterMax));
  const std::string wanted = filter.substr(0, kFilterMax);
  // The sizes must be compared first: std::equal as called here takes it for granted that the
  // second name is at least as long as the first.
  return user.size() == wanted.size() &&
         std::equal(user.begin(), user.end(), wanted.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

int pdrGetGUID(DsmContext* context, uint32_t, int sequence, int, int32_t* value, int mode) {
  // -1 is the default of a cache entry without a sequence. The clock's seconds then serve as the
  // id, so two calls within one second get the same number.
  if (sequence == -1) {
    *value = static_cast<int32_t>(std::time(nullptr));
    return 0;
  }
  int status = dsmSeqGetValue(context, sequence, mode, value);
  if (status == kSequenceUsedUp) {
    // The refill can succeed without having found a range that fits, so the value is asked for
    // once more, and that second status is final.
    if (const int refilled = refillRange(context, sequence); refilled != 0) return refilled;
    status = dsmSeqGetValue(context, sequence, mode, value);
  }
  return status;
}

int dQueueInsert(DsmContext* context, int64_t stamp, const std::string& text) {
  PdrTableEntry* queue = nullptr;
  if (pdrFindByTableNumber(context, pdrTableNumber(kDQueue), &queue) != 0 || !queue) return -1;
  Image r;
  if (const int got = getImage(context, queue->table, queue->templateRecordId, &r); got != 0) {
    dbMessageNumber(context, kMsgReplRecordGet, {{"dQueueInsert", 1, got}});
    return got;
  }
  // The image comes from the queue table's template; its id is cleared so that the descriptor
  // stands for a new record.
  r.desc.recordId = 0;
  // The create invalidates the cache (a queue table's change): the block is
  // kept apart from the entry.
  const PdrIndexBlock block = queue->prime;
  if (!putBig(&r, 2, stamp) || !putText(&r, 3, text)) {
    dbMessageNumber(context, kMsgReplFieldWrite, {{"dQueueInsert", 2, 2}});
    return -1;
  }
  if (const int status = dsmRecordCreate(context, &r.desc, 0); status != 0) {
    dbMessageNumber(context, kMsgReplRecordCreate, {{"dQueueInsert", 3, status}});
    return status;
  }
  const PdrIndexBlock* prime = &block;
  // Only the prime index is maintained for the queue, and a duplicate raises no message, since it
  // is an expected outcome.
  const int built = pdrBuildIndexes(context, &prime, 1, &r.desc, nullptr, kPdrKeyQuietDuplicate);
  if (built != 0) {
    // Whatever the reason, a record without its index entry is taken out again.
    if (const int removed = dsmRecordDelete(context, &r.desc, 0, nullptr); removed != 0) {
      dbMessageNumber(context, kMsgReplRecordDelete, {{"dQueueInsert", 4, removed}});
    }
  }
  // A duplicate means that an entry with this key is already waiting, so the request counts as
  // queued and the caller sees success.
  return built == kPdrDuplicateKey ? 0 : built;
}

int pdrTriggerInsert(DsmContext* context, DsmRecordDesc* record) {
  if (record->table >= 0 && pdrIsReplTable(context, record->table, false) == 1) {
    // Changes to the replication tables get their own rules and never a change record, so writing
    // change or queue data does not set off more recording.
    return replicationTableChange(context, record, 0);
  }
  PdrTableEntry* replicated = nullptr;
  PdrTableEntry* change = nullptr;
  const int start = commonStart(context, record, &replicated, &change);
  // The internal answer 1, "nothing to record", becomes 0 here, because the record call must not
  // take it for a failure.
  if (start != 0) return start == 1 ? 0 : start;
  return insertChange(context, record, replicated, change);
}

int pdrTriggerDelete(DsmContext* context, DsmRecordDesc* record) {
  if (record->table >= 0 && pdrIsReplTable(context, record->table, false) == 1) {
    return replicationTableChange(context, record, 2);
  }
  PdrTableEntry* replicated = nullptr;
  PdrTableEntry* change = nullptr;
  const int start = commonStart(context, record, &replicated, &change);
  if (start != 0) return start == 1 ? 0 : start;
  Image stored;
  // The key is taken from the stored record, not from the caller's image, so this has to run while
  // the record can still be read by its id.
  if (const int got = getImage(context, record->table, record->recordId, &stored); got != 0) {
    dbMessageNumber(context, kMsgReplRecordGet, {{"pdrTriggerDelete", 2, got}});
    return got;
  }
  return deleteChange(context, stored.desc, replicated, change);
}

int pdrTriggerUpdate(DsmContext* context, DsmRecordDesc* record) {
  if (record->table >= 0 && pdrIsReplTable(context, record->table, false) == 1) return 0;
  PdrTableEntry* replicated = nullptr;
  PdrTableEntry* change = nullptr;
  const int start = commonStart(context, record, &replicated, &change);
  if (start != 0) return start == 1 ? 0 : start;
  Image old;
  // Needs the image from before the change, so the trigger has to run before the new image is
  // stored.
  if (const int got = getImage(context, record->table, record->recordId, &old); got != 0) {
    dbMessageNumber(context, kMsgReplRecordGet, {{"pdrTriggerUpdate", 1, got}});
    return got;
  }
  if (g_upgrade) {
    int length = old.size();
    // Works in place on the old image and may change its length, with the whole buffer as its
    // limit. It has to come before the comparisons, which read both images by the same field
    // positions.
    if (const int status = g_upgrade(context, record->table, old.bytes.data(), static_cast<int>(old.bytes.size()),
                                     &length);
        status != 0) {
      dbMessageNumber(context, kMsgReplRecordUpgrade, {{"pdrTriggerUpdate", 1, status}});
      return status;
    }
    old.desc.length = static_cast<uint32_t>(length);
  }
  bool keyChanged = false;
  if (pdrCompareFieldList(context, record->image, old.desc.image, &replicated->prime, &keyChanged) != 0) return -1;
  // Change records are found by key, so a new key is recorded as a delete and an insert. When key
  // 7 becomes 9, the change record of 7 is marked "D" and 9 gets one marked "N".
  if (keyChanged) {
    if (const int status = deleteChange(context, old.desc, replicated, change); status != 0) return status;
    // A queue entry invalidates the cache: the entries are found again.
    const int again = commonStart(context, record, &replicated, &change);
    if (again != 0) return again == 1 ? 0 : again;
    return insertChange(context, record, replicated, change);
  }
  int64_t existing = 0;
  const int found = findChange(context, *replicated, *change, old.desc, &existing, "pdrTriggerUpdate");
  // The row has no change record yet, for example because it is older than the recording; one is
  // made as for an insert.
  if (found == 1) return insertChange(context, record, replicated, change);
  if (found != 0) return found;
  Image r;
  if (const int got = getImage(context, change->table, existing, &r); got != 0) {
    dbMessageNumber(context, kMsgReplRecordGet, {{"pdrTriggerUpdate", 3, got}});
    return got;
  }
  const Image before = copyOf(r.desc);
  const Layout l = layoutOf(*replicated, *change);
  const int64_t stamp = pdrTimestamp();
  const int site = pdrSiteId();
  bool parentChanged = false;
  // Only the relation 1 components count here; a table without them never has parentChanged set.
  if (replicated->foreignKeys[0].componentCount > 0 &&
      pdrCompareFieldList(context, record->image, old.desc.image, &replicated->foreignKeys[0], &parentChanged) != 0) {
    return -1;
  }
  bool anyChange = parentChanged;
  // A changed parent key is stamped on fragment 0 whether or not that fragment's own fields
  // differ.
  if (parentChanged && (!putBig(&r, l.changed(), stamp) || !putBig(&r, l.fragmentStamp(0), stamp) ||
                        !putLong(&r, l.fragmentStamp(0) + 1, site))) {
    return -1;
  }
  // Fragment 0 already has its stamp when the parent changed, so the loop starts behind it.
  for (size_t i = parentChanged ? 1 : 0; i < replicated->fragments.size(); ++i) {
    bool changed = false;
    for (const PdrField& f : replicated->fragments[i].fields) {
      // The field's extent serves as the element count, so one changed array element is enough.
      // The call resets changed for each field, which is why the break below must follow at once.
      if (pdrCompareFields(context, f.position, f.dataType, f.extent, record->image, old.desc.image, &changed) != 0) {
        return -1;
      }
      if (changed) break;
    }
    if (!changed) continue;
    anyChange = true;
    if (!putBig(&r, l.changed(), stamp) || !putBig(&r, l.fragmentStamp(i), stamp) ||
        !putLong(&r, l.fragmentStamp(i) + 1, site)) {
      return -1;
    }
  }
  // If the update touched no field of a fragment or of the parent key, the change record keeps its
  // old stamps and nothing is written.
  if (!anyChange) return 0;
  if (const int status = dsmRecordUpdate(context, &r.desc, 0, nullptr); status != 0) {
    dbMessageNumber(context, kMsgReplRecordUpdate, {{"pdrTriggerUpdate", 4, status}});
    return status;
  }
  const auto blocks = blocksOf(*change, false);
  if (const int status =
          pdrBuildIndexes(context, blocks.data(), static_cast<int>(blocks.size()), &r.desc, &before.desc, 0);
      status != 0) {
    return status;
  }
  if (parentChanged) {
    int32_t changeId = 0;
    readLong(r.desc, 2, &changeId);
    // Comes last because the queue insert invalidates the cache, and with it the entries used
    // above. The text is built before the call starts.
    return dQueueInsert(context, stamp, "RECALC " + replicated->name + " " + std::to_string(changeId));
  }
  return 0;
}

int pdrTriggerRead(DsmContext* context, DsmRecordDesc* record) {
  // The lookups read meta-schema records (negative tables, never dIDB's)
  // and the replication tables: none of those reads starts another.
  static bool inside = false;
  if (record->table < 0 || inside) return 0;
  inside = true;
  // The table number is 0 until the first lookup. That lookup reads records and so comes back into
  // this trigger, where the flag ends the inner call at once.
  if (pdrTableNumber(kDIdb) == 0) pdrIsReplTable(context, 0, false);
  inside = false;
  // The second test matters while the dIDB table is not found: its number is then 0, and a read of
  // table 0 would match it.
  if (record->table != pdrTableNumber(kDIdb) || record->table == 0) return 0;
  uint8_t room[130] = {};
  RecFieldValue v{};
  v.type = kRecCharacter;
  v.value.bytes = {room, 127, 0};
  if (recGetFieldLimit(record->image, 2, 0, &v, record->image + record->length) != kRecOk) {
    dbMessageNumber(context, kMsgReplFieldRead, {{"pdrTriggerRead", 1, 2}});
    return -1;
  }
  const std::string name = "$" + std::string(reinterpret_cast<char*>(room), v.value.bytes.length);
  int sequence = -1;
  // A range whose sequence does not exist, or a database without a site id, leaves the record as
  // it was read.
  if (dsmSeqGetID(context, name.c_str(), &sequence) != 0 || pdrSiteId() == 0) return 0;
  PdrTableEntry* ranges = nullptr;
  pdrFindByTableNumber(context, record->table, &ranges);
  int32_t current = 0;
  if (pdrGetGUID(context, 0, sequence, pdrSiteId(), &current, kPdrCurrentValue) != 0) return 0;
  int32_t low = 0;
  int32_t high = 0;
  if (!readLong(*record, 3, &low) || !readLong(*record, 5, &high)) {
    dbMessageNumber(context, kMsgReplFieldRead, {{"pdrTriggerRead", 2, 3}});
    return -1;
  }
  // Only the range that holds the current value shows it. With ranges 1 to 1000 and 2001 to 3000
  // and current value 2040, the first keeps its stored field 6 and the second reads 2040.
  if (current < low || current > high) return 0;
  int size = static_cast<int>(record->length);
  // Only the caller's image is changed, not the stored record. The field may grow, so the write is
  // bounded by the caller's buffer and the new length is handed back below.
  if (recPutLONG(record->image, static_cast<int>(record->bufferSize), &size, 6, 0, current, kRecValue) != kRecOk) {
    dbMessageNumber(context, kMsgReplFieldWrite, {{"pdrTriggerRead", 3, 6}});
    return -1;
  }
  record->length = static_cast<uint32_t>(size);
  return 0;
}

// Null takes the step out again. Set it before updates run, as pdrTriggerUpdate reads it without a
// lock.
void pdrSetRecordUpgrade(PdrRecordUpgrade upgrade) { g_upgrade = upgrade; }

void pdrInstallTriggers() {
  // Static, so the table outlives this call, which passes on only its address. The four functions
  // have the same signature, so the compiler would not notice a swapped order: insert, update,
  // delete, read.
  static const DsmReplicationTriggers triggers{pdrTriggerInsert, pdrTriggerUpdate, pdrTriggerDelete, pdrTriggerRead};
  dsmSetReplicationTriggers(&triggers);
}
