// Index brackets of a query level and the key values they are made of.
#include "devevoza/dbaccess/brackets.h"

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/key_components.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr uint8_t kBracketPrefixByte = 0xFF;

// The temporary stack back where it was when a component's evaluation
// began: the value lives there only while it is encoded.
class TempMark {
 public:
  TempMark() : mark_(tstkTryAlloc(0)) {}
  ~TempMark() {
    if (mark_) tstkRelease(mark_);
  }
  TempMark(const TempMark&) = delete;
  TempMark& operator=(const TempMark&) = delete;

 private:
  void* mark_;
};

bool bitOf(uint16_t mask, int i) { return (mask >> i) & 1; }
char kindOf(const DbKeyDescriptor& d, int i) { return bitOf(d.descendingMask, i) ? kKeyDescending : kKeyAscending; }

// Component i evaluated, encoded and put into the key: 0 or -1.
int appendValue(KeyValue* key, const DbKeyDescriptor& d, int i, const DbCodePagePair& pages) {
  TempMark mark;
  ValueCell* value = exprEval(d.expressions[i]);
  if (!value) return -1;
  BracketComponent c;
  c.kind = kindOf(d, i);
  if (bitOf(d.caseMask, i)) {
    c.caseSensitive = 1;
    value->attributes |= kValueCaseSensitive;
  }
  const bool prefix = (d.flags & kBracketPrefix) && i == d.count - 1 && !(value->flags & kKeyCompSpecialBits);
  // A descending prefix ends below the values it begins: no closing 255.
  if (prefix && c.kind == kKeyDescending) key->flags |= kKeyNoTerminator;
  if (d.flags & kBracketLegacy) {
    c.length = 0;
    if (d.flags & kBracketLowEnd) keyEncodeComponentCp(&c, value, pages.collation, pages.chars);
  } else {
    if (keyEncodeComponent(&c, value, pages.collation, pages.chars) != 0) return -1;
    // Every value the prefix begins sorts below it.
    if (prefix) {
      if (c.length >= c.capacity) return -1;
      c.bytes[c.length++] = kBracketPrefixByte;
    }
  }
  const KeyComponent component{c.length, c.kind, c.flags, c.bytes};
  return keyStructAppend(key, &component, i + 1);
}

// The low or high end of a range: an empty component marked as that end.
int appendRangeEnd(KeyValue* key, const DbKeyDescriptor& d, int i) {
  const uint16_t end = (d.flags & kBracketHighEnd) ? kKeyCompHighest : kKeyCompLowest;
  const KeyComponent component{0, kindOf(d, i), end, nullptr};
  return keyStructAppend(key, &component, i + 1);
}

int buildKey(KeyValue* key, const DbKeyDescriptor* d, const DbCodePagePair& pages) {
  if (!d || d->count > kBracketMaxComponents) return -1;
  key->capacity = kKeyValueMax;
  if (keyStructInit(key, d->index, d->count, d->flags & kBracketUniqueIndex) != 0) return -1;
  const bool range = d->flags & (kBracketLowEnd | kBracketHighEnd);
  const int equal = d->count - (range ? 1 : 0);
  for (int i = 0; i < equal; ++i) {
    if (appendValue(key, *d, i, pages) != 0) return -1;
  }
  if (range && !(d->flags & kBracketLegacy) && appendRangeEnd(key, *d, equal) != 0) return -1;
  return 0;
}

DbCodePagePair connectionPages() {
  const DbConnectRecord* connection = dbCurrent().connection;
  return connection ? DbCodePagePair{connection->collation, connection->chars} : DbCodePagePair{};
}

// The level's key values into their slots: false after a message.
bool evaluateKeyValues(const DbBracketLevel& level, DbKeyValues* values) {
  const DbCodePagePair pages = connectionPages();
  for (const DbBracketKey& k : level.keys) {
    if (!k.descriptor || k.slot < 0) return false;
    if (!level.indexesUnchecked && !scIndexValid(level.tableEntry, k.descriptor->index)) {
      msgn(kMsgIndexNotValid, {level.indexName});
      return false;
    }
    if (values->size() <= static_cast<size_t>(k.slot)) values->resize(static_cast<size_t>(k.slot) + 1);
    if (dbBuildKeyBracket(&(*values)[static_cast<size_t>(k.slot)], k.descriptor, pages) != 0) return false;
  }
  return true;
}

