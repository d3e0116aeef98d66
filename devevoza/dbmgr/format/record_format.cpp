/*
 * Builds, reads and edits record images in place: runs of fields whose lead byte gives their size,
 * closed by an end marker and sometimes led by a table of field offsets. Reads go from findField,
 * through findElement for an array, to decodeField. Puts first encode into an Encoded, then locate
 * finds the place and replaceAt moves the tail, corrects lengths and tables and writes. The image
 * keeps no value types, so the caller's descriptor decides how bytes are read. No state is held
 * between calls; the caller owns the buffer and its size.
 */
#include "devevoza/dbmgr/format/record_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "devevoza/support/byte_order.h"

namespace {

// ---- Walking an image -------------------------------------------------------

bool hasLengthWord(uint8_t lead) {
  // A 16-bit word follows these leads. For an absent run it counts fields, not bytes, which is why
  // fieldSpan gives that lead a fixed size of 3.
  return lead == kRecLeadLong || lead == kRecLeadSkipTable || lead == kRecLeadArray ||
         lead == kRecLeadAbsentRun;
}

// The size of the field at p, or 0 when it does not lie wholly before `end`
// (no end: the image is trusted).
size_t fieldSpan(const uint8_t* p, const uint8_t* end) {
  if (end && p >= end) return 0;
  const uint8_t lead = *p;
  // A short lead is itself the value's length: lead 5 spans 6 bytes, lead 0 just 1.
  if (lead <= kRecLeadShortMax) {
    const size_t size = size_t{lead} + 1;
    return !end || size <= static_cast<size_t>(end - p) ? size : 0;
  }
  // The end marker also has a span of 1, so a walk must test for kRecLeadEnd before it steps.
  if (!hasLengthWord(lead)) return 1;
  // The length word must lie before `end` before it may be read.
  if (end && end - p < 3) return 0;
  const size_t size = lead == kRecLeadAbsentRun ? 3 : size_t{getU16BE(p + 1)} + 3;
  return !end || size <= static_cast<size_t>(end - p) ? size : 0;
}

// A leading skip table: where the fields begin and how many entries it has.
struct SkipTable {
  const uint8_t* entries = nullptr;  // null: no table
  int count = 0;
  const uint8_t* first = nullptr;    // the first field, the base of the offsets
};

// False when a table is there but does not fit before `end`.
bool readSkipTable(const uint8_t* image, const uint8_t* end, SkipTable* table) {
  table->first = image;
  if (end && image >= end) return false;
  if (*image != kRecLeadSkipTable) return true;
  const size_t span = fieldSpan(image, end);
  if (span == 0) return false;
  table->entries = image + 3;
  // The word counts bytes and an entry takes two: a length of 4 means 2 entries.
  table->count = getU16BE(image + 1) / 2;
  table->first = image + span;
  return true;
}

// Entry j, counted from 1, is the offset from table.first to field kRecSkipStride * j. Measured
// from the first field, the offsets stay right when the table itself grows and pushes the fields
// along.
int skipEntry(const SkipTable& table, int j) { return getU16BE(table.entries + 2 * (j - 1)); }

// Field n of an image (a record or an array's element list), reading
// nothing at or past `end` when one is given.
const uint8_t* findField(const uint8_t* image, int n, const uint8_t* end) {
  // Fields count from 1, so element 0 of an array is missing as well.
  if (!image || n <= 0) return nullptr;
  SkipTable table;
  if (!readSkipTable(image, end, &table)) return nullptr;
  const uint8_t* p = table.first;
  int toPass = n - 1;
  // With a stride of 16, field 35 starts from entry 2, which is field 32, and passes 3 more. A
  // table with fewer entries only makes the walk from its last entry longer.
  const int j = std::min(table.count, n / kRecSkipStride);
  if (j > 0) {
    const int offset = skipEntry(table, j);
    // Compared before the pointer is formed, so an offset outside the image is not followed.
    if (end && offset >= end - table.first) return nullptr;
    p = table.first + offset;
    toPass = n - kRecSkipStride * j;
  }
  while (toPass > 0) {
    if (end && p >= end) return nullptr;
    if (*p == kRecLeadEnd) return nullptr;
    if (*p == kRecLeadAbsentRun) {
      if (end && end - p < 3) return nullptr;
      const int run = getU16BE(p + 1);
      if (toPass < run) return nullptr;  // the wanted field lies inside the run
      // A run of exactly toPass fields is passed whole: with 3 left to pass and a run of 3, the
      // field behind the run is the wanted one.
      toPass -= run;
      p += 3;
      continue;
    }
    const size_t span = fieldSpan(p, end);
    if (span == 0) return nullptr;
    p += span;
    --toPass;
  }
  // The field must fit whole, so decoding can read its value without looking at `end` again.
  if (end && fieldSpan(p, end) == 0) return nullptr;
  // Absent fields are reported like fields past the end. Unknown and special ones are found, and
  // decodeField turns them into an indicator.
  if (*p == kRecLeadEnd || *p == kRecLeadAbsent || *p == kRecLeadAbsentRun) return nullptr;
  return p;
}

// Element m of the array field, within the array and before `end`.
const uint8_t* findElement(const uint8_t* array, int m, const uint8_t* end) {
  if (*array != kRecLeadArray) return nullptr;
  const size_t span = fieldSpan(array, end);
  if (span == 0) return nullptr;
  // The array's own span bounds the search even when the caller gave no `end`. Behind the 3-byte
  // prefix the element list is laid out like a record, with its own table and end marker.
  return findField(array + 3, m, array + span);
}

// Where the value of a field starts and how long it is; fields without a
// value (markers of one byte) have length 0.
struct ValueBytes {
  const uint8_t* data;
  size_t length;
};

// Arrays and skip tables come out with length 0 here although they have a length word;
// recFieldLength reads that word itself.
ValueBytes valueOf(const uint8_t* field) {
  const uint8_t lead = *field;
  if (lead <= kRecLeadShortMax) return {field + 1, lead};
  if (lead == kRecLeadLong) return {field + 3, getU16BE(field + 1)};
  return {field + 1, 0};
}

// ---- Changing an image in place --------------------------------------------

// Every skip-table entry of the image at or past `from` grows by delta.
void correctSkipTable(uint8_t* image, const uint8_t* from, int delta) {
  SkipTable table;
  if (!readSkipTable(image, nullptr, &table) || !table.entries) return;
  // The entries still hold the old offsets, so `from` must be the position before the move.
  const ptrdiff_t offset = from - table.first;
  for (int j = 1; j <= table.count; ++j) {
    const int entry = skipEntry(table, j);
    // A field that starts exactly at `from` has moved too, hence >=. When a field is replaced,
    // `from` is its end, so its own entry stays. With `from` at offset 20 and a delta of 2,
    // entries 15 and 31 become 15 and 33.
    if (entry >= offset) putU16BE(image + 3 + 2 * (j - 1), static_cast<uint16_t>(entry + delta));
  }
}

// Moves [from, record + size) by delta and corrects the record's table.
void moveTail(uint8_t* record, int size, uint8_t* from, int delta) {
  uint8_t* end = record + size;
  // The old and new places overlap when the shift is shorter than the tail, so this has to be
  // memmove.
  if (end > from) std::memmove(from + delta, from, static_cast<size_t>(end - from));
  correctSkipTable(record, from, delta);
}

// A field encoded as a head (lead, length, small values) and, for byte
// strings, the caller's bytes that follow it.
struct Encoded {
  // The longest head is a decimal's: the lead, the scale byte and 48 bytes for 96 digits, 50 in
  // all.
  uint8_t head[64];
  int headLength = 0;
  // Only the pointer is kept, so the caller's bytes must stay valid until writeEncoded has run.
  const uint8_t* tail = nullptr;
  int tailLength = 0;
  int size() const { return headLength + tailLength; }
};

// Copies the encoding to `at`. A tail inside the record that the move
// shifted is read from its new place.
void writeEncoded(const Encoded& e, uint8_t* at, const uint8_t* movedFrom, const uint8_t* movedEnd,
                  int delta) {
  const uint8_t* tail = e.tail;
  if (tail && tail >= movedFrom && tail < movedEnd) tail += delta;
  // The tail goes first, because its source may lie in the bytes that the head is about to cover.
  if (e.tailLength) std::memmove(at + e.headLength, tail, static_cast<size_t>(e.tailLength));
  std::memcpy(at, e.head, static_cast<size_t>(e.headLength));
}

// Replaces the field at `field` of the record; the array field that holds it
// (null for a field of the record itself) has its length and its own table
// corrected. The new size, or -1 with the size needed.
int replaceAt(uint8_t* record, int capacity, int* size, uint8_t* array, uint8_t* field,
              const Encoded& e) {
  const uint8_t* end = record + *size;
  const int oldSize = static_cast<int>(fieldSpan(field, end));
  const int delta = e.size() - oldSize;
  // Both room checks come before the first write, so kRecNoRoom leaves the image as it was. *size
  // then holds the size needed, not the size in use.
  if (*size + delta > capacity) {
    *size += delta;
    return kRecNoRoom;
  }
  if (array) {
    // The length word counts the array's element list, so it changes by the same delta and must
    // still fit in 16 bits.
    const int arrayLength = getU16BE(array + 1) + delta;
    if (arrayLength > kRecValueMax) {
      *size += delta;
      return kRecNoRoom;
    }
    putU16BE(array + 1, static_cast<uint16_t>(arrayLength));
    // A changed element shifts the later elements of its array and the later fields of the record.
    // The array's table is corrected here, the record's in moveTail.
    correctSkipTable(array + 3, field + oldSize, delta);
  }
  uint8_t* from = field + oldSize;
  // The tail must move before the new bytes are written, or a longer field would overwrite the
  // start of the next one.
  moveTail(record, *size, from, delta);
  writeEncoded(e, field, from, end, delta);
  *size += delta;
  return kRecOk;
}

// Field n of the record, or element m of it when it is an array.
int locate(uint8_t* record, int size, int n, int m, uint8_t** array, uint8_t** field) {
  const uint8_t* end = record + size;
  auto* found = const_cast<uint8_t*>(findField(record, n, end));
  if (!found) return kRecMissing;
  *array = nullptr;
  // m counts only when the field is an array; for other fields it is ignored.
  if (*found == kRecLeadArray) {
    *array = found;
    found = const_cast<uint8_t*>(findElement(found, m, end));
    if (!found) return kRecMissing;
  }
  *field = found;
  return kRecOk;
}

// Replaces a field that is already there and does not append: a field past the end or marked
// absent gives kRecMissing and leaves *size alone.
int putEncoded(uint8_t* record, int capacity, int* size, int n, int m, const Encoded& e) {
  uint8_t* array = nullptr;
  uint8_t* field = nullptr;
  if (const int status = locate(record, *size, n, m, &array, &field); status != kRecOk) return status;
  return replaceAt(record, capacity, size, array, field, e);
}

// ---- Encoding values --------------------------------------------------------

int encodeLong(Encoded* e, int32_t value) {
  // Zero packs to no bytes and becomes the single lead byte 0; 300 becomes 02 01 2C.
  e->headLength = 1 + utPackInt(e->head + 1, value);
  e->head[0] = static_cast<uint8_t>(e->headLength - 1);
  return kRecOk;
}

int encodeBig(Encoded* e, int64_t value) {
  // Values in the 32-bit range take the encodeLong form, so the stored bytes do not tell which
  // width wrote them.
  if (value >= INT32_MIN && value <= INT32_MAX) return encodeLong(e, static_cast<int32_t>(value));
  const auto high = static_cast<int32_t>(value >> 32);
  int length = utPackInt(e->head + 1, high);
  // A high word of 0 packs to no bytes. Without this zero byte 2147483648 would be stored as 80 00
  // 00 00 and read back as negative; with it the field is 05 00 80 00 00 00.
  if (length == 0) e->head[1 + length++] = 0;
  putU32BE(e->head + 1 + length, static_cast<uint32_t>(value));
  e->head[0] = static_cast<uint8_t>(length + 4);
  e->headLength = length + 5;
  return kRecOk;
}

// Leading zero bytes are kept, unlike in packed integers, because the readers of these values go
// by position.
int encodeFixed(Encoded* e, const uint8_t* bytes, int length) {
  e->head[0] = static_cast<uint8_t>(length);
  std::memcpy(e->head + 1, bytes, static_cast<size_t>(length));
  e->headLength = length + 1;
  return kRecOk;
}

int encodeDouble(Encoded* e, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  uint8_t bytes[8];
  // The low word goes first, each word big-endian: 1.0 (3FF00000 00000000) is stored as 00 00 00
  // 00 3F F0 00 00. readDouble puts the words back in order.
  putU32BE(bytes, static_cast<uint32_t>(bits));
  putU32BE(bytes + 4, static_cast<uint32_t>(bits >> 32));
  return encodeFixed(e, bytes, 8);
}

int encodeFloat(Encoded* e, float value) {
  uint8_t bytes[4];
  putU32BE(bytes, std::bit_cast<uint32_t>(value));
  return encodeFixed(e, bytes, 4);
}

// The put status of a failed date conversion.
int dateStatus(int conversion) {
  // Reads use this mapping too, through readDate. Codes not listed pass through unchanged.
  switch (conversion) {
    case 1: return -7;
    case 3: return -4;
    case 4: return -5;
    case 5: return -6;
    default: return conversion;
  }
}

int encodeDate(Encoded* e, const DbutDate& date) {
  int32_t day = 0;
  if (const int status = dbut_utDateToLong(&day, &date); status != 0) return dateStatus(status);
  // Days are counted from kRecDayBase, so dates near it pack into few bytes. decodeField adds the
  // base back.
  return encodeLong(e, day - kRecDayBase);
}

int encodeTimestamp(Encoded* e, const RecTimestamp& value) {
  int32_t day = 0;
  if (const int status = dbut_utDateToLong(&day, &value.date); status != 0) return dateStatus(status);
  int32_t time = 0;
  dbut_utTimeToLong(&time, &value.time);
  uint8_t bytes[8];
  // This is the plain day number, without kRecDayBase, so the first half of a timestamp is not in
  // the form encodeDate stores.
  putU32BE(bytes, static_cast<uint32_t>(day));
  putU32BE(bytes + 4, static_cast<uint32_t>(time));
  return encodeFixed(e, bytes, 8);
}

// Scale byte (0x80 when not negative), then the digits two per byte, an odd
// count closed by the nibble 15. More than 96 digits, a digit above 9 or a
// scale above 127 is not a decimal this format holds.
int encodeDecimal(Encoded* e, const RecDecimal& value) {
  const int count = value.digitCount;
  // Without digits the value is zero and its sign and scale are dropped; readDecimal gives it back
  // as non-negative with scale 0.
  if (count == 0) return encodeLong(e, 0);
  if (count > kRecDecimalDigitsMax || value.scale > 0x7F || !value.digits) return kRecBadType;
  uint8_t* out = e->head + 1;
  *out++ = static_cast<uint8_t>(value.scale | (value.sign ? 0x80 : 0));
  // 1.23 (digits 1 2 3, scale 2, not negative) becomes 82 12 3F. The closing 15 cannot be taken
  // for a digit because digits stop at 9.
  for (int i = 0; i < count; i += 2) {
    const uint8_t high = value.digits[i];
    const uint8_t low = i + 1 < count ? value.digits[i + 1] : 15;
    // A bad digit shows up while e is being filled, before the record is touched.
    if (high > 9 || (i + 1 < count && low > 9)) return kRecBadType;
    *out++ = static_cast<uint8_t>(high << 4 | low);
  }
  e->headLength = static_cast<int>(out - e->head);
  e->head[0] = static_cast<uint8_t>(e->headLength - 1);
  return kRecOk;
}

// Byte strings are stored whole: lead 230 carries lengths up to 65,535.
int encodeBytes(Encoded* e, const uint8_t* bytes, int64_t length) {
  // Null bytes are accepted for length 0 only, which is how a null row text gets through.
  if (length < 0 || length > kRecValueMax || (length > 0 && !bytes)) return kRecBadType;
  // An empty string takes the single byte 0, the same image as integer 0.
  if (length <= kRecLeadShortMax) {
    e->head[0] = static_cast<uint8_t>(length);
    e->headLength = 1;
  } else {
    e->head[0] = kRecLeadLong;
    putU16BE(e->head + 1, static_cast<uint16_t>(length));
    e->headLength = 3;
  }
  e->tail = bytes;
  e->tailLength = static_cast<int>(length);
  return kRecOk;
}

bool knownType(int type) { return recIsByteString(type) || (type >= kRecTiny && type <= kRecDecimal); }

int encodeValue(Encoded* e, const RecFieldValue& v) {
  if (v.indicator == kRecUnknown || v.indicator == kRecSpecial) {
    // A marker does not store the type, but it is checked all the same, so a wrong descriptor is
    // refused with or without a value.
    if (!knownType(v.type)) return kRecBadType;
    e->head[0] = v.indicator == kRecUnknown ? kRecLeadUnknown : kRecLeadSpecial;
    e->headLength = 1;
    return kRecOk;
  }
  // kRecCutIndicator, which a shortened read leaves behind, is refused here: such a descriptor
  // needs its indicator reset before it can be put.
  if (v.indicator != kRecValue) return kRecBadType;
  const RecValue& x = v.value;
  switch (v.type) {
    case kRecTiny: return encodeLong(e, x.tiny);
    case kRecSmall: return encodeLong(e, x.small);
    // Stored as one byte 1 or as an empty value, so decodeField needs to test just the first byte.
    case kRecBool: return encodeLong(e, x.logical ? 1 : 0);
    case kRecLong: return encodeLong(e, x.integer);
    case kRecBig: return encodeBig(e, x.big);
    case kRecFloat: return encodeFloat(e, x.real);
    case kRecDouble: return encodeDouble(e, x.dbl);
    case kRecDate: return encodeDate(e, x.date);
    case kRecTime: {
      int32_t time = 0;
      dbut_utTimeToLong(&time, &x.time);
      return encodeLong(e, time);
    }
    case kRecTimestamp: return encodeTimestamp(e, x.timestamp);
    case kRecDecimal: return encodeDecimal(e, x.decimal);
    default:
      if (recIsByteString(v.type)) return encodeBytes(e, x.bytes.data, x.bytes.length);
      return kRecBadType;
  }
}

// ---- Decoding values --------------------------------------------------------

// Integers are sign-extended from the bytes present; a value longer than 4
// bytes gives its low 32 bits.
int32_t readLong(ValueBytes v) {
  // A stored 4294967297 (01 00 00 00 01) reads as 1.
  if (v.length > 4) return getU32BE(v.data + v.length - 4);
  return utVarIntGet(v.data, static_cast<int>(v.length));
}

int64_t readBig(ValueBytes v) {
  if (v.length <= 4) return readLong(v);
  // Up to 4 bytes in front of the low word form the high word, sign-extended. FF 7F FF FF FF gives
  // high -1 and low 7FFFFFFF, which is -2147483649.
  const size_t highLength = std::min<size_t>(v.length - 4, 4);
  const int64_t high = utVarIntGet(v.data + v.length - 4 - highLength, static_cast<int>(highLength));
  // The low word is widened as unsigned; a sign-extended one would fill the high word with ones.
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 |
                              static_cast<uint32_t>(getU32BE(v.data + v.length - 4)));
}

