// Field descriptors read from _Field records, with the SQL-92 column types
// mapped to the data types of the runtime.
#include <cctype>
#include <cstring>
#include <string>

#include "devevoza/schema/data_types.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {

// _Field positions.
constexpr int kFldTable = 2;
constexpr int kFldName = 3;
constexpr int kFldTypeName = 4;
constexpr int kFldType = 5;
constexpr int kFldInitial = 6;
constexpr int kFldLabel = 7;
constexpr int kFldMandatory = 8;
constexpr int kFldFormat = 9;
constexpr int kFldLogical10 = 10;
constexpr int kFldPosition = 11;
constexpr int kFldValue12 = 12;
constexpr int kFldValue13 = 13;
constexpr int kFldCanRead = 14;
constexpr int kFldCanWrite = 15;
constexpr int kFldExtent = 16;
constexpr int kFldText17 = 17;
constexpr int kFldText18 = 18;
constexpr int kFldText19 = 19;
constexpr int kFldColumnLabel = 21;
constexpr int kFldDisplayAttrs = 43;  // 43 to 48, one per display record
constexpr int kFldCase = 27;
constexpr int kFldValue31 = 31;
constexpr int kFldValue32 = 32;
constexpr int kFldValue33 = 33;
constexpr int kFldValue38 = 38;
constexpr int kFldSqlPosition = 53;

// SQL-92 type names that the main type table does not know.
struct SqlType {
  const char* name;
  int16_t dataType;
};
// The codes are those of the main type table: 1 character, 4 integer, 5 decimal. Float, double,
// time and timestamp are all described as integer here.
constexpr SqlType kSqlTypes[] = {
    {"fchar", 1},    {"varchar", 1},   {"nchar", 1},   {"nvarchar", 1}, {"smallint", 4},
    {"bigint", 4},   {"tinyint", 4},   {"float", 4},   {"double", 4},   {"numeric", 5},
    {"money", 5},    {"time", 4},      {"timestamp", 4},
};

int sqlTypeOf(const char* name) {
  // The main table goes first and accepts abbreviations, so "char" gives 1 and "int" gives 4.
  // Names in the SQL table must match in full, though in either case.
  if (int code = dtCodeOfName(name); code > 0) return code;
  for (const SqlType& row : kSqlTypes)
    if (utStrCmpNoCaseTrim(name, row.name) == 0) return row.dataType;
  return 0;
}

}  // namespace

// Reads at most one justification letter, one run of digits and one U or X, in whatever order. For
// example, "R12U" gives right justification, an explicit length of 12 and no translatable flag. A
// failure can leave the record partly filled, so the caller must discard it.
int scDisplayAttrParse(const char* attribute, DisplayRecord* record) {
  *record = DisplayRecord{};
  // The place in this string plus 1 is the stored justification, L being 1 and T being 4. Zero
  // therefore means that none was given, and reordering the letters would change stored values.
  static constexpr char kJustifications[] = "LRCT";
  int translation = 0;  // 'U' or 'X' once given
  bool lengthDone = false;
  int length = -1;
  for (const char* at = attribute; at && *at; ++at) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*at)));
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // The digits of one length: none after a letter that followed them.
      if (lengthDone) return -1;
      // The first digit replaces the -1 that stands for no length: "20" goes from -1 to 2 to 20.
      length = (length < 0 ? 0 : length * 10) + (c - '0');
      // Testing after each digit stops a long run before the integer can overflow.
      if (length > kDisplayLengthMax) return -1;
      continue;
    }
    // A letter after digits closes the number, so "5L5" is refused at its second digit.
    if (length >= 0) lengthDone = true;
    // strchr would also match the terminator, but the loop ends before c can be zero.
    const char* justification = std::strchr(kJustifications, c);
    if (justification != nullptr) {
      // A second justification letter is an error, even when it repeats the first.
      if (record->flags & kDisplayJustifyMask) return -1;
      record->flags |= static_cast<uint8_t>((justification - kJustifications + 1) << kDisplayJustifyShift);
    } else if ((c == 'U' || c == 'X') && translation == 0) {
      translation = c;
    } else {
      return -1;
    }
  }
  // X uses up the single U or X place but leaves the text translatable, just as giving neither
  // letter does.
  if (translation != 'U') record->flags |= kDisplayTranslatable;
  // A length written as 0 is treated as not given: the record keeps length 0, which
  // scDisplayRecord replaces with the text's own.
  if (length > 0) {
    record->flags |= kDisplayExplicitLength;
    record->width = record->length = static_cast<int16_t>(length);
  }
  return 0;
}

