#include "scrs/cursor_prepare.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "odbc/error_table.h"
#include "scrs/catalog_lookup.h"
#include "scrs/dynamic_cursor.h"
#include "scrs/identifiers.h"
#include "scrs/key_columns.h"
#include "scrs/keyset_cursor.h"
#include "scrs/select_list.h"
#include "scrs/sql_analyser.h"
#include "scrs/static_cursor.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "sc_s";
constexpr OptionId kCursorTypeOption = 0x32030006;
constexpr OptionId kConcurrencyOption = 0x32030007;
constexpr int kOuterJoinRefused = 153;  // IM928
constexpr int kNoTable = 172;           // IM934
constexpr int kOrderByExpression = 99;  // IM919
constexpr int32_t kPositionedDelete = 18, kPositionedUpdate = 96;

const DriverOps& ops(const CursorContext* context) { return *context->state.operations->ops; }

#define SCS_LOG(...) util_log(7, kModule, __LINE__, __VA_ARGS__)

bool begins_with_select(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  return strncasecmp(text, "SELECT", 6) == 0;
}

bool scrollable(const CursorState& s) { return s.cursorType != SCS_FORWARD_ONLY; }
bool static_or_forward(const CursorState& s) {
  return s.cursorType == SCS_STATIC || s.cursorType == SCS_FORWARD_ONLY;
}

// Sets the requested cursor type and concurrency again after a downgrade.
void restore_requested(CursorContext* context) {
  if (!(context->flags & SCX_DOWNGRADED)) return;
  const BackendHandle handle = context->state.statement;
  if (ops(context).DRV_SetOption(handle, kCursorTypeOption, &context->requestedType) == DRV_OK)
    context->state.cursorType = context->requestedType;
  if (ops(context).DRV_SetOption(handle, kConcurrencyOption, &context->requestedConcurrency) ==
      DRV_OK)
    context->state.concurrency = context->requestedConcurrency;
  context->flags &= ~SCX_DOWNGRADED;
}

void cursor_reset(CursorContext* context) {
  context->statementKind = SCK_NOT_SELECT;
  context->mixedWindow = -6;
  KS_DataReset(context->keyset);
  SS_DataReset(context->staticCache);
  scs_CurRowReset(&context->state);
  if (context->comparedValues) DatasetFree(context->comparedValues);
  std::free(context->comparedValues);
  context->comparedValues = nullptr;
}

int list_new(VArray** list, int32_t itemSize) {
  if (!*list) *list = VArray_New(itemSize);
  return *list ? DRV_OK : DRVERR_MEMORY;
}

// The analyser could not read the text: a SELECT the back end describes is
// still run, as a static read-only cursor when another was asked for (no
// tables, no keys).
int unreadable(CursorContext* context, int analyserCode) {
  SqlAnalysis* a = context->analysis;
  SCS_LOG("SCR_AnalyseSQL failed: %s", context->statementText);
  SCS_LOG("%s", a->errorMessage ? a->errorMessage : "");
  SCS_LOG("%s", a->derivedText ? a->derivedText : "");
  if (!begins_with_select(context->statementText)) return analyserCode;
  int32_t count = 0;
  ColumnDesc* columns = nullptr;
  const int rc = ops(context).DRV_DescribeCols(context->state.statement, &count, &columns);
  ColDescArrayFree(columns, count);
  if (rc != DRV_OK || count < 1) return analyserCode;
  cursor_reset(context);
  context->analysisType = SCA_SELECT;
  const CursorState& s = context->state;
  if (s.cursorType == SCS_FORWARD_ONLY ||
      (s.cursorType == SCS_STATIC && s.concurrency == SCS_READ_ONLY))
    return DRV_OK;
  return scs_p_ChangeCursorType(context);
}