double readDouble(ValueBytes v) {
  // Too few bytes read as 0.0 and not as an error, which covers markers without value bytes.
  if (v.length < 8) return 0.0;
  const uint64_t low = static_cast<uint32_t>(getU32BE(v.data));
  const uint64_t high = static_cast<uint32_t>(getU32BE(v.data + 4));
  return std::bit_cast<double>(high << 32 | low);
}

float readFloat(ValueBytes v) {
  return v.length < 4 ? 0.0f : std::bit_cast<float>(static_cast<uint32_t>(getU32BE(v.data)));
}

int readDate(int32_t dayNumber, DbutDate* date) {
  // The calendar is an input as well: the caller chooses 'g' or 'j', and other characters become
  // 'g'.
  if (date->calendar != 'g' && date->calendar != 'j') date->calendar = 'g';
  const int status = dbut_utLongToDate(dayNumber, date);
  return status == 0 ? kRecOk : dateStatus(status);
}

int readDecimal(ValueBytes v, RecDecimal* out) {
  // The form encodeDecimal gives a decimal without digits. It needs no digit array, so out->digits
  // may be null here.
  if (v.length == 0) {
    out->sign = 1;
    out->digitCount = 0;
    out->scale = 0;
    return kRecOk;
  }
  const size_t pairs = v.length - 1;
  size_t count = 2 * pairs;
  // For 82 12 3F the two digit bytes hold 4 nibbles; the closing 15 leaves 3 digits, and scale 2
  // makes the value 1.23.
  if (pairs && (v.data[pairs] & 0x0F) == 15) --count;
  // The digit array comes without a capacity, so it must have room for the digits of whatever is
  // stored, up to kRecDecimalDigitsMax.
  if (count > kRecDecimalDigitsMax || !out->digits) return kRecMissing;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t pair = v.data[1 + i / 2];
    out->digits[i] = i % 2 ? pair & 0x0F : pair >> 4;
  }
  out->sign = v.data[0] & 0x80 ? 1 : 0;
  out->scale = v.data[0] & 0x7F;
  out->digitCount = static_cast<uint8_t>(count);
  return kRecOk;
}

