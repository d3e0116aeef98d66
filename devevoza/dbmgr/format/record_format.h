// The stored record image and the rec functions that read and write it.
//
// An image is an optional skip table, the encoded fields (numbered from 1)
// and the end marker 255. Each field starts with a lead byte: 0 an empty
// value, 1 to 229 that many value bytes follow, 230 a 2-byte big-endian
// length and the value, 231 the skip table, 232 an absent field, 233 a run
// of absent fields (2-byte count), 249 the special value, 250 an array (2-byte
// length and a nested image of the elements), 253 the unknown value. Every
// multi-byte number is big-endian whatever the processor.
//
// The routines are pure: no context, no allocation, no message. A putter
// changes the image in place with one move of its tail; it returns -1 and the
// size needed, leaving the image as it was, when the capacity is too small.
// The forms that take an end (recFieldFindLimit, recGetFieldLimit) read
// nothing past it, so a damaged stored image gives -2 (or null), never a read
// outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/support/dbut_numbers.h"

// Lead bytes.
inline constexpr uint8_t kRecLeadEmpty = 0;
inline constexpr uint8_t kRecLeadShortMax = 229;
inline constexpr uint8_t kRecLeadLong = 230;
inline constexpr uint8_t kRecLeadSkipTable = 231;
inline constexpr uint8_t kRecLeadAbsent = 232;
inline constexpr uint8_t kRecLeadAbsentRun = 233;
inline constexpr uint8_t kRecLeadSpecial = 249;
inline constexpr uint8_t kRecLeadArray = 250;
inline constexpr uint8_t kRecLeadUnknown = 253;
inline constexpr uint8_t kRecLeadEnd = 255;

// A skip-table entry every this many fields.
inline constexpr int kRecSkipStride = 16;
// The longest value a field holds (the 2-byte length of lead 230).
inline constexpr int kRecValueMax = 65535;
// The most digits of a decimal value.
inline constexpr int kRecDecimalDigitsMax = 96;
// Day numbers are stored relative to this day.
inline constexpr int32_t kRecDayBase = 2433405;

// Data type codes.
inline constexpr int kRecCharacter = 1;
inline constexpr int kRecTiny = 2;
inline constexpr int kRecSmall = 3;
inline constexpr int kRecBool = 4;
inline constexpr int kRecLong = 5;
inline constexpr int kRecBig = 6;
inline constexpr int kRecFloat = 7;
inline constexpr int kRecDouble = 8;
inline constexpr int kRecDate = 9;
inline constexpr int kRecTime = 10;
inline constexpr int kRecTimestamp = 11;
inline constexpr int kRecDecimal = 12;
inline constexpr int kRecText13 = 13;
inline constexpr int kRecRaw = 14;
inline constexpr int kRecText15 = 15;

// The types whose values are byte strings (RecValue::bytes).
inline constexpr bool recIsByteString(int type) {
  return type == kRecCharacter || type == kRecText13 || type == kRecRaw || type == kRecText15;
}

// Indicators.
inline constexpr int kRecValue = 0;
inline constexpr int kRecCutIndicator = 128;  // get only: a byte string cut to the capacity
inline constexpr int kRecUnknown = 256;
inline constexpr int kRecSpecial = 512;

// Statuses.
inline constexpr int kRecOk = 0;
inline constexpr int kRecNoRoom = -1;
inline constexpr int kRecMissing = -2;
inline constexpr int kRecCut = -3;
inline constexpr int kRecBadType = -9;

// A byte string: where it is, how much room there is, how long it is.
struct RecBytes {
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
};

// A decimal: sign byte (1 not negative, 0 negative), digit count, scale
// (digits after the point) and one digit (0 to 9) per byte. A getter writes
// at most kRecDecimalDigitsMax digits.
struct RecDecimal {
  uint8_t sign;
  uint8_t digitCount;
  uint8_t scale;
  uint8_t* digits;
};

struct RecTimestamp {
  DbutDate date;
  DbutTime time;
};

union RecValue {
  int8_t tiny;
  int16_t small;
  int32_t integer;
  int64_t big;
  float real;
  double dbl;
  uint8_t logical;
  DbutDate date;
  DbutTime time;
  RecTimestamp timestamp;
  RecDecimal decimal;
  RecBytes bytes;
};

// The value descriptor of recGetField and recPutField.
struct RecFieldValue {
  int32_t type;
  int32_t indicator;
  RecValue value;
};

// ---- Formatting -------------------------------------------------------------

// n unknown fields (a skip table first from 16 on) and the end marker: the
// size; nothing written when the capacity is smaller than that size.
int recFormat(uint8_t* buffer, int capacity, int n);
// The size recFormat needs for n elements, plus 2.
int recGetArraySize(int n);
// Replaces the field at `field` with an array of n unknown elements: the new
// size, or the size needed (nothing changed) when it exceeds the capacity.
int recFormatARRAY(uint8_t* record, int size, int capacity, uint8_t* field, int n);
// n formatted fields with the header field 1 for the table; -1 (and the size
// needed) when the buffer is too small.
int recRecordInit(int table, uint8_t* buffer, int capacity, int* size, int n);
int recRecordNew(int table, uint8_t* buffer, int capacity, int* size, int n, int number);
// Adds `count` unknown fields at *size (the position of the end marker),
// extending the field count of the header and the skip table.
int recAddColumns(uint8_t* record, int capacity, int* size, int count);
int recInitArray(uint8_t* record, int capacity, int* size, int n, int elements);
int recGetTableNum(const uint8_t* record);
// The same reading nothing at or past `end`: 0 when field 1 is missing, cut
// or not an integer.
int recGetTableNumLimit(const uint8_t* record, const uint8_t* end);
int recSetTableNum(uint8_t* record, int capacity, int* size, int table);

