/*
 * Works on context->selectColumns, which its three entry points share.
 * scs_p_SelectCol_ColDescComplete puts the catalog's names into the entries,
 * scs_p_SelListAddKeysnXpandWC compares them with the keyset's key columns and rebuilds the
 * statement text, and scs_ColTableAttribsGet answers describes from the same entries. The names
 * must be completed before the keys are compared, since that comparison is by exact text. Appended
 * keys go to the end of both the text and the array, so an entry's index stays its result column
 * number less one.
 */
#include "scrs/select_list.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/attr_values.h"
#include "odbc/error_table.h"
#include "scrs/catalog_lookup.h"
#include "scrs/cursor_context.h"
#include "scrs/identifiers.h"
#include "scrs/key_columns.h"
#include "scrs/sql_analyser.h"

namespace {

constexpr int16_t kKeyAttribute = 1053, kExpressionAttribute = 1055;

// Compares byte by byte, without the identifier rules, so both sides must already have the
// catalog's spelling.
bool same_texts(const KeyColumn& a, const KeyColumn& b) {
  for (int part : {KEY_COLUMN, KEY_TABLE, KEY_OWNER, KEY_QUALIFIER})
    if (std::strcmp(a.names[part], b.names[part]) != 0) return false;
  return true;
}

bool is_key(const CursorContext* context, const KeyColumn& column) {
  const VArray* keys = context->keyset ? context->keyset->keyColumns : nullptr;
  for (int32_t k = 0; keys && k < keys->count; ++k)
    if (same_texts(VArray_Item<KeyColumn>(keys, k), column)) return true;
  return false;
}

int table_count(const CursorContext* context) { return context->tables ? context->tables->count : 0; }

// Replaces a heap text of a column description.
void set_text(char** slot, const char* text) {
  // Copied before the old text is freed: when memory runs out the description keeps its old text
  // and no error is reported.
  if (char* copy = strdup(text)) {
    std::free(*slot);
    *slot = copy;
  }
}

}  // namespace

int scs_p_SelectCol_ColDescComplete(CursorContext* context) {
  VArray* columns = context->selectColumns;
  if (!columns || !context->tableColumns) return DRVERR_GENERAL;
  const ScrIdentRules rules = scs_IdentRules(*context);
  for (int32_t i = 0; i < columns->count; ++i) {
    ScrColumnEntry& entry = VArray_Item<ScrColumnEntry>(columns, i);
    if (entry.kind != SQL_ITEM_COLUMN) continue;
    KeyColumn& c = entry.column;
    scs_NameSet(c.names[KEY_COLUMN], scs_IdentNormalise(rules, c.names[KEY_COLUMN], true, true));
    scs_NameSet(c.names[KEY_TABLE], scs_IdentNormalise(rules, c.names[KEY_TABLE], true, false));
    scs_NameSet(c.names[KEY_OWNER], scs_IdentNormalise(rules, c.names[KEY_OWNER], true, false));
    // Tables are compared only when there are several and the column is written with one. An
    // unqualified name takes the first table column of that name.
    const bool byTable = table_count(context) > 1 && *c.names[KEY_TABLE];
    for (int32_t t = 0; t < context->tableColumns->count; ++t) {
      const KeyColumn& found = VArray_Item<ScrColumnEntry>(context->tableColumns, t).column;
      if (!scs_IdentEqual(rules, c.names[KEY_COLUMN], found.names[KEY_COLUMN])) continue;
      // The qualifier may be the table's name or its correlation name: with "FROM EMP E, DEPT D",
      // "E.ID" is tied to EMP's ID through the correlation E.
      if (byTable && !scs_IdentEqual(rules, c.names[KEY_TABLE], found.names[KEY_TABLE]) &&
          !scs_IdentEqual(rules, c.names[KEY_TABLE], found.names[KEY_CORRELATION]))
        continue;
      if (byTable && *c.names[KEY_OWNER] &&
          !scs_IdentEqual(rules, c.names[KEY_OWNER], found.names[KEY_OWNER]))
        continue;
      // The first match wins and overwrites the names as written. A column without a match keeps
      // its normalised names and is not an error.
      for (int part : {KEY_COLUMN, KEY_TABLE, KEY_CORRELATION, KEY_OWNER, KEY_QUALIFIER})
        std::memcpy(c.names[part], found.names[part], sizeof c.names[part]);
      break;
    }
  }
  return DRV_OK;
}

