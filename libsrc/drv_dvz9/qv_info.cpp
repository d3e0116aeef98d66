/*
 * Answers queries about, and changes to, the options of server, connection and statement handles.
 * QV_GetInfo and QV_SetOption split the option id; its level decides how the handle is looked up,
 * its class and item pick the answer or the setting. A connection query tries values of the live
 * connection first, then blanks the attributes of cursor types not served, and reads the fixed
 * table last. Statement settings live in QvStatement or its CursorState, where later queries,
 * prepares and fetches find them. Order matters: asking backend item 8 or 17 sets capabilityAsked,
 * and until then dynamic cursors are downgraded and keyset sizes are not kept.
 */
#include "drv_dvz9/qv_info.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_probe.h"
#include "odbc/error_table.h"
#include "odbc/records.h"
#include "scrs/cursor_context.h"

namespace {

// The SQLGetInfo answers that do not depend on the connection, by type.
// The name lengths are the server's: 63 bytes. The cursor attributes (144,
// 146, 150, 167) and the positioned operations (79) say what the cursor
// library does: static and keyset-driven cursors scroll in every direction,
// the others fetch forwards only, and no cursor has positioned operations
// yet. A connection that does not serve a cursor type answers 0 for that
// type's attributes (kServedBy).
constexpr QvInfoAnswer kInfo[] = {
    {0, 0, nullptr},     {1, 0, nullptr},      {2, 0, " "},          {3, 0, nullptr},
    {4, 0, nullptr},     {5, 0, nullptr},      {7, 0, "1.24"},       {8, 191, nullptr},
    {9, 1, nullptr},     {10, 0, "03.50.0000"}, {11, 0, "N"},        {12, 1, nullptr},
    {13, 0, "DEVEVOZA 9"}, {14, 0, "\\"},      {15, 2, nullptr},     {18, 0, "09.01.0000 9.1d"},
    {19, 0, "N"},        {20, 0, "N"},         {21, 0, "Y"},         {22, 0, nullptr},
    {23, 1, nullptr},    {24, 1, nullptr},     {27, 0, "Y"},         {28, 2, nullptr},
    {29, 0, "\""},       {30, 63, nullptr},    {31, QV_MAX_CURSOR_NAME, nullptr},    {32, 63, nullptr},
    {33, 63, nullptr},   {34, 63, nullptr},    {35, 63, nullptr},    {36, 0, "N"},
    {37, 0, "N"},        {38, 0, "Y"},         {39, 0, "Owner"},     {40, 0, "Stored Procedure"},
    {41, 0, ""},         {42, 0, ""},          {43, 11, nullptr},    {45, 0, "Table"},
    {46, 2, nullptr},    {48, 3, nullptr},     {49, 8387455, nullptr}, {50, 360447, nullptr},
    {51, 7, nullptr},    {52, 106495, nullptr}, {53, 0, nullptr},    {54, 0, nullptr},
    {55, 0, nullptr},    {56, 238077, nullptr}, {57, 164097, nullptr}, {58, 0, nullptr},
    {59, 8701, nullptr}, {60, 8701, nullptr},  {61, 8701, nullptr},  {62, 0, nullptr},
    {63, 8701, nullptr}, {64, 8701, nullptr},  {65, 8701, nullptr},  {66, 65793, nullptr},
    {67, 229633, nullptr}, {68, 8701, nullptr}, {69, 0, nullptr},    {70, 229633, nullptr},
    {71, 0, nullptr},    {72, 15, nullptr},    {73, 0, "Y"},         {74, 2, nullptr},
    {75, 1, nullptr},    {76, 0, nullptr},     {77, 0, "03.50"},     {78, 0, nullptr},
    {79, 0, nullptr},   {80, 0, nullptr},     {81, 15, nullptr},    {82, 74, nullptr},
    {83, 0, nullptr},    {84, 0, nullptr},     {85, 0, nullptr},     {86, 0, nullptr},
    {87, 0, "Y"},        {88, 3, nullptr},     {89, 0, ""},          {90, 0, "N"},
    {91, 31, nullptr},   {92, 0, nullptr},     {93, 3, nullptr},     {94, 0, "-"},
    {95, 31, nullptr},   {96, 3, nullptr},     {97, 0, nullptr},     {98, 0, nullptr},
    {99, 0, nullptr},    {100, 0, nullptr},    {101, 500, nullptr},  {102, 0, nullptr},
    {103, 0, "N"},       {104, 0, nullptr},    {105, 13100, nullptr}, {106, 50, nullptr},
    {107, 63, nullptr},  {108, 0, nullptr},    {109, 0, nullptr},    {110, 0, nullptr},
    {111, 0, "Y"},       {112, 0, nullptr},    {113, 0, "Y"},        {114, 0, nullptr},
    {115, 51, nullptr},  {116, 1, nullptr},    {117, 0, nullptr},    {118, 1, nullptr},
    {119, 0, nullptr},   {120, 0, nullptr},    {121, 0, nullptr},    {123, 0, nullptr},
    {124, 0, nullptr},   {127, 0, nullptr},    {128, 0, nullptr},    {129, 0, nullptr},
    {130, 0, nullptr},   {131, 0, nullptr},    {132, 12801, nullptr}, {133, 0, nullptr},
    {134, 3, nullptr},   {135, 0, nullptr},    {136, 0, nullptr},    {137, 0, nullptr},
    {138, 0, nullptr},   {139, 0, nullptr},    {140, 0, nullptr},    {141, 1, nullptr},
    {142, 0, nullptr},   {143, 1, nullptr},    {144, 5, nullptr}, {145, 24827, nullptr},
    {146, 1, nullptr}, {147, 20611, nullptr}, {148, 3, nullptr},  {149, 0, nullptr},
    {150, 15, nullptr}, {151, 20715, nullptr}, {152, 1, nullptr},  {153, 2, nullptr},
    {154, 1, nullptr},   {155, 7, nullptr},    {156, 0, nullptr},    {157, 0, nullptr},
    {158, 8048, nullptr}, {159, 0, nullptr},   {160, 15879, nullptr}, {161, 82, nullptr},
    {162, 32240, nullptr}, {163, 1, nullptr},  {164, 23, nullptr},   {165, 15, nullptr},
    {166, 0, nullptr},   {167, 15, nullptr}, {168, 20619, nullptr}, {169, 64, nullptr},
    {170, 3, nullptr},   {172, 7, nullptr},    {10000, 0, ""},       {10001, 0, nullptr},
    {10002, 0, "Y"},     {10003, 0, "N"},      {10004, 0, ""},       {10005, 63, nullptr},
    {10021, 2, nullptr}, {10022, 0, nullptr},  {65003, 51, nullptr},
};

// Evaluated at compile time through the static_assert below, so a misplaced row stops the build
// instead of making the binary search miss entries. The comparison is strict: two rows with the
// same code are refused as well.
constexpr bool sorted_by_code() {
  for (size_t i = 1; i < std::size(kInfo); ++i)
    if (kInfo[i - 1].code >= kInfo[i].code) return false;
  return true;
}
static_assert(sorted_by_code(), "QV_InfoAnswer searches the table by code");

// The back end's type list: {SQL type, second value, mask}, then zeros.
constexpr int32_t kTypeRows[] = {
    1, 65533, 0x2A31FE, -7, 0, 0x2821FE, -6, 0,     0x2821FE, 5,  0, 0x2821FE, 4, 0, 0x2821FE,
    7, 0,     0x2821FE, 8,  0, 0x2821FE, -2, 65533, 0x2A3000, 11, 0, 0x800,    0, 0, 0,
};

// Answers the driver's own items. Reading is not free of side effects here: items 8 and 17 also
// record that the layer above knows to ask for capabilities, which choose_cursor_option and the
// keyset size setting test later.
int backend_item(QvConnection* c, uint32_t item, const OptionAnswer& out) {
  switch (item) {
    // No native row locks (7): locking a row by updating its key to itself
    // writes the row on this server (triggers fire); lock concurrency reads
    // with FOR UPDATE instead.
    case 2: case 4: case 6: case 10: case 14: return out.number(1);
    case 7: return out.number(0);
    case 8: c->capabilityAsked = 1; return out.number(1);
    case 9: return out.number(30);  // parameters in one generated statement
    // Just sensitivity 1 answers 1; every other setting answers 0.
    case 11: return out.number(c->settings.sensitivity == 1 ? 1 : 0);
    case 13: return out.text("");
    case 17: c->capabilityAsked = 1; return out.number(static_cast<int32_t>(QV_CapabilityWord(c)));
    case 19: return out.number(c->wide ? 1 : 0);
    case 3: case 5: return out.number(0);
    default: return DRVERR_NOT_SUPPORTED;
  }
}

// The cursor-attribute items and the SQL_SCROLL_OPTIONS bit of the cursor
// type each describes: a type the connection does not serve (keyset-driven
// and dynamic with DynCursSensitivity DISABLED) has no attributes.
struct CursorAttributeItem {
  uint16_t item;
  int32_t scrollBit;
};
// Each cursor type has two rows because ODBC describes it with two attribute words, and both must
// go to 0 together.
constexpr CursorAttributeItem kServedBy[] = {
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_SO_DYNAMIC},
    {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, SQL_SO_DYNAMIC},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_SO_FORWARD_ONLY},
    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_SO_FORWARD_ONLY},
    {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_SO_KEYSET_DRIVEN},
    {SQL_KEYSET_CURSOR_ATTRIBUTES2, SQL_SO_KEYSET_DRIVEN},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_SO_STATIC},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_SO_STATIC},
};

