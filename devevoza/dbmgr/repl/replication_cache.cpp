// The replication cache, filled from the meta-schema (`_File`, `_Field`,
// `_Index`, `_Index-Field`) and the replication tables through the
// storage-manager calls only.
#include "devevoza/dbmgr/repl/replication_cache.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

// Meta tables and the indexes the cache reads them by.
constexpr int kFileTable = -1;
constexpr int kFieldTable = -2;
constexpr int kIndexTable = -3;
constexpr int kIndexFieldTable = -4;
constexpr int kFileByDatabase = 1022;   // (database, name, owner)
constexpr int kFieldByFile = 2;         // (table record id, name)
constexpr int kIndexByFile = 5;         // (table record id, name)
constexpr int kIndexFieldByIndex = 6;   // (index record id, position)

// This bounds the text read from a record as well as the text and the sort key in a key component,
// so a longer name takes part in a key with its first 200 bytes.
constexpr int kTextMax = 200;
constexpr int kLockWaitOption = 128;
constexpr int kTagWaitsForLocks = 1000009;  // non-zero: the user waits for record locks
constexpr size_t kFirstBuffer = 1024;

// The order must follow PdrTable: its values index this array as well as the `tables` and `primes`
// arrays of the state, so a name out of place would give one table's number to another.
constexpr const char* kTableNames[kPdrTables] = {"dVer", "dWSTS", "dFragF", "dFKey",
                                                 "dQueue", "dCnf", "dIDB", "dIDBDef"};

// What is known about one open database: the numbers of the replication tables, the settings read
// with them, and the entries built from them. `lookedUp` covers the table numbers and `stamp`
// covers the entries, so the two can go stale separately.
struct CacheState {
  const void* environment = nullptr;  // the open database the state is of
  uint32_t pool = 0;                  // and its buffer pool's generation
  // Off, on or stopped. Off and on come from the version table at lookup, while stopped is set
  // when a build fails and keeps pdrCacheSetup from trying again.
  int state = kPdrStateOff;
  // Table number and prime index number by PdrTable value; 0 marks a table whose lookup failed.
  std::array<int16_t, kPdrTables> tables{};
  std::array<int16_t, kPdrTables> primes{};
  bool lookedUp = false;
  std::string userFilter;
  int lockOption = 0;
  int siteId = 0;
  // The schema stamp the entries were built under. -1 means no complete build, which makes the
  // next pdrCacheSetup start over.
  int64_t stamp = -1;
  // Held by pointer so that inserting at the front moves the pointers and not the entries;
  // addresses handed out earlier stay good until the entries are cleared.
  std::vector<std::unique_ptr<PdrTableEntry>> entries;  // newest first
};

// One state serves the whole process and is made at the first call. Code that calls this directly,
// without cacheOf, gets whatever database was seen last, so cacheOf has to run first after a
// database is opened.
CacheState& cache() {
  static CacheState state;
  return state;
}