DisplayRecord scDisplayRecord(const char* attribute, const char* text) {
  const auto own = static_cast<int16_t>(text ? std::strlen(text) : 0);
  DisplayRecord record{};
  if (attribute && *attribute) {
    if (scDisplayAttrParse(attribute, &record) == 0) {
      // Without an explicit length the text sets it: attribute "R" with text "Name" gives width
      // and length 4.
      if (record.length == 0) record.width = record.length = own;
      // An empty text has nothing to translate, whatever the attribute says.
      if (own == 0) record.flags &= static_cast<uint8_t>(~kDisplayTranslatable);
      return record;
    }
    msgn(kMsgDisplayAttribute, {attribute});
    // Clears what the parser had set before it failed. After the message the text is described as
    // if it had no attribute.
    record = DisplayRecord{};
  }
  record.width = own;
  record.length = own;
  record.flags = own > 0 ? kDisplayTranslatable : 0;
  return record;
}

int scFieldFill(DbCacheEntry* entry, FieldInfo* info, MetaQuery* field, TableCacheEntry* table,
                int withName) {
  info->recordId = field->buffer ? bfRecordId(field->buffer) : 0;
  info->tableRecid = bufGetRecidField(field, kFldTable);
  // A caller that already holds the table passes it and spares the lookup by record id.
  info->table = table ? table : scTableByRecidInDb(entry, info->tableRecid, 0);
  if (!info->table) {
    // Record id 0 is the mark of a descriptor that was not found.
    info->recordId = 0;
    return -1;
  }
  info->dataType = static_cast<int16_t>(bufGetIntField(field, kFldType));
  info->position = static_cast<int16_t>(bufGetIntField(field, kFldPosition));
  // A SQL-92 column is recognised by an unknown position together with zero position and type. The
  // unknown test is needed because the integer read alone does not tell a stored 0 from an unknown
  // value. Such a column has its position in 53 and its type only as a name.
  if (info->position == 0 && info->dataType == 0 && bufFieldIsUnknown(field, kFldPosition)) {
    info->position = static_cast<int16_t>(bufGetIntField(field, kFldSqlPosition));
    std::string typeName = bufGetTextOrEmpty(field, kFldTypeName);
    info->dataType = static_cast<int16_t>(sqlTypeOf(typeName.c_str()));
    if (info->dataType == 0) {
      msgn(kMsgInternal, {"scfld.c", "sql92 - bad char dtype"});
      return -1;
    }
  }
  info->value12 = static_cast<int16_t>(bufGetIntField12(field));
  info->extent = static_cast<int16_t>(bufGetIntField(field, kFldExtent));
  info->value22 = static_cast<int16_t>(bufGetIntField(field, 22));
  info->value23 = static_cast<int16_t>(bufGetIntField(field, 23));
  info->value24 = static_cast<int16_t>(bufGetIntField(field, 24));
  info->logical10 = bufGetLogicalField(field, kFldLogical10) ? 1 : 0;
  info->hasText = (*bufGetTextOrEmpty(field, kFldText19) || *bufGetTextOrEmpty(field, kFldText17)) ? 1 : 0;
  info->canRead = static_cast<uint8_t>(scCanDo(field, kFldCanRead));
  info->canWrite = static_cast<uint8_t>(scCanDo(field, kFldCanWrite));
  info->value13 = static_cast<int16_t>(bufGetIntField(field, kFldValue13));
  // The old schema kinds skip the higher positions read below, and those members then keep what
  // the caller had in them. The descriptor must therefore be zeroed before the call, as the
  // callers in this module and the field list do. A table without a schema entry counts as
  // extended.
  const uint32_t kind = info->table->schema ? info->table->schema->schemaKind : 0;
  const bool extended = !(kind & (kSchemaOld8 | kSchemaOld10));
  info->flags = 0;
  if (extended) {
    info->value31 = static_cast<uint8_t>(bufGetIntField(field, kFldValue31));
    info->value32 = static_cast<int16_t>(bufGetIntField(field, kFldValue32));
    info->value33 = static_cast<uint8_t>(bufGetIntField(field, kFldValue33));
    if (bufGetLogicalField(field, kFldCase)) info->flags |= kFieldInfoCase;
    if (bufGetIntField(field, kFldValue38) != 0) info->flags |= kFieldInfo38;
    // Display records: initial value (character fields only), label,
    // format, texts 18 and 19, column label, each under its attribute text
    // (positions 43 to 48).
    static constexpr int kDisplayTexts[] = {kFldInitial, kFldLabel, kFldFormat, kFldText18, kFldText19, kFldColumnLabel};
    for (int i = 0; i < 6; ++i) {
      // For other data types the first display record is left as the caller set it.
      if (i == 0 && info->dataType != 1) continue;
      const std::string attribute = bufGetTextOrEmpty(field, kFldDisplayAttrs + i);
      const std::string text = bufGetTextOrEmpty(field, kDisplayTexts[i]);
      info->display[i] = scDisplayRecord(attribute.c_str(), text.c_str());
    }
  }
  if (bufGetLogicalField(field, kFldMandatory)) info->flags |= kFieldInfoMandatory;
  if (withName) {
    std::memset(info->name, 0, sizeof info->name);
    // Zero filling and copying one byte less than the array keep the name terminated; a longer
    // name is cut to 31 bytes.
    std::strncpy(info->name, bufGetTextOrEmpty(field, kFldName), sizeof info->name - 1);
  }
  // Must come after the record id and table are set, since the index lookup goes by both.
  info->inIndex = scFieldIndex(info->recordId, info->table) >= 0 ? 1 : 0;
  return 0;
}