// ---- Fields -----------------------------------------------------------------

int recGetField(const uint8_t* record, int n, int m, RecFieldValue* value);
// The same reading nothing at or past `end`.
int recGetFieldLimit(const uint8_t* record, int n, int m, RecFieldValue* value, const uint8_t* end);
int recPutField(uint8_t* record, int capacity, int* size, int n, int m, const RecFieldValue* value);

int recGetTINY(const uint8_t* record, int n, int m, int8_t* value, int* indicator);
int recGetSMALL(const uint8_t* record, int n, int m, int16_t* value, int* indicator);
int recGetLONG(const uint8_t* record, int n, int m, int32_t* value, int* indicator);
int recGetBIG(const uint8_t* record, int n, int m, int64_t* value, int* indicator);
int recGetFLOAT(const uint8_t* record, int n, int m, float* value, int* indicator);
int recGetDOUBLE(const uint8_t* record, int n, int m, double* value, int* indicator);
int recGetDATE(const uint8_t* record, int n, int m, DbutDate* value, int* indicator);
int recGetTIME(const uint8_t* record, int n, int m, DbutTime* value, int* indicator);
int recGetTIMESTAMP(const uint8_t* record, int n, int m, RecTimestamp* value, int* indicator);
int recGetDECIMAL(const uint8_t* record, int n, int m, RecDecimal* value, int* indicator);
int recGetBOOL(const uint8_t* record, int n, int m, uint8_t* value, int* indicator);
int recGetBYTES(const uint8_t* record, int n, int m, RecBytes* value, int* indicator);

int recPutTINY(uint8_t* record, int capacity, int* size, int n, int m, int8_t value, int indicator);
int recPutSMALL(uint8_t* record, int capacity, int* size, int n, int m, int16_t value, int indicator);
int recPutLONG(uint8_t* record, int capacity, int* size, int n, int m, int32_t value, int indicator);
int recPutBIG(uint8_t* record, int capacity, int* size, int n, int m, int64_t value, int indicator);
int recPutFLOAT(uint8_t* record, int capacity, int* size, int n, int m, float value, int indicator);
int recPutDOUBLE(uint8_t* record, int capacity, int* size, int n, int m, double value, int indicator);
int recPutDATE(uint8_t* record, int capacity, int* size, int n, int m, const DbutDate* value,
               int indicator);
int recPutTIME(uint8_t* record, int capacity, int* size, int n, int m, const DbutTime* value,
               int indicator);
int recPutTIMESTAMP(uint8_t* record, int capacity, int* size, int n, int m,
                    const RecTimestamp* value, int indicator);
int recPutDECIMAL(uint8_t* record, int capacity, int* size, int n, int m, const RecDecimal* value,
                  int indicator);
int recPutBOOL(uint8_t* record, int capacity, int* size, int n, int m, uint8_t value, int indicator);
int recPutBYTES(uint8_t* record, int capacity, int* size, int n, int m, const RecBytes* value,
                int indicator);

// ---- Helpers other layers call --------------------------------------------

// Field n, or null. Without an end the walk stops only at the end marker.
const uint8_t* recFieldFind(const uint8_t* record, int n);
const uint8_t* recFieldFindLimit(const uint8_t* record, int n, const uint8_t* end);
// Element m of an array field (lead 250), within the array's own length.
const uint8_t* recArrayElementFind(const uint8_t* field, int m);
// The value length, the bytes before the value, the whole field's size.
int recFieldLength(const uint8_t* field);
int recFieldPrefixLength(const uint8_t* field);
int recFieldSize(const uint8_t* field);
const uint8_t* recFieldSkip(const uint8_t* field);
// The first field after a leading skip table.
const uint8_t* recSkipHeader(const uint8_t* record);
// The number of fields, reading at most `size` bytes.
int recFieldCount(const uint8_t* record, int size);
// Replaces the field at `field` with the encoded field `encoded`: the new
// size, or the size needed (nothing changed) when it exceeds the capacity.
int recFieldReplace(uint8_t* record, int size, int capacity, uint8_t* field, const uint8_t* encoded);
// The same for the element at `element` of the array field `array`.
int recFieldPut(uint8_t* record, uint8_t* array, int size, int capacity, uint8_t* element,
                const uint8_t* encoded);
// Opens (delta > 0) or closes a gap of delta bytes at `field`, moving the
// rest of the size bytes and correcting the record's skip table.
void recFieldInsertSpace(uint8_t* record, int size, uint8_t* field, int delta);
// Encodes a field into `out`: the end of the encoding.
uint8_t* recEncodeLong(uint8_t* out, int32_t value);
// Null when the field would not fit `room` bytes.
uint8_t* recEncodeBytes(uint8_t* out, int room, const uint8_t* bytes, int length, int flags);
// Stores a character string (type 1) or an integer (type 4) into element m
// of the array field: the new size, which exceeds the capacity when the
// element does not fit (nothing changed then); -1 for another type.
int recPutArrayElement(uint8_t* record, int type, const void* value, int m, int size, int capacity,
                       uint8_t* array);
// Advances *cursor to the next field and stores the value there (types as
// above): the new size, or -1 when the capacity is too small.
int recPutNextField(uint8_t* record, uint8_t** cursor, int type, const void* value, int size,
                    int capacity);