int readBytes(ValueBytes v, RecBytes* out) {
  // The length reported is the stored one even when fewer bytes are copied, so the caller learns
  // how much room it needs. With capacity 4, a 6-byte value copies 4 bytes, reports 6 and returns
  // kRecCut.
  const size_t copied = std::min<size_t>(v.length, out->capacity);
  if (copied) std::memcpy(out->data, v.data, copied);
  out->length = static_cast<uint32_t>(v.length);
  // The closing 0 is written only where room is left. A value that fills the capacity exactly has
  // none and is still kRecOk, so callers must go by the length.
  if (v.length < out->capacity) out->data[v.length] = 0;
  return v.length > out->capacity ? kRecCut : kRecOk;
}

// Decodes the field by the descriptor's type. Fields without value bytes
// (the one-byte markers 234 to 248, 251, 252, 254) read as an empty value.
int decodeField(const uint8_t* field, RecFieldValue* out) {
  // Markers return with the value untouched and before the type is looked at.
  if (*field == kRecLeadSpecial || *field == kRecLeadUnknown) {
    out->indicator = *field == kRecLeadSpecial ? kRecSpecial : kRecUnknown;
    return kRecOk;
  }
  out->indicator = kRecValue;
  const ValueBytes v = valueOf(field);
  RecValue& x = out->value;
  switch (out->type) {
    // Integers are narrowed to the type asked for: a stored 300 reads as 44 here.
    case kRecTiny: x.tiny = static_cast<int8_t>(readLong(v)); return kRecOk;
    case kRecSmall: x.small = static_cast<int16_t>(readLong(v)); return kRecOk;
    case kRecLong: x.integer = readLong(v); return kRecOk;
    case kRecBig: x.big = readBig(v); return kRecOk;
    case kRecBool: x.logical = v.length && v.data[0] ? 1 : 0; return kRecOk;
    case kRecFloat: x.real = readFloat(v); return kRecOk;
    case kRecDouble: x.dbl = readDouble(v); return kRecOk;
    case kRecDate: return readDate(readLong(v) + kRecDayBase, &x.date);
    case kRecTime: dbut_utLongToTime(readLong(v), &x.time); return kRecOk;
    case kRecTimestamp: {
      // A value shorter than 8 bytes reads as day 0 and time 0.
      const bool whole = v.length >= 8;
      dbut_utLongToTime(whole ? getU32BE(v.data + 4) : 0, &x.timestamp.time);
      return readDate(whole ? getU32BE(v.data) : 0, &x.timestamp.date);
    }
    case kRecDecimal: return readDecimal(v, &x.decimal);
    default:
      if (!recIsByteString(out->type)) return kRecBadType;
      // A cut string still delivers the bytes that fit; both the status and the indicator report
      // the cut.
      if (const int status = readBytes(v, &x.bytes); status != kRecOk) {
        out->indicator = kRecCutIndicator;
        return status;
      }
      return kRecOk;
  }
}