// A database opened anew starts without a cache and with its replication
// state to be looked up again (a later open's environment may lie at a
// freed one's address: the pool generation tells them apart).
CacheState& cacheOf(DsmContext* context) {
  CacheState& c = cache();
  if (c.environment != context->environment || c.pool != bmPoolGeneration()) {
    // Assigning a fresh state also frees the old entries, so entry pointers from the former
    // database end here.
    c = CacheState{};
    c.environment = context->environment;
    c.pool = bmPoolGeneration();
  }
  return c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast matters because toupper is undefined for negative values, which a plain char
           // above 127 can have.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}
bool startsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

// ---- Records -------------------------------------------------------------------

// A record read into a buffer that grows to the size the get asks for.
struct MetaRecord {
  // `desc.image` points into this buffer, so the description is usable only while this record
  // lives and its buffer is not resized. A copy of the struct would still point at the first one's
  // bytes.
  std::vector<uint8_t> image = std::vector<uint8_t>(kFirstBuffer);
  DsmRecordDesc desc{};
};

// Reads with the present buffer and, if the record is larger, once more with the length the first
// get reported. A record of 3000 bytes fails at 1024, the buffer grows to 3000 and the second try
// reads it. A record that has grown again by then is answered as too small.
int readMetaRecord(DsmContext* context, int table, int64_t recordId, MetaRecord* r) {
  for (int tries = 0; tries < 2; ++tries) {
    // Built anew for each try because resizing may move the buffer and the get changes the length.
    r->desc = {recordId, table, r->image.data(), 0, static_cast<uint32_t>(r->image.size())};
    const int status = dsmRecordGet(context, &r->desc, 0);
    if (status != kDsmRecordBufferTooSmall || r->desc.length <= r->image.size()) return status;
    r->image.resize(r->desc.length);
  }
  return kDsmRecordBufferTooSmall;
}

// An integer field (logical and tiny fields read as their value); unknown
// reads as `unknown`, a field that cannot be read as nothing.
std::optional<int64_t> metaInteger(const DsmRecordDesc& d, int field, int64_t unknown = 0) {
  // The caller need not know how a field is stored: each type is tried in turn and a read that
  // fails just leads to the next one. Nothing is returned only after the last type has failed too.
  for (const int type : {kRecBig, kRecLong, kRecBool, kRecTiny}) {
    RecFieldValue v{};
    v.type = type;
    // The end of the record is passed as a limit so that a field number beyond the stored fields
    // cannot lead the reader past the image.
    if (recGetFieldLimit(d.image, field, 0, &v, d.image + d.length) != kRecOk) continue;
    if (v.indicator & kRecUnknown) return unknown;
    switch (type) {
      case kRecBig: return v.value.big;
      case kRecLong: return v.value.integer;
      case kRecBool: return v.value.logical;
      default: return v.value.tiny;
    }
  }
  return std::nullopt;
}

// A text field of at most `max` bytes; the unknown value (and a cut one)
// reads as empty with `*unknown` set.
bool metaText(const DsmRecordDesc& d, int field, std::string* out, size_t max = kTextMax, bool* unknown = nullptr) {
  // The field reader is told of `max` bytes, so one byte of the buffer is left over.
  std::vector<uint8_t> room(max + 1);
  RecFieldValue v{};
  v.type = kRecCharacter;
  v.value.bytes = {room.data(), static_cast<uint32_t>(max), 0};
  const int status = recGetFieldLimit(d.image, field, 0, &v, d.image + d.length);
  if (status != kRecOk && status != kRecCut) return false;
  // Cut text is dropped and not shortened, since half a name could match another object. With
  // `max` 200, a text of 250 bytes gives an empty string and a true return; false is kept for
  // fields that could not be read.
  const bool none = (v.indicator & (kRecUnknown | kRecCutIndicator)) != 0;
  if (unknown) *unknown = none;
  out->assign(none ? "" : std::string(reinterpret_cast<const char*>(room.data()), std::min<size_t>(v.value.bytes.length, max)));
  return true;
}

// ---- Keys and walks ------------------------------------------------------------

// One key component: an integer, or a text converted for the key by the
// context's collation callback.
struct KeyPart {
  // Selects which of the two values below counts. Record ids used as parts are narrowed to 32 bits
  // by the callers.
  bool text = false;
  int32_t integer = 0;
  std::string value;
};

// The two ends of a range that covers the index entries beginning with the given parts, whatever
// follows in the later components.
struct KeyBracket {
  DsmKey low{};
  DsmKey high{};
};

// Builds both keys from the same leading components and changes just the closing marker. For the
// single part 57 the keys are (57, low) and (57, high), which enclose each entry whose first
// component is 57. False means that the collation callback or the key builder refused a part.
bool buildKeyBracket(DsmContext* context, int index, const std::vector<KeyPart>& parts, KeyBracket* out) {
  // One slot more than there are parts, for the marker. The vectors here get their full size up
  // front because the components and the list hold pointers into them, which a later growth would
  // break.
  std::vector<DsmKeyComponent> components(parts.size() + 1);
  std::vector<std::array<uint8_t, kTextMax>> sortKeys(parts.size());
  std::vector<std::string> texts(parts.size());
  std::vector<DsmKeyComponent*> list;
  for (size_t i = 0; i < parts.size(); ++i) {
    DsmKeyComponent& c = components[i];
    if (!parts[i].text) {
      c.type = kRecLong;
      c.value.integer = parts[i].integer;
    } else {
      texts[i] = parts[i].value.substr(0, kTextMax);
      c.type = kRecCharacter;
      c.value.bytes = {reinterpret_cast<uint8_t*>(texts[i].data()), static_cast<uint32_t>(texts[i].size()),
                       static_cast<uint32_t>(texts[i].size())};
      if (context->collationCallback) {
        const int n = context->collationCallback(context->collationData, c.value.bytes.data,
                                                 static_cast<int>(c.value.bytes.length), sortKeys[i].data(), kTextMax);
        // A negative answer means the text could not be converted, and a key made from the raw
        // bytes would sort by other rules than the index, so the build fails instead.
        if (n < 0) return false;
        // The answer is limited to the room given, since it may be the full length needed and the
        // component must not claim bytes that are not in the buffer.
        c.value.bytes = {sortKeys[i].data(), kTextMax, static_cast<uint32_t>(std::min(n, kTextMax))};
      }
    }
    list.push_back(&c);
  }
  list.push_back(&components.back());
  for (auto [key, marker] : {std::pair{&out->low, kKeyCompLow}, std::pair{&out->high, kKeyCompHigh}}) {
    // The marker slot is cleared before each key so that the high key does not inherit the low
    // key's flag or anything keyBuild left there.
    components.back() = DsmKeyComponent{};
    components.back().type = kRecLong;
    components.back().flags = marker;
    keyInitStructure(0, index, static_cast<int>(list.size()), -1, 0, 0, key);
    if (keyBuild(kKeyFormStored, 0, list.data(), -1, key) != kKeyOk) return false;
  }
  return true;
}

// The entries of an index within a bracket (the whole index without one),
// in key order; the cursor is freed with the walk.
class MetaWalk {
 public:
  // The bracket is kept as a pointer and must outlive the walk. A failed create cannot be returned
  // from here, so its status is kept and handed out by created() and next().
  MetaWalk(DsmContext* context, int table, int index, const KeyBracket* bracket, int lockFlags = 0)
      : context_(context), table_(table), bracket_(bracket), lockFlags_(lockFlags) {
    status_ = dsmCursorCreate(context, table, index, &cursor_, 0);
  }
  ~MetaWalk() {
    // A cursor that was not created has no number to delete.
    if (status_ == 0) dsmCursorDelete(context_, cursor_, 0);
  }
  // Two copies would delete the same cursor.
  MetaWalk(const MetaWalk&) = delete;
  MetaWalk& operator=(const MetaWalk&) = delete;

  int created() const { return status_; }
  int table() const { return table_; }
  // 0 with the next record id, 1 past the last entry, or the find's error.
  int next(int64_t* recordId) {
    if (status_ != 0) return status_;
    const DsmKey* low = bracket_ ? &bracket_->low : nullptr;
    const DsmKey* high = bracket_ ? &bracket_->high : nullptr;
    const int status = dsmCursorFind(context_, cursor_, low, high, 1, first_ ? kCxModeFirst : kCxModeNext,
                                     lockFlags_, nullptr, recordId, nullptr);
    // Cleared whatever the outcome, so a call after a failed or empty find goes on with the next
    // mode and does not begin again.
    first_ = false;
    // An empty bracket and the end of the range are the same to a caller: there is nothing more to
    // visit.
    if (status == kCxNotFound || status == kCxNoRange) return 1;
    return status;
  }

 private:
  DsmContext* context_;
  int table_;
  const KeyBracket* bracket_;
  int lockFlags_;
  int cursor_ = -1;
  int status_ = 0;
  bool first_ = true;
};

// Calls `each` with every record of the walk: 0 at the end, the first
// non-zero answer of `each`, or -1 after message 10255 / 10254.
template <typename Each>
int forEachMetaRecord(DsmContext* context, const char* routine, MetaWalk& walk, Each&& each) {
  // Callbacks steer the walk by their answer: 0 goes on, 1 stops early once the wanted record is
  // found, and a negative value passes a failure up. Callers therefore test for less than 0 and
  // keep a `found` flag when it matters whether a record was seen.
  if (walk.created() != 0) {
    dbMessageNumber(context, kMsgReplCursor, {{routine, 1, walk.created()}});
    return -1;
  }
  for (;;) {
    int64_t recordId = 0;
    const int found = walk.next(&recordId);
    if (found == 1) return 0;
    if (found != 0) {
      dbMessageNumber(context, kMsgReplFind, {{routine, 2, found}});
      return -1;
    }
    // A new record for each round: the description given to `each` is valid during that call
    // alone, and values needed later must be copied out.
    MetaRecord r;
    if (const int got = readMetaRecord(context, walk.table(), recordId, &r); got != 0) {
      dbMessageNumber(context, kMsgReplRecordGet, {{routine, 3, got}});
      return -1;
    }
    if (const int answer = each(recordId, r.desc); answer != 0) return answer;
  }
}

// Returns -1 so that a callback can report the failure and end its walk in one statement.
int cacheFieldFailed(DsmContext* context, const char* routine, int step, int field) {
  dbMessageNumber(context, kMsgReplFieldRead, {{routine, step, field}});
  return -1;
}

// Matches by table number, so the numbers must have been looked up and the entry cached before;
// otherwise the answer is null.
PdrTableEntry* fixedEntry(PdrTable which) {
  for (auto& e : cache().entries) {
    if (e->table == cache().tables[which] && e->kind == kPdrFixedTable) return e.get();
  }
  return nullptr;
}

// A replicated table and its change table carry the same id, so the kind has to be tested as well.
PdrTableEntry* replicatedById(uint32_t tableId) {
  for (auto& e : cache().entries) {
    if (e->kind == kPdrReplicatedTable && e->tableId == tableId) return e.get();
  }
  return nullptr;
}

// The record ids the walk of a fixed table's prime index visits.
int walkFixed(DsmContext* context, PdrTable which, const char* routine,
              const std::function<int(int64_t, const DsmRecordDesc&)>& each) {
  // No bracket: the whole table is visited in prime index order, which pdrGetFragInfo relies on
  // for its grouping.
  MetaWalk walk(context, cache().tables[which], cache().primes[which], nullptr);
  return forEachMetaRecord(context, routine, walk, each);
}

}  // namespace

