// The meta-schema of a new database, written through the storage manager's
// exported calls in one transaction: the storage objects of the meta
// indexes and of the user tables and their indexes, the `_File`, `_Field`,
// `_Index` and `_Index-Field` records with their keys, the pseudo field of
// default indexes, each table's template record, the table and index CRCs
// and the `_Cache` bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devevoza/support/msg_args.h"
#include "schema_spec.h"

// A storage-manager message as one line: "message N:" (or the format text
// of an unnumbered one) and its arguments.
std::string kvdbMessageText(int number, const char* format, MsgArgs args);

// One value of a meta-schema record, by field position.
struct MetaValue {
  enum Kind { Unknown, Integer, Logical, Text, Bytes };
  Kind kind = Unknown;
  int64_t integer = 0;
  std::string text;  // Text and Bytes

  static MetaValue unknown() { return {}; }
  static MetaValue number(int64_t v) { return {Integer, v, {}}; }
  static MetaValue logical(bool v) { return {Logical, v ? 1 : 0, {}}; }
  static MetaValue string(std::string v) { return {Text, 0, std::move(v)}; }
  static MetaValue bytes(std::string v) { return {Bytes, 0, std::move(v)}; }
};
using MetaValues = std::map<int, MetaValue>;

// A record id that finds nothing: a hook that stores this value gets the
// id of a record the generator created and deleted again. (Outside the
// 32-bit values a record holds, so no real value is taken for it.)
inline constexpr int64_t kKvdbMissingRecid = int64_t{1} << 40;

// A meta-schema record about to be written, for the generator's test
// hooks: the meta table (-1 `_File`, -2 `_Field`, -3 `_Index`, -4
// `_Index-Field`, -65 and -66 the table and field triggers), the table it
// describes, the field position (`_Field` and field triggers; 0 for the
// pseudo field), the index name (`_Index`, `_Index-Field`) and component
// number (`_Index-Field`, from 1). A hook may change any value;
// the keys are built from the values as changed.
struct MetaRecordView {
  int metaTable = 0;
  std::string table;
  int fieldPosition = 0;
  std::string index;
  int component = 0;
  MetaValues* values = nullptr;
};
using KvdbMetaHook = std::function<void(MetaRecordView&)>;

// The key bytes of a character key component (a name). Without one, the
// generator keys names with the runtime's key routine under the database's
// collation (kvdbNameKey), so that the runtime's finds by name meet them;
// a caller that files names in another order passes its own.
using KvdbSortForm = std::function<std::string(std::string_view)>;

// Writes the schema's meta-schema (its tables, the `_Db` records of the
// other schemas it holds and its views) into the closed database `db` (created
// with the `_Db` record `dbRecid`); `areaObjectBlocks` gives each data
// area's object block dbkey. 0, or 1 with a message in `error`.
int kvdbWriteMetaSchema(const std::string& db, uint32_t dbRecid, kvspec::SchemaSpec& schema,
                        const std::map<int, uint32_t>& areaObjectBlocks, const KvdbMetaHook& hook,
                        const KvdbSortForm& sortForm, std::string* error);

struct CollationTable;

// The collation of the new database (the code page and collation its `_Db`
// record names), through the collation layer: 0, or 1 with a message in
// `error` when it cannot be loaded (no code-page table file holds it).
int kvdbDatabaseCollation(const CollationTable** collation, std::string* error);

// The key bytes of a name in the keys of the meta-schema's indexes: its
// sort form under the collation, trailing blanks dropped, without regard to
// case, as the runtime's key routine builds a character key component.
// False for a name too long for a key.
bool kvdbNameKey(std::string_view name, const CollationTable* collation, std::string* key);