int getField(const uint8_t* record, int n, int m, RecFieldValue* value, const uint8_t* end) {
  // Checked before the search, so a wrong type is reported even when the field is missing.
  if (!knownType(value->type)) return kRecBadType;
  const uint8_t* field = findField(record, n, end);
  if (field && *field == kRecLeadArray) field = findElement(field, m, end);
  if (!field) return kRecMissing;
  return decodeField(field, value);
}

// The typed getters: one descriptor, read back into the caller's variables.
template <typename T>
int getTyped(const uint8_t* record, int n, int m, int type, T RecValue::*member, T* value,
             int* indicator) {
  RecFieldValue v{};
  v.type = type;
  // Strings, decimals and dates bring their capacity, digit array or calendar.
  if constexpr (std::is_same_v<T, RecBytes> || std::is_same_v<T, RecDecimal> ||
                std::is_same_v<T, DbutDate> || std::is_same_v<T, RecTimestamp>) {
    v.value.*member = *value;
  }
  // Read without an `end`, so the typed getters need a well-formed image; recGetFieldLimit is the
  // bounded way in.
  const int status = getField(record, n, m, &v, nullptr);
  if (status == kRecOk || status == kRecCut) {
    *indicator = v.indicator;
    // An unknown or special field sets *indicator but leaves *value as it was, so callers must
    // test the indicator first. When the field is missing, neither is written.
    if (v.indicator == kRecValue || v.indicator == kRecCutIndicator) *value = v.value.*member;
  }
  return status;
}