// ---- Lookups -----------------------------------------------------------------------

int pdrGetFileNum(DsmContext* context, const std::string& owner, const std::string& name, PdrFileInfo* out) {
  // Finds the table by (database, name) and, when given, owner, then follows its prime index
  // record to the index number. Without an owner the first table of that name in key order wins.
  // On failure `out` may be partly filled, so it must not be used.
  int64_t database = 0;
  if (dsmDbRecordId(context, &database) != 0) return -1;
  std::vector<KeyPart> parts = {{false, static_cast<int32_t>(database), {}}, {true, 0, name}};
  if (!owner.empty()) parts.push_back({true, 0, owner});
  KeyBracket bracket;
  if (!buildKeyBracket(context, kFileByDatabase, parts, &bracket)) return -1;
  MetaWalk walk(context, kFileTable, kFileByDatabase, &bracket);
  bool found = false;
  const int status = forEachMetaRecord(context, "pdrGetFileNum", walk, [&](int64_t recordId, const DsmRecordDesc& d) {
    std::string fileName;
    // The key may hold a shortened or collated form in which different names can be equal, so the
    // stored name is compared too, ignoring case; a mismatch moves on to the next entry.
    if (!metaText(d, 2, &fileName) || !equalNoCase(fileName, name)) return 0;
    const auto table = metaInteger(d, 4);
    const auto prime = metaInteger(d, 3);
    const auto templ = metaInteger(d, 9);
    if (!table || !prime || !templ || !metaText(d, 54, &out->owner)) return cacheFieldFailed(context, "pdrGetFileNum", 4, 4);
    out->recordId = static_cast<uint32_t>(recordId);
    out->table = static_cast<int>(*table);
    out->primeRecordId = static_cast<uint32_t>(*prime);
    out->templateRecordId = static_cast<uint32_t>(*templ);
    found = true;
    return 1;
  });
  if (status < 0 || !found) return -1;
  MetaRecord index;
  // The table record holds the record id of its prime index, whereas cursors want the index
  // number, which is field 6 of the index record.
  if (readMetaRecord(context, kIndexTable, out->primeRecordId, &index) != 0) return -1;
  const auto number = metaInteger(index.desc, 6);
  if (!number) return cacheFieldFailed(context, "pdrGetFileNum", 5, 6);
  out->primeIndex = static_cast<int>(*number);
  return 0;
}