// Tests the item's scroll bit against the mask of types the connection serves. With static and
// forward-only alone the mask is 16 + 1 = 17; the keyset bit is 2, 17 & 2 is 0, so item 150
// answers 0 instead of the table's 15. An item that describes no cursor type is never unserved and
// goes on to the table.
bool cursor_type_unserved(const QvConnection* c, uint32_t item) {
  const int32_t served = DVZ_ScrollOptions(c->settings.sensitivity);
  for (const CursorAttributeItem& a : kServedBy)
    if (a.item == item) return (served & a.scrollBit) == 0;
  return false;
}

// The level a new session works at: the configured one, else the one the
// server gave the session at connect (read committed, 2, when unknown).
int32_t default_isolation(const QvConnection* c) { return c->defaultIsolation != 0 ? c->defaultIsolation : 2; }

// Resolves one connection query by class. The order of the steps for the information class
// matters: the served check must come before the table, whose cursor attributes are written as if
// every type were available.
int connection_info(QvConnection* c, const OptionRequest& r, const OptionAnswer& out) {
  if (r.cls == OPT_CLASS_BACKEND) return backend_item(c, r.item, out);
  if (r.cls == OPT_CLASS_ATTRIBUTE) {
    switch (r.item) {
      case 0: return out.number(c->autocommit ? 1 : 0);
      case 1: return out.number(c->accessReadOnly ? 1 : 0);
      // The level the session works at now, unlike information item 26, which gives the default
      // level.
      case 108: return out.number(DB_GetIsolation(c->session));
      case SQL_ATTR_CONNECTION_DEAD: return out.number(DB_ConnectionDead(c->session) ? SQL_CD_TRUE : SQL_CD_FALSE);
      default: return DRVERR_NOT_SUPPORTED;
    }
  }
  if (r.cls != OPT_CLASS_INFO) return DRVERR_NOT_SUPPORTED;
  // The items answered in this switch have no row in kInfo, so a case removed here turns into "not
  // supported" and not into a fixed answer.
  switch (r.item) {
    case 6: return out.text(c->wide ? "libkvsql92w.so" : "libkvsql92a.so");
    case 16: return out.text(c->database ? c->database : "");
    case 17: return out.text(c->settings.sqlDbmsName ? c->settings.sqlDbmsName : "DEVEVOZA");
    // This is the flag that makes prepare_text refuse anything but a SELECT, not the access mode
    // set through attribute 1.
    case 25: return out.text(c->readOnly ? "Y" : "N");
    case 26: return out.number(default_isolation(c));
    case 44: return out.number(DVZ_ScrollOptions(c->settings.sensitivity));
    case 47: return out.text(c->user ? c->user : "");
    default: break;
  }
  if (cursor_type_unserved(c, r.item)) return out.number(0);
  // A row's null text marks a numeric answer; otherwise the text is given and the number ignored.
  if (auto fixed = QV_InfoAnswer(static_cast<uint16_t>(r.item)))
    return fixed->text ? out.text(fixed->text) : out.number(fixed->number);
  return DRVERR_NOT_SUPPORTED;
}

