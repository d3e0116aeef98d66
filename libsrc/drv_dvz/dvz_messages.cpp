/*
 * Keeps the pending diagnostics of back-end handles as singly linked lists of heap records and
 * turns them into message texts for the caller. Posting builds a record from an internal code or a
 * server text, picks its SQLSTATE through the native number table and links it at the tail.
 * DVZ_GetErrors then formats the records in posting order and empties the list. A list owns its
 * records, while the texts handed over belong to the receiver until DrvMessages_Free.
 */
#include "drv_dvz/dvz_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "odbc/error_table.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "p-debug";
constexpr int kGeneralError = 15;

struct NativeRow {
  int number;
  int code;
};
// Number 0 needs its own row: it maps to code 0, which DVZ_NativeState reports as null, instead of
// falling back to the general error 15.
constexpr NativeRow kNativeRows[] = {
    {0, 0},      {132, 63},  {223, 59},  {962, 10},   {963, 55},
    {1205, 70},  {4365, 70}, {1217, 11}, {1986, 12}, {1691, 68},
};

const char* state_of(int code) {
  const DrvErrorRow* row = DrvError_Row(code);
  return row ? row->sqlstate : "S1000";
}

// Zeroed memory matters here: next and longText start null, so a new record can be appended or
// freed at once.
DvzDiagRecord* new_record() {
  return static_cast<DvzDiagRecord*>(std::calloc(1, sizeof(DvzDiagRecord)));
}

void set_text(DvzDiagRecord* record, const char* text) {
  std::snprintf(record->text, sizeof record->text, "%s", text ? text : "");
}

// The decimal number after the text's last "(", 0 when there is none.
int32_t trailing_number(const char* text) {
  const char* open = std::strrchr(text, '(');
  return open ? static_cast<int32_t>(std::strtol(open + 1, nullptr, 10)) : 0;
}

}  // namespace

void DrvMessages_Free(DrvMessages* messages) {
  if (!messages) return;
  // Single entries may be null, for a record with empty text or after memory ran out, and free
  // accepts that.
  for (int32_t i = 0; i < messages->count && messages->texts; ++i) std::free(messages->texts[i]);
  std::free(messages->texts);
  *messages = DrvMessages{0, 0, nullptr};
}

int DVZ_MapNativeError(int number, int fallback) {
  for (const NativeRow& row : kNativeRows)
    if (row.number == number) return row.code;
  return fallback;
}

const char* DVZ_NativeState(int number) {
  int code = DVZ_MapNativeError(number, kGeneralError);
  return code == 0 ? nullptr : state_of(code);
}

DvzDiagRecord* DVZ_NewError(int code) {
  DvzDiagRecord* record = new_record();
  if (!record) return nullptr;
  const DrvErrorRow* row = DrvError_Row(code);
  set_text(record, row ? row->text : "");
  record->sqlstate = state_of(code);
  return record;
}

DvzDiagRecord* DVZ_NewRuntimeErrorFromText(int code, const char* text) {
  DvzDiagRecord* record = new_record();
  if (!record) return nullptr;
  set_text(record, text);
  // The number is read from the stored copy, which is never null and is already cut to the
  // record's size.
  record->native = code == 1205 ? 1205 : trailing_number(record->text);
  const char* state = DVZ_NativeState(record->native);
  record->sqlstate = state ? state : "S1000";
  return record;
}

void DVZ_AppendError(DvzDiagList* list, DvzDiagRecord* records) {
  if (!list || !records) return;
  DvzDiagRecord** tail = &list->head;
  while (*tail) tail = &(*tail)->next;
  *tail = records;
}