// Takes the first field of that name within the table. `out` is written only after the values are
// read and the type is converted, so a failure leaves it unchanged.
int pdrGetFieldData(DsmContext* context, uint32_t fileRecordId, const std::string& name, PdrField* out) {
  KeyBracket bracket;
  if (!buildKeyBracket(context, kFieldByFile, {{false, static_cast<int32_t>(fileRecordId), {}}, {true, 0, name}},
                    &bracket)) {
    return -1;
  }
  MetaWalk walk(context, kFieldTable, kFieldByFile, &bracket);
  bool found = false;
  const int status = forEachMetaRecord(context, "pdrGetFieldData", walk, [&](int64_t recordId, const DsmRecordDesc& d) {
    const auto extent = metaInteger(d, 16);
    const auto type = metaInteger(d, 5);
    const auto position = metaInteger(d, 53);
    const auto flag = metaInteger(d, 27);
    if (!extent || !type || !position || !flag) return cacheFieldFailed(context, "pdrGetFieldData", 4, 53);
    const int dataType = pdrConvertDataType(context, static_cast<int>(*type));
    if (dataType < 0) return -1;
    *out = PdrField{static_cast<int16_t>(*extent), static_cast<uint32_t>(recordId), static_cast<int16_t>(dataType),
                    static_cast<int16_t>(*position), static_cast<int16_t>(*flag)};
    found = true;
    return 1;
  });
  return status < 0 || !found ? -1 : 0;
}

// Reads the index's field rows and, through each row's field record, the type and position of the
// column. Each component goes to the slot of its own position, and the block's index number and
// record id are left alone.
int pdrCacheKeyComps(DsmContext* context, uint32_t indexRecordId, PdrIndexBlock* block) {
  KeyBracket bracket;
  if (!buildKeyBracket(context, kIndexFieldByIndex, {{false, static_cast<int32_t>(indexRecordId), {}}}, &bracket)) {
    return -1;
  }
  MetaWalk walk(context, kIndexFieldTable, kIndexFieldByIndex, &bracket);
  block->componentCount = 0;
  const int status = forEachMetaRecord(context, "pdrCacheKeyComps", walk, [&](int64_t, const DsmRecordDesc& d) {
    const auto position = metaInteger(d, 3);
    const auto field = metaInteger(d, 4);
    // Checked before it is used as an array index: positions count from 1, so position 1 fills
    // slot 0 and kPdrMaxComponents fills the last one.
    if (!position || !field || *position < 1 || *position > kPdrMaxComponents) {
      return cacheFieldFailed(context, "pdrCacheKeyComps", 1, 3);
    }
    MetaRecord f;
    if (const int got = readMetaRecord(context, kFieldTable, *field, &f); got != 0) {
      dbMessageNumber(context, kMsgReplRecordGet, {{"pdrCacheKeyComps", 2, got}});
      return -1;
    }
    const auto type = metaInteger(f.desc, 5);
    const auto fieldPosition = metaInteger(f.desc, 53);
    const auto flag = metaInteger(f.desc, 27);
    if (!type || !fieldPosition || !flag) return cacheFieldFailed(context, "pdrCacheKeyComps", 3, 53);
    const int dataType = pdrConvertDataType(context, static_cast<int>(*type));
    if (dataType < 0) return -1;
    PdrComponent& c = block->components[*position - 1];
    c = PdrComponent{static_cast<uint32_t>(*field), static_cast<int16_t>(dataType),
                     static_cast<int16_t>(*fieldPosition), static_cast<int16_t>(*flag), {}};
    // The highest position seen becomes the count, so the result does not depend on the order of
    // the rows: positions 2, 1, 3 give a count of 3.
    block->componentCount = static_cast<uint16_t>(std::max<int64_t>(block->componentCount, *position));
    return 0;
  });
  return status < 0 ? -1 : 0;
}

