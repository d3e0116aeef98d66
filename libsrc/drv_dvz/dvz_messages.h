// Back-end message lists: every back-end handle keeps a list of pending
// diagnostics; failing operations post records to it, and DRV_GetErrors
// hands the list over as "[Devevoza Server]%s[SQLSTATE:%s]" texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drv_dvz/backend_records.h"
#include "odbc/drv_messages.h"

inline constexpr int DVZ_MESSAGE_MAX = 2047;  // characters of a record's text

struct DvzDiagRecord {
  DvzDiagRecord* next;
  int32_t native;  // Devevoza message number; 0 for an internal error code
  char text[DVZ_MESSAGE_MAX + 1];
  const char* sqlstate;  // five characters, a constant
  // The whole text of a server message longer than `text` (malloc; freed
  // with the record), else null. Applications get the whole text.
  char* longText;
};

// The record's whole text.
inline const char* DVZ_RecordText(const DvzDiagRecord* record) {
  return record->longText ? record->longText : record->text;
}
// Sets the record's text: `text` holds as much as fits, a longer text is
// also kept whole (false when memory for it runs out: the text stays cut).
bool DVZ_SetRecordText(DvzDiagRecord* record, const char* text, size_t length);
// Frees a record that is on no list.
void DVZ_FreeRecord(DvzDiagRecord* record);

// The internal error code of a Devevoza message number, or fallback for a
// number the table does not name.
int DVZ_MapNativeError(int number, int fallback);
// The SQLSTATE of DVZ_MapNativeError(number, 15).
const char* DVZ_NativeState(int number);

// A record with the error table's text and SQLSTATE for the code, or null
// when memory runs out.
DvzDiagRecord* DVZ_NewError(int code);
// A record made from a runtime message text: the text (cut to 2047
// characters), the native number after its last "(" (0 when none; 1205 for
// code 1205 whatever the text says) and that number's SQLSTATE. The
// embedded-SQL session supplies the next queued message; null text is empty.
DvzDiagRecord* DVZ_NewRuntimeErrorFromText(int code, const char* text);

// Appends a record or a chain at the tail; nothing when either is null.
void DVZ_AppendError(DvzDiagList* list, DvzDiagRecord* records);
// Frees every record and empties the list.
void DVZ_ClearErrors(DvzDiagList* list);
// Empties the list unless its keep word is set, then appends DVZ_NewError(code).
void DVZ_PostError(DvzDiagList* list, int code);
// The same with a runtime message text; status 0 only empties the list.
void DVZ_PostRuntimeErrorText(DvzDiagList* list, int status, const char* text);

// Frees the texts and the array of a hand-over and clears the record.
void DrvMessages_Free(DrvMessages* messages);

// DRV_GetErrors: finds the handle among statements, connections and servers
// (21 when none), hands its records over as texts and empties the list.
// 16 when memory runs out (the texts formatted so far stay in the array).
int DVZ_GetErrors(BackendHandle handle, DrvMessages* out);

// The diagnostic list of any back-end handle, or null.
DvzDiagList* DVZ_ListOf(BackendHandle handle);

// A debug line "label: 'text'"; texts of 463 characters or more are logged
// as their first 462 characters followed by " ...".
void DVZ_TraceSqlText(const char* label, const char* text);