// Every ORDER BY item in the catalog's terms: an item naming a select-list
// position takes that column's names, type and text; any other has its
// names normalised, and a table alias gives way to the table's name and
// owner.
int order_items_name_columns(CursorContext* context) {
  const ScrIdentRules rules = scs_IdentRules(*context);
  for (int32_t i = 0; i < context->orderBy->count; ++i) {
    SqlOrderItem& item = VArray_Item<SqlOrderItem>(context->orderBy, i);
    if (item.columnNumber > 0) {
      const ScrColumnEntry& entry =
          VArray_Item<ScrColumnEntry>(context->selectColumns, item.columnNumber - 1);
      const KeyColumn& c = entry.column;
      for (int part = 0; part < 5; ++part) std::memcpy(item.names[part], c.names[part], sizeof item.names[part]);
      item.sqlType = c.sqlType;
      item.columnSize = c.columnSize;
      item.decimalDigits = c.decimalDigits;
      std::free(item.text);
      item.text = strdup(scs_QualifiedName(c, context->tables->count).c_str());
      if (!item.text) return DRVERR_MEMORY;
      continue;
    }
    scs_NameSet(item.names[SQL_NAME_COLUMN],
             scs_IdentNormalise(rules, item.names[SQL_NAME_COLUMN], true, true));
    const SqlTableRef* aliased = nullptr;
    for (int32_t t = 0; !aliased && *item.names[SQL_NAME_TABLE] && t < context->tables->count; ++t) {
      const SqlTableRef& table = VArray_Item<SqlTableRef>(context->tables, t);
      if (*table.correlation && scs_IdentEqual(rules, item.names[SQL_NAME_TABLE], table.correlation))
        aliased = &table;
    }
    if (aliased) {
      scs_NameSet(item.names[SQL_NAME_TABLE], aliased->name);
      scs_NameSet(item.names[SQL_NAME_OWNER], aliased->owner);
    } else {
      for (int part : {SQL_NAME_TABLE, SQL_NAME_OWNER})
        scs_NameSet(item.names[part], scs_IdentNormalise(rules, item.names[part], true, false));
    }
  }
  return DRV_OK;
}

// ORDER BY items naming select-list positions take the column's name; an
// expression's position cannot be found again by a scrolling query.
int order_by_positions(CursorContext* context) {
  if (int rc = list_new(&context->orderBy, sizeof(SqlOrderItem)); rc != DRV_OK) return rc;
  if (int rc = SCR_OrderByGet(context->analysis, context->orderBy); rc != DRV_OK) return rc;
  context->statementKind = context->analysis->flags;
  if (!(context->statementKind & SCK_ORDER_BY_POSITIONS)) return order_items_name_columns(context);
  if (int rc = list_new(&context->selectColumns, sizeof(ScrColumnEntry)); rc != DRV_OK) return rc;
  if (int rc = scs_p_SelectColsGet(context, context->selectColumns); rc != DRV_OK) return rc;
  std::vector<std::string> texts;
  VArray* columns = VArray_New(sizeof(SqlColumnText));
  if (!columns) return DRVERR_MEMORY;
  int rc = DRV_OK;
  const int tableCount = context->tables->count;
  for (int32_t i = 0; rc == DRV_OK && i < context->orderBy->count; ++i) {
    const SqlOrderItem& item = VArray_Item<SqlOrderItem>(context->orderBy, i);
    const int32_t n = item.columnNumber;
    if (n == 0) continue;
    if (n < 1 || n > context->selectColumns->count) {
      rc = SCR_SYNTAX_ERROR;
    } else {
      const ScrColumnEntry& column = VArray_Item<ScrColumnEntry>(context->selectColumns, n - 1);
      if (column.kind == SQL_ITEM_EXPRESSION) rc = kOrderByExpression;
      else texts.push_back(scs_QualifiedName(column.column, tableCount));
    }
  }
  // Texts are final before their pointers are taken.
  for (int32_t i = 0, t = 0; rc == DRV_OK && i < context->orderBy->count; ++i) {
    const int32_t n = VArray_Item<SqlOrderItem>(context->orderBy, i).columnNumber;
    if (n == 0) continue;
    SqlColumnText text{texts[static_cast<size_t>(t++)].c_str(), n};
    rc = VArray_Append(columns, &text);
  }
  if (rc == DRV_OK) rc = SCR_OrderByNumbersResolve(context->analysis, columns);
  VArray_Free(&columns, nullptr);
  if (rc == DRV_OK) rc = order_items_name_columns(context);
  if (rc != DRV_OK) return rc;
  char* rebuilt = strdup(tree_Text(context->analysis->root));
  if (!rebuilt) return DRVERR_MEMORY;
  std::free(context->statementText);
  context->statementText = rebuilt;
  return DRV_OK;
}

