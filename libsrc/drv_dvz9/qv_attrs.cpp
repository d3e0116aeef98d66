#include "drv_dvz9/qv_attrs.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_desc.h"
#include "drv_dvz9/qv_typeinfo.h"
#include "odbc/error_table.h"

namespace {

bool is_char(int32_t t) { return t == 1 || t == 12 || t == -8 || t == -9; }
bool is_quoted(int32_t t) { return is_char(t) || t == -2 || t == -3; }
constexpr int16_t kOctetLengthField = 1013;  // SQL_DESC_OCTET_LENGTH

struct ColumnFacts {
  const ColumnDesc& column;
  const char* typeName;
};

// How one attribute is valued: its code (negative: not provided), whether
// it is a text, the column-0 value and the value of a column.
struct AttrRule {
  int16_t code;
  bool text;
  int32_t defaultValue;
  int32_t (*integer)(const ColumnFacts&);
  const char* (*textOf)(const ColumnFacts&);
};

int32_t zero(const ColumnFacts&) { return 0; }
int32_t case_sensitive(const ColumnFacts& f) { return is_char(f.column.sqlType) ? 1 : 0; }
int32_t searchable(const ColumnFacts& f) { return is_char(f.column.sqlType) ? 3 : 2; }
// 0 read-only, 1 writable, 2 unknown, kept as updatability + 1 in the flags.
int32_t updatable(const ColumnFacts& f) {
  int bits = (f.column.flags >> 4) & 0xF;
  return bits > 0 ? bits - 1 : 2;
}
const char* type_name(const ColumnFacts& f) { return f.typeName; }
const char* quote(const ColumnFacts& f) { return is_quoted(f.column.sqlType) ? "'" : ""; }

// In block order. Searchable and the codes 1053 and 1055 go negative: the
// layer answers them by its own rules.
constexpr AttrRule kRules[] = {
    {11, false, 0, zero, nullptr},         {12, false, 0, case_sensitive, nullptr},
    {-13, false, 0, searchable, nullptr},  {10, false, 2, updatable, nullptr},
    {14, true, 0, nullptr, type_name},     {27, true, 0, nullptr, quote},
    {28, true, 0, nullptr, quote},         {-1053, false, 0, zero, nullptr},
    {35, false, 0, zero, nullptr},         {-1055, false, 0, zero, nullptr},
};

ColumnAttrValue entry(uint16_t column, const AttrRule& rule) {
  ColumnAttrValue e{};
  e.column = column;
  e.field = rule.code;
  e.kind = rule.text ? ATTR_TEXT : ATTR_INT;
  return e;
}

const char* type_name_of(int32_t sqlType, bool wide) {
  const TypeInfoRow* row = QV_TypeRowOf(static_cast<int16_t>(sqlType), wide);
  return row ? row->typeName : "";
}

}  // namespace

void QV_FreeAttrTable(std::vector<ColumnAttrValue>* table) {
  for (ColumnAttrValue& e : *table)
    if (e.kind == ATTR_TEXT) std::free(e.value.text);
  table->clear();
}

int QV_ColumnAttrTable(const ColumnDesc* columns, int32_t count, bool wide,
                       std::vector<ColumnAttrValue>* table) {
  try {
    table->reserve((std::size(kRules) + 1) * (static_cast<size_t>(count) + 1));
    for (const AttrRule& rule : kRules) {
      ColumnAttrValue d = entry(0, rule);
      if (!rule.text) d.value.integer = rule.defaultValue;
      table->push_back(d);
      for (int32_t i = 0; i < count; ++i) {
        ColumnFacts facts{columns[i], type_name_of(columns[i].sqlType, wide)};
        ColumnAttrValue e = entry(static_cast<uint16_t>(i + 1), rule);
        if (rule.text) {
          e.value.text = strdup(rule.textOf(facts));
          if (!e.value.text) throw std::bad_alloc();
        } else {
          e.value.integer = rule.integer(facts);
        }
        table->push_back(e);
      }
    }
    // The octet length of character columns only, without a column-0
    // default: the layer sizes the other types itself.
    for (int32_t i = 0; i < count; ++i) {
      if (!is_char(columns[i].sqlType)) continue;
      ColumnAttrValue e{};
      e.column = static_cast<uint16_t>(i + 1);
      e.field = kOctetLengthField;
      e.kind = ATTR_INT;
      e.value.integer = QV_CHAR_OCTETS * columns[i].precision;
      table->push_back(e);
    }
  } catch (const std::bad_alloc&) {
    QV_FreeAttrTable(table);
    return DRVERR_MEMORY;
  }
  return 0;
}

int QV_DescribeAll(BackendHandle handle, int32_t* columnCount, int32_t* attrCount,
                   ColumnDesc** columns, ColumnAttrValue** attrs) {
  if (!columnCount || !attrCount || !columns || !attrs) return DRVERR_INVALID_ARGUMENT;
  *columnCount = *attrCount = 0;
  *columns = nullptr;
  *attrs = nullptr;
  QvStatement* st = QV_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  if (int rc = QV_DescribeCols(handle, columnCount, columns); rc != 0) return rc;
  // The cursor library's per-column table attributes are not filled here:
  // it keeps no table list for a statement yet.
  const auto* c = static_cast<const QvConnection*>(st->connection);
  std::vector<ColumnAttrValue> table;
  int rc = QV_ColumnAttrTable(*columns, *columnCount, c->wide != 0, &table);
  if (rc == 0)
    rc = AttrSet_Compact(static_cast<int32_t>(table.size()), table.data(), attrCount, attrs,
                         ATTR_COPY_SHARE);
  if (rc == 0) {
    // The kept entries (in the table's order) took their texts over; the
    // dropped ones' are freed with the table.
    int32_t next = 0;
    for (ColumnAttrValue& e : table)
      if (next < *attrCount && (*attrs)[next].column == e.column && (*attrs)[next].field == e.field) {
        ++next;
        if (e.kind == ATTR_TEXT) e.value.text = nullptr;
      }
  }
  QV_FreeAttrTable(&table);
  if (rc != 0) {
    ColDescArrayFree(*columns, *columnCount);
    *columns = nullptr;
    *columnCount = 0;
  }
  return rc;
}
