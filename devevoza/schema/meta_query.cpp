// Meta-schema query buffers over the record runtime's buffers and query
// slots, and the field readers and writers by position.
#include "devevoza/schema/meta_query.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"
#include "tools/kvdb/meta_catalogue.h"

namespace {

// Wraps a record buffer in a heap-allocated MetaQuery and moves field values in and out of it by
// position. The openers that take keys build a bracket of equality components and go through
// metaOpen, which keeps its own copies of the key texts. A record is then reached by stepping the
// bracket or by record id, and the readers and writers pass its fields through a ValueCell. Text
// returned by a reader belongs to the query, so it lasts only until the next text read or the
// close. Every opened query must go to one of the closers, which all end in metaFree.
constexpr size_t kTextRoom = 4096;

// A value cell with room for a text of kTextRoom bytes.
struct TextCell {
  // The alignment is needed because cell() views these raw bytes as a ValueCell. The text room
  // lies directly behind the cell's own storage.
  alignas(8) unsigned char bytes[sizeof(ValueCell) + kTextRoom];
  ValueCell* cell() { return reinterpret_cast<ValueCell*>(bytes); }
};

std::unique_ptr<TextCell> newTextCell() {
  auto holder = std::make_unique<TextCell>();
  // A zero type is what lets metaCellType choose the type later, so a cell from here can be read
  // without naming one.
  std::memset(holder->bytes, 0, sizeof holder->bytes);
  holder->cell()->capacity = kTextRoom;
  return holder;
}

// The record runtime reads a field in the cell's data type: a cell that
// names none takes the data type of the meta-schema field at the position.
void metaCellType(const MetaQuery* query, int position, ValueCell* cell) {
  // A type set by the caller wins. When the catalogue has no such table or position, the type
  // stays 0.
  if (cell->type != 0) return;
  if (const meta::TableDef* def = meta::tableByNumber(query->table))
    if (const meta::FieldDef* field = meta::fieldAt(*def, position))
      cell->type = static_cast<ValueType>(field->dataType);
}

// Fills the cell from the field: fldGetValue's status.
int metaFieldGet(MetaQuery* query, int position, ValueCell* cell) {
  // The type has to be settled before the read, since fldGetValue takes it from the cell.
  metaCellType(query, position, cell);
  return fldGetValue(cell, query->buffer, position);
}

// Reads the field into the cell: 0, or 1 after message 13.
int metaReadCell(MetaQuery* query, int position, ValueCell* cell) {
  // The null tests come first because metaFieldGet dereferences the query.
  if (!query || !query->buffer || metaFieldGet(query, position, cell) != 0) {
    msgn(kMsgFieldRead, {position});
    return 1;
  }
  return 0;
}

bool metaCellUnknown(const ValueCell* cell) { return (cell->flags & kCellUnknown) != 0; }

// Unknown values and failed reads both give 0, the same as a stored zero; bufFieldIsUnknown tells
// an unknown value apart. A record id or any 8-byte value is read as 64 bits, and everything else
// as 32 bits widened with its sign.
int64_t metaReadNumber(MetaQuery* query, int position) {
  ValueCell cell{};
  if (metaReadCell(query, position, &cell) != 0 || metaCellUnknown(&cell)) return 0;
  if (cell.type == kTypeRecid || cell.length == 8) return cellGet<int64_t>(&cell);
  return cellGet<int32_t>(&cell);
}

// Callers get no status back: a failed write shows only as message 21.
void metaWriteCell(MetaQuery* query, int position, const ValueCell* cell) {
  if (!query || !query->buffer || fldSetValueArgs(query->buffer, position, cell, 0) != 0)
    msgn(kMsgFieldWrite, {position});
}

// Only a record id keeps all 64 bits; for any other type the value is narrowed to 32 bits before
// it is stored.
void metaWriteScalar(MetaQuery* query, int position, ValueType type, int64_t value) {
  ValueCell cell{};
  cell.type = type;
  if (type == kTypeRecid) {
    cell.length = sizeof(int64_t);
    cellSet(&cell, value);
  } else {
    cellSetScalar(&cell, type, static_cast<int32_t>(value));
  }
  metaWriteCell(query, position, &cell);
}

MetaQuery* metaOpen(int table, int database, const MetaBracket* bracket) {
  // Zeroed memory matters here: metaFree frees text and all the keyTexts, and entries that were
  // never set must be null for that.
  auto* query = static_cast<MetaQuery*>(std::calloc(1, sizeof(MetaQuery)));
  query->table = static_cast<int16_t>(table);
  query->database = static_cast<int16_t>(database);
  if (bracket) {
    // The bracket keeps its own copies of the key texts: the query outlives
    // the caller's values.
    query->bracket = *bracket;
    // Each copy is owned through keyTexts, while the pointer in the bracket part merely refers to
    // it. That is why metaFree frees keyTexts and leaves the bracket alone.
    for (int i = 0; i < bracket->count && i < kMetaKeyMax; ++i)
      if (const char* text = bracket->parts[i].text) {
        query->keyTexts[i] = strdup(text);
        query->bracket.parts[i].text = query->keyTexts[i];
      }
  }
  // The buffer gets the query's own bracket, not the caller's, which may be a local about to go
  // out of scope. The buffer can come back null and the query is still returned, so callers must
  // test query->buffer or rely on the entries that do.
  query->buffer = bfInitBuffer(table, database, bracket ? &query->bracket : nullptr);
  if (table > 0) query->tableEntry = scTableByNumber(database, table);
  return query;
}

void metaFree(MetaQuery* query) {
  if (!query) return;
  // The buffer goes first because it was opened on a bracket that points at the key texts freed
  // below.
  if (query->buffer) bfReleaseBuffer(query->buffer);
  std::free(query->text);
  for (char* text : query->keyTexts) std::free(text);
  std::free(query);
}

// The bracket part of a key given as the header's untyped pointer: a text
// for a component over a character field of the catalogue's index, else a
// record id or integer (int64_t).
MetaKeyPart metaKeyOf(int table, int index, int component, const void* key) {
  // An unknown table, index or component leaves this false, and the key is then read as a number.
  bool text = false;
  if (const meta::TableDef* def = meta::tableByNumber(table))
    for (const meta::IndexDef& x : def->indexes)
      if (x.number == index && component < x.componentCount()) {
        const meta::FieldDef* field = meta::fieldAt(*def, x.components[static_cast<size_t>(component)].position);
        text = field && field->dataType == meta::kCharacter;
      }
  if (text) return MetaKeyPart{0, static_cast<const char*>(key)};
  // Eight bytes are read through the pointer, so a caller holding a 32-bit key must widen it into
  // an int64_t first.
  return MetaKeyPart{*static_cast<const int64_t*>(key), nullptr};
}

}  // namespace