template <typename T>
int putTyped(uint8_t* record, int capacity, int* size, int n, int m, int type, T RecValue::*member,
             const T& value, int indicator) {
  RecFieldValue v{};
  v.type = type;
  v.indicator = indicator;
  // Copied whatever the indicator says; encodeValue then ignores it for unknown and special.
  v.value.*member = value;
  return recPutField(record, capacity, size, n, m, &v);
}

// 20 fields take 26 bytes: 5 for a table with one entry, 20 one-byte markers and the end marker.
// Below kRecSkipStride fields there is no table.
int formatSize(int n) {
  n = std::max(n, 0);
  return (n >= kRecSkipStride ? 3 + 2 * (n / kRecSkipStride) : 0) + n + 1;
}

void writeFormat(uint8_t* out, int n) {
  n = std::max(n, 0);
  if (n >= kRecSkipStride) {
    const int entries = n / kRecSkipStride;
    *out++ = kRecLeadSkipTable;
    putU16BE(out, static_cast<uint16_t>(2 * entries));
    out += 2;
    // While the fields are one byte long, field 16 starts at offset 15 and field 32 at 31. Later
    // edits correct these entries.
    for (int j = 1; j <= entries; ++j, out += 2) putU16BE(out, static_cast<uint16_t>(kRecSkipStride * j - 1));
  }
  std::memset(out, kRecLeadUnknown, static_cast<size_t>(n));
  out[n] = kRecLeadEnd;
}

// The header of a table record: an array of 8 elements (number, table,
// field count, five unknown) or, for a negative table number, the number.
constexpr int kHeaderElements = 8;

int packedLength(int32_t value) {
  uint8_t scratch[kPackedIntMax];
  return utPackInt(scratch, value);
}

int headerSize(int16_t table, int n) {
  if (table < 0) return 1 + packedLength(table);
  // Must match what recRecordInit builds. Table 300 with 20 fields takes 3 prefix bytes, 9 for the
  // markers and their end, and 2 and 1 bytes for the two numbers, 15 in all. The record number
  // adds nothing, as 0 is as short as the marker it replaces.
  return 3 + formatSize(kHeaderElements) + packedLength(table) + packedLength(n);
}

}  // namespace

// ---- Formatting -------------------------------------------------------------

int recFormat(uint8_t* buffer, int capacity, int n) {
  // With a null buffer or too little capacity nothing is written, so the same call can ask for the
  // size alone.
  const int size = formatSize(n);
  if (buffer && capacity >= size) writeFormat(buffer, n);
  return size;
}

// What a record grows by when a one-byte field becomes an array of n elements: the 3-byte prefix
// and the list, less the byte replaced.
int recGetArraySize(int n) { return formatSize(n) + 2; }

// Replaces whatever the field held with an array of n unknown elements and returns the new size. A
// result above the capacity is the size needed, and nothing was written.
int recFormatARRAY(uint8_t* record, int size, int capacity, uint8_t* field, int n) {
  const int listSize = formatSize(n);
  const int oldSize = static_cast<int>(fieldSpan(field, record + size));
  const int newSize = size - oldSize + 3 + listSize;
  if (oldSize == 0 || newSize > capacity || listSize > kRecValueMax) return newSize;
  moveTail(record, size, field + oldSize, 3 + listSize - oldSize);
  field[0] = kRecLeadArray;
  putU16BE(field + 1, static_cast<uint16_t>(listSize));
  writeFormat(field + 3, n);
  return newSize;
}

int recRecordInit(int table, uint8_t* buffer, int capacity, int* size, int n) {
  // The sign of the narrowed number decides whether field 1 becomes a header array or a plain
  // integer.
  const auto number = static_cast<int16_t>(table);
  if (n < 1) return kRecMissing;
  *size = formatSize(n) - 1 + headerSize(number, n);
  // *size is the finished size at this point: for table 300 with 20 fields, 26 - 1 + 15 = 40. The
  // room for the steps below is thus settled at once, and *size restarts from the formatted size
  // because they count it up themselves.
  if (*size > capacity) return kRecNoRoom;
  *size = recFormat(buffer, capacity, n);
  if (number < 0) return recPutLONG(buffer, capacity, size, 1, 0, number, kRecValue);
  uint8_t* header = const_cast<uint8_t*>(recFieldFind(buffer, 1));
  *size = recFormatARRAY(buffer, *size, capacity, header, kHeaderElements);
  // The record number starts as 0; recRecordNew fills it in.
  recPutLONG(buffer, capacity, size, 1, 1, 0, kRecValue);
  recPutLONG(buffer, capacity, size, 1, 2, number, kRecValue);
  return recPutLONG(buffer, capacity, size, 1, 3, n, kRecValue);
}

int recRecordNew(int table, uint8_t* buffer, int capacity, int* size, int n, int number) {
  const int status = recRecordInit(table, buffer, capacity, size, n);
  // For a table of 0 or less the record number is ignored.
  if (status != kRecOk || table <= 0) return status;
  // recRecordInit made sure of room for a record number of 0 only, so a longer one can still give
  // kRecNoRoom.
  return recPutLONG(buffer, capacity, size, 1, 1, number, kRecValue);
}