// A table record id of -1 looks for the name in the tables of the whole schema, through the index
// on the name alone. A null descriptor makes the call a plain test of whether the field exists and
// is unique.
int scFieldRead(DbCacheEntry* entry, const char* name, int64_t tableRecid, FieldInfo* info, int) {
  MetaKeyPart parts[2];
  int count = 0;
  int index = kIxFieldByName;
  if (tableRecid != -1) {
    // The table comes first, as the leading part of the table and name key.
    parts[count++] = MetaKeyPart{tableRecid, nullptr};
    index = kIxFieldByTableName;
  }
  parts[count++] = MetaKeyPart{0, name};
  MetaQuery* query = bufOpenEqualQuery(kMetaField, index, entry->ownerSlot,
                                       parts, count);
  int status = bufNextRecord(query);
  if (status == 0) {
    // Looking for a second match moves the query off the first record, so its id is kept for
    // reading it again. A second match makes the name ambiguous, as when two tables have a field
    // "Name" and no table was given.
    int64_t first = bfRecordId(query->buffer);
    int next = bufNextRecord(query);
    if (next == 0) status = kFindAmbiguous;
    else if (next == kStatusFailed) status = kStatusFailed;
    else scdbk(query, first, 0);
  } else if (status != kStatusFailed) {
    // A failed read keeps its own status; other non-zero results of the first read mean that no
    // record matched.
    status = kFindNotFound;
  }
  if (status == 0 && info) {
    // Cleared first because the fill does not set every member for old schemas.
    std::memset(info, 0, sizeof *info);
    if (scFieldFill(entry, info, query, nullptr, 1) != 0) status = -1;
  }
  bufCloseQuery(query);
  return status;
}

void scFieldFromRecid(DbCacheEntry* entry, int64_t recordId, FieldInfo* info, TableCacheEntry* table) {
  // There is no status to return: a record that cannot be read leaves record id 0 from this
  // clearing, and the caller tests that.
  std::memset(info, 0, sizeof *info);
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, entry->ownerSlot);
  if (scdbk(field, recordId, 0) == 0) scFieldFill(entry, info, field, table, 1);
  bufRelease(field);
}