// With a count of 0 the bracket spans the whole index and parts may be null, since the loop never
// reads it.
MetaQuery* bufOpenEqualQuery(int table, int index, int database, const MetaKeyPart* parts,
                             int count) {
  MetaBracket bracket{};
  bracket.table = static_cast<int16_t>(table);
  bracket.index = static_cast<int16_t>(index);
  bracket.count = static_cast<int16_t>(count);
  for (int i = 0; i < count && i < kMetaKeyMax; ++i) bracket.parts[i] = parts[i];
  return metaOpen(table, database, &bracket);
}

MetaQuery* bufOpenIndexQuery(int table, int index, int slot, const void* key) {
  return bufOpenQuery(table, index, slot, key);
}

// A null key opens the whole index; otherwise the key fixes the first component alone. The slot
// argument is passed on as the database number.
MetaQuery* bufOpenQuery(int table, int index, int slot, const void* key) {
  if (!key) return bufOpenEqualQuery(table, index, slot, nullptr, 0);
  MetaKeyPart part = metaKeyOf(table, index, 0, key);
  return bufOpenEqualQuery(table, index, slot, &part, 1);
}

MetaQuery* bufOpenRangeQuery(int table, int index, int database, int /*plain*/, const ValueCell* value) {
  // An unknown value yields no query at all, so the result must be tested for null before use.
  if (!value || (value->flags & kCellUnknown)) return nullptr;
  MetaKeyPart part{};
  std::string text;
  switch (value->type) {
    case kTypeCharacter:
      // The cell's characters are counted, not terminated, so they are copied into a string to
      // gain a terminator. A negative length counts as empty. The string only has to live until
      // metaOpen has duplicated it.
      text.assign(reinterpret_cast<const char*>(value->value), static_cast<size_t>(std::max<int16_t>(value->length, 0)));
      part.text = text.c_str();
      break;
    case kTypeInteger:
    case kTypeLogical:
      part.number = cellGet<int32_t>(value);
      break;
    case kTypeRecid:
      // A record id cell may hold 4 or 8 bytes; its length decides which is read.
      part.number = value->length == 8 ? cellGet<int64_t>(value) : cellGet<int32_t>(value);
      break;
    default:
      return nullptr;
  }
  return bufOpenEqualQuery(table, index, database, &part, 1);
}

