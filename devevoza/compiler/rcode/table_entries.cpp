// The procedure's r-code entries of databases and tables, the data-type
// names of the compile, the shared-object table (always empty in this
// system) and the debugger lists.
#include <cstring>
#include <iterator>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/support/text.h"

namespace {

// One spelling of a data type with its code. Several spellings share a code, so turning a code
// back into a name needs a fixed choice, and the order of the rows makes it: of INT and INTEGER,
// both 4, the later INTEGER is found.
struct DataTypeRow {
  const char* name;
  int16_t code;
};
// Prepended in this order, so a code's last row is found first.
constexpr DataTypeRow kDataTypeRows[] = {
    {"CHAR", 1},      {"CHARACTER", 1}, {"COM-HANDLE", 14}, {"COMPONENT-HANDLE", 14},
    {"DATE", 2},      {"DEC", 5},       {"DECIMAL", 5},     {"HANDLE", 10},
    {"INT", 4},       {"INTEGER", 4},   {"LOG", 3},         {"LOGIC", 3},
    {"LOGICAL", 3},   {"MEMPTR", 11},   {"RAW", 8},         {"RECID", 7},
    {"ROWID", 13},    {"WIDGET", 10},   {"WIDGET-HANDLE", 10},
};
static_assert(std::size(kDataTypeRows) == 19);

constexpr size_t kDbNameBytes = 32;
constexpr char kDevevozaType[] = "DEVEVOZA";

// The database whose schema lists `db` (the main cache entry of the
// connection that loaded it), or null when `db` is that connection's own.
const DbCacheEntry* schemaHolderOf(const DbCacheEntry* db) {
  // A database without an owner gives null as well, so a null answer covers both "describes
  // itself" and "no owning connection".
  const DbCacheEntry* main = db->owner ? db->owner->main : nullptr;
  return main != db ? main : nullptr;
}

// Searches the compile's own list, not the chain in the r-code header. Names match without regard
// to case, so two spellings of one database share one entry.
DbRefEntry* dbRefByName(const char* name) {
  for (DbRefNode* node = cmpContext()->dbRefs; node; node = node->next)
    if (utStrCmpNoCaseTrim(node->entry->name, name) == 0) return node->entry;
  return nullptr;
}

}  // namespace

// Starts the list afresh and prepends each row, which reverses the table. A search for code 10
// therefore meets WIDGET-HANDLE before WIDGET and HANDLE, and code 5 gives DECIMAL rather than
// DEC.
void cmpInitDataTypeNames(CompileContext* context) {
  context->dataTypeNames = nullptr;
  for (const DataTypeRow& row : kDataTypeRows) {
    auto* node = static_cast<DataTypeName*>(sessAllocCompile(sizeof(DataTypeName)));
    node->name = row.name;
    node->code = row.code;
    node->next = context->dataTypeNames;
    context->dataTypeNames = node;
  }
}

// The pointer returned is the one held in the list, which is what cmpNameAttrByte needs to find
// the code again. An unlisted code gives null.
const char* cmpLookupAttrValue(int code, CompileContext* context) {
  for (const DataTypeName* node = context->dataTypeNames; node; node = node->next)
    if (node->code == code) return node->name;
  return nullptr;
}

// Compares addresses, not text: `name` has to be a pointer taken from this list, such as a result
// of cmpLookupAttrValue. The same letters stored elsewhere give 0, as does null.
uint8_t cmpNameAttrByte(const char* name, CompileContext* context) {
  for (const DataTypeName* node = context->dataTypeNames; node; node = node->next)
    if (node->name == name) return static_cast<uint8_t>(node->code);
  return 0;
}

// Answers 0 for equal codes and -1 otherwise, so it must not be read as a truth value. Two
// unlisted names both have code 0 and still count as different. INT and INTEGER from the list
// match, since both carry 4.
int cmpSameNameAttr(const char* first, const char* second, CompileContext* context) {
  const uint8_t code = cmpNameAttrByte(first, context);
  return code != 0 && code == cmpNameAttrByte(second, context) ? 0 : -1;
}