// Appends unknown fields. *size leaves out the end marker on entry and on return, unlike the sizes
// that recFormat and recRecordInit give.
int recAddColumns(uint8_t* record, int capacity, int* size, int count) {
  if (count <= 0) return kRecOk;
  // *size is where the end marker stands; the marker is written again after
  // the new fields.
  if (*size + count + 1 > capacity) {
    *size += count;
    return kRecNoRoom;
  }
  record[*size] = kRecLeadEnd;
  int inUse = *size + 1;
  const int fields = recFieldCount(record, inUse);
  SkipTable table;
  readSkipTable(record, record + inUse, &table);
  // Going from 14 to 18 fields passes field 16 and needs one entry: 2 bytes, and 3 more for the
  // lead and length when the record had no table.
  const int newEntries = std::max(0, (fields + count) / kRecSkipStride - table.count);
  const int tableGrowth = newEntries ? 2 * newEntries + (table.entries ? 0 : 3) : 0;

  // The header's field count follows, unless it is missing or unknown.
  RecFieldValue header{};
  header.type = kRecLong;
  const uint8_t* first = findField(record, 1, record + inUse);
  const bool counted = first && *first == kRecLeadArray &&
                       getField(record, 1, 3, &header, record + inUse) == kRecOk &&
                       header.indicator == kRecValue;
  int grown = inUse;
  // A larger count may take another byte: 120 plus 10 is 130, which needs two. The header is
  // therefore updated first, and `grown` enters the final room check.
  const int status =
      counted ? recPutLONG(record, capacity, &grown, 1, 3, header.value.integer + count, kRecValue) : kRecOk;
  if (status != kRecOk || grown + count + tableGrowth > capacity) {
    *size = grown - 1 + count + tableGrowth;
    if (status == kRecOk) {
      recPutLONG(record, capacity, &grown, 1, 3, header.value.integer, kRecValue);
    }
    return kRecNoRoom;
  }
  inUse = grown;
  // The new markers begin on top of the old end marker, and a new one is set behind them.
  std::memset(record + inUse - 1, kRecLeadUnknown, static_cast<size_t>(count));
  inUse += count;
  record[inUse - 1] = kRecLeadEnd;

  // One entry for every new sixteenth field, the table made when there was none.
  for (int added = 0; added < newEntries; ++added) {
    // Read again on each pass, since the pass before changed the count and moved the fields.
    readSkipTable(record, record + inUse, &table);
    // There is no target when that field is marked absent. Entries cannot leave a field out, so
    // the table stays shorter and findField walks on from its last entry.
    const uint8_t* target = findField(record, kRecSkipStride * (table.count + 1), record + inUse);
    if (!target) break;
    // Taken before the moves below, which leave target stale. The offset stays right because the
    // first field moves along with the others.
    const int offset = static_cast<int>(target - table.first);
    if (!table.entries) {
      // The whole image shifts by 3 to make room for the lead and length of an empty table, which
      // the code below then extends.
      std::memmove(record + 3, record, static_cast<size_t>(inUse));
      record[0] = kRecLeadSkipTable;
      putU16BE(record + 1, 0);
      inUse += 3;
    }
    const int length = getU16BE(record + 1);
    uint8_t* slot = record + 3 + length;
    // Opens two bytes behind the last entry, so the entries stay in field order.
    std::memmove(slot + 2, slot, static_cast<size_t>(inUse - (slot - record)));
    putU16BE(slot, static_cast<uint16_t>(offset));
    putU16BE(record + 1, static_cast<uint16_t>(length + 2));
    inUse += 2;
  }
  *size = inUse - 1;
  return kRecOk;
}

// The field's old value is lost. When room is lacking, *size is left at the size needed.
int recInitArray(uint8_t* record, int capacity, int* size, int n, int elements) {
  auto* field = const_cast<uint8_t*>(recFieldFindLimit(record, n, record + *size));
  if (!field) return kRecMissing;
  *size = recFormatARRAY(record, *size, capacity, field, elements);
  return *size > capacity ? kRecNoRoom : kRecOk;
}

// Returns 0 when field 1 is missing, unknown or special, so the caller cannot tell these from a
// stored 0.
int recGetTableNum(const uint8_t* record) {
  const uint8_t* header = recFieldFind(record, 1);
  if (!header) return 0;
  int32_t table = 0;
  int indicator = kRecValue;
  // Field 1 is either the header array, with the table as element 2, or the plain number that
  // recRecordInit writes for a negative table.
  const int element = *header == kRecLeadArray ? 2 : 0;
  if (recGetLONG(record, 1, element, &table, &indicator) != kRecOk || indicator != kRecValue) return 0;
  return static_cast<int16_t>(table);
}

int recGetTableNumLimit(const uint8_t* record, const uint8_t* end) {
  const uint8_t* header = recFieldFindLimit(record, 1, end);
  if (!header) return 0;
  // recGetLONG takes no `end`, so the bounded read goes through a descriptor.
  RecFieldValue value{};
  value.type = kRecLong;
  const int element = *header == kRecLeadArray ? 2 : 0;
  if (recGetFieldLimit(record, 1, element, &value, end) != kRecOk || value.indicator != kRecValue) return 0;
  return static_cast<int16_t>(value.value.integer);
}

// The form of field 1 is kept: a negative number put into a header array stays in element 2 and
// does not make the header a plain integer.
int recSetTableNum(uint8_t* record, int capacity, int* size, int table) {
  const uint8_t* header = recFieldFindLimit(record, 1, record + *size);
  if (!header) return kRecMissing;
  const int element = *header == kRecLeadArray ? 2 : 0;
  return recPutLONG(record, capacity, size, 1, element, static_cast<int16_t>(table), kRecValue);
}

// ---- Fields -----------------------------------------------------------------

int recGetField(const uint8_t* record, int n, int m, RecFieldValue* value) {
  return getField(record, n, m, value, nullptr);
}

int recGetFieldLimit(const uint8_t* record, int n, int m, RecFieldValue* value, const uint8_t* end) {
  // Without a descriptor this only tests that field n is there; m is not looked at.
  if (!value) return findField(record, n, end) ? kRecOk : kRecMissing;
  return getField(record, n, m, value, end);
}

int recPutField(uint8_t* record, int capacity, int* size, int n, int m, const RecFieldValue* value) {
  Encoded e;
  // Encoding comes first, so a value that cannot be stored leaves the record and *size unchanged.
  if (const int status = encodeValue(&e, *value); status != kRecOk) return status;
  return putEncoded(record, capacity, size, n, m, e);
}