// The text must not point into the record's own longText, which is freed first. A length of 3000
// leaves 2047 characters in text and all 3000 in longText.
bool DVZ_SetRecordText(DvzDiagRecord* record, const char* text, size_t length) {
  std::free(record->longText);
  record->longText = nullptr;
  const size_t kept = std::min<size_t>(length, DVZ_MESSAGE_MAX);
  std::memcpy(record->text, text, kept);
  record->text[kept] = '\0';
  if (length <= kept) return true;
  record->longText = static_cast<char*>(std::malloc(length + 1));
  if (!record->longText) return false;
  std::memcpy(record->longText, text, length);
  record->longText[length] = '\0';
  return true;
}

void DVZ_FreeRecord(DvzDiagRecord* record) {
  if (!record) return;
  std::free(record->longText);
  std::free(record);
}

void DVZ_ClearErrors(DvzDiagList* list) {
  if (!list) return;
  while (DvzDiagRecord* record = list->head) {
    // The head moves on before the record is freed, because its next pointer is gone afterwards.
    list->head = record->next;
    DVZ_FreeRecord(record);
  }
}

void DVZ_PostError(DvzDiagList* list, int code) {
  if (!list) return;
  if (list->keep == 0) DVZ_ClearErrors(list);
  // If no record could be allocated, DVZ_AppendError gets null and leaves the list as it is.
  DVZ_AppendError(list, DVZ_NewError(code));
}

void DVZ_PostRuntimeErrorText(DvzDiagList* list, int status, const char* text) {
  if (!list) return;
  if (list->keep == 0) DVZ_ClearErrors(list);
  if (status != 0) DVZ_AppendError(list, DVZ_NewRuntimeErrorFromText(status, text));
}

// The result points into the handle's own record, so it is usable only while that record exists.
DvzDiagList* DVZ_ListOf(BackendHandle handle) {
  if (BackendStatement* statement = Backend_Statement(handle)) return &statement->diag;
  if (BackendConnection* connection = Backend_Connection(handle)) return &connection->diag;
  if (BackendServer* server = Backend_Server(handle)) return &server->diag;
  return nullptr;
}

int DVZ_GetErrors(BackendHandle handle, DrvMessages* out) {
  DvzDiagList* list = DVZ_ListOf(handle);
  if (!list) return DRVERR_INVALID_ARGUMENT;
  *out = DrvMessages{0, 0, nullptr};
  if (!list->head) return DRV_OK;
  int32_t count = 0;
  for (DvzDiagRecord* record = list->head; record; record = record->next) ++count;
  // Only the first record's native number is handed over, though every record counts towards the
  // array size.
  out->nativeError = list->head->native;
  out->texts = static_cast<char**>(std::calloc(count, sizeof(char*)));
  if (!out->texts) return DRVERR_MEMORY;
  out->count = count;
  int rc = DRV_OK;
  int32_t i = 0;
  for (DvzDiagRecord* record = list->head; record; record = record->next, ++i) {
    const char* whole = DVZ_RecordText(record);
    // An empty message leaves its slot null, so readers of the array must expect gaps.
    if (whole[0] == '\0') continue;
    const char* state = record->sqlstate ? record->sqlstate : "S1000";
    // This first pass only measures; the second must use the same format and arguments to fit the
    // buffer.
    int length = std::snprintf(nullptr, 0, "[Devevoza Server]%s[SQLSTATE:%s]", whole, state);
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!text) {
      rc = DRVERR_MEMORY;
      break;
    }
    std::snprintf(text, static_cast<size_t>(length) + 1, "[Devevoza Server]%s[SQLSTATE:%s]", whole, state);
    out->texts[i] = text;
  }
  // This also runs after a failed allocation, so records not yet formatted are dropped too.
  DVZ_ClearErrors(list);
  return rc;
}

void DVZ_TraceSqlText(const char* label, const char* text) {
  constexpr int kLongText = 463;
  if (!text) text = "";
  if (std::strlen(text) >= kLongText)
    util_log(7, kModule, __LINE__, "%s: '%.*s ...'", label, kLongText - 1, text);
  else
    util_log(7, kModule, __LINE__, "%s: '%s'", label, text);
}