MetaQuery* bufOpenRecidBuffer(int table, int database) { return metaOpen(table, database, nullptr); }

// Finds a single record: 0 when found, 1 when there is none, 2 when a second one matches, or
// kStatusFailed. The opened query is handed over in every case, so the caller has to close it
// whatever the result.
int bufCreateQuery(MetaQuery** query, int table, int index, const void* firstKey,
                   const void* secondKey, int slot, int /*flags*/, int mode) {
  MetaKeyPart parts[2];
  int count = 0;
  if (firstKey) parts[count++] = metaKeyOf(table, index, 0, firstKey);
  if (secondKey) {
    // The component follows the count, not the argument: with firstKey null, secondKey is matched
    // against component 0.
    parts[count] = metaKeyOf(table, index, count, secondKey);
    ++count;
  }
  MetaQuery* opened = bufOpenEqualQuery(table, index, slot, parts, count);
  *query = opened;
  int status = opened->buffer ? bfQueryNext(opened->buffer, mode) : kStatusFailed;
  opened->status = status;
  if (status != 0 && status != kStatusFailed) return 1;
  // A second record in the bracket makes the find ambiguous.
  if (status == 0 && count < 2) {
    // Probing moves the buffer off the first record, so its id is kept and the buffer is put back
    // on it once no second record turns up. On a result of 2 the buffer has already been stepped
    // to the second record.
    int64_t first = bfRecordId(opened->buffer);
    int next = bfQueryNext(opened->buffer, mode);
    if (next == 0) return 2;
    if (next == kStatusFailed) return kStatusFailed;
    bfFindByRecid(opened->buffer, first, mode);
  }
  return status;
}

int bufNextRecord(MetaQuery* query) {
  if (!query || !query->buffer) return kStatusFailed;
  // The stored status lets bufCloseStatus report a failure after a loop that merely stopped on
  // nonzero.
  query->status = bfQueryNext(query->buffer, 0);
  return query->status;
}

void bufCloseQuery(MetaQuery* query) { metaFree(query); }
void bufRelease(MetaQuery* query) { metaFree(query); }

int bufCloseStatus(MetaQuery* query) {
  // The status must be taken before metaFree releases the query. Reaching the end of the bracket
  // counts as success, as does a null query.
  int status = query && query->status == kStatusFailed ? kStatusFailed : 0;
  metaFree(query);
  return status;
}

int scdbk(MetaQuery* query, int64_t recordId, int lockMode) {
  if (!query || !query->buffer) return kStatusFailed;
  query->status = bfFindByRecid(query->buffer, recordId, lockMode);
  return query->status;
}

// The result goes to the caller alone; query->status keeps the last read's status, so
// bufCloseStatus does not reflect a failed delete. The same holds for bufCreateRecord.
int bufDeleteRecord(MetaQuery* query) {
  if (!query || !query->buffer) return kStatusFailed;
  return bfDeleteRecord(query->buffer);
}

int bufCreateRecord(MetaQuery* query) {
  if (!query || !query->buffer) return kStatusFailed;
  return bfCreateRecord(query->buffer);
}

int bufKeyLookup(int table, int index, int64_t recordId, int database) {
  return bfKeyFind(table, index, recordId, database);
}

int32_t bufGetIntField(MetaQuery* query, int position) {
  return static_cast<int32_t>(metaReadNumber(query, position));
}
// Unlike bufGetIntField, a failed read here gives 0 without raising message 13.
int32_t bufGetIntField12(MetaQuery* query) {
  ValueCell cell{};
  if (!query || !query->buffer || metaFieldGet(query, 12, &cell) != 0 ||
      metaCellUnknown(&cell))
    return 0;
  return cellGet<int32_t>(&cell);
}
bool bufGetLogicalField(MetaQuery* query, int position) {
  return metaReadNumber(query, position) != 0;
}
int64_t bufGetRecidField(MetaQuery* query, int position) { return metaReadNumber(query, position); }
int64_t bufGetRecidField2(MetaQuery* query, int position) { return metaReadNumber(query, position); }
int64_t bufRecordId(MetaQuery* query) { return query && query->buffer ? bfRecordId(query->buffer) : 0; }