// Sorts the table's indexes into the blocks of the entry. The caller must have set the kind, the
// file record id, the prime index's record id and, for change tables, `foreignKey38`, since these
// decide where an index goes.
int pdrCacheIndexInfo(DsmContext* context, PdrTableEntry* entry) {
  KeyBracket bracket;
  if (!buildKeyBracket(context, kIndexByFile, {{false, static_cast<int32_t>(entry->fileRecordId), {}}}, &bracket)) {
    return -1;
  }
  MetaWalk walk(context, kIndexTable, kIndexByFile, &bracket);
  const uint32_t primeRecordId = entry->prime.indexRecordId;
  const bool change = entry->kind == kPdrChangeTable;
  const int status = forEachMetaRecord(context, "pdrCacheIndexInfo", walk, [&](int64_t recordId, const DsmRecordDesc& d) {
    std::string name;
    const auto number = metaInteger(d, 6);
    if (!metaText(d, 3, &name) || !number) return cacheFieldFailed(context, "pdrCacheIndexInfo", 1, 6);
    PdrIndexBlock* block = nullptr;
    if (change && startsNoCase(name, "CTT")) {
      // With `foreignKey38` set, an index such as CTTs1 is passed over so that it cannot overwrite
      // the block of the plain CTT index. Without it, later names starting with CTT replace
      // earlier ones.
      if (!(entry->foreignKey38 && name.size() > 3 && (name[3] == 's' || name[3] == 'S'))) block = &entry->ctt;
    } else if (change && startsNoCase(name, "CTI")) {
      block = &entry->cti;
    } else if (static_cast<uint32_t>(recordId) == primeRecordId) {
      block = &entry->prime;
    } else if (change) {
      block = &entry->others.emplace_back();
    }
    // Replicated and fixed tables keep their prime index alone; their other indexes end here.
    if (!block) return 0;
    *block = PdrIndexBlock{};
    block->indexNumber = static_cast<uint16_t>(*number);
    block->indexRecordId = static_cast<uint32_t>(recordId);
    ++entry->blocksFilled;
    return pdrCacheKeyComps(context, block->indexRecordId, block);
  });
  return status < 0 ? -1 : 0;
}

// Reads fields 6 to 11 into slots 0 to 5: the first three describe fragments, the last three
// foreign keys. The entry is changed only after the six reads succeed. If fields 6 and 8 are 0 and
// field 7 is 1, `hasFragmentSetting` becomes 1.
int pdrSetInfo(DsmContext* context, PdrTableEntry* entry, const DsmRecordDesc* wsts) {
  std::array<int64_t, 6> v{};
  for (int field = 6; field <= 11; ++field) {
    const auto value = metaInteger(*wsts, field);
    if (!value) return cacheFieldFailed(context, "pdrSetInfo", 1, field);
    v[static_cast<size_t>(field - 6)] = *value;
  }
  entry->fragmentParent = static_cast<uint32_t>(v[0]);
  entry->ownFragment = static_cast<uint8_t>(v[1] != 0);
  entry->parentFragment = static_cast<uint8_t>(v[2] != 0);
  entry->hasFragmentSetting = static_cast<uint8_t>(v[0] != 0 || v[1] != 0 || v[2] != 0);
  entry->foreignKeyParent = static_cast<uint32_t>(v[3]);
  entry->foreignKey37 = static_cast<uint8_t>(v[4] != 0);
  entry->foreignKey38 = static_cast<uint8_t>(v[5] != 0);
  entry->hasForeignKeySetting = static_cast<uint8_t>(v[3] != 0 || v[4] != 0 || v[5] != 0);
  return 0;
}

// Builds one complete entry and only then puts it in the cache. Until that point it is owned here,
// so a failure frees it, leaves the cache as it was and leaves the caller's pointer null.
int pdrCacheFileName(DsmContext* context, PdrTableEntry** out, const std::string& owner, const std::string& name,
                     const DsmRecordDesc* wsts, int kind) {
  *out = nullptr;
  auto entry = std::make_unique<PdrTableEntry>();
  PdrFileInfo file;
  if (pdrGetFileNum(context, owner, name, &file) != 0) {
    dbMessageNumber(context, kMsgReplTableLookup, {{"pdrCacheFileName", 1, name.c_str()}});
    return -1;
  }
  entry->kind = kind;
  entry->table = static_cast<int16_t>(file.table);
  entry->fileRecordId = file.recordId;
  entry->templateRecordId = file.templateRecordId;
  // pdrCacheIndexInfo recognises the prime index by this id, so it has to be set before that call.
  entry->prime.indexRecordId = file.primeRecordId;
  entry->name = owner.empty() ? name : owner + "." + name;
  // Fixed tables have no row of settings. For the other kinds this step must come before the
  // indexes are read, because `foreignKey38` decides which CTT index is kept.
  if (kind != kPdrFixedTable && wsts) {
    const auto id = metaInteger(*wsts, 2);
    if (!id) return cacheFieldFailed(context, "pdrCacheFileName", 2, 2);
    entry->tableId = static_cast<uint32_t>(*id);
    if (pdrSetInfo(context, entry.get(), wsts) != 0) return -1;
  }
  if (pdrCacheIndexInfo(context, entry.get()) != 0) {
    dbMessageNumber(context, kMsgReplIndexInfo, {{"pdrCacheFileName", 3, -1}});
    return -1;
  }
  *out = entry.get();
  // The entry itself stays where it is when ownership moves into the vector, so the pointer just
  // given to the caller remains good.
  cache().entries.insert(cache().entries.begin(), std::move(entry));
  return 0;
}

// ---- Fill steps ----------------------------------------------------------------------