// The type read need not be the type written: integers of all widths share one packed form, so a
// field put as TINY can be read as LONG.
int recGetTINY(const uint8_t* r, int n, int m, int8_t* value, int* indicator) {
  return getTyped(r, n, m, kRecTiny, &RecValue::tiny, value, indicator);
}
int recGetSMALL(const uint8_t* r, int n, int m, int16_t* value, int* indicator) {
  return getTyped(r, n, m, kRecSmall, &RecValue::small, value, indicator);
}
int recGetLONG(const uint8_t* r, int n, int m, int32_t* value, int* indicator) {
  return getTyped(r, n, m, kRecLong, &RecValue::integer, value, indicator);
}
int recGetBIG(const uint8_t* r, int n, int m, int64_t* value, int* indicator) {
  return getTyped(r, n, m, kRecBig, &RecValue::big, value, indicator);
}
int recGetFLOAT(const uint8_t* r, int n, int m, float* value, int* indicator) {
  return getTyped(r, n, m, kRecFloat, &RecValue::real, value, indicator);
}
int recGetDOUBLE(const uint8_t* r, int n, int m, double* value, int* indicator) {
  return getTyped(r, n, m, kRecDouble, &RecValue::dbl, value, indicator);
}
// value->calendar is read before it is written: set it to 'g' or 'j' before the call.
int recGetDATE(const uint8_t* r, int n, int m, DbutDate* value, int* indicator) {
  return getTyped(r, n, m, kRecDate, &RecValue::date, value, indicator);
}
int recGetTIME(const uint8_t* r, int n, int m, DbutTime* value, int* indicator) {
  return getTyped(r, n, m, kRecTime, &RecValue::time, value, indicator);
}
// value->date.calendar is an input here, as in recGetDATE.
int recGetTIMESTAMP(const uint8_t* r, int n, int m, RecTimestamp* value, int* indicator) {
  return getTyped(r, n, m, kRecTimestamp, &RecValue::timestamp, value, indicator);
}
// value->digits must point to the caller's digit array before the call.
int recGetDECIMAL(const uint8_t* r, int n, int m, RecDecimal* value, int* indicator) {
  return getTyped(r, n, m, kRecDecimal, &RecValue::decimal, value, indicator);
}
int recGetBOOL(const uint8_t* r, int n, int m, uint8_t* value, int* indicator) {
  return getTyped(r, n, m, kRecBool, &RecValue::logical, value, indicator);
}
// value brings the buffer and its capacity. On kRecCut it still receives the bytes that fit and
// the full stored length.
int recGetBYTES(const uint8_t* r, int n, int m, RecBytes* value, int* indicator) {
  return getTyped(r, n, m, kRecCharacter, &RecValue::bytes, value, indicator);
}

int recPutTINY(uint8_t* r, int c, int* s, int n, int m, int8_t value, int indicator) {
  return putTyped(r, c, s, n, m, kRecTiny, &RecValue::tiny, value, indicator);
}
int recPutSMALL(uint8_t* r, int c, int* s, int n, int m, int16_t value, int indicator) {
  return putTyped(r, c, s, n, m, kRecSmall, &RecValue::small, value, indicator);
}
int recPutLONG(uint8_t* r, int c, int* s, int n, int m, int32_t value, int indicator) {
  return putTyped(r, c, s, n, m, kRecLong, &RecValue::integer, value, indicator);
}
int recPutBIG(uint8_t* r, int c, int* s, int n, int m, int64_t value, int indicator) {
  return putTyped(r, c, s, n, m, kRecBig, &RecValue::big, value, indicator);
}
int recPutFLOAT(uint8_t* r, int c, int* s, int n, int m, float value, int indicator) {
  return putTyped(r, c, s, n, m, kRecFloat, &RecValue::real, value, indicator);
}
int recPutDOUBLE(uint8_t* r, int c, int* s, int n, int m, double value, int indicator) {
  return putTyped(r, c, s, n, m, kRecDouble, &RecValue::dbl, value, indicator);
}
// value is copied even when the indicator says unknown, so it must not be null; the other puts
// that take a pointer need the same. A date that cannot be converted gives a status from
// dateStatus and leaves the record as it was.
int recPutDATE(uint8_t* r, int c, int* s, int n, int m, const DbutDate* value, int indicator) {
  return putTyped(r, c, s, n, m, kRecDate, &RecValue::date, *value, indicator);
}
int recPutTIME(uint8_t* r, int c, int* s, int n, int m, const DbutTime* value, int indicator) {
  return putTyped(r, c, s, n, m, kRecTime, &RecValue::time, *value, indicator);
}
int recPutTIMESTAMP(uint8_t* r, int c, int* s, int n, int m, const RecTimestamp* value, int indicator) {
  return putTyped(r, c, s, n, m, kRecTimestamp, &RecValue::timestamp, *value, indicator);
}
int recPutDECIMAL(uint8_t* r, int c, int* s, int n, int m, const RecDecimal* value, int indicator) {
  return putTyped(r, c, s, n, m, kRecDecimal, &RecValue::decimal, *value, indicator);
}
// A value other than 0 is stored as 1.
int recPutBOOL(uint8_t* r, int c, int* s, int n, int m, uint8_t value, int indicator) {
  return putTyped(r, c, s, n, m, kRecBool, &RecValue::logical, value, indicator);
}
// value->data may lie in another field of the same record, since writeEncoded follows bytes that
// the move has shifted.
int recPutBYTES(uint8_t* r, int c, int* s, int n, int m, const RecBytes* value, int indicator) {
  return putTyped(r, c, s, n, m, kRecCharacter, &RecValue::bytes, *value, indicator);
}

// ---- Helpers ------------------------------------------------------------------

const uint8_t* recFieldFind(const uint8_t* record, int n) { return findField(record, n, nullptr); }

const uint8_t* recFieldFindLimit(const uint8_t* record, int n, const uint8_t* end) {
  return findField(record, n, end);
}

// Null passes through, so a result of recFieldFind can be handed in unchecked. A field that is not
// an array also gives null.
const uint8_t* recArrayElementFind(const uint8_t* field, int m) {
  return field ? findElement(field, m, nullptr) : nullptr;
}