// The storage manager's key of a slot's key value: false when the slot
// holds none or the key does not convert.
bool keyOfSlot(const DbKeyValues& values, int slot, DsmKey* out) {
  if (slot < 0 || static_cast<size_t>(slot) >= values.size()) return false;
  return utDitemToStruct(&values[static_cast<size_t>(slot)], out) == 0;
}

// The current connection's active-call count raised while a storage-manager
// call runs (lowered on an unwind too).
class ActiveCall {
 public:
  ActiveCall() : state_(dbCurrentConnection()) {
    if (state_) ++state_->activeCalls;
  }
  ~ActiveCall() {
    if (state_) --state_->activeCalls;
  }
  ActiveCall(const ActiveCall&) = delete;
  ActiveCall& operator=(const ActiveCall&) = delete;

 private:
  DbSlotConnection* state_;
};

}  // namespace

int dbBuildKeyBracket(KeyValue* key, const DbKeyDescriptor* descriptor, const DbCodePagePair& pages) {
  if (buildKey(key, descriptor, pages) == 0) return 0;
  msgn(kMsgKeyNotBuilt);
  return -1;
}

DbCursorRequest* dbBuildBracket(DbBracketLevel* level, DbKeyValues* values, int serverVersion) {
  if (level->built) {
    level->working = level->saved;
    return &level->working;
  }
  if (level->keyList.empty() || !evaluateKeyValues(*level, values)) return nullptr;
  const DbKeyListItem& item = level->keyList.front();
  DbCursorRequest request;
  request.table = level->table;
  request.fieldMap = level->fieldMap;
  const bool full = (level->nodeFlags & kNodeFullRequest) && (serverVersion == 0 || serverVersion >= kServerFullRequest);
  bool oneKey = false;
  if (full) {
    request.where = level->where;
  } else if (item.flags & (kBracketLowEnd | kBracketHighEnd | kBracketLegacy)) {
    // An older server takes a range end or a legacy key only as one key.
    if (!(item.flags & kBracketPointers)) {
      msgn(kMsgBracketTooNew);
      return nullptr;
    }
    oneKey = true;
  }
  if (!keyOfSlot(*values, item.lowSlot, &level->low)) return nullptr;
  request.index = level->low.index;
  request.low = &level->low;
  if (!oneKey && item.highSlot >= 0) {
    if (!keyOfSlot(*values, item.highSlot, &level->high)) return nullptr;
    request.high = &level->high;
  }
  level->saved = request;
  level->built = true;
  level->working = request;
  return &level->working;
}

int dbEncodeComponentList(const DbComponentItem* items, int count, uint16_t* out, int room) {
  int used = 0;
  const auto put = [&](uint16_t halfword) {
    if (used >= room) return false;
    out[used++] = halfword;
    return true;
  };
  for (int i = 0; i < count; ++i) {
    const DbComponentItem& item = items[i];
    const auto position = static_cast<uint16_t>(item.position);
    if (item.subscripts == -1) {
      if (!put(position)) return -1;
      continue;
    }
    if (!put(position | kComponentSubscripted) || !put(0)) return -1;
    i += item.subscripts;
  }
  return used * static_cast<int>(sizeof(uint16_t));
}

int dbIndexFind(int table, const DbKeyDescriptor* descriptor, void* fieldMap, int64_t* recordId, int findFlags,
                int lockFlags, int maxSize, const char* waitText) {
  const DbConnectRecord* connection = dbCurrent().connection;
  if (connection && connection->remote) dbEntryNotBuilt("DEVEVOZA", "indexFind");
  KeyValue key{};
  if (descriptor) {
    if (dbBuildKeyBracket(&key, descriptor, connectionPages()) != 0) return -1;
  } else {
    key.capacity = kKeyValueMax;
    keyStructInit(&key, 0, 0, 2);
  }
  DsmKey low{};
  if (utDitemToStruct(&key, &low) != 0) return -1;
  DbCursorRequest request;
  request.table = table;
  request.index = low.index;
  request.low = &low;
  request.fieldMap = fieldMap;
  ActiveCall counted;
  return dbIndexFindByKey(&request, recordId, findFlags, lockFlags, maxSize, waitText);
}
