/*
 * Builds, resets and frees the cursor library's context for a back-end statement. Creation fills
 * the cursor state first, then asks the back end for its capabilities and identifier rules, and
 * last makes the keyset and static cache data. A reset drops what the analysis of one statement
 * text produced, and the final free starts with that same reset. The remaining functions fetch
 * rows of the library's own statements, hand diagnostics of the auxiliary statements to the
 * application's statement, and turn statement kind bits into refusal codes.
 */
#include "scrs/cursor_context.h"

#include "scrs/dynamic_cursor.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "drv_dvz/dvz_messages.h"
#include "odbc/error_table.h"
#include "scrs/catalog_lookup.h"
#include "scrs/key_columns.h"
#include "scrs/row_versions.h"
#include "scrs/sql_analyser.h"
#include "scrs/static_cursor.h"
#include "scrs/wrap.h"

namespace {

constexpr int kInfoRange = DRVERR_OPTION_RANGE;  // S1092
// An information code is added to one of these two bases to form the back end's option id: numeric
// code 93 gives 0x2204005D, text code 29 gives 0x2104001D.
constexpr OptionId kInfoNumber = 0x22040000;
constexpr OptionId kInfoText = 0x21040000;
constexpr int kNumericCodes[] = {8, 26, 28, 43, 44, 72, 78, 79, 80, 82, 83, 93, 99};
constexpr int kTextCodes[] = {11, 17, 29, 47};
constexpr int kNameRoom = 509;

template <size_t N>
bool listed(const int (&codes)[N], int code) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// A 32-bit answer of the back end's DRV_GetInfo on the connection; false when
// the call fails.
bool backend_number(const BackendRecord* ops, BackendHandle connection, OptionId id,
                    int32_t* value) {
  // The answer goes to a local first, so a failed call leaves the caller's value as it was; the
  // context's defaults depend on this.
  int32_t answer = 0;
  int16_t length = 0;
  if (ops->ops->DRV_GetInfo(connection, id, &answer, sizeof answer, &length) != DRV_OK)
    return false;
  *value = answer;
  return true;
}

// A capability flag: counts only when asked successfully and non-zero.
int32_t capability_flag(const BackendRecord* ops, BackendHandle connection, OptionId id) {
  int32_t value = 0;
  return backend_number(ops, connection, id, &value) && value != 0 ? 1 : 0;
}

// The result is a heap copy that the context owns and scs_ContextFree releases; null when the back
// end gives no answer.
char* info_text(const BackendRecord* ops, BackendHandle connection, int code) {
  char buffer[kNameRoom] = {};
  int16_t length = 0;
  if (scs_GetInfo(ops, connection, code, buffer, sizeof buffer, &length) != DRV_OK) return nullptr;
  return strdup(buffer);
}

// Needs the operations table already in the state. Except for the capability flags and the two
// names, a question that fails keeps the default from the context's declaration, such as a
// parameter limit of 255.
void ask_backend(CursorContext* context, BackendHandle connection) {
  const BackendRecord* ops = context->state.operations;
  context->paramTerminatorRoom = capability_flag(ops, connection, 0x22010004);
  context->bindingRequired = capability_flag(ops, connection, 0x22010002);
  context->nativeRowLocks = capability_flag(ops, connection, 0x22010007);
  context->rowVersionsCapable = capability_flag(ops, connection, 0x2201000B);
  context->utf8Identifiers = capability_flag(ops, connection, 0x22010013);
  int32_t value = 0;
  if (backend_number(ops, connection, 0x22010009, &value)) context->parameterLimit = value;

  char quote[4] = {};
  int16_t length = 0;
  // A blank answer means that identifiers can't be quoted, so quoteChar keeps its 0.
  if (scs_GetInfo(ops, connection, 29, quote, sizeof quote, &length) == DRV_OK &&
      quote[0] != ' ')
    context->quoteChar = quote[0];
  if (scs_GetInfo(ops, connection, 93, &value, sizeof value, &length) == DRV_OK)
    context->quotedIdentifierCase = value;
  if (scs_GetInfo(ops, connection, 28, &value, sizeof value, &length) == DRV_OK)
    context->identifierCase = value;
  if (scs_GetInfo(ops, connection, 99, &value, sizeof value, &length) == DRV_OK)
    context->orderByLimit = static_cast<int16_t>(value);
  context->userName = info_text(ops, connection, 47);
  context->dbmsName = info_text(ops, connection, 17);
  // Null collation and catalog usage are not among scs_GetInfo's codes.
  if (backend_number(ops, connection, kInfoNumber + 85, &value))
    context->nullCollation = static_cast<int16_t>(value);
  // Set just for a successful answer of 0; if the call fails, catalogs are taken to be in use.
  if (backend_number(ops, connection, kInfoNumber + 92, &value)) context->noCatalogs = value == 0;
}

void free_aux(const BackendRecord* ops, BackendHandle* aux) {
  if (*aux != 0) ops->ops->DRV_FreeStmt(*aux);
  *aux = 0;
}

// The nodes change owner, so the source gives up its head; otherwise both lists would hold the
// same nodes. Moving a list onto itself is refused because it would lose its own entries.
void move_list(DvzDiagList* from, DvzDiagList* to) {
  if (!from || from == to) return;
  DVZ_AppendError(to, from->head);
  from->head = nullptr;
}

}  // namespace