// For an array this is the size of its element list in bytes, not the number of elements.
int recFieldLength(const uint8_t* field) {
  if (*field == kRecLeadSkipTable || *field == kRecLeadArray) return getU16BE(field + 1);
  return static_cast<int>(valueOf(field).length);
}

int recFieldPrefixLength(const uint8_t* field) {
  const uint8_t lead = *field;
  if (lead == kRecLeadLong || lead == kRecLeadSkipTable || lead == kRecLeadArray) return 3;
  return lead == kRecLeadEmpty ? 0 : 1;
}

int recFieldSize(const uint8_t* field) { return static_cast<int>(fieldSpan(field, nullptr)); }

// The end marker is stepped over like a one-byte field, so callers must test for it first. An
// absent run is passed in one step although it stands for several fields.
const uint8_t* recFieldSkip(const uint8_t* field) { return field + fieldSpan(field, nullptr); }

// Passes the skip table, not the header field: the result is field 1.
const uint8_t* recSkipHeader(const uint8_t* record) {
  SkipTable table;
  readSkipTable(record, nullptr, &table);
  return table.first;
}

int recFieldCount(const uint8_t* record, int size) {
  const uint8_t* end = record + size;
  SkipTable table;
  if (size <= 0 || !readSkipTable(record, end, &table)) return 0;
  const uint8_t* p = table.first;
  int count = 0;
  if (table.count > 0) {
    const int offset = skipEntry(table, table.count);
    // With two entries the last one is field 32, so 31 fields are known to lie before it and the
    // walk starts there. An offset outside the image falls back to a walk from the first field.
    if (offset < end - table.first) {
      p = table.first + offset;
      count = kRecSkipStride * table.count - 1;
    }
  }
  while (p < end && *p != kRecLeadEnd) {
    // A field that does not fit before `end` stops the count, leaving the fields in front of it.
    const size_t span = fieldSpan(p, end);
    if (span == 0) break;
    count += *p == kRecLeadAbsentRun ? getU16BE(p + 1) : 1;
    p += span;
  }
  return count;
}

// For fields of the record itself. An element needs recFieldPut with its array, or the array's
// length and table would not follow.
int recFieldReplace(uint8_t* record, int size, int capacity, uint8_t* field, const uint8_t* encoded) {
  return recFieldPut(record, nullptr, size, capacity, field, encoded);
}

int recFieldPut(uint8_t* record, uint8_t* array, int size, int capacity, uint8_t* element,
                const uint8_t* encoded) {
  Encoded e;
  // The finished field goes in as a tail behind an empty head. Its own lead gives its size, so it
  // must be complete.
  e.tail = encoded;
  e.tailLength = static_cast<int>(fieldSpan(encoded, nullptr));
  const int status = replaceAt(record, capacity, &size, array, element, e);
  // When room is lacking, the size returned is the one needed.
  return status == kRecOk || status == kRecNoRoom ? size : status;
}

// Moves `field` and all behind it; a negative delta closes space. The caller must have checked the
// room, fills the gap itself and, inside an array, corrects the array's length word and table.
void recFieldInsertSpace(uint8_t* record, int size, uint8_t* field, int delta) {
  moveTail(record, size, field, delta);
}

// Nothing checks the room: out needs the lead byte and up to kPackedIntMax more. The result points
// behind the field, so calls can follow one another.
uint8_t* recEncodeLong(uint8_t* out, int32_t value) {
  Encoded e;
  encodeLong(&e, value);
  std::memcpy(out, e.head, static_cast<size_t>(e.headLength));
  return out + e.headLength;
}

uint8_t* recEncodeBytes(uint8_t* out, int room, const uint8_t* bytes, int length, int /*flags*/) {
  Encoded e;
  // On null nothing has been written.
  if (encodeBytes(&e, bytes, length) != kRecOk || e.size() > room) return nullptr;
  // No bytes have moved here; the empty range turns the correction of the tail off.
  writeEncoded(e, out, nullptr, nullptr, 0);
  return out + e.size();
}

namespace {

// The values the row builders store: a NUL-terminated text (type 1, stored
// whole) or a 32-bit integer (type 4).
constexpr int kRowText = 1;
constexpr int kRowInteger = 4;

int encodeRowValue(Encoded* e, int type, const void* value) {
  if (type == kRowText) {
    const auto* text = static_cast<const char*>(value);
    // A null text is stored as an empty string, not as unknown.
    return encodeBytes(e, reinterpret_cast<const uint8_t*>(text), text ? std::strlen(text) : 0);
  }
  if (type == kRowInteger) return encodeLong(e, *static_cast<const int32_t*>(value));
  return kRecNoRoom;
}

}  // namespace

int recPutArrayElement(uint8_t* record, int type, const void* value, int m, int size, int capacity,
                       uint8_t* array) {
  Encoded e;
  if (const int status = encodeRowValue(&e, type, value); status != kRecOk) return status;
  auto* element = const_cast<uint8_t*>(findElement(array, m, record + size));
  if (!element) return kRecMissing;
  // Updates the local size, which is returned either way: the new size, or the size needed when
  // room is lacking.
  replaceAt(record, capacity, &size, array, element, e);
  return size;
}

// Fills fields in order without a search from the start. Pass a null *cursor for the first field;
// afterwards it stands on the field last written.
int recPutNextField(uint8_t* record, uint8_t** cursor, int type, const void* value, int size,
                    int capacity) {
  Encoded e;
  if (const int status = encodeRowValue(&e, type, value); status != kRecOk) return status;
  const uint8_t* end = record + size;
  const uint8_t* next = recSkipHeader(record);
  if (*cursor) {
    // A replaced field keeps its start, so the cursor is still good after a put. The span is read
    // afresh because the put may have changed it.
    const size_t span = fieldSpan(*cursor, end);
    if (span == 0) return kRecMissing;
    next = *cursor + span;
  }
  // The end marker has a span of 1 but is no field, so it is tested for by itself.
  if (fieldSpan(next, end) == 0 || *next == kRecLeadEnd) return kRecMissing;
  *cursor = const_cast<uint8_t*>(next);
  // *cursor has already advanced at this point, also when room is lacking, and the size needed is
  // not passed on.
  if (replaceAt(record, capacity, &size, nullptr, *cursor, e) != kRecOk) return kRecNoRoom;
  return size;
}