int sccheck_sql92_vis(int64_t fieldRecid, int database, MetaQuery* fieldRecord) {
  // A buffer is opened only when the caller gave no record. Only that one is released at the end;
  // the caller's stays open and in its charge.
  MetaQuery* own = fieldRecord ? nullptr : bufOpenRecidBuffer(kMetaField, database);
  MetaQuery* field = fieldRecord ? fieldRecord : own;
  int status = own ? scdbk(own, fieldRecid, 0) : 0;
  MetaQuery* file = bufOpenRecidBuffer(kMetaFile, database);
  // The table record is reached through the field's table id, so it is read only when the field
  // itself was.
  if (status == 0) status = scdbk(file, bufGetRecidField(field, kFldTable), 0);
  int result = status;
  if (status != 0) {
    msgn(kMsgInternal, {"sccheck_sql92_vis", "scdbk failed for filci"});
  } else {
    std::string kind = bufGetTextOrEmpty(file, 57);
    std::string owner = bufGetTextOrEmpty(file, 54);
    // The owner is compared without case, the kind exactly. Owner "pub" is visible with kind "T"
    // and hidden with kind "V".
    const bool visible = kind != "V" && (utStrCmpNoCaseTrim(owner.c_str(), "PUB") == 0 ||
                                         utStrCmpNoCaseTrim(owner.c_str(), "_FOREIGN") == 0);
    result = visible ? 0 : 1;
  }
  bufRelease(file);
  if (own) bufRelease(own);
  return result;
}

namespace {

// The text at a position of the table's field of that physical position,
// kept in the table's pool; "" when there is none.
const char* fieldTextByPos(TableCacheEntry* table, int position, int textPosition) {
  if (!table) return "";
  MetaKeyPart key{table->recordId, nullptr};
  // Walks the table's fields until the position matches, so each call costs a query and up to one
  // read per field.
  MetaQuery* fields = bufOpenEqualQuery(kMetaField, kIxFieldByTable, table->schema->ownerSlot, &key, 1);
  const char* result = "";
  while (bufNextRecord(fields) == 0)
    if (bufGetIntField(fields, kFldPosition) == position) {
      const char* text = bufGetStringField(fields, textPosition);
      // A field without a label shows its name; other missing texts have no such substitute.
      if (!text && textPosition == kFldLabel) text = bufGetStringField(fields, kFldName);
      // Copied into the pool before the query is closed, so that the result outlives the record
      // buffer.
      result = scPoolText(&table->schema->owner->pool, text);
      break;
    }
  bufCloseQuery(fields);
  return result;
}

}  // namespace

const char* scFieldNameByPos(TableCacheEntry* table, int position) {
  return fieldTextByPos(table, position, kFldName);
}

const char* scFieldLabel(TableCacheEntry* table, int position) {
  return fieldTextByPos(table, position, kFldLabel);
}

void scFieldAttrs(int64_t fieldRecid, int database, Pool* pool, FieldTexts* texts) {
  *texts = FieldTexts{"", "", nullptr, "", ""};
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, database);
  if (scdbk(field, fieldRecid, 0) == 0) {
    // The name is fetched before the label because an unknown label shares this same pool copy.
    texts->name = scPoolText(pool, bufGetTextOrEmpty(field, kFldName));
    const char* label = bufGetStringField(field, kFldLabel);
    texts->label = label ? scPoolText(pool, label) : texts->name;
    if (const char* column = bufGetStringField(field, kFldColumnLabel)) texts->columnLabel = scPoolText(pool, column);
    texts->initial = scPoolText(pool, bufGetTextOrEmpty(field, kFldInitial));
    texts->format = scPoolText(pool, bufGetTextOrEmpty(field, kFldFormat));
  }
  bufRelease(field);
}

const char* scFieldDescRead(int64_t fieldRecid, int database, int position, Pool* pool) {
  MetaQuery* field = bufOpenRecidBuffer(kMetaField, database);
  // The text is copied while the buffer is still open; the release below would otherwise end its
  // life.
  const char* text = scdbk(field, fieldRecid, 0) == 0 ? scPoolText(pool, bufGetTextOrEmpty(field, position)) : "";
  bufRelease(field);
  return text;
}

// Each text is a separate open, read and release of the same record, so one that cannot be read
// comes back as "" without affecting the others.
void scFieldFormatInfo(int64_t fieldRecid, int database, Pool* pool, const char** text19,
                       const char** text17, const char** text18) {
  *text19 = scFieldDescRead(fieldRecid, database, kFldText19, pool);
  *text17 = scFieldDescRead(fieldRecid, database, kFldText17, pool);
  *text18 = scFieldDescRead(fieldRecid, database, kFldText18, pool);
}