// Whether an ORDER BY item names a key column: the column name, and the
// table (or its correlation name) and owner when the item carries them.
bool names_key(const ScrIdentRules& rules, const SqlOrderItem& item, const KeyColumn& key) {
  const char* table = item.names[SQL_NAME_TABLE];
  const char* owner = item.names[SQL_NAME_OWNER];
  return scs_IdentEqual(rules, item.names[SQL_NAME_COLUMN], key.names[KEY_COLUMN]) &&
         (!*table || scs_IdentEqual(rules, table, key.names[KEY_TABLE]) ||
          scs_IdentEqual(rules, table, key.names[KEY_CORRELATION])) &&
         (!*owner || scs_IdentEqual(rules, owner, key.names[KEY_OWNER]));
}

// Marks every key column with the 1-based place of the ORDER BY item that
// names it.
void mark_order_positions(CursorContext* context) {
  VArray* keys = context->keyset->keyColumns;
  if (!keys || !context->orderBy) return;
  const ScrIdentRules rules = scs_IdentRules(*context);
  for (int32_t k = 0; k < keys->count; ++k) {
    KeyColumn& key = VArray_Item<KeyColumn>(keys, k);
    key.orderByPosition = 0;
    for (int32_t i = 0; i < context->orderBy->count && key.orderByPosition == 0; ++i)
      if (names_key(rules, VArray_Item<SqlOrderItem>(context->orderBy, i), key))
        key.orderByPosition = static_cast<uint8_t>(i + 1);
  }
}

// The table column an ORDER BY item names (column, and table when given).
const ScrColumnEntry* table_column(const CursorContext* context, const SqlOrderItem& item) {
  const ScrIdentRules rules = scs_IdentRules(*context);
  const char* table = item.names[SQL_NAME_TABLE];
  for (int32_t c = 0; context->tableColumns && c < context->tableColumns->count; ++c) {
    const ScrColumnEntry& entry = VArray_Item<ScrColumnEntry>(context->tableColumns, c);
    if (scs_IdentEqual(rules, item.names[SQL_NAME_COLUMN], entry.column.names[KEY_COLUMN]) &&
        (!*table || scs_IdentEqual(rules, table, entry.column.names[KEY_TABLE]) ||
         scs_IdentEqual(rules, table, entry.column.names[KEY_CORRELATION])))
      return &entry;
  }
  return nullptr;
}

// How many ordering columns a dynamic or mixed cursor continues its windows
// on: the key columns without ORDER BY; else the items up to the last one
// naming a key when every key is named, or the keys and the other items.
// Every item takes its column's SQL type, size and digits.
int ordering_columns(CursorContext* context) {
  const uint16_t kind = context->statementKind;
  const VArray* keys = context->keyset->keyColumns;
  const int32_t keyCount = keys ? keys->count : 0;
  if (!(kind & SCK_ORDER_BY) || !context->orderBy) {
    context->orderingColumns = keyCount;
    return DRV_OK;
  }
  const ScrIdentRules rules = scs_IdentRules(*context);
  std::vector<bool> named(static_cast<size_t>(keyCount), false);
  int32_t lastNaming = 0, others = 0;
  for (int32_t i = 0; i < context->orderBy->count; ++i) {
    SqlOrderItem& item = VArray_Item<SqlOrderItem>(context->orderBy, i);
    int32_t k = 0;
    while (k < keyCount && !names_key(rules, item, VArray_Item<KeyColumn>(keys, k))) ++k;
    if (k < keyCount) {
      const KeyColumn& key = VArray_Item<KeyColumn>(keys, k);
      item.isKey = 1;
      item.sqlType = key.sqlType;
      item.columnSize = key.columnSize;
      item.decimalDigits = key.decimalDigits;
      named[static_cast<size_t>(k)] = true;
      lastNaming = i + 1;
      continue;
    }
    ++others;
    if (item.sqlType != 0) continue;
    if (!context->tableColumns) {
      if (int rc = list_new(&context->tableColumns, sizeof(ScrColumnEntry)); rc != DRV_OK) return rc;
      if (int rc = scs_p_GetTblColDescs(context, context->tables, true, context->tableColumns);
          rc != DRV_OK)
        return rc;
    }
    const ScrColumnEntry* column = table_column(context, item);
    if (!column) return DRVERR_GENERAL;
    item.sqlType = column->column.sqlType;
    item.columnSize = column->column.columnSize;
    item.decimalDigits = column->column.decimalDigits;
  }
  bool all = true;
  for (bool n : named) all = all && n;
  context->orderingColumns = all ? lastNaming : keyCount + others;
  return DRV_OK;
}