const char* bufGetStringField(MetaQuery* query, int position) {
  auto holder = newTextCell();
  ValueCell* cell = holder->cell();
  // On null, the text from an earlier read is left in place and still valid.
  if (metaReadCell(query, position, cell) != 0 || metaCellUnknown(cell)) return nullptr;
  size_t length = cell->length > 0 ? static_cast<size_t>(cell->length) : 0;
  // The length is capped at what a TextCell can hold: the cell's value area plus kTextRoom.
  if (length > kTextRoom + sizeof cell->value) length = kTextRoom + sizeof cell->value;
  std::free(query->text);
  query->text = static_cast<char*>(std::malloc(length + 1));
  std::memcpy(query->text, cellBytes(cell), length);
  query->text[length] = '\0';
  return query->text;
}

int bufGetBytesField(MetaQuery* query, int position, uint8_t* out, int room) {
  auto holder = newTextCell();
  ValueCell* cell = holder->cell();
  if (metaReadCell(query, position, cell) != 0 || metaCellUnknown(cell)) return -1;
  // A longer value is cut without notice: 20 bytes read into a room of 16 return 16. An empty
  // value returns 0, which sets it apart from the -1 of an unknown one.
  int length = std::min<int>(std::max<int>(cell->length, 0), room);
  std::memcpy(out, cellBytes(cell), static_cast<size_t>(length));
  return length;
}

const char* bufGetTextOrEmpty(MetaQuery* query, int position) {
  const char* text = bufGetStringField(query, position);
  return text ? text : "";
}

// A failed read answers 0, like a known value, and raises no message.
int bufFieldIsUnknown(MetaQuery* query, int position) {
  auto holder = newTextCell();
  if (!query || !query->buffer || metaFieldGet(query, position, holder->cell()) != 0)
    return 0;
  return metaCellUnknown(holder->cell()) ? 1 : 0;
}

void bufSetIntField(MetaQuery* query, int position, int32_t value) {
  metaWriteScalar(query, position, kTypeInteger, value);
}
void bufSetLogicalField(MetaQuery* query, int position, bool value) {
  metaWriteScalar(query, position, kTypeLogical, value ? 1 : 0);
}
void bufSetRecidField(MetaQuery* query, int position, int64_t value) {
  metaWriteScalar(query, position, kTypeRecid, value);
}
void bufSetRecidField2(MetaQuery* query, int position, int64_t value) {
  bufSetRecidField(query, position, value);
}
void bufSetBytesField(MetaQuery* query, int position, const uint8_t* bytes, int length) {
  auto holder = newTextCell();
  ValueCell* cell = holder->cell();
  // Bytes past kTextRoom are dropped and a negative length stores an empty value. The cap also
  // keeps the count within the 16-bit length.
  const size_t stored = std::min(static_cast<size_t>(std::max(length, 0)), kTextRoom);
  cell->type = kTypeRaw;
  cell->length = static_cast<int16_t>(stored);
  std::memcpy(cellBytes(cell), bytes, stored);
  metaWriteCell(query, position, cell);
}

void bufSetTextField(MetaQuery* query, int position, const char* text) {
  auto holder = newTextCell();
  ValueCell* cell = holder->cell();
  // Text is stored by length without its terminator, and cut at kTextRoom: 5000 characters store
  // 4096.
  size_t length = std::min(std::strlen(text), kTextRoom);
  cell->type = kTypeCharacter;
  cell->length = static_cast<int16_t>(length);
  std::memcpy(cellBytes(cell), text, length);
  metaWriteCell(query, position, cell);
}

// The stored image of the record held comes with the record runtime's
// record images.
const uint8_t* bufRecordImage(MetaQuery*) {
  msgt("%BFatal: bufRecordImage: stored record images are not built yet.", {});
  return nullptr;
}

int scCanDo(MetaQuery* query, int position) {
  // An unknown or unreadable list is checked as an empty one.
  std::string list = bufGetTextOrEmpty(query, position);
  return canDoCheck(list.c_str(), dbdUserId(query->database));
}