// Finds or makes the entry for one database. The name decides identity: `name` when the source
// gave a qualifier, else the logical name, so a database reached under two names gets two entries.
// Null means that the entry could not be built.
DbRefEntry* cmpGetDbRefEntry(const DbCacheEntry* db, const char* name) {
  const char* registered = name ? name : db->logicalName;
  if (DbRefEntry* found = dbRefByName(registered)) return found;
  // A database of another type that a schema holder describes needs the
  // holder registered first; the session's temp-table database describes
  // itself and has none.
  if (std::strncmp(db->typeName, kDevevozaType, sizeof kDevevozaType - 1) != 0 &&
      schemaHolderOf(db)) {
    cmpStopNotBuilt("A database reference through a schema holder");
    return nullptr;
  }
  CompileContext* context = cmpContext();
  auto* entry = static_cast<DbRefEntry*>(rcInitValAlloc(sizeof(DbRefEntry)));
  // The entry is on two lists: this chain in the header holds the entry itself, while the compile
  // list appended below is what dbRefByName searches. Leaving out the second would register the
  // database again on its next use.
  rcInitValChainAppend(&context->header->dbRefChain, entry);
  entry->id = context->header->dbRefCounter++;
  entry->stamp = static_cast<uint32_t>(db->stamp);
  utStrNCpyMb(entry->name, registered, kDbNameBytes);
  utStrNCpyMb(entry->typeName, db->typeName, kDbNameBytes);
  auto* node = static_cast<DbRefNode*>(sessAllocCompile(sizeof(DbRefNode)));
  node->entry = entry;
  cmpAppendNode(&context->dbRefs, node);
  return entry;
}

int cmpDbRefIdByName(const DbCacheEntry* db) {
  // Aliases are registered by the connection layer; the logical name is
  // the one this compile knows.
  const DbRefEntry* entry = dbRefByName(db->logicalName);
  return entry ? entry->id : 0;
}

// Puts the entry on the header's chain and a node for it at the end of the compile list. The
// node's name is left to the caller, and cmpGetTableEntry relies on the new node being last.
void cmpLinkTableEntry(TableEntry* entry, const TableCacheEntry* table) {
  CompileContext* context = cmpContext();
  rcInitValChainAppend(&context->header->tableChain, entry);
  auto* node = static_cast<TableEntryNode*>(sessAllocCompile(sizeof(TableEntryNode)));
  node->entry = entry;
  node->table = table;
  cmpAppendNode(&context->tables, node);
}

// Copies an entry under a new table id and remembers the pair, newest first, in the context's
// clones. The answer is the id of the copy.
int cmpCloneTableEntry(const TableEntry* source, const TableCacheEntry* table) {
  constexpr uint8_t kCloneBit = 0x04;
  // Masks out the sharing bits 0x0081 among others, while the definition bit 0x0008, the
  // application bit 0x0100 and the transient bit 0x1000 survive. Flags of 0x0189 become 0x0108 in
  // the copy.
  constexpr uint16_t kCloneKeptFlags = 0xD378;
  CompileContext* context = cmpContext();
  auto* copy = static_cast<TableEntry*>(rcInitValAlloc(sizeof(TableEntry)));
  std::memcpy(copy, source, sizeof(TableEntry));
  // The byte copy brought along the source's chain link, which belongs to the source's place in
  // the chain. It is cleared before the copy is linked in its own right.
  copy->next = 0;
  copy->tableId = context->tableIdCounter++;
  copy->kindBits |= kCloneBit;
  copy->flags = static_cast<int16_t>(static_cast<uint16_t>(copy->flags) & kCloneKeptFlags);
  cmpLinkTableEntry(copy, table);
  auto* pair = static_cast<TableClone*>(sessAllocCompile(sizeof(TableClone)));
  pair->copy = copy;
  pair->source = source;
  pair->next = context->clones;
  context->clones = pair;
  return copy->tableId;
}

// ---- Shared objects ----------------------------------------------------------------