bool private_options_set(const CursorState& s) { return s.option41C != 0 || s.option41E != 0; }

// A forward-only SELECT whose application set a private option: its key
// columns (primary keys first), its table and select columns, and the
// select list rewritten with the missing keys, which the back end then
// prepares in place of the application's text.
int private_options(CursorContext* context) {
  if (!private_options_set(context->state)) return DRV_OK;
  context->keyset->tableCount = static_cast<uint8_t>(context->tables->count);
  int rc = KS_GetKeyColDescs_PKeys(context, context->tables);
  if (rc != DRV_OK) rc = KS_GetKeyColDescs(context, context->tables);
  if (rc != DRV_OK && rc != SCR_NO_KEY_COLUMNS) {
    SCS_LOG("ks_GetKeyColDescs_PKeys failed");
    return rc;
  }
  if ((rc = list_new(&context->tableColumns, sizeof(ScrColumnEntry))) != DRV_OK) return rc;
  if ((rc = scs_p_GetTblColDescs(context, context->tables, false, context->tableColumns)) != DRV_OK) {
    SCS_LOG("scs_p_GetTblColDescs failed");
    return rc;
  }
  VArray_Free(&context->selectColumns, scs_ColumnEntryFree);
  if ((rc = list_new(&context->selectColumns, sizeof(ScrColumnEntry))) != DRV_OK) return rc;
  VArray* items = nullptr;
  if ((rc = scs_p_SelectColsGet(context, context->selectColumns, &items)) != DRV_OK) return rc;
  bool rewritten = false;
  rc = scs_p_SelectCol_ColDescComplete(context);
  if (rc != DRV_OK) SCS_LOG("scs_p_SelectCol_ColDescComplete failed");
  if (rc == DRV_OK && (rc = scs_p_SelListAddKeysnXpandWC(context, items, &rewritten)) != DRV_OK)
    SCS_LOG("scs_p_SelListAddKeysnXpandWC failed");
  VArray_Free(&items, SCR_SelectItemFree);
  if (rc != DRV_OK || !rewritten) return rc;
  if ((rc = ops(context).DRV_Prepare(context->state.statement, context->analysis->text)) != DRV_OK)
    return rc;
  context->flags |= SCX_KEYS_ADDED;
  return DRV_OK;
}

int prepare_select(CursorContext* context) {
  CursorState& s = context->state;
  SqlAnalysis* analysis = context->analysis;
  context->statementKind = analysis->flags;
  if ((context->statementKind & SCK_OUTER_JOIN) && !static_or_forward(s)) return kOuterJoinRefused;
  // Dynamic and mixed cursors continue their windows on the rows' keys: a
  // grouped or combined result has none, so it runs as a static read-only
  // cursor, which the statement options then report (01S02).
  if (scs_IsDynamicOrMixed(s) && (context->statementKind & (SCK_GROUP_BY | SCK_UNION)))
    if (int rc = scs_p_ChangeCursorType(context); rc != DRV_OK) return rc;
  if (s.cursorType == SCS_KEYSET_DRIVEN)
    if (int rc = scs_KeysetRefusal(context->statementKind); rc != DRV_OK) return rc;
  VArray_Free(&context->tables, SCR_TableRefFree);
  if (int rc = list_new(&context->tables, sizeof(SqlTableRef)); rc != DRV_OK) return rc;
  if (int rc = SCR_TablesGet(analysis, context->tables, context->noCatalogs); rc != DRV_OK) {
    SCS_LOG("SCR_TablesGet failed");
    return rc;
  }
  if (context->tables->count == 0 && !static_or_forward(s)) return kNoTable;
  if (int rc = scs_p_GetTblDescs(context, context->tables); rc != DRV_OK) return rc;
  if (scrollable(s) && (context->statementKind & SCK_ORDER_BY))
    if (int rc = order_by_positions(context); rc != DRV_OK) return rc;
  if (!scrollable(s)) return private_options(context);
  const bool updatableStatic = s.cursorType == SCS_STATIC && s.concurrency != SCS_READ_ONLY &&
                               scs_PositionedRefusal(context->statementKind) == DRV_OK;
  if (s.cursorType == SCS_DYNAMIC ||
      (s.concurrency == SCS_VALUES && scs_PositionedRefusal(context->statementKind) == DRV_OK)) {
    if (int rc = list_new(&context->tableColumns, sizeof(ScrColumnEntry)); rc != DRV_OK) return rc;
    if (int rc = scs_p_GetTblColDescs(context, context->tables, true, context->tableColumns);
        rc != DRV_OK) {
      SCS_LOG("scs_p_GetTblColDescs failed");
      return rc;
    }
  }
  if (s.cursorType != SCS_STATIC || updatableStatic) {
    int rc = context->tables->count == 0 ? SCR_NO_KEY_COLUMNS
                                         : KS_GetKeyColDescs(context, context->tables);
    if (rc == SCR_NO_KEY_COLUMNS) return scs_p_ChangeCursorType(context);
    if (rc != DRV_OK) {
      SCS_LOG("KS_GetKeyColDescs failed");
      return rc;
    }
  }
  if (scs_IsDynamicOrMixed(s))
    if (int rc = ordering_columns(context); rc != DRV_OK) return rc;
  if (context->statementKind & SCK_ORDER_BY) mark_order_positions(context);
  return DRV_OK;
}

