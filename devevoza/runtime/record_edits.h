// Edits of a record image's record in its stored form, in place: one field
// or array element replaced, arrays laid out, fields appended after a
// schema change, "today" placeholders filled in, character fields recoded,
// mandatory fields checked. The stored format is the engine's
// (dbmgr/format/record_format.h); these routines find, encode and move
// through it and keep the offset tables of the record and of its arrays in
// step with every size change.
#pragma once

#include <cstdint>

#include "devevoza/runtime/records.h"

struct ValueCell;

// Results of recFieldUpdateInPlace.
inline constexpr int kEditOk = 0;
inline constexpr int kEditNoElement = 2;
inline constexpr int kEditTooLarge = 4;

// Above this many record bytes an edit first copies the record aside, so
// that a failing edit can put it back.
inline constexpr int kEditSaveThreshold = 31900;
inline constexpr int kEditSaveAreaSize = 32010;

// Stored markers the edits write besides the format's own.
inline constexpr uint8_t kRecLeadSpecial8 = 251;
inline constexpr uint8_t kRecLeadSpecial16 = 252;
inline constexpr uint8_t kRecLeadEmptyMark = 254;  // recStoreEmpty; recMarkFieldEnd turns it into 253

// Cell flags with a stored marker.
inline constexpr int16_t kCellFlagUnknown = 2;
inline constexpr int16_t kCellFlagToday = 4;
inline constexpr int16_t kCellFlagSpecial8 = 8;
inline constexpr int16_t kCellFlagSpecial16 = 16;

// Messages.
inline constexpr int kMsgNoSuchField = 16;
inline constexpr int kMsgNoSuchElement = 26;
inline constexpr int kMsgMandatory = 110;
inline constexpr int kMsgNotAnArray = 707;
inline constexpr const char* kTextExceedingNamed = "Attempt to update %s record data exceeding %d";
inline constexpr const char* kTextExceeding = "Attempt to update data exceeding %d";
// SQLSTATE 23000 as base-36 digits.
inline constexpr int32_t kSqlState23000 = 3499200;

// Day numbers are stored relative to this day.
inline constexpr int32_t kTodayBase = 2433405;

// Element `element` of array field `field` gets the cell (its stored form:
// the value bytes, or a marker for flags 2, 4, 8 and 16).
// recFieldUpdateInPlace is declared in records.h.

// Every element of array field `field` gets the cell's value: 0, or 1
// after message 707 when the field is not an array (4: too large).
int recStoreArray(BufferDesc* buffer, int field, const ValueCell* cell, int extent);
// Field `field` becomes an array of `extent` unknown elements: 0, 2 or 4.
int recStoreArrayHeader(BufferDesc* buffer, int field, int extent);
// Field `field` becomes the one byte 254: 0, 2 or 4.
int recStoreEmpty(BufferDesc* buffer, int field);

// Builds or completes the offset table of the field list that starts at
// `start` (an offset into the image's data: 0 for the record, else an
// array's body): the bytes added, or -1 when the image cannot grow.
int recBuildSkipTable(picb* image, int start);

// Recodes a character field (each element 1..extent of an array field)
// through `convert`: 0, or -1 when a field or element is missing or the
// conversion or the store fails.
using RecRecode = int (*)(const uint8_t* in, int length, uint8_t* out, int room);
int recConvertFieldCodepage(BufferDesc* buffer, RecRecode convert, int maxFactor, int field,
                            int extent);

// A mandatory field of a table, as the schema names it; lists end with
// field 0.
struct MandatoryField {
  int field;
  const char* name;
};
// 0, or 1 after message 110 (and SQLSTATE 23000) when a mandatory field or
// any element of it holds the unknown value.
int recCheckMandatory(const picb* image, const MandatoryField* fields, const char* name);

// Writes the packed value as field 1 of the record (element 2 when field 1
// is an array); the record's new length, or -1 when it does not fit.
int recInitTemplate(uint8_t* record, int length, int capacity, int32_t value);

// Overwrites the data bytes of a field (or element) whose stored length is
// exactly n; nothing otherwise.
void recFieldOverwrite(uint8_t* record, int length, const uint8_t* bytes, int n, int field,
                       int element);

// 0 when the records are equal from field 2 on, else -1 or the byte difference.
int recCompareImages(const picb* a, const picb* b);