SharedObject* cmpAddSharedRef(SharedObject* found) {
  BlockContext* routine = cmpBlockContext();
  // A reference is followed to the object behind it, so new references point at the object and the
  // search below can compare targets by address.
  SharedObject* target = found->flags & 2 ? found->refersTo : found;
  for (SharedObject* entry = routine->sharedObjects; entry; entry = entry->next)
    if ((entry->flags & 2) && entry->refersTo == target) return entry;
  auto* reference = static_cast<SharedObject*>(sessAllocCompile(sizeof(SharedObject)));
  reference->name = found->name;
  reference->aliases = found->aliases;
  reference->kind = found->kind;
  reference->flags = 2;
  // The number is the entry's row in the table rcwSharedTable writes. It is given in order of
  // creation, although the list itself runs newest first.
  reference->number = routine->sharedObjectCount++;
  reference->refersTo = target;
  reference->next = routine->sharedObjects;
  routine->sharedObjects = reference;
  return reference;
}

// Fills one row of kSharedRowBytes for each shared object of the routine. `rows` must have room
// for sharedObjectCount rows, because each entry is placed by its number and not by its place in
// the list.
int rcwSharedTable(uint8_t* rows, int /*actionSegment*/) {
  for (SharedObject* entry = cmpBlockContext()->sharedObjects; entry; entry = entry->next) {
    uint8_t* row = rows + kSharedRowBytes * static_cast<size_t>(entry->number);
    const SegHandle name = rcTextHandle(rcTextAdd(nullptr, entry->name));
    std::memcpy(row + 2, &name, 2);
    std::memcpy(row + 4, &entry->further, 2);
    // Bit 1 stands for kind 1, bit 2 for a reference and bit 4 for kind 2, so a reference to an
    // object of kind 2 gives 6.
    row[6] = static_cast<uint8_t>((entry->kind == 1 ? 1 : 0) | (entry->flags & 2) | (entry->kind == 2 ? 4 : 0));
    row[7] = entry->flags & 1;
    // The walk ends on the last alias of the chain, and that one alone goes into the row. Without
    // aliases the bytes at 8 are not written.
    const SharedObject* alias = entry->aliases;
    while (alias && alias->next) alias = alias->next;
    if (alias) {
      const SegHandle aliasName = rcTextHandle(rcTextAdd(nullptr, alias->name));
      std::memcpy(row + 8, &aliasName, 2);
    }
    // No object of this system has a definition to point at.
    if (!(entry->flags & 2) && entry->kind != 1) return -1;
  }
  return 0;
}

// ---- Debugger lists ----------------------------------------------------------------

void cmpWriteDebugList(const DebugList* list, SegHandle record) {
  if (!record || rcDebugLimitHit()) return;
  int16_t count = 0;
  for (const DebugList* node = list; node; node = node->next) ++count;
  auto* recordBytes = static_cast<uint8_t*>(rcDebugPtr(record));
  if (count == 0 || !recordBytes) return;
  auto* values = static_cast<int16_t*>(rcDebugAlloc(sizeof(int16_t) * static_cast<size_t>(count)));
  // Filled from the back, so the array has the reverse order of the list: nodes 7, 5, 3 are stored
  // as 3, 5, 7.
  int16_t at = count;
  for (const DebugList* node = list; node; node = node->next) values[--at] = node->value;
  const SegHandle handle = rcDebugHandle(values);
  std::memcpy(recordBytes + 10, &handle, 2);
  std::memcpy(recordBytes + 12, &count, 2);
}

// ---- Table entries of the schema's tables ------------------------------------------