int scs_GetInfo(const BackendRecord* operations, BackendHandle connection, int code, void* buffer,
                int32_t bufferLength, int16_t* outLength) {
  const DriverOps* ops = operations->ops;
  // Numeric answers take exactly 4 bytes, and a smaller or missing buffer is refused before the
  // back end is asked. Codes in neither list return the range error without a call.
  if (listed(kNumericCodes, code)) {
    if (!buffer || bufferLength < 4) return DRVERR_INVALID_ARGUMENT;
    int16_t length = 0;
    int rc = ops->DRV_GetInfo(connection, kInfoNumber + code, buffer, 4, &length);
    if (rc != DRV_OK) return rc;
    if (outLength) *outLength = 4;
    return DRV_OK;
  }
  if (!listed(kTextCodes, code)) return kInfoRange;
  char text[256] = {};
  int16_t length = 0;
  int rc = ops->DRV_GetInfo(connection, kInfoText + code, text, sizeof text, &length);
  if (rc != DRV_OK) return rc;
  // Guarantees an end to the text whatever the back end wrote, which limits an answer to 255
  // bytes.
  text[sizeof text - 1] = '\0';
  int32_t full = 0;
  int copied = StrCopyOutFull(text, static_cast<char*>(buffer), bufferLength, &full);
  // The length is set before truncation is reported, so the caller gets it along with
  // DRVERR_TRUNCATED.
  if (outLength) *outLength = static_cast<int16_t>(full);
  return copied == 0 ? DRV_OK : DRVERR_TRUNCATED;
}

int scs_ContextCreate(BackendStatement* statement, BackendHandle handle, BackendHandle connection,
                      CursorContext** context) {
  auto* made = new (std::nothrow) CursorContext;
  if (!made) return DRVERR_MEMORY;
  // Must come before ask_backend, which reads the operations table from the state. The context is
  // handed out before the keyset and cache are made, so if either fails the caller already holds
  // it and has to free it.
  scs_CursStateInit(&made->state, handle, connection, SCR_BackendOps(), statement);
  ask_backend(made, connection);
  *context = made;
  if (int rc = KS_DataNew(&made->keyset); rc != DRV_OK) return rc;
  return SS_DataNew(&made->staticCache);
}

// Each pointer is nulled and each count zeroed along with its memory, so the reset can be
// repeated. The keyset, static cache, kept parameters and auxiliary statements are left alone.
void scs_AnalysisReset(CursorContext* context) {
  std::free(context->statementText);
  context->statementText = nullptr;
  context->analysisType = 0;
  context->statementKind = 0;
  RowsetFree(&context->state.rowset);
  ColDescArrayFree(context->describedColumns, context->describedCount);
  context->describedColumns = nullptr;
  context->describedCount = 0;
  std::free(context->extraBindings);
  context->extraBindings = nullptr;
  context->extraBindingCount = 0;
  std::free(context->keptBindings);
  context->keptBindings = nullptr;
  context->keptBindingCount = 0;
  context->flags = 0;
  context->comparedFlags = 0;
  // The analysis objects are emptied but kept for the next statement text; scs_ContextFree frees
  // the objects themselves.
  for (SqlAnalysis* analysis :
       {context->analysis, context->refetchAnalysis, context->comparedAnalysis})
    if (analysis) SCR_AnalysisClear(analysis);
  VArray_Free(&context->tables, SCR_TableRefFree);
  VArray_Free(&context->tableColumns, scs_ColumnEntryFree);
  VArray_Free(&context->orderBy, SCR_OrderItemFree);
  VArray_Free(&context->selectColumns, scs_ColumnEntryFree);
}

