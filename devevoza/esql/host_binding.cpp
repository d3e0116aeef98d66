// Host-variable binding: parameter blocks, outputs and descriptor entries.
#include "devevoza/esql/host_binding.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/esql/dynamic_sql.h"
#include "devevoza/esql/host_convert.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/temp_stack.h"

namespace {

// Host storage of a 32-bit integer indicator.
constexpr int kHostBytesLong = 4;
// Room a numeric-text host needs beyond its digits: sign, point, NUL.
constexpr int kNumTextExtra = 3;

// Columns of the output table: the host types a value may go into.
enum HostColumn { kColText, kColNumText, kColLong, kColShort, kColFloat, kColDouble, kColLogical, kColDate, kColCount };
// Rows: the value's data types.
enum TypeRow { kRowChar, kRowDate, kRowLogical, kRowInteger, kRowDecimal, kRowCount };

// Which pairs convert; every other pair is refused with 986.
constexpr bool kConverts[kRowCount][kColCount] = {
    /* character */ {true, true, true, true, true, true, true, true},
    /* date      */ {true, true, false, false, false, false, false, true},
    /* logical   */ {true, true, true, true, true, true, true, false},
    /* integer   */ {true, true, true, true, true, true, true, false},
    /* decimal   */ {true, true, true, true, true, true, true, false},
};

// The result indexes the columns of kConverts, and -1 marks a host type outside the table, so a
// caller must test for it before indexing. The two numeric-text types share one column, as do the
// two float types.
int columnOf(int hostType) {
  switch (hostType) {
    case kHostChar: return kColText;
    case kHostNumText: case kHostNumText3: return kColNumText;
    case kHostInt: return kColLong;
    case kHostSmallInt: return kColShort;
    case kHostFloat: case kHostFloat7: return kColFloat;
    case kHostDouble: return kColDouble;
    case kHostLogical: return kColLogical;
    case kHostDate: return kColDate;
    default: return -1;
  }
}

// A recid takes the integer row, so it converts to the same host types as an integer. As with
// columnOf, -1 has to be tested before it is used as an index.
int rowOf(int dataType) {
  switch (dataType) {
    case kTypeCharacter: return kRowChar;
    case kTypeDate: return kRowDate;
    case kTypeLogical: return kRowLogical;
    case kTypeInteger: case kTypeRecid: return kRowInteger;
    case kTypeDecimal: return kRowDecimal;
    default: return -1;
  }
}

// The error word and the state are written after msgn, so the values given here are the ones that
// stand on return. The constant -1 lets callers return the call directly.
int fail(int message, std::initializer_list<MsgArg> args, int error, const char* state) {
  msgn(message, args);
  esqlErrorWord = error;
  sqlSetState(sqlStateToCode(state), kSqlStateForce);
  return -1;
}

int unknownWithoutIndicator() {
  return fail(kMsgEsqlUnknownNoIndicator, {}, kEsqlErrorUnknownValue, "22002");
}

// A pair the table has no conversion for: 1281 for the data type, 986 for
// the host type.
int checkPair(int dataType, int hostType) {
  // The data type is tested first, so a value of an unlisted type gives 1281 even when the host
  // type is unlisted too. For example, a date going to kHostInt finds row kRowDate and column
  // kColLong, which holds false, and gives 986.
  const int row = rowOf(dataType);
  if (row < 0) return fail(kMsgEsqlNoConversion, {dataType}, -1, "07006");
  const int column = columnOf(hostType);
  if (column < 0 || !kConverts[row][column]) return fail(kMsgHostIncompatible, {}, kEsqlErrorConversion, "07006");
  return 0;
}

bool isNumericTextHost(int type) { return type == kHostNumText || type == kHostNumText3; }

HostVar hostOf(const EsqlHostVar* var) {
  HostVar host;
  host.data = var->data;
  host.type = var->hostType;
  host.length = var->size;
  // The precision is worked back from the storage size: a 13-byte numeric text leaves 10 digits
  // once sign, point and NUL are taken off.
  host.precision = isNumericTextHost(var->hostType) ? var->size - kNumTextExtra : 0;
  host.scale = var->decimals;
  return host;
}

// The storage a descriptor entry's host variable takes, by the areas' own
// host-storage table; none for an unlisted type.
HostVar hostOf(const SqldaEntry* entry) {
  HostVar host;
  host.data = entry->data;
  host.type = entry->type;
  host.precision = entry->precision;
  host.scale = entry->scale;
  // esqlHostStorage answers -1 for an unlisted type; the clamp turns that into a length of 0 so
  // that no negative size reaches the conversion.
  host.length = std::max(esqlHostStorage(entry->type, static_cast<int>(entry->length), entry->precision), 0);
  return host;
}

// An indicator has no link of its own to its variable: it is the very next record in the list and
// carries a negative number.
bool followedByIndicator(const EsqlHostVar* var) { return var->next && var->next->number < 0; }

// An indicator's value that hides the main value: a nonzero integer, a
// decimal with digits, or any other type.
bool indicatorHidesValue(const ValueCell* value) {
  if (!valHasValue(value)) return true;
  // Positive values hide the main value as well, unlike esqlIndicatorValue, where only a negative
  // indicator means unknown.
  if (value->type == kTypeInteger || value->type == kTypeLogical) return cellGet<int32_t>(value) != 0;
  if (value->type == kTypeDecimal) {
    // One nonzero digit is enough, whatever the scale: 0.00 shows the main value and 0.01 hides
    // it.
    const auto* cell = const_cast<ValueCell*>(value);
    for (int i = 0; i < decCount(const_cast<ValueCell*>(cell)); ++i)
      if (decDigits(cell)[i] != 0) return true;
    return false;
  }
  return true;
}

// One input cell on the temporary stack, closed at its size.
ValueCell* inputCell(const EsqlHostVar* var, bool* failed) {
  ValueCell* cell = tstkOpenItem();
  cell->type = var->dataType;
  cell->flags = 0;
  cell->length = 0;
  // The record's own unknown flag counts only when no indicator follows; otherwise the indicator's
  // answer replaces it.
  bool unknown = var->unknown != 0;
  if (followedByIndicator(var)) {
    const int indicator = esqlIndicatorValue(var->next);
    if (indicator < 0) *failed = true;
    unknown = indicator == 1;
  }
  // After a failed indicator nothing is converted, but control still reaches the close below, so
  // the item is not left open on the stack. The caller then releases the cells together.
  if (*failed) {
  } else if (unknown) {
    // The variable's declared type is dropped here, and this branch comes before the type check,
    // so an unknown input is accepted whatever its data type.
    cell->type = kEsqlUntypedUnknown;
    cell->flags = kCellUnknown;
  } else if (rowOf(var->dataType) < 0) {
    *failed = fail(kMsgEsqlNoConversion, {var->dataType}, -1, "07006") != 0;
  } else if (esqlHostToValue(cell, hostOf(var)) != 0) {
    *failed = true;
  } else if (cell->type == kTypeDecimal && decRound(cell, kEsqlInputDecimalPlaces) != 0) {
    *failed = true;
  }
  tstkCloseItem(cell);
  return cell;
}

// Indicator records are counted like any other, because each takes a parameter entry of its own.
int listLength(const EsqlHostVar* list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

}  // namespace

EsqlHostVar* esqlTakeHostVar() {
  EsqlSession* session = esqlSession();
  if (!session) return nullptr;
  EsqlHostVar* var = session->freeHostVars;
  if (var) {
    session->freeHostVars = var->next;
    // Taking the last free record must clear the tail too, or it would go on pointing at a record
    // now in use.
    if (!session->freeHostVars) session->freeHostVarsTail = nullptr;
    // A reused record still holds its previous contents, including the link to the next free one,
    // so it is wiped before it is handed out.
    std::memset(var, 0, sizeof *var);
    return var;
  }
  return static_cast<EsqlHostVar*>(poolAllocBlkZ(&session->requestPool, sizeof(EsqlHostVar)));
}

int esqlIndicatorValue(const EsqlHostVar* indicator) {
  int32_t value = 0;
  const HostVar host = hostOf(indicator);
  switch (indicator->hostType) {
    case kHostLogical:
      value = *static_cast<const uint8_t*>(indicator->data);
      break;
    case kHostChar: case kHostNumText: case kHostNumText3:
      if (esqlStrToLong(host, &value) != 0) return -1;
      break;
    case kHostInt: case kHostSmallInt:
      if (esqlHostIntToLong(indicator->data, indicator->size, &value) != 0) return -1;
      break;
    case kHostFloat: case kHostFloat7: case kHostDouble: {
      double real = 0;
      // The size, not the host type, decides how the number is read: 4 bytes as a float, anything
      // else as a double. Copying the bytes avoids any demand on the alignment of the host's data.
      if (indicator->size == 4) {
        float single;
        std::memcpy(&single, indicator->data, sizeof single);
        real = single;
      } else {
        std::memcpy(&real, indicator->data, sizeof real);
      }
      if (esqlHostRealToLong(real, &value) != 0) return -1;
      break;
    }
    default:
      msgn(kMsgHostIncompatible);
      sqlSetState(sqlStateToCode("07006"), kSqlStateForce);
      return -1;
  }
  return value < 0 ? 1 : 0;
}

int esqlBuildParamBlock(EsqlRequest* request, ParamList** block) {
  *block = nullptr;
  if (!(esqlModeWord.load() & kEsqlModeHostBinding)) {
    *static_cast<void**>(tstkAllocZ(sizeof(void*))) = nullptr;
    return 0;
  }
  // Without a current item both counts are 0, and an empty list is still pushed.
  EsqlStmtItem* item = request->current;
  // This zero-byte allocation records the stack position before the first cell, so one release
  // gives back every cell built up to a failure.
  void* mark = tstkAlloc(0);
  const int inputs = item ? listLength(item->inputs) : 0;
  const int outputs = item ? listLength(item->outputs) : 0;
  // The cells go below the list: the procedure finds the list through the
  // back-link at the top of the stack.
  std::vector<ValueCell*> cells;
  bool failed = false;
  for (const EsqlHostVar* var = item ? item->inputs : nullptr; var && !failed; var = var->next)
    cells.push_back(inputCell(var, &failed));
  if (failed) {
    tstkRelease(mark);
    return -1;
  }
  ParamList* list = rnParamListPush(inputs + outputs, kCallOrdinary);
  list->count = static_cast<int16_t>(inputs + outputs);
  int n = 0;
  for (ValueCell* cell : cells) {
    list->entries[n].value = cell;
    list->entries[n++].mode = kModeInput;
  }
  // Outputs follow all the inputs and get no cell here, only a mode and the expected type.
  // esqlCopyOutputs relies on this order when it starts reading at the input count.
  for (const EsqlHostVar* var = item ? item->outputs : nullptr; var; var = var->next) {
    list->entries[n].mode = kModeOutput;
    list->entries[n++].callerType = var->dataType;
  }
  *block = list;
  return 0;
}

int esqlValueToHostVar(const EsqlHostVar* var, const ValueCell* value, const EsqlHostVar* indicator) {
  // An unknown value skips the pair check, since there is no data to convert.
  if (valHasValue(value) && checkPair(value->type, var->hostType) != 0) return -1;
  HostVar indicatorHost;
  HostIndicator given;
  if (indicator) {
    indicatorHost = hostOf(indicator);
    given.var = &indicatorHost;
  }
  if (esqlValueToHost(value, hostOf(var), given) != 0) {
    // esqlCopyOutputs tests this error word at its end.
    if (!valHasValue(value) && !indicator) esqlErrorWord = kEsqlErrorUnknownValue;
    return -1;
  }
  return 0;
}

int esqlCopyOutputs(EsqlRequest* request, ParamList* block) {
  EsqlStmtItem* item = request->current;
  if (!(esqlModeWord.load() & kEsqlModeHostBinding) || !block || !item || !item->outputs) return 0;
  const bool prepared = (request->mode & kEsqlRequestDynamic) != 0;
  const Sqlda* area = item->hostSqlda;
  int index = listLength(item->inputs);
  int position = 0;  // the output's entry in the host descriptor area
  bool failed = false;
  // The index steps over every record, but the position steps once per variable with its
  // indicator. With two inputs and outputs A, A's indicator and B, A uses entries 2 and 3 at
  // position 0, and B uses entry 4 at position 1.
  for (const EsqlHostVar* var = item->outputs; var; var = var->next, ++index, ++position) {
    const ValueCell* value = block->entries[index].value;
    // A failure is remembered rather than returned, so the remaining outputs are still copied.
    if (!value) {
      failed = true;
      continue;
    }
    if (followedByIndicator(var)) {
      const EsqlHostVar* indicator = var->next;
      const ValueCell* shown = block->entries[index + 1].value;
      // The indicator is stored first, and the main variable is left untouched when the indicator
      // hides the value.
      if (!shown || esqlValueToHostVar(indicator, shown, nullptr) != 0) failed = true;
      else if (!indicatorHidesValue(shown) && esqlValueToHostVar(var, value, indicator) != 0) failed = true;
      var = var->next;
      ++index;
      continue;
    }
    int32_t* sqldaIndicator = nullptr;
    // The position is checked against the used count because the area may describe fewer entries
    // than there are outputs.
    if (prepared && area && position < area->used)
      sqldaIndicator = static_cast<int32_t*>(sqldaEntry(area, position)->indicator);
    if (prepared && !valHasValue(value)) {
      if (!sqldaIndicator) failed = unknownWithoutIndicator() != 0 || failed;
      else *sqldaIndicator = -1;
      continue;
    }
    if (sqldaIndicator) {
      // The area's indicator is a bare pointer, so it is wrapped in a temporary 4-byte integer
      // record to go through the same conversion as a declared indicator variable.
      EsqlHostVar over{};
      over.data = sqldaIndicator;
      over.size = kHostBytesLong;
      over.hostType = kHostInt;
      if (esqlValueToHostVar(var, value, &over) != 0) failed = true;
    } else if (esqlValueToHostVar(var, value, nullptr) != 0) {
      failed = true;
    }
  }
  return failed || esqlErrorWord == kEsqlErrorUnknownValue ? -1 : 0;
}

int esqlValueToEntry(const ValueCell* value, SqldaEntry* entry) {
  if (!valHasValue(value)) {
    if (!entry->indicator) return unknownWithoutIndicator();
    *static_cast<int32_t*>(entry->indicator) = -1;
    return 0;
  }
  // A refused pair returns before anything is written, leaving both the entry's data and its
  // indicator as they were.
  if (checkPair(value->type, entry->type) != 0) return -1;
  HostIndicator indicator;
  indicator.plain = static_cast<int32_t*>(entry->indicator);
  return esqlValueToHost(value, hostOf(entry), indicator);
}