int scs_p_SelListAddKeysnXpandWC(CursorContext* context, const VArray* selectItems,
                                 bool* rewritten) {
  *rewritten = false;
  bool all = false, spellOut = false;
  for (int32_t i = 0; selectItems && i < selectItems->count; ++i) {
    const int32_t kind = VArray_Item<SqlSelectItem>(selectItems, i).kind;
    all = all || kind == SQL_ITEM_ALL;
    spellOut = spellOut || kind == SQL_ITEM_TABLE_ALL;
  }
  VArray* columns = context->selectColumns;
  std::vector<KeyColumn> missing;
  const VArray* keys = context->keyset->keyColumns;
  // A bare "*" already returns every column of the tables, so no key is appended beside one.
  if (context->state.option41E && !all && keys)
    for (int32_t k = 0; k < keys->count; ++k) {
      const KeyColumn& key = VArray_Item<KeyColumn>(keys, k);
      bool present = false;
      for (int32_t i = 0; !present && i < columns->count; ++i)
        present = same_texts(VArray_Item<ScrColumnEntry>(columns, i).column, key);
      if (!present) missing.push_back(key);
    }
  if (missing.empty() && !spellOut) return DRV_OK;
  // From here the tree has the splice marker where its select list stood; analysis->text keeps the
  // old statement until the new one is complete.
  if (int rc = SCR_SelectListMark(context->analysis); rc != DRV_OK) return rc;
  const int tables = table_count(context);
  std::string list;
  for (int32_t i = 0; i < columns->count; ++i) {
    const ScrColumnEntry& entry = VArray_Item<ScrColumnEntry>(columns, i);
    // The list is rebuilt from the column entries, not from the items as written. A "table.*" is
    // thus spelled out by the column entries that stand for it, and entries of other kinds add
    // nothing.
    if (entry.kind != SQL_ITEM_COLUMN && entry.kind != SQL_ITEM_EXPRESSION) continue;
    if (!list.empty()) list += ", ";
    list += entry.kind == SQL_ITEM_EXPRESSION && entry.text ? entry.text
                                                             : scs_QualifiedName(entry.column, tables);
  }
  for (const KeyColumn& key : missing) {
    // Keys go last so that the application's column numbers do not move: with NAME selected and
    // the key ID missing, NAME stays column 1 and ID becomes column 2. The entry appended below
    // keeps selectColumns in step with the text.
    list += ", " + scs_QualifiedName(key, tables);
    ScrColumnEntry added{key, SQL_ITEM_COLUMN, nullptr};
    if (VArray_Append(columns, &added) != DRV_OK) return DRVERR_MEMORY;
  }
  std::string text = tree_Text(context->analysis->root);
  const size_t marker = text.find(SCR_SPLICE_MARKER);
  if (marker == std::string::npos) return DRVERR_GENERAL;
  text.replace(marker, std::strlen(SCR_SPLICE_MARKER), list);
  // Copied before the old text is freed, so a failure here leaves analysis->text valid.
  char* copy = strdup(text.c_str());
  if (!copy) return DRVERR_MEMORY;
  std::free(context->analysis->text);
  context->analysis->text = copy;
  *rewritten = true;
  return DRV_OK;
}

int scs_ColTableAttribsGet(CursorContext* context, int32_t column, ColumnDesc* desc, uint32_t flags,
                           int32_t step, int32_t count, ColumnAttrValue* entries) {
  const VArray* columns = context ? context->selectColumns : nullptr;
  // Returning DRV_OK with nothing changed leaves the back end's own description in force, also for
  // a column number outside the list.
  if (!(context && (context->flags & SCX_KEYS_ADDED)) || !columns || column < 1 ||
      column > columns->count)
    return DRV_OK;
  const ScrColumnEntry& entry = VArray_Item<ScrColumnEntry>(columns, column - 1);
  const KeyColumn& c = entry.column;
  if (desc) {
    if (flags & 1) {
      // The name is a fixed buffer, unlike the heap texts below: a longer name is cut, and the
      // terminator is written because strncpy adds none then.
      std::strncpy(desc->name, c.names[KEY_COLUMN], sizeof desc->name - 1);
      desc->name[sizeof desc->name - 1] = '\0';
    }
    if (flags & 2) set_text(&desc->tableName, c.names[KEY_TABLE]);
    if (flags & 4) set_text(&desc->schemaName, c.names[KEY_OWNER]);
    if (flags & 8) set_text(&desc->catalogName, c.names[KEY_QUALIFIER]);
  }
  for (int32_t i = 0; entries && i < count; ++i) {
    // Entries for one column lie step apart: with a step of 5 they are at 0, 5, 10. The index is
    // widened first so that the product cannot overflow 32 bits.
    ColumnAttrValue& attribute = entries[static_cast<int64_t>(i) * step];
    // A negative field marks a value still to be filled in. Making it positive settles it, and
    // entries with other fields are left alone.
    if (attribute.field == -kKeyAttribute) {
      attribute.field = kKeyAttribute;
      // Tested against the keyset's columns, so a key the application selected itself gets 1 just
      // like an appended one.
      attribute.value.integer = is_key(context, c) ? 1 : 0;
    } else if (attribute.field == -kExpressionAttribute) {
      attribute.field = kExpressionAttribute;
      attribute.value.integer = entry.kind == SQL_ITEM_EXPRESSION ? 1 : 0;
    }
  }
  return DRV_OK;
}