void scs_ContextFree(CursorContext* context) {
  if (!context) return;
  // Taken up front because the auxiliary statements are freed through this table; the state it
  // comes from is released near the end.
  const BackendRecord* ops = context->state.operations;
  scs_AnalysisReset(context);
  for (SqlAnalysis** analysis :
       {&context->analysis, &context->refetchAnalysis, &context->comparedAnalysis}) {
    std::free(*analysis);
    *analysis = nullptr;
  }
  DYN_Free(context);
  if (context->rowVersionTable) {
    // Freeing the statement deletes its rows of the row-version table.
    RVC_DeleteAll(context->rowVersionTable, nullptr);
    RVC_Close(&context->rowVersionTable);
  }
  KS_DataFree(&context->keyset);
  SS_DataFree(&context->staticCache);
  for (Dataset** dataset : {&context->keptParams, &context->comparedValues, &context->setPosValues}) {
    // DatasetFree releases the contents, the call after it the heap object itself.
    if (*dataset) DatasetFree(*dataset);
    std::free(*dataset);
    *dataset = nullptr;
  }
  std::free(context->setPosColumns);
  free_aux(ops, &context->auxA);
  free_aux(ops, &context->auxB);
  std::free(context->userName);
  std::free(context->dbmsName);
  DatasetFree(&context->scratch);
  scs_CursStateFree(&context->state);
  delete context;
}

int scs_FetchOwnRows(const DriverOps& ops, BackendHandle handle, int32_t rows, Dataset* out) {
  constexpr int kEndOfRows = 82;  // IM907
  const int rc = ops.DRV_Fetch(handle, rows, out);
  // The end code becomes DRV_OK, so callers recognise the end by a row count of 0; the count is
  // set here rather than left to the back end.
  if (rc == kEndOfRows) out->rowCount = 0;
  return rc == kEndOfRows || rc == DRVERR_COMPLETED_WITH_WARNING ? DRV_OK : rc;
}

void scs_CollectAuxDiagnostics(BackendStatement* statement) {
  CursorContext* context = statement->cursor;
  if (!context) return;
  for (BackendHandle aux : {context->auxA, context->auxB})
    if (aux != 0) move_list(DVZ_ListOf(aux), &statement->diag);
}

void scs_TakeAuxDiagnostics(BackendStatement* statement) {
  CursorContext* context = statement->cursor;
  DvzDiagList* aux = context && context->auxA ? DVZ_ListOf(context->auxA) : nullptr;
  if (!aux) return;
  // The statement's own entries are cleared before A's move in, so just A's remain. Without an
  // auxiliary statement A the function has returned above and the statement's list is unchanged.
  aux->keep = 0;
  DVZ_ClearErrors(&statement->diag);
  move_list(aux, &statement->diag);
}

int scs_KeysetRefusal(uint16_t kind) {
  // Compared as a whole value, while the tests below look at single bits. Grouping is tested
  // before union, so a kind of 0x0018 gives 88. A join passes here, unlike in the positioned
  // check.
  if (kind == SCK_NOT_SELECT) return 90;  // IM915
  if (kind & SCK_GROUP_BY) return 88;     // IM913
  if (kind & SCK_UNION) return 89;        // IM914
  return DRV_OK;
}

int scs_PositionedRefusal(uint16_t kind) {
  // The order decides the code when several bits are set: a join with grouping (0x0028) gives 87.
  // SCK_NOT_SELECT isn't tested, so scs_ComparesValues checks the analysis type itself.
  if (kind & SCK_JOIN) return 87;               // IM912
  if (kind & SCK_GROUP_BY) return 88;           // IM913
  if (kind & SCK_UNION) return 89;              // IM914
  if (kind & SCK_SCALAR_AGGREGATE) return 103;  // IM923
  return DRV_OK;
}