int pdrCacheSiteID(DsmContext* context) {
  cache().siteId = 0;
  PdrTableEntry* configuration = fixedEntry(kDCnf);
  if (!configuration) return -1;
  std::vector<uint8_t> image(512);
  int size = 0;
  const int room = static_cast<int>(image.size());
  std::string name = "PD_LOCAL_SITEID";
  RecFieldValue text{};
  text.type = kRecCharacter;
  text.value.bytes = {reinterpret_cast<uint8_t*>(name.data()), static_cast<uint32_t>(name.size()),
                      static_cast<uint32_t>(name.size())};
  // A record is built in memory only, as the source of key values: field 2 holds the name and
  // field 3 is 0. The generic key builder takes the components from it by field position, as it
  // would from a stored record.
  if (recRecordInit(configuration->table, image.data(), room, &size, 5) != kRecOk ||
      recPutField(image.data(), room, &size, 2, 0, &text) != kRecOk ||
      recPutLONG(image.data(), room, &size, 3, 0, 0, kRecValue) != kRecOk) {
    return cacheFieldFailed(context, "pdrCacheSiteID", 1, 2);
  }
  const DsmRecordDesc probe{0, configuration->table, image.data(), static_cast<uint32_t>(size),
                            static_cast<uint32_t>(size)};
  KeyBracket bracket;
  if (pdrCreateGenericKeyEntry(context, &probe, &configuration->prime, configuration->prime.indexNumber,
                               &bracket.low, kPdrKeyLow) != 0 ||
      pdrCreateGenericKeyEntry(context, &probe, &configuration->prime, configuration->prime.indexNumber,
                               &bracket.high, kPdrKeyHigh) != 0) {
    return -1;
  }
  MetaWalk walk(context, configuration->table, configuration->prime.indexNumber, &bracket);
  return forEachMetaRecord(context, "pdrCacheSiteID", walk, [&](int64_t, const DsmRecordDesc& d) {
    std::string value;
    if (!metaText(d, 4, &value, 201)) return cacheFieldFailed(context, "pdrCacheSiteID", 4, 4);
    cache().siteId = dbut_atoin(value.c_str(), static_cast<int>(value.size()), nullptr);
    // The first row in the bracket is enough. The walk's answer of 1 is turned into 0 below, as is
    // an empty walk.
    return 1;
  }) < 0 ? -1 : 0;
}

// Gives change table entries the sequence named by their PDCID rows. The change tables must be
// cached already, and rows whose table id matches none of them have no effect.
int pdrCacheSeqId(DsmContext* context) {
  const int status = walkFixed(context, kDIdbDef, "pdrCacheSeqId", [&](int64_t, const DsmRecordDesc& d) {
    std::string kind;
    std::string name;
    const auto tableId = metaInteger(d, 3);
    if (!metaText(d, 4, &kind) || !metaText(d, 2, &name, 127) || !tableId) {
      return cacheFieldFailed(context, "pdrCacheSeqId", 1, 4);
    }
    if (!startsNoCase(kind, "PDCID")) return 0;
    for (auto& e : cache().entries) {
      if (e->kind != kPdrChangeTable || e->tableId != static_cast<uint32_t>(*tableId)) continue;
      // The sequence's name is the row's name with a dollar sign in front: a row named `ABC` leads
      // to `$ABC`.
      std::string sequence = "$" + name;
      e->sequenceName = sequence;
      int number = -1;
      // A sequence that does not exist is no failure of the build: the entry keeps the name and
      // gets -1 as its number.
      e->sequence = dsmSeqGetID(context, sequence.c_str(), &number) == 0 ? number : -1;
      if (e->sequence >= 0) {
        DsmSequence info{};
        info.number = static_cast<int16_t>(e->sequence);
        if (dsmSeqInfo(context, &info) == 0) e->sequenceRecordId = static_cast<uint32_t>(info.recordId);
      }
    }
    return 0;
  });
  return status < 0 ? -1 : 0;
}

// Collects the fragment rows, one field to a row, into lists on the replicated tables. Rows of
// table 7 with (1, A), (1, B), (2, A) become fragment 1 with two fields and fragment 2 with one.
int pdrGetFragInfo(DsmContext* context) {
  PdrTableEntry* last = nullptr;
  const int status = walkFixed(context, kDFragF, "pdrGetFragInfo", [&](int64_t, const DsmRecordDesc& d) {
    const auto tableId = metaInteger(d, 2);
    const auto number = metaInteger(d, 3);
    std::string field;
    if (!tableId || !number || !metaText(d, 4, &field)) return cacheFieldFailed(context, "pdrGetFragInfo", 1, 2);
    PdrTableEntry* e = replicatedById(static_cast<uint32_t>(*tableId));
    // A row for a table that is not cached as replicated is passed over.
    if (!e) return 0;
    // A new fragment begins when the table or the number changes. Comparing with the last fragment
    // alone works because rows of one fragment follow each other; scattered rows would make
    // several fragments with the same number.
    if (e != last || e->fragments.empty() || e->fragments.back().number != static_cast<uint32_t>(*number)) {
      e->fragments.push_back({static_cast<uint32_t>(*number), {}});
    }
    last = e;
    PdrField f;
    if (pdrGetFieldData(context, e->fileRecordId, field, &f) != 0) return cacheFieldFailed(context, "pdrGetFragInfo", 2, 4);
    e->fragments.back().fields.push_back(f);
    return 0;
  });
  return status < 0 ? -1 : 0;
}