int analyse(CursorContext* context, const char* text) {
  std::free(context->statementText);
  context->statementText = strdup(text ? text : "");
  if (!context->statementText) return DRVERR_MEMORY;
  if (!context->analysis) {
    context->analysis = static_cast<SqlAnalysis*>(std::calloc(1, sizeof(SqlAnalysis)));
    if (!context->analysis) return DRVERR_MEMORY;
    SCR_AnalysisInit(context->analysis);
  }
  const int rc = SCR_AnalyseSQL(context->analysis, context->statementText, 0, context->noCatalogs);
  if (rc != DRV_OK) return unreadable(context, rc);
  context->analysisType = context->analysis->kind;
  if (context->analysisType != kPositionedDelete && context->analysisType != kPositionedUpdate)
    cursor_reset(context);
  switch (context->analysisType) {
    case 0:
    case SCA_ESCAPE: return scs_p_ChangeCursorType(context);
    case kPositionedDelete:
    case kPositionedUpdate: return scs_PositionedRefusal(context->statementKind);
    case SCA_SELECT: return prepare_select(context);
    default: return DRV_OK;
  }
}

}  // namespace

int scs_p_ChangeCursorType(CursorContext* context) {
  CursorState& s = context->state;
  const BackendHandle handle = s.statement;
  if (!(context->flags & SCX_DOWNGRADED)) {
    context->requestedType = s.cursorType;
    context->requestedConcurrency = s.concurrency;
  }
  // Each switch goes through the back end, which answers the statement
  // options from then on.
  auto switch_to = [&](OptionId option, int32_t value, int32_t* field, const char* what) {
    if (ops(context).DRV_SetOption(handle, option, &value) != DRV_OK) {
      SCS_LOG("scs_p_ChangeCursorType: Couldn't switch to %s", what);
      return DRVERR_NOT_CAPABLE;
    }
    SCS_LOG("scs_p_ChangeCursorType: Switched to %s", what);
    context->flags |= SCX_DOWNGRADED;
    *field = value;
    return DRV_OK;
  };
  if (s.cursorType != SCS_FORWARD_ONLY && s.cursorType != SCS_STATIC)
    if (int rc = switch_to(kCursorTypeOption, SCS_STATIC, &s.cursorType, "static cursor"); rc != DRV_OK)
      return rc;
  if (s.concurrency != SCS_READ_ONLY)
    return switch_to(kConcurrencyOption, SCS_READ_ONLY, &s.concurrency, "read-only concurrency");
  return DRV_OK;
}

int scs_p_PrepareCursor(BackendStatement* statement, const char* text) {
  CursorContext* context = statement->cursor;
  const uint16_t downgraded = context->flags & SCX_DOWNGRADED;
  scs_AnalysisReset(context);
  context->flags |= downgraded;
  restore_requested(context);
  if (context->state.cursorType == SCS_FORWARD_ONLY &&
      !(private_options_set(context->state) && begins_with_select(text ? text : ""))) {
    context->statementText = strdup(text ? text : "");
    return context->statementText ? DRV_OK : DRVERR_MEMORY;
  }
  context->flags |= SCX_ANALYSIS_HELD;
  return analyse(context, text);
}

