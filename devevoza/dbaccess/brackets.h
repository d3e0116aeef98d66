// Index brackets: the compiled key-bracket descriptors of a query level
// evaluated into key values, the key values into the storage manager's
// keys, and the keys into the find request the record finds walk.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/dbaccess/cursor_find.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/support/key_value.h"

struct CompiledExpr;
struct CollationTable;
struct CpCharTable;
struct TableCacheEntry;

// Descriptor flags.
inline constexpr uint8_t kBracketLowEnd = 0x01;   // the last component is the low end of a range
inline constexpr uint8_t kBracketHighEnd = 0x02;  // ... the high end
inline constexpr uint8_t kBracketPrefix = 0x04;   // the last component is a prefix
inline constexpr uint8_t kBracketUniqueIndex = 0x08;
inline constexpr uint8_t kBracketPointers = 0x10;  // the expressions are run-time pointers
inline constexpr uint8_t kBracketLegacy = 0x20;    // key items of the legacy kind

// A key holds at most 16 components (the masks' width).
inline constexpr int kBracketMaxComponents = 16;

inline constexpr int kMsgKeyNotBuilt = 141;
inline constexpr int kMsgIndexNotValid = 995;
inline constexpr int kMsgBracketTooNew = 3768;

// A key-bracket descriptor in its pointer form (an in-memory record; the
// handle form stays in the compiled code): the index, the component count,
// the flags, which components are descending and case-sensitive, and one
// expression per component that has a value.
struct DbKeyDescriptor {
  int16_t index = 0;
  uint8_t count = 0;
  uint8_t flags = kBracketPointers;
  uint16_t descendingMask = 0;
  uint16_t caseMask = 0;
  CompiledExpr* expressions[kBracketMaxComponents] = {};
};

// The collation and character table character components are sorted with.
struct DbCodePagePair {
  const CollationTable* collation = nullptr;
  const CpCharTable* chars = nullptr;
};

// Builds the key of a descriptor: each component's expression evaluated
// and encoded, a range bound as its marker. 0, or -1 after message 141 (an
// expression without a value, a component that does not fit, more than 16
// components).
int dbBuildKeyBracket(KeyValue* key, const DbKeyDescriptor* descriptor, const DbCodePagePair& pages);

// One bracketed key of a query level: its descriptor and the slot of the
// key-value array its key goes to.
struct DbBracketKey {
  const DbKeyDescriptor* descriptor = nullptr;
  int slot = 0;
};

// An item of a level's key list: the bracket's flags and the slots of its
// low and high keys (-1 none).
struct DbKeyListItem {
  uint8_t flags = 0;
  int16_t lowSlot = -1;
  int16_t highSlot = -1;
};

// Node flags.
inline constexpr uint8_t kNodeFullRequest = 0x80;  // the request with the WHERE condition
// Oldest server version taking the full request.
inline constexpr int kServerFullRequest = 40;

// The run-time bracket of one query level and the request built from it.
struct DbBracketLevel {
  int32_t table = 0;
  TableCacheEntry* tableEntry = nullptr;
  bool indexesUnchecked = false;  // the table's flag 0x200
  const char* indexName = "";
  uint8_t nodeFlags = 0;
  CompiledExpr* where = nullptr;
  void* fieldMap = nullptr;
  std::vector<DbBracketKey> keys;
  std::vector<DbKeyListItem> keyList;
  // Built once; a later build copies the saved request into the working one.
  bool built = false;
  DbCursorRequest saved;
  DbCursorRequest working;
  DsmKey low{};
  DsmKey high{};
};

// The key values of a query, by slot.
using DbKeyValues = std::vector<KeyValue>;

// Builds the level's find request for the current database (server version
// 0 for a local one): its key values evaluated into `values`, the request's
// keys taken from the first key-list item. The working request, or null
// after a message.
DbCursorRequest* dbBuildBracket(DbBracketLevel* level, DbKeyValues* values, int serverVersion);

// An item of a component list: a field position and, for a subscripted
// field, the number of items after it that are its subscript (-1 none).
struct DbComponentItem {
  int16_t position = 0;
  int16_t subscripts = -1;
};
inline constexpr uint16_t kComponentSubscripted = 0x8000;

// The halfwords of a component list (a subscripted position is marked and
// followed by 0; its subscript items are passed over) into `out`: the
// list's length in bytes, 0 for no items, -1 when it does not fit.
int dbEncodeComponentList(const DbComponentItem* items, int count, uint16_t* out, int room);

// A find by one key value of the descriptor (none: an empty key on index 0)
// on the table of the current local database, as dbIndexFindByKey with the
// connection's active calls raised.
int dbIndexFind(int table, const DbKeyDescriptor* descriptor, void* fieldMap, int64_t* recordId, int findFlags,
                int lockFlags, int maxSize, const char* waitText);