// Fills the two foreign key blocks of a replicated table, with relation 1 in slot 0 and relation 2
// in slot 1. The blocks are ordered by position, while the field lists keep the order in which the
// rows were read.
int pdrCacheFKeyInfo(DsmContext* context) {
  const int status = walkFixed(context, kDFKey, "pdrCacheFKeyInfo", [&](int64_t, const DsmRecordDesc& d) {
    const auto tableId = metaInteger(d, 2);
    if (!tableId) return cacheFieldFailed(context, "pdrCacheFKeyInfo", 1, 2);
    PdrTableEntry* e = replicatedById(static_cast<uint32_t>(*tableId));
    // Depends on the settings pdrSetInfo stored: rows of a table with neither setting are ignored
    // before their other fields are checked.
    if (!e || !(e->hasFragmentSetting || e->hasForeignKeySetting)) return 0;
    const auto relation = metaInteger(d, 3);
    const auto position = metaInteger(d, 5);
    std::string field;
    if (!relation || *relation < 1 || *relation > 2) return cacheFieldFailed(context, "pdrCacheFKeyInfo", 2, 3);
    if (!position || *position < 1 || *position > kPdrMaxComponents || !metaText(d, 6, &field)) {
      return cacheFieldFailed(context, "pdrCacheFKeyInfo", 3, 5);
    }
    PdrField f;
    if (pdrGetFieldData(context, e->fileRecordId, field, &f) != 0) return cacheFieldFailed(context, "pdrCacheFKeyInfo", 4, 6);
    PdrIndexBlock& block = e->foreignKeys[*relation - 1];
    block.components[*position - 1] = PdrComponent{f.fieldRecordId, f.dataType, f.position, f.flag27, {}};
    block.componentCount = static_cast<uint16_t>(std::max<int64_t>(block.componentCount, *position));
    e->foreignKeyFields[*relation - 1].push_back(f);
    return 0;
  });
  return status < 0 ? -1 : 0;
}

// ---- The cache -----------------------------------------------------------------------

int pdrIsReplTable(DsmContext* context, int table, bool refresh) {
  CacheState& c = cacheOf(context);
  if (!c.lookedUp || refresh) {
    for (int i = 0; i < kPdrTables; ++i) {
      PdrFileInfo file;
      if (pdrGetFileNum(context, "", kTableNames[i], &file) != 0) {
        c.tables[static_cast<size_t>(i)] = c.primes[static_cast<size_t>(i)] = 0;
        return 1;
      }
      c.tables[static_cast<size_t>(i)] = static_cast<int16_t>(file.table);
      c.primes[static_cast<size_t>(i)] = static_cast<int16_t>(file.primeIndex);
      if (i == kDVer) {
        MetaWalk walk(context, file.table, file.primeIndex, nullptr);
        int64_t recordId = 0;
        // One record in the version table is enough to turn replication on; an empty table or a
        // failed find counts as off.
        c.state = walk.next(&recordId) == 0 ? kPdrStateOn : kPdrStateOff;
      } else if (i == kDWsts) {
        // The owner of the dWSTS table becomes the filter that pdrUserFilter returns.
        c.userFilter = file.owner;
      }
    }
    int32_t waits = 0;
    dsmContextGetLong(context, kTagWaitsForLocks, &waits);
    c.lockOption = waits != 0 ? kLockWaitOption : 0;
    // Set last, so that a first lookup cut short by a missing table is not taken for a complete
    // one and runs again.
    c.lookedUp = true;
  }
  if (table == 0) return 0;
  for (int i = 0; i < kPdrTables; ++i) {
    if (c.tables[static_cast<size_t>(i)] != table) continue;
    // Asking about one of these tables makes the cached entries stale, so the next pdrCacheSetup
    // rebuilds them even with an unchanged schema stamp. dIDB and dCnf are exempt.
    if (i != kDIdb && i != kDCnf) c.stamp = -1;
    return 1;
  }
  return 0;
}

// Entry pointers handed out before are dead after this. The table numbers, the state and the
// filter stay, as they belong to the lookup and not to the entries.
void pdrCacheFree() {
  cache().entries.clear();
  cache().stamp = -1;
  cache().siteId = 0;
}