// Reads back what statement_option stored. The values are those in force after any cut or
// fallback, so a caller told that its option was changed learns the actual value here.
int statement_info(QvStatement* st, const OptionRequest& r, const OptionAnswer& out) {
  // The same count QV_ExecDirect hands out in 64 bits, narrowed to 32 for this answer.
  if (r.cls == OPT_CLASS_BACKEND && r.item == 0) return out.number(static_cast<int32_t>(st->rowCount));
  if (r.cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_SUPPORTED;
  // Null when the statement has no cursor context; the two lambdas below then answer with the
  // default given in each case, such as a rowset of 1 row.
  const CursorState* s = st->cursor ? &st->cursor->state : nullptr;
  auto state = [&](int64_t CursorState::*field, int64_t otherwise) {
    return out.number(static_cast<int32_t>(s ? s->*field : otherwise));
  };
  auto state32 = [&](int32_t CursorState::*field, int32_t otherwise) { return out.number(s ? s->*field : otherwise); };
  switch (r.item) {
    case 1: return out.number(st->maxRows);
    case 2: return out.number(st->noScan);
    case 3: return out.number(static_cast<int32_t>(st->maxLength));
    case 6: return state32(&CursorState::cursorType, 0);
    case 7: return state32(&CursorState::concurrency, 1);
    case 8: return state(&CursorState::keysetSize, 0);
    case 9: return state(&CursorState::rowsetSize, 1);
    case 10: return state32(&CursorState::simulateCursor, 0);
    case 11: return state32(&CursorState::retrieveData, 1);
    case 12: return state32(&CursorState::useBookmarks, 0);
    // Fixed answers: statement_option has no case for these two items and refuses to set them.
    case 13: case 14: return out.number(0);
    case 15: return out.number(st->autoDescribe);
    case 1052: return out.number(st->option1052);
    case 1054: return out.number(st->option1054);
    default: return DRVERR_NOT_SUPPORTED;
  }
}

// A cursor type or concurrency the cursor library offers: the requested
// one, or the next of its fallback list (75), or none (43).
int choose_cursor_option(QvStatement* st, int32_t option, int32_t* value) {
  // Two steps can alter the request, the downgrade here and the library's choice below, and either
  // must reach the caller as a changed option.
  auto* c = static_cast<QvConnection*>(st->connection);
  int changed = 0;
  // A dynamic cursor is offered only to a layer that asked what the back end can do.
  if (option == 6 && *value == 2 && !c->capabilityAsked) {
    *value = 1;
    // Remembered because the library may accept the lowered value without remark. A request for
    // type 2 becomes 1, DVZ_ChooseOption answers 0 for it, and the caller is still told of the
    // change.
    changed = DRVERR_OPTION_CHANGED;
  }
  // With no cursor operations to consult, the value stands as it is after the downgrade.
  if (!st->cursor || !st->cursor->state.operations) return changed;
  int rc = DVZ_ChooseOption(st->cursor->state.operations, c->self, option, value);
  // The library's own code wins, so a refusal is not hidden behind the earlier downgrade.
  return rc != 0 ? rc : changed;
}

// Stores one statement setting. An adjusted value is kept and answered with DRVERR_OPTION_CHANGED,
// which callers must treat as done with a different value, not as a failure.
int statement_option(BackendHandle handle, const OptionRequest& r, const void* value) {
  QvStatement* st = QV_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  if (!value) return DRVERR_NOT_CAPABLE;
  int32_t number;
  // Four bytes are read before the item is looked at, so value must point to at least that many
  // for every statement option. The copy puts no alignment demand on the pointer.
  std::memcpy(&number, value, sizeof number);
  // Compared as a whole id and ahead of the class test below. The flag covers one prepare:
  // QV_Prepare passes it on as runsOnce and clears it.
  if (MakeOptionId(r.level, r.kind, r.cls, r.item) == OPT_STMT_RUNS_ONCE) {
    st->preparesOnce = number != 0 ? 1 : 0;
    return 0;
  }
  if (r.cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_CAPABLE;
  auto* c = static_cast<QvConnection*>(st->connection);
  CursorState* s = st->cursor ? &st->cursor->state : nullptr;
  switch (r.item) {
    case 1:
      // A data source's MaxRows is a ceiling no statement can lift.
      if (c->settings.maxRows != 0 && (number == 0 || number > c->settings.maxRows)) {
        // Zero means no limit to QV_Fetch, so it counts as exceeding the ceiling. With a ceiling
        // of 500, a request of 0 or 800 stores 500 and reports the change, while 100 is stored as
        // asked.
        st->maxRows = c->settings.maxRows;
        return DRVERR_OPTION_CHANGED;
      }
      st->maxRows = number;
      return 0;
    // Read by prepare_text, so a change affects the next prepare and leaves a text already
    // prepared alone.
    case 2: st->noScan = number != 0; return 0;
    case 3: st->maxLength = number; return 0;
    case 6:
    case 7: {
      int rc = choose_cursor_option(st, static_cast<int32_t>(r.item), &number);
      // Only a refusal leaves here, with the cursor state untouched. A changed option goes on,
      // since number now holds the substitute that has to be stored.
      if (rc != 0 && rc != DRVERR_OPTION_CHANGED) return rc;
      if (s) (r.item == 6 ? s->cursorType : s->concurrency) = number;
      return rc;
    }
    case 8: {
      // Until the layer has asked for capabilities the size is not stored; zero asks for nothing
      // and passes, any other value is reported as changed.
      if (!c->capabilityAsked) return number != 0 ? DRVERR_OPTION_CHANGED : 0;
      const bool cut = number > QV_KEYSET_LIMIT;
      if (s) s->keysetSize = cut ? QV_KEYSET_LIMIT : number;
      return cut ? DRVERR_OPTION_CHANGED : 0;
    }
    case 9: {
      // Rowsets above the limit need the data source's NoRowsetSizeLimit.
      const bool cut = !c->settings.noRowsetSizeLimit && number > QV_ROWSET_LIMIT;
      // The cut is reported even when no cursor context exists to hold the size.
      if (s) s->rowsetSize = cut ? QV_ROWSET_LIMIT : number;
      return cut ? DRVERR_OPTION_CHANGED : 0;
    }
    // This item and the next two are accepted without a cursor context too; nothing is stored
    // then, and a query gives the default.
    case 10: if (s) s->simulateCursor = number; return 0;
    case 11: if (s) s->retrieveData = number; return 0;
    case 12: if (s) s->useBookmarks = number; return 0;
    case 15:
      // A setting of the statement: later prepares run the probes, a
      // prepared statement runs them now.
      st->autoDescribe = number != 0;
      // Here the probe's result is returned to the caller, whereas prepare_text ignores it so that
      // a failed probe does not fail the prepare.
      return st->autoDescribe && st->prepared ? QV_DescribeParamsProbe(st, true) : 0;
    case 1050:
      if (number != 1 && number != 2) return DRVERR_INVALID_ARGUMENT;
      st->option1050 = number;
      return 0;
    case 1052: st->option1052 = number; return 0;
    case 1054: st->option1054 = number; return 0;
    default: return DRVERR_NOT_CAPABLE;
  }
}

// Applies one connection setting. Autocommit and isolation go through the session functions
// instead of being written to fields here, so their result codes are the caller's answer.
int connection_option(QvConnection* c, const OptionRequest& r, const void* value) {
  int32_t number = 0;
  // Attribute 109 is a string that may be shorter than four bytes, so it must not be copied as a
  // number.
  const bool text = r.cls == OPT_CLASS_ATTRIBUTE && r.item == 109;
  // A null value leaves number at 0.
  if (value && !text) std::memcpy(&number, value, sizeof number);
  if (r.cls == OPT_CLASS_BACKEND && r.item == 12) {
    c->odbcVersion = number;
    return 0;
  }
  if (r.cls != OPT_CLASS_ATTRIBUTE) return DRVERR_NOT_CAPABLE;
  switch (r.item) {
    case 109: return value ? DB_SetOption(c->session, 1, 109, 0) : DRVERR_INVALID_ARGUMENT;
    // Codes 4 and 5 switch the mode, on and off; the same function takes 1 and 2 from qv_exec.cpp
    // to begin and to end a transaction.
    case 0: return QV_TxnControl(c, number != 0 ? 4 : 5);
    // Kept apart from readOnly: this flag is what attribute 1 reads back, and prepare_text does
    // not look at it.
    case 1: c->accessReadOnly = number != 0; return 0;
    case 108: return DB_SetIsolation(c->session, number);
    default: return DRVERR_NOT_CAPABLE;
  }
}

// Server handles have no options here; the check only separates an unknown handle from an
// unsupported option.
bool known_server(BackendHandle handle) { return Backend_Server(handle) != nullptr; }

}  // namespace

// Binary search over the sorted table. The search stops at the first code not below the one asked
// for, so equality must be checked: 122 has no row and lands on 123, which would otherwise be
// returned as its answer. Codes past the last row land on the end, which must not be dereferenced.
std::optional<QvInfoAnswer> QV_InfoAnswer(uint16_t code) {
  const auto* found = std::lower_bound(std::begin(kInfo), std::end(kInfo), code,
                                       [](const QvInfoAnswer& a, uint16_t c) { return a.code < c; });
  if (found == std::end(kInfo) || found->code != code) return std::nullopt;
  return *found;
}

// The level in the option id says what kind of handle was passed, and each kind has its own
// lookup; a handle that fails it is an invalid argument. The answer object carries the caller's
// buffer and length, so the helpers need only choose a number or a text.
int QV_GetInfo(BackendHandle handle, OptionId option, void* value, int32_t bufferLength, int16_t* outLength) {
  const OptionRequest r = DVZ_SplitOption(option);
  const OptionAnswer out(r.kind, value, bufferLength, outLength);
  switch (r.level) {
    case OPT_LEVEL_SERVER: return known_server(handle) ? DRVERR_NOT_SUPPORTED : DRVERR_INVALID_ARGUMENT;
    case OPT_LEVEL_CONNECTION: {
      QvConnection* c = QV_Connection(handle);
      return c ? connection_info(c, r, out) : DRVERR_INVALID_ARGUMENT;
    }
    case OPT_LEVEL_STATEMENT: {
      QvStatement* st = QV_Statement(handle);
      return st ? statement_info(st, r, out) : DRVERR_INVALID_ARGUMENT;
    }
    default: return DRVERR_NOT_SUPPORTED;
  }
}

// Same dispatch as QV_GetInfo, but an unknown option answers DRVERR_NOT_CAPABLE where a query
// answers DRVERR_NOT_SUPPORTED.
int QV_SetOption(BackendHandle handle, OptionId option, const void* value) {
  const OptionRequest r = DVZ_SplitOption(option);
  switch (r.level) {
    case OPT_LEVEL_SERVER: return known_server(handle) ? DRVERR_NOT_CAPABLE : DRVERR_INVALID_ARGUMENT;
    case OPT_LEVEL_STATEMENT: return statement_option(handle, r, value);
    case OPT_LEVEL_CONNECTION: {
      QvConnection* c = QV_Connection(handle);
      return c ? connection_option(c, r, value) : DRVERR_INVALID_ARGUMENT;
    }
    default: return DRVERR_NOT_CAPABLE;
  }
}

// The caller sets table->type before the call, and 1 is the only type served.
int QV_GetOpTable(BackendHandle connection, TypeTable* table) {
  if (!QV_Connection(connection) || !table) return DRVERR_INVALID_ARGUMENT;
  if (table->type != 1) return DRVERR_NOT_CAPABLE;
  // Counts the rows of three numbers without the closing row of zeros; a row added to kTypeRows
  // must be counted here too.
  table->count = 9;
  // Points at constant static data, which the caller must neither change nor free.
  table->rows = kTypeRows;
  return 0;
}