namespace {

constexpr int16_t kTableNewShared = 0x0081;
constexpr int16_t kTableShared = 0x0001;
constexpr int16_t kTableDefinition = 0x0008;
constexpr int16_t kTableApplication = 0x0100;
constexpr int16_t kTableLookupTransient = 0x1000;

// A NEW SHARED name carries the plain shared bit 0x0001 too, so a test of that bit finds both
// forms.
int16_t sharingFlags(const NamedEntry* named) {
  if (!named) return 0;
  if (named->sharingState == kNewShared) return kTableNewShared;
  if (named->sharingState == kShared) return kTableShared;
  return 0;
}

// An entry is used again only for the same name in the same database. Entries with a shared
// variable, transient ones and those whose node has no name, such as one linked by
// cmpCloneTableEntry, are passed over.
TableEntry* reusableEntry(const char* name, SegHandle dbRef) {
  for (TableEntryNode* node = cmpContext()->tables; node; node = node->next) {
    TableEntry* entry = node->entry;
    if (entry->sharedVar != 0 || entry->dbRef != dbRef || (entry->flags & kTableLookupTransient)) continue;
    if (!node->name || utStrCmpNoCaseTrim(node->name, name) != 0) continue;
    return entry;
  }
  return nullptr;
}

// The entry a table definition made for itself: flag 0x0008 and a
// definition name that names the table.
const TableEntry* definitionEntryOf(const char* tableName) {
  for (const TableEntryNode* node = cmpContext()->tables; node; node = node->next) {
    const TableEntry* entry = node->entry;
    if (!(entry->flags & kTableDefinition) || entry->definitionName == 0) continue;
    const char* name = rcTextPtr(entry->definitionName);
    if (name && utStrCmpNoCaseTrim(name, tableName) == 0) return entry;
  }
  return nullptr;
}

}  // namespace

// Loads the fields once: a filled list, a work table or temp-table, and a null table all answer 0
// without a load. Otherwise the loader's result is passed on.
int cmpLoadTableFields(TableCacheEntry* table) {
  if (!table || table->fieldList || (table->flags & (kTableWork | kTableTemp))) return 0;
  return scTableFieldsLoad(table);
}

// Finds or makes the r-code entry of a table or of a named buffer over it. A transient entry is
// made anew on every call and takes no sharing flags. Null comes back only when the database
// reference fails.
TableEntry* cmpGetTableEntry(TableCacheEntry* table, NamedEntry* named, const char* qualifier,
                             bool transient) {
  DbRefEntry* db = cmpGetDbRefEntry(table->schema, qualifier);
  if (!db) return nullptr;
  const SegHandle dbRef = rcInitValHandle(db);
  const char* name = named ? named->name : table->name;
  const int16_t sharing = transient ? int16_t{0} : sharingFlags(named);
  if (!transient)
    if (TableEntry* found = reusableEntry(name, dbRef)) {
      // A later use may add sharing to an entry that was made without it; bits already set are
      // kept.
      found->flags = static_cast<int16_t>(found->flags | sharing);
      return found;
    }
  CompileContext* context = cmpContext();
  auto* entry = static_cast<TableEntry*>(rcInitValAlloc(sizeof(TableEntry)));
  entry->dbRef = dbRef;
  entry->tableId = context->tableIdCounter++;
  entry->flags = sharing;
  const bool definition = named && (named->flags & kNamedDefinition);
  if (definition) entry->flags |= kTableDefinition;
  // A buffer of a table definition describes the definition's table: its
  // kind, definition name, template and layout CRC (the template is shared
  // again at finish, once written).
  if (const TableEntry* source = definition ? definitionEntryOf(table->name) : nullptr) {
    constexpr int16_t kFlagNoCreate = 0x0020;
    entry->kindBits |= source->kindBits & kTtKindTempTable;
    entry->definitionName = source->definitionName;
    entry->templateImage = source->templateImage;
    entry->templateLength = source->templateLength;
    entry->definitionWord = source->definitionWord;
    entry->flags |= source->flags & kFlagNoCreate;
  }
  const char* nameText = rcTextAdd(nullptr, name);
  entry->name = rcTextHandle(nameText);
  // Tables of the meta-schema have negative numbers.
  if (table->number > 0) entry->flags |= kTableApplication;
  entry->crc = table->crc;
  // The schema name records which table a buffer stands for. When buffer and table have the same
  // name one text serves both, otherwise the table's name is added as its own text.
  if (!definition)
    entry->schemaName = utStrCmpNoCaseTrim(name, table->name) == 0 ? entry->name
                                                                   : rcTextHandle(rcTextAdd(nullptr, table->name));
  entry->label = entry->name;
  if (transient) entry->flags |= kTableLookupTransient;
  cmpLinkTableEntry(entry, table);
  // cmpLinkTableEntry has just appended the node, so it is the last one. Giving it the name is
  // what lets reusableEntry find this entry next time.
  TableEntryNode* node = context->tables;
  while (node->next) node = node->next;
  node->name = nameText;
  return entry;
}