// Brings the entries up to date, at the cost of one stamp read when nothing has changed. 0 means
// usable, kPdrOff means no replication to serve, and other values are failures. A rebuild frees
// the old entries, so callers must not keep entry pointers across this call.
int pdrCacheSetup(DsmContext* context) {
  CacheState& c = cacheOf(context);
  // A failed build stays stopped, without new messages, until the state is set by
  // pdrSetReplicationState or another database is opened.
  if (c.state == kPdrStateStopped) return kPdrOff;
  int64_t stamp = 0;
  if (const int status = dsmSchemaGetStamp(context, &stamp); status != 0) {
    dbMessageNumber(context, kMsgReplSchemaStamp, {{"pdrCacheSetup", 1, status}});
    return -1;
  }
  if (stamp == c.stamp) return 0;
  pdrCacheFree();
  // Cleared beforehand because a lookup that stops at a missing table leaves the flag alone; this
  // way the test below can tell that case from a complete lookup.
  c.lookedUp = false;
  pdrIsReplTable(context, 0, true);
  if (!c.lookedUp || c.state == kPdrStateOff) return kPdrOff;
  // For failures that switch replication off: the caller gets kPdrOff and can go on without it.
  // Failures of a fixed or change table entry are returned as they are and leave the state on, so
  // the next call builds again.
  auto stop = [&](int step) {
    c.state = kPdrStateStopped;
    dbMessageNumber(context, kMsgReplCacheBuild, {{"pdrCacheSetup", step}});
    c.stamp = -1;
    return kPdrOff;
  };
  // The walk answers -1 for more than one kind of failure, so a change table that cannot be cached
  // is noted here to be told apart afterwards.
  int changeFailed = 0;
  const int walked = walkFixed(context, kDWsts, "pdrCacheSetup", [&](int64_t, const DsmRecordDesc& d) {
    std::string owner;
    std::string name;
    std::string changeName;
    if (!metaText(d, 5, &owner) || !metaText(d, 3, &name) || !metaText(d, 4, &changeName)) return -1;
    PdrTableEntry* replicated = nullptr;
    // One row yields two entries, the table and its change table, which share the row's id and
    // settings and differ in kind.
    if (pdrCacheFileName(context, &replicated, owner, name, &d, kPdrReplicatedTable) != 0) return -1;
    PdrTableEntry* change = nullptr;
    if (const int status = pdrCacheFileName(context, &change, owner, changeName, &d, kPdrChangeTable); status != 0) {
      dbMessageNumber(context, kMsgReplFixedEntry, {{"pdrCacheSetup", 1}});
      changeFailed = status;
      return status;
    }
    // The first pointer is still good although the second entry was inserted in front of it.
    replicated->changeTable = change->table;
    return 0;
  });
  if (changeFailed != 0) return changeFailed;
  if (walked != 0) return stop(1);
  const std::pair<PdrTable, int> fixed[] = {{kDQueue, 2}, {kDIdb, 3}, {kDCnf, 4}};
  for (const auto& [which, step] : fixed) {
    PdrTableEntry* e = nullptr;
    if (const int status = pdrCacheFileName(context, &e, "", kTableNames[which], nullptr, kPdrFixedTable);
        status != 0) {
      dbMessageNumber(context, kMsgReplFixedEntry, {{"pdrCacheSetup", step}});
      return status;
    }
  }
  // Must follow the dCnf entry made in the loop above. Its result is not used: without a site id
  // the build goes on and the id is 0.
  pdrCacheSiteID(context);
  PdrTableEntry* definitions = nullptr;
  if (const int status = pdrCacheFileName(context, &definitions, "", kTableNames[kDIdbDef], nullptr, kPdrFixedTable);
      status != 0) {
    dbMessageNumber(context, kMsgReplFixedEntry, {{"pdrCacheSetup", 5}});
    return status;
  }
  // These steps fill in entries made by the walk above: fragments and foreign keys go to
  // replicated tables, sequences to change tables. Run earlier, they would find no entry and skip
  // their rows.
  if (pdrGetFragInfo(context) != 0) return stop(2);
  if (pdrCacheFKeyInfo(context) != 0) return stop(3);
  if (pdrCacheSeqId(context) != 0) return stop(2);
  // Written after the last step, so a build that ended early leaves -1 and is not mistaken for a
  // current cache.
  c.stamp = stamp;
  return 0;
}

// Builds or refreshes the cache first, so it can also answer kPdrOff; -1 covers an unknown table
// as well as a failed build. The entry belongs to the cache and is good until the next rebuild.
int pdrFindByTableNumber(DsmContext* context, int table, PdrTableEntry** entry) {
  *entry = nullptr;
  if (const int status = pdrCacheSetup(context); status != 0) return status;
  for (auto& e : cache().entries) {
    if (e->table == table) {
      *entry = e.get();
      return 0;
    }
  }
  return -1;
}

// The id alone is ambiguous between a table and its change table, so `changeTable` picks the side.
// Results and lifetime are as for pdrFindByTableNumber.
int pdrFindByTableId(DsmContext* context, uint32_t tableId, bool changeTable, PdrTableEntry** entry) {
  *entry = nullptr;
  if (const int status = pdrCacheSetup(context); status != 0) return status;
  for (auto& e : cache().entries) {
    if (e->tableId == tableId && (e->kind == kPdrChangeTable) == changeTable) {
      *entry = e.get();
      return 0;
    }
  }
  return -1;
}

// Searches the entries as they are, without refreshing them, so the cache must have been set up
// before. -1 marks a sequence that was not found and is no number to ask for.
const PdrTableEntry* pdrFindBySequence(int sequence) {
  for (auto& e : cache().entries) {
    if (e->kind == kPdrChangeTable && e->sequence == sequence) return e.get();
  }
  return nullptr;
}

// Read from the last build: 0 before one, after pdrCacheFree, or when no id was found.
int pdrSiteId() { return cache().siteId; }
int pdrReplicationState(DsmContext* context) { return cacheOf(context).state; }
// Setting a value other than stopped lets pdrCacheSetup try again after a failed build.
void pdrSetReplicationState(DsmContext* context, int state) { cacheOf(context).state = state; }
// Takes no context and starts no lookup: the number is 0 until pdrIsReplTable or pdrCacheSetup has
// run for the open database.
int pdrTableNumber(PdrTable which) { return cache().tables[which]; }
const std::string& pdrUserFilter() { return cache().userFilter; }
int pdrLockOption() { return cache().lockOption; }