bool scs_ServedFromCache(const CursorContext& context) {
  const CursorState& s = context.state;
  return s.cursorType == SCS_STATIC && s.concurrency == SCS_READ_ONLY &&
         (context.analysisType == SCA_SELECT || context.analysisType == SCA_ESCAPE);
}

namespace {

// A static read-only cursor's result read whole at execute (a call without
// a result set has nothing to cache).
int fill_static_cache(CursorContext* context, BackendHandle handle) {
  if (!scs_ServedFromCache(*context) || (context->flags & SCX_CACHE_COMPLETE)) return DRV_OK;
  if (context->analysisType == SCA_ESCAPE) {
    // A procedure call may have no result set; nothing is cached then.
    int32_t count = 0;
    ColumnDesc* columns = nullptr;
    ops(context).DRV_DescribeCols(handle, &count, &columns);
    ColDescArrayFree(columns, count);
    if (count <= 0) return DRV_OK;
  }
  int64_t rows = 0;
  // The server's notices met on the way make the fill's answer a warning.
  const int filled = SS_GetRsltSet(context->staticCache, ops(context), handle, &rows);
  if (filled != DRV_OK && filled != DRVERR_COMPLETED_WITH_WARNING) return filled;
  context->state.rowCount = rows;
  if (context->analysisType != SCA_ESCAPE && context->state.concurrency != SCS_LOCK)
    ops(context).DRV_CloseCursor(handle);
  context->flags |= SCX_CACHE_COMPLETE;
  return filled;
}

}  // namespace

int scs_p_Execute(BackendStatement* statement) {
  CursorContext* context = statement->cursor;
  const BackendHandle handle = context->state.statement;
  if (!context->statementText) {
    util_log(4, kModule, __LINE__, "execute without prior prepare");
    return DRVERR_SEQUENCE;
  }
  context->flags |= SCX_THROUGH_LIBRARY;
  context->rowsAffected = -1;
  DYN_Reset(context);
  if (scrollable(context->state) && !(context->flags & SCX_ANALYSIS_HELD) &&
      context->statementText) {
    const std::string text = context->statementText;  // the reset frees the copy
    if (int rc = scs_p_PrepareCursor(statement, text.c_str()); rc != DRV_OK) return rc;
  }
  if (int rc = KS_RestoreStatement(context, ops(context)); rc != DRV_OK) return rc;
  // The statement's own parameters leave no room for a key in a re-select
  // statement: the cursor runs static and read-only, and says so.
  bool downgraded = false;
  if (KS_Serves(*context) && !KS_KeysFit(*context)) {
    if (int rc = scs_p_ChangeCursorType(context); rc != DRV_OK) return rc;
    downgraded = true;
  }
  if (int rc = KS_PrepareLockingStatic(context, ops(context)); rc != DRV_OK) return rc;
  // A keyset-driven cursor runs its keyset query in place of the statement.
  // An execute with the server's notices has run: its result is read on.
  const int executed = KS_Serves(*context) ? KS_GetKeySet_KSD(context, ops(context))
                                           : ops(context).DRV_Execute(handle);
  if (executed != DRV_OK && executed != DRVERR_COMPLETED_WITH_WARNING) return executed;
  if (context->analysisType == SCA_SELECT && scrollable(context->state) &&
      !context->describedColumns) {
    int rc = ops(context).DRV_DescribeCols(handle, &context->describedCount,
                                           &context->describedColumns);
    if (rc != DRV_OK) {
      context->describedColumns = nullptr;
      context->describedCount = 0;
      return rc;
    }
  }
  if (downgraded) DVZ_PostError(&statement->diag, DRVERR_OPTION_CHANGED);
  const int filled = fill_static_cache(context, handle);
  if (filled != DRV_OK && filled != DRVERR_COMPLETED_WITH_WARNING) return filled;
  const bool warned = downgraded || executed != DRV_OK || filled != DRV_OK;
  return warned ? DRVERR_COMPLETED_WITH_WARNING : DRV_OK;
}