/*
 * Turns typed component values into index keys and back, and builds, compares and inspects such
 * keys. A key has two forms: a length-prefixed one, with its total length at both ends, and a
 * stored one, escaped and closed by zero bytes so that plain byte comparison orders it. Building
 * goes through the prefixed form first and escapes it when the stored form is asked for; decoding
 * takes the opposite path. The length of a single stored key leaves out its first three bytes, so
 * its size in memory is length + 3. Find brackets are pairs of keys made by the same builder with
 * marker components added.
 */
#include "devevoza/dbmgr/format/key_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "devevoza/dbmgr/format/key_values.h"
#include "devevoza/support/byte_order.h"

namespace {

// The longest length-prefixed key keyBuild makes: 5 bytes of the working
// key stay free.
constexpr int kBuildMax = kDsmKeyMax - 5;
// Room for the bytes of one encoded component before its length is checked.
constexpr int kComponentRoom = kKeyDataMax + 16;

// ---- Sortable values -------------------------------------------------------

// The value of a sortable integer of k bytes; false when k does not fit.
bool readSortable(const uint8_t* bytes, int k, bool wide, int64_t* value) {
  // Narrow values take at most 5 bytes, wide ones (64-bit and timestamps) at most 9.
  if (k < 1 || k > (wide ? 9 : 5)) return false;
  const uint8_t first = bytes[0];
  const bool negative = first < (wide ? 0x90 : 0x50);
  // Starting from all ones extends the sign of a negative value.
  uint64_t acc = negative ? ~uint64_t{0} : 0;
  for (int i = 0; i < k; ++i) {
    uint8_t b = bytes[i];
    // The lead's high half carries sign and length and must not enter the value. Narrow 61 2C
    // gives 1, then 1 * 256 + 44 = 300; narrow 4F becomes FF on top of all ones, which is -1. In
    // long positive wide values the lead holds no value bits at all.
    if (i == 0) b = negative ? static_cast<uint8_t>(0xF0 | (b & 0x0F)) : wide && k >= 7 ? 0 : b & 0x0F;
    acc = acc << 8 | b;
  }
  *value = static_cast<int64_t>(acc);
  return true;
}

// Doubles: big-endian bits, every byte inverted when the sign is set, else
// the sign bit set.
void sortableDouble(double value, uint8_t* out) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Inverting negative values makes the larger magnitude sort first, and the set top bit puts
  // positive ones above them: -2.0 starts with 3F, -1.0 with 40 and 1.0 with BF.
  bits = bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

double readDouble(const uint8_t* bytes) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | bytes[i];
  // The top bit has the opposite sense to a plain double: set means positive, so only the sign is
  // cleared; otherwise the inversion is undone.
  bits = bits >> 63 ? bits & ~(uint64_t{1} << 63) : ~bits;
  return std::bit_cast<double>(bits);
}

bool readDecimal(const uint8_t* bytes, int length, RecDecimal* out) {
  // The caller supplies the digit buffer; without one nothing can be decoded.
  if (length < 1 || !out->digits) return false;
  uint8_t work[kComponentRoom];
  // A negative decimal is stored with its bytes inverted, which brings its lead below 0x80.
  const bool negative = bytes[0] < 0x80;
  for (int i = 0; i < length; ++i) work[i] = negative ? static_cast<uint8_t>(~bytes[i]) : bytes[i];
  while (length > 1 && work[length - 1] == 0) --length;  // the closing byte of a negative value
  out->sign = negative ? 0 : 1;
  const int exponent = work[0] & 0x7F;
  uint8_t significant[2 * kComponentRoom];
  int count = 0;
  for (int i = 1; i < length; ++i) {
    // Digits are stored plus one, two to a byte, so a zero half-byte marks the end and the digit 0
    // stays distinct from it.
    const int high = work[i] >> 4;
    const int low = work[i] & 0x0F;
    if (high == 0) break;
    significant[count++] = static_cast<uint8_t>(high - 1);
    if (low == 0) break;
    significant[count++] = static_cast<uint8_t>(low - 1);
  }
  if (count == 0) {
    out->digitCount = 0;
    out->scale = 0;
    return true;
  }
  // integer digits = exponent - 32: zeros after the significant digits when
  // there are more, zeros before them when the value is below 0.1.
  const int integerDigits = exponent - 32;
  // Exponent 34 with digits 1, 2, 5 has two integer digits and reads 12.5, scale 1. Exponent 35
  // with digit 5 gets two trailing zeros for 500; exponent 31 with digit 5 gets one leading zero
  // and scale 2 for 0.05.
  const int leading = std::max(0, -integerDigits);
  const int trailing = std::max(0, integerDigits - count);
  const int total = leading + count + trailing;
  // Tested before the caller's digit buffer is written.
  if (total > kRecDecimalDigitsMax) return false;
  std::memset(out->digits, 0, static_cast<size_t>(total));
  std::memcpy(out->digits + leading, significant, static_cast<size_t>(count));
  out->digitCount = static_cast<uint8_t>(total);
  out->scale = static_cast<uint8_t>(std::max(0, count - integerDigits));
  if (integerDigits < 0) out->scale = static_cast<uint8_t>(total);
  return true;
}

// ---- Building components ---------------------------------------------------

// One length-prefixed component: the lead (a length or a marker) and data.
struct Component {
  // Markers keep length 0, so only their lead byte reaches the key.
  uint8_t lead = kKeyPlaceholder;
  int length = 0;
  uint8_t data[kComponentRoom];
};

int dayOffset(const DbutDate& date, int32_t* day) {
  if (dbut_utDateToLong(day, &date) != 0) return -1;
  *day -= kRecDayBase;
  return 0;
}

// The value bytes of a component before any inversion; -1 when it cannot
// be encoded, -5 when it is too long for a key.
int encodeValue(const DsmKeyComponent& c, uint8_t* out, bool* stringLike) {
  *stringLike = false;
  const RecValue& v = c.value;
  int32_t day = 0;
  int32_t time = 0;
  switch (c.type) {
    case kRecBool: out[0] = v.logical ? 1 : 0; return 1;
    case kRecTiny: return keySortableLong(v.tiny, out);
    case kRecSmall: return keySortableLong(v.small, out);
    case kRecLong: return keySortableLong(v.integer, out);
    case kRecDate: return dayOffset(v.date, &day) == 0 ? keySortableLong(day, out) : -1;
    case kRecTime: dbut_utTimeToLong(&time, &v.time); return keySortableLong(time, out);
    case kRecBig: return keySortableBig(v.big, out);
    case kRecTimestamp:
      if (dayOffset(v.timestamp.date, &day) != 0) return -1;
      dbut_utTimeToLong(&time, &v.timestamp.time);
      // The day fills the high 32 bits and the time the low ones, so order goes by day first: day
      // 1 and time 5 give 4294967301. Shifting as unsigned keeps days before the base well
      // defined.
      return keySortableBig(static_cast<int64_t>(static_cast<uint64_t>(int64_t{day}) << 32 |
                                              static_cast<uint32_t>(time)),
                         out);
    // Floats are widened, so both floating types share one 8-byte form and one reader.
    case kRecFloat: sortableDouble(v.real, out); return 8;
    case kRecDouble: sortableDouble(v.dbl, out); return 8;
    case kRecDecimal: return keySortableDecimal(v.decimal, out, stringLike);
    default:
      if (!recIsByteString(c.type)) return -1;
      // The length is tested before the copy, because the output has room for little more than
      // kKeyDataMax bytes.
      if (v.bytes.length > kKeyDataMax) return -5;
      if (v.bytes.length && !v.bytes.data) return -1;
      if (v.bytes.length) std::memcpy(out, v.bytes.data, v.bytes.length);
      *stringLike = true;
      return static_cast<int>(v.bytes.length);
  }
}

// The component of a descriptor: 0, -1 (flag 1 set) or -5.
int buildComponent(DsmKeyComponent& c, Component* out) {
  const bool descending = c.flags & kKeyCompDescending;
  if (c.flags & (kKeyCompHigh | kKeyCompLow | kKeyCompUnknown | kKeyCompUnknown2)) {
    // High wins over low, and low over unknown, when several flags are set. The unknown marker
    // depends on the direction, as inversion is not applied to markers.
    out->lead = c.flags & kKeyCompHigh  ? kKeyHighMarker
                : c.flags & kKeyCompLow ? kKeyLowMarker
                : descending            ? kKeyUnknownDescending
                                        : kKeyUnknownAscending;
    return 0;
  }
  bool stringLike = false;
  int length = encodeValue(c, out->data, &stringLike);
  if (length == -5) return -5;
  if (length < 0) {
    // Recorded in the caller's descriptor, so the caller can see which component was at fault.
    c.flags |= kKeyCompFailed;
    return -1;
  }
  if (descending) {
    for (int i = 0; i < length; ++i) out->data[i] = static_cast<uint8_t>(~out->data[i]);
    // Inverted strings need a closing byte, or a prefix would still sort before its extensions.
    // "a" becomes 9E FF and "ab" 9E 9D FF, which puts "ab" first as descending order requires.
    if (stringLike) out->data[length++] = 0xFF;
  }
  // Tested again because the closing byte may have taken a string one past the limit.
  if (length > kKeyDataMax) return -5;
  out->lead = static_cast<uint8_t>(length);
  out->length = length;
  return 0;
}

// A negative capacity stands for the whole key area, and larger values are cut to it.
int clampCapacity(int capacity) { return capacity < 0 ? kDsmKeyAreaSize : std::min(capacity, kDsmKeyAreaSize); }

// ---- Escaping --------------------------------------------------------------

// Appends bytes to a bounded output.
struct Writer {
  uint8_t* out;
  int capacity;
  int position = 0;
  bool full = false;
  void put(uint8_t b) {
    // Overflow is remembered and the byte dropped, so callers can write on and test `full` once at
    // the end.
    if (position >= capacity) {
      full = true;
      return;
    }
    out[position++] = b;
  }
  void pair(uint8_t a, uint8_t b) { put(a), put(b); }
  // Room for bytes written later (a header).
  void reserve(int count) {
    // The position stays put when there is no room; closeEntry tests `full` before it fills in a
    // header.
    if (position + count > capacity) full = true;
    else position += count;
  }
};

void escapeData(Writer& w, const uint8_t* data, int length) {
  for (int i = 0; i < length; ++i) {
    // Zero is kept for the terminator, and 01 and FF introduce pairs. Order survives: 00 and 01
    // become 01 FE and 01 FF, both below a plain 02, and FF becomes FF 01, above a plain FE.
    switch (data[i]) {
      case 0x00: w.pair(0x01, 0xFE); break;
      case 0x01: w.pair(0x01, 0xFF); break;
      case 0xFF: w.pair(0xFF, 0x01); break;
      default: w.put(data[i]);
    }
  }
}

// One component of a length-prefixed key at `p`, escaped and closed. false
// for a lead that is not a component.
bool escapeComponent(Writer& w, const uint8_t* p, bool first, bool* unknown) {
  const uint8_t lead = *p;
  // An empty component gets a pair of its own, since a bare terminator stands for the low marker
  // at the start of a key. 01 F0 sorts below the 01 FE of a stored zero byte.
  if (lead == 0) {
    w.pair(0x01, 0xF0);
  } else if (lead <= kKeyDataMax) {
    escapeData(w, p + 1, lead);
  } else if (lead == kKeyUnknownDescending || lead == kKeyUnknownAscending) {
    *unknown = true;
    // 01 FB sorts below stored data and FF FC above it, so unknown values gather at one end of the
    // index.
    lead == kKeyUnknownDescending ? w.pair(0x01, 0xFB) : w.pair(0xFF, 0xFC);
  } else if (lead == kKeyHighMarker) {
    // FF FF is above the FF 01 of a data byte and the FF FC of an unknown.
    w.pair(0xFF, 0xFF);
  } else if (lead == kKeyLowMarker) {
    if (!first) return true;  // sorts before whatever follows the components before it
  } else {
    return false;
  }
  w.put(0x00);
  return true;
}

void putHeader(uint8_t* at, int index) {
  at[3] = 0;
  at[4] = 0;
  // Big-endian, as keyCopyFromDitem reads it back. The length bytes in front are set by
  // closeEntry.
  putU16BE(at + 5, static_cast<uint16_t>(index));
}

// A marker lead has no data behind it; a length lead is followed by that many bytes.
size_t ixComponentSize(uint8_t lead) { return lead > kKeyDataMax ? 1 : size_t{lead} + 1; }

// ---- Unescaping ------------------------------------------------------------

// Decodes the stored component at p (before `end`, or trusted without one)
// into out: a marker byte, or a length byte and the data. The bytes read,
// terminator included; 0 when it is not closed before the end, -1 when it
// is longer than a component holds.
int unescapeComponent(const uint8_t* p, const uint8_t* end, bool first, uint8_t* out) {
  const uint8_t* start = p;
  // Without an end this holds for any position, and only the terminator stops the read.
  auto at = [&](const uint8_t* q) { return !end || q < end; };
  auto marker = [&](uint8_t lead, int read) {
    out[0] = lead;
    return read;
  };
  // Whole-component markers.
  // p[2] is read only when p[0] and p[1] are not the terminator.
  if (at(p + 2) && p[0] != 0 && p[1] != 0 && p[2] == 0) {
    if (p[0] == 0x01 && p[1] == 0xFB) return marker(kKeyUnknownDescending, 3);
    if (p[0] == 0xFF && p[1] == 0xFC) return marker(kKeyUnknownAscending, 3);
    if (p[0] == 0xFF && p[1] == 0xFF) return marker(kKeyHighMarker, 3);
  }
  // A bare terminator is the low marker only in the first component; later it decodes as a
  // component of length 0.
  if (first && at(p) && p[0] == 0) return marker(kKeyLowMarker, 1);
  int length = 0;
  while (at(p) && *p != 0) {
    // An escape lead with nothing after it means the component was cut off.
    if ((*p == 0x01 || *p == 0xFF) && !at(p + 1)) return 0;
    uint8_t b = *p;
    if (*p == 0x01) {
      const uint8_t next = *++p;
      // The pair for an empty component adds no byte, so the length stays 0.
      if (next == 0xF0) {
        ++p;
        continue;
      }
      // Reverses escapeData; a second byte outside its pairs is taken as it stands.
      b = next == 0xFE ? 0x00 : next == 0xFF ? 0x01 : next;
    } else if (*p == 0xFF) {
      const uint8_t next = *++p;
      b = next == 0x01 ? 0xFF : next;
    }
    // Tested before the store, because callers' buffers hold one lead and kKeyDataMax bytes.
    if (length == kKeyDataMax) return -1;
    out[1 + length++] = b;
    ++p;
  }
  if (!at(p)) return 0;
  out[0] = static_cast<uint8_t>(length);
  return static_cast<int>(p + 1 - start);
}

// ---- Decoding components ---------------------------------------------------

int decodeDate(int32_t offset, DbutDate* date) {
  // A calendar already set to 'g' or 'j' by the caller is kept, so it decides how the day is
  // split; anything else becomes 'g'.
  if (date->calendar != 'g' && date->calendar != 'j') date->calendar = 'g';
  return dbut_utLongToDate(offset + kRecDayBase, date) == 0 ? 0 : kKeyCompBadDate;
}

// An integer-like value decoded from its sortable form.
int storeInteger(int type, int64_t number, RecValue* v) {
  switch (type) {
    case kRecTiny: v->tiny = static_cast<int8_t>(number); return 0;
    case kRecSmall: v->small = static_cast<int16_t>(number); return 0;
    case kRecLong: v->integer = static_cast<int32_t>(number); return 0;
    case kRecDate: return decodeDate(static_cast<int32_t>(number), &v->date);
    case kRecTime: dbut_utLongToTime(static_cast<int32_t>(number), &v->time); return 0;
    case kRecBig: v->big = number; return 0;
    default:
      // Reached for timestamps only: the low 32 bits are the time and the high ones the day, as
      // encodeValue packed them.
      dbut_utLongToTime(static_cast<int32_t>(number), &v->timestamp.time);
      return decodeDate(static_cast<int32_t>(number >> 32), &v->timestamp.date);
  }
}

// The flag bits of decoding one length-prefixed component into c.
int decodeComponent(const uint8_t* ix, DsmKeyComponent& c) {
  if (ix[0] == kKeyUnknownDescending || ix[0] == kKeyUnknownAscending) {
    // The value in the descriptor stays as it was, so callers look at the flags before they use
    // it.
    return kKeyCompUnknown | kKeyCompUnknown2;
  }
  // High and low markers stand for no value and cannot be decoded.
  if (ix[0] > kKeyDataMax) return kKeyCompFailed;
  int length = ix[0];
  uint8_t data[kComponentRoom];
  const bool descending = c.flags & kKeyCompDescending;
  for (int i = 0; i < length; ++i) data[i] = descending ? static_cast<uint8_t>(~ix[1 + i]) : ix[1 + i];
  RecValue& v = c.value;
  int64_t number = 0;
  const bool wide = c.type == kRecBig || c.type == kRecTimestamp;
  switch (c.type) {
    case kRecBool:
      if (length != 1) return kKeyCompFailed;
      v.logical = data[0] ? 1 : 0;
      return 0;
    case kRecTiny:
    case kRecSmall:
    case kRecLong:
    case kRecDate:
    case kRecTime:
    case kRecBig:
    case kRecTimestamp:
      if (!readSortable(data, length, wide, &number)) return kKeyCompFailed;
      return storeInteger(c.type, number, &v);
    case kRecFloat:
    case kRecDouble:
      if (length != 8) return kKeyCompFailed;
      if (c.type == kRecFloat) {
        v.real = static_cast<float>(readDouble(data));
      } else {
        v.dbl = readDouble(data);
      }
      return 0;
    case kRecDecimal:
      return readDecimal(data, length, &v.decimal) ? 0 : kKeyCompFailed;
    default:
      if (!recIsByteString(c.type)) return kKeyCompFailed;
      if (descending && length > 0) --length;  // the closing byte
      const uint32_t copied = std::min<uint32_t>(static_cast<uint32_t>(length), v.bytes.capacity);
      if (copied) std::memcpy(v.bytes.data, data, copied);
      if (static_cast<uint32_t>(length) < v.bytes.capacity) v.bytes.data[length] = 0;
      // The full length is reported even when the copy is cut: 10 bytes into a capacity of 6 copy
      // 6, set length 10 and return kKeyCompCut. The closing zero is written only if there is room
      // after the data.
      v.bytes.length = static_cast<uint32_t>(length);
      return static_cast<uint32_t>(length) > v.bytes.capacity ? kKeyCompCut : 0;
  }
}

}  // namespace

int keyInitStructure(int /*kind*/, int index, int components, int areaSize, int managerByte,
                     int builderFlag, DsmKey* key) {
  if (!key) return kKeyBadArguments;
  key->index = static_cast<int16_t>(index);
  key->components = static_cast<int16_t>(components);
  key->area = 0;
  key->root = 0;
  key->length = 0;
  key->unknown = 0;
  key->unique = 0;
  key->wordIndex = 0;
  key->managerByte = static_cast<uint8_t>(managerByte);
  key->builderFlag = static_cast<uint8_t>(builderFlag);
  // -1 leaves the old bytes in the area, which suits callers that build a key over it at once;
  // other sizes are clamped to the area.
  if (areaSize != -1) std::memset(key->key, 0, static_cast<size_t>(std::clamp(areaSize, 0, kDsmKeyAreaSize)));
  return kKeyOk;
}

int keyBuild(int form, int /*ignored*/, DsmKeyComponent* const* components, int capacity, DsmKey* key) {
  if (!key || key->components < 0) return kKeyBadArguments;
  const int n = key->components;
  if (n > 0 && !components) return kKeyBadArguments;
  for (int i = 0; i < n; ++i) {
    if (!components[i]) return kKeyBadArguments;
  }
  uint8_t ix[kDsmKeyMax];
  // Byte 0 is left for the total, which is known only at the end.
  int position = 1;
  bool failed = false;
  for (int i = 0; i < n; ++i) {
    Component c;
    const int status = buildComponent(*components[i], &c);
    if (status == kKeyTooLong) return kKeyTooLong;
    // A component that cannot be encoded does not stop the loop, so later bad ones get their flag
    // too; one that is too long ends the build at once.
    failed |= status != 0;
    // The rest stay placeholders of one byte each until they are built.
    if (position + 1 + c.length + (n - i - 1) + 1 > kBuildMax) return kKeyTooLong;
    ix[position++] = c.lead;
    std::memcpy(ix + position, c.data, static_cast<size_t>(c.length));
    position += c.length;
  }
  // Components of 2 and 3 data bytes move the position from 1 to 4 to 8, so the total is 9 and
  // stands in bytes 0 and 8.
  const int total = position + 1;
  ix[0] = ix[total - 1] = static_cast<uint8_t>(total);
  if (failed) return kKeyBadComponent;
  // This bounds the prefixed form. Escaping can lengthen a key, so the conversion below applies
  // the capacity again to what it writes.
  if (total > clampCapacity(capacity)) return kKeyTooLong;
  if (form == kKeyFormPrefixed) {
    std::memcpy(key->key, ix, static_cast<size_t>(total));
    key->length = static_cast<int16_t>(total);
    return kKeyOk;
  }
  return keyConvertIxToCx(key, key->index, 0, 0, ix, capacity);
}

int keyConvertIxToCx(DsmKey* key, int index, int /*ignored*/, int perEntry, const uint8_t* source,
                     int capacity) {
  // The output goes straight into the key's area, so `source` must not lie there.
  if (!key || !source) return kKeyBadArguments;
  const int total = source[0];
  Writer w{key->key, clampCapacity(capacity)};
  bool unknown = false;
  int entryStart = 0;
  // Closes the entry that starts at entryStart: its header and lengths.
  auto closeEntry = [&]() {
    const int length = w.position - entryStart - 3;
    // The length has to fit the single byte that the header gives it.
    if (w.full || length > 0xFF) return false;
    key->key[entryStart] = key->key[entryStart + 1] = static_cast<uint8_t>(length);
    putHeader(key->key + entryStart, index);
    return true;
  };
  // One header serves the whole key unless `perEntry` asks for a separate entry, with its own
  // header, for each component.
  if (!perEntry) w.reserve(kKeyHeaderSize);
  bool any = false;
  for (int p = 1; p < total - 1; p += static_cast<int>(ixComponentSize(source[p]))) {
    // A component must end before the closing total byte, or its data would be read from beyond
    // the key.
    if (p + static_cast<int>(ixComponentSize(source[p])) > total - 1) return kKeyUnknownLead;
    if (perEntry) {
      entryStart = w.position;
      w.reserve(kKeyHeaderSize);
    }
    // In per-entry form each component opens its own entry, so a low marker there is written as a
    // terminator instead of being left out.
    if (!escapeComponent(w, source + p, !any || perEntry, &unknown)) return kKeyUnknownLead;
    any = true;
    if (perEntry && !closeEntry()) return kKeyNoRoom;
  }
  if (!perEntry) {
    // A key without components is stored as one empty component, 01 F0 00, so there is something
    // to compare after the header.
    if (!any) {
      w.pair(0x01, 0xF0);
      w.put(0x00);
    }
    if (!closeEntry()) return kKeyNoRoom;
  }
  if (w.full) return kKeyNoRoom;
  // For separate entries this is the full byte count of the run; a single key leaves out its first
  // three bytes, as its header does.
  key->length = static_cast<int16_t>(perEntry ? w.position : w.position - 3);
  key->unknown = unknown ? 1 : 0;
  return kKeyOk;
}

int keyConvertCxToIx(uint8_t* out, int length, const uint8_t* stored) {
  if (!out || !stored || length < 0) return kKeyBadArguments;
  // The stored length does not count the first three bytes, so they are added back.
  const uint8_t* end = stored + length + 3;
  int total = 1;
  bool first = true;
  for (const uint8_t* p = stored + kKeyHeaderSize; p < end; first = false) {
    uint8_t component[1 + kKeyDataMax];
    const int read = unescapeComponent(p, end, first, component);
    if (read < 0) return kKeyTooLong;
    if (read == 0) return kKeyBadComponent;
    const int size = static_cast<int>(ixComponentSize(component[0]));
    // The extra 1 keeps room for the closing total. `out` must hold kDsmKeyMax bytes, the only
    // bound applied to it.
    if (total + size + 1 > kDsmKeyMax) return kKeyTooLong;
    std::memcpy(out + total, component, static_cast<size_t>(size));
    total += size;
    p += read;
  }
  out[0] = out[total] = static_cast<uint8_t>(total + 1);
  return kKeyOk;
}

int keyConvertCxToIxComponent(uint8_t* out, const uint8_t* component) {
  // No end is given, so the component must be closed by its terminator. It is not treated as
  // first: a lone 00 gives length 0, not the low marker.
  return unescapeComponent(component, nullptr, false, out);
}

int keyGetComponents(int, int, const DsmKey* key, DsmKeyComponent* const* components) {
  if (!key || !components || key->length < 0) return kKeyBadArguments;
  if (key->length + 3 > kDsmKeyAreaSize) return kKeyTooLong;
  uint8_t ix[kDsmKeyMax];
  if (const int status = keyConvertCxToIx(ix, key->length, key->key); status != kKeyOk) return status;
  const int total = ix[0];
  int status = kKeyOk;
  int p = 1;
  // Stops at whichever ends first, the declared count or the components present; descriptors
  // beyond that keep their old values and flags. A null descriptor skips its component.
  for (int i = 0; i < key->components && p < total - 1; ++i, p += static_cast<int>(ixComponentSize(ix[p]))) {
    DsmKeyComponent* c = components[i];
    if (!c) continue;
    // Clears only results of an earlier decoding; input flags such as descending must survive,
    // because decodeComponent reads them.
    c->flags &= ~(kKeyCompFailed | kKeyCompBadDate | kKeyCompUnknown | kKeyCompCut | kKeyCompUnknown2);
    const int flags = decodeComponent(ix + p, *c);
    c->flags |= flags;
    // A cut string or an unknown value is reported in the flags alone, and decoding goes on after
    // a bad component.
    if (flags & (kKeyCompFailed | kKeyCompBadDate)) status = kKeyBadComponent;
  }
  return status;
}

namespace {

int buildKey(int form, int index, DsmKeyComponent* const* list, int count, DsmKeyComponent* marker,
             int capacity, DsmKey* key) {
  DsmKeyComponent* all[kDsmKeyMax + 1];
  // Leaves a slot for the marker, which is counted as a component of the key.
  if (count + 1 > kDsmKeyMax) return kKeyTooLong;
  for (int i = 0; i < count; ++i) all[i] = list[i];
  if (marker) all[count++] = marker;
  keyInitStructure(2, index, count, -1, 0, 0, key);
  return keyBuild(form, 0, all, capacity, key);
}

// The two keys of each find mode: whether a key holds the components and
// which marker follows them.
enum Mark { kMarkNone, kMarkHigh, kMarkLow };

// A side without components consists of its marker alone and so bounds the whole index at that
// end.
struct FindKeys {
  int mode;
  bool lowComponents;
  Mark lowMark;
  bool highComponents;
  Mark highMark;
};

// For equal to 5 the keys are (5) and (5, high), which takes in longer keys that begin with 5.
// Greater than 5 starts at (5, high) to pass over those same keys, and less than 5 ends at plain
// (5).
constexpr FindKeys kFindKeys[] = {
    {kFindEqual, true, kMarkNone, true, kMarkHigh},
    {kFindGreaterOrEqual, true, kMarkNone, false, kMarkHigh},
    {kFindGreater, true, kMarkHigh, false, kMarkHigh},
    {kFindLessOrEqual, false, kMarkLow, true, kMarkHigh},
    {kFindLess, false, kMarkLow, true, kMarkNone},
    {kFindBegins, true, kMarkNone, true, kMarkNone},
    {kFindAll, false, kMarkLow, false, kMarkHigh},
    {kFindRangeOpen, true, kMarkHigh, true, kMarkNone},
    {kFindRangeLowClosed, true, kMarkNone, true, kMarkNone},
    {kFindRangeHighClosed, true, kMarkHigh, true, kMarkHigh},
    {kFindRangeClosed, true, kMarkNone, true, kMarkHigh},
};

}  // namespace

int keyBracketBuild(int form, int /*ignored*/, int index, int count, int mode, DsmKeyComponent* const* low,
                    DsmKeyComponent* const* high, int lowCapacity, DsmKey* lowKey, int highCapacity,
                    DsmKey* highKey) {
  if (!lowKey || !highKey || count < 0 || (count > 0 && !low)) return kKeyBadArguments;
  // Depends on the four range modes having consecutive values, with open first and closed last.
  const bool range = mode >= kFindRangeOpen && mode <= kFindRangeClosed;
  if (range) {
    if (count > 0 && !high) return kKeyBadArguments;
    for (int i = 0; i < count; ++i) {
      if (!low[i] || !high[i]) return kKeyBadArguments;
      // Paired bounds must agree in their flags, since both keys are compared with the same index.
      if (low[i]->flags != high[i]->flags) return kKeyBadComponent;
    }
  }
  // Only the last component's direction counts. Its bytes are inverted, so 5 and above lie at or
  // below the stored 5 and the single-bound modes trade places.
  const bool descending = count > 0 && low[count - 1] && (low[count - 1]->flags & kKeyCompDescending);
  if (descending) {
    switch (mode) {
      case kFindGreaterOrEqual: mode = kFindLessOrEqual; break;
      case kFindGreater: mode = kFindLess; break;
      case kFindLessOrEqual: mode = kFindGreaterOrEqual; break;
      case kFindLess: mode = kFindGreater; break;
      default:
        if (range) std::swap(low, high);
    }
  }
  const FindKeys* keys = std::find_if(std::begin(kFindKeys), std::end(kFindKeys),
                                      [mode](const FindKeys& k) { return k.mode == mode; });
  if (keys == std::end(kFindKeys)) return kKeyBadFindMode;
  DsmKeyComponent markers[3] = {};
  // Indexed by the Mark value; the slot of kMarkNone is not used.
  markers[kMarkHigh].flags = kKeyCompHigh;
  markers[kMarkLow].flags = kKeyCompLow;
  auto markerComponent = [&](Mark mark) { return mark == kMarkNone ? nullptr : &markers[mark]; };
  Mark highMark = keys->highMark;
  // The prefix find's stored high key is made from the components below;
  // its length-prefixed form ends with the high marker.
  if (mode == kFindBegins && form != kKeyFormStored) highMark = kMarkHigh;
  struct Side {
    DsmKeyComponent* const* list;
    int count;
    DsmKeyComponent* marker;
  };
  const Side lowSide{low, keys->lowComponents ? count : 0, markerComponent(keys->lowMark)};
  // Modes with a single bound take both keys from `low`; `high` is read for ranges only.
  const Side highSide{range ? high : low, keys->highComponents ? count : 0, markerComponent(highMark)};
  int status = buildKey(form, index, lowSide.list, lowSide.count, lowSide.marker, lowCapacity, lowKey);
  // When the low key fails, the high key is left untouched.
  if (status != kKeyOk) return status;
  status = buildKey(form, index, highSide.list, highSide.count, highSide.marker, highCapacity, highKey);
  if (status != kKeyOk || mode != kFindBegins || form != kKeyFormStored) return status;
  // The high key of a prefix find: the last terminator becomes FF FF, which
  // sorts after every continuation of the last component (no escaped byte
  // pair is above FF 01) and after every key with more components.
  const int size = highKey->length + 3;
  if (clampCapacity(highCapacity) - size < 20) return kKeyTooLong;
  // One terminator is replaced by two bytes, so the key grows by one: 41 42 00 becomes 41 42 FF
  // FF.
  highKey->key[size - 1] = 0xFF;
  highKey->key[size] = 0xFF;
  highKey->length = static_cast<int16_t>(highKey->length + 1);
  // Both length bytes in the header must follow the new length, as readers of the stored form rely
  // on them.
  highKey->key[0] = highKey->key[1] = static_cast<uint8_t>(highKey->length);
  return kKeyOk;
}

// ---- Comparisons ------------------------------------------------------------

int keyBracketCompare(const uint8_t* entry, int entryLength, const uint8_t* bracket, int bracketLength) {
  if (entryLength <= 0 || entryLength == 4) return kBracketBefore;
  // A closing marker is left out: the high marker FF FF 00, or a lone 00.
  const uint8_t* b = bracket;
  int length = bracketLength;
  // FF FF 00 counts as a marker only when it is a whole component, at the start or right after a
  // terminator; the lone 00 below is held to the same rule.
  if (length >= 3 && b[length - 3] == 0xFF && b[length - 2] == 0xFF && b[length - 1] == 0 &&
      (length == 3 || b[length - 4] == 0)) {
    length -= 3;
  } else if (length >= 1 && b[length - 1] == 0 && (length == 1 || b[length - 2] == 0)) {
    length -= 1;
  }
  // The bracket was nothing but a marker, or empty, so the entry is judged by its first bytes: a
  // bare terminator is before it and an empty component, 01 F0, equals it.
  if (length == 0) {
    if (entry[0] == 0) return kBracketBefore;
    if (entry[0] == 0x01 && entryLength > 1) return entry[1] > 0xF0 ? kBracketAfter : kBracketEqual;
    return kBracketAfter;
  }
  if (entryLength >= length && std::memcmp(entry, b, static_cast<size_t>(length)) == 0) {
    // An entry that begins with the whole bracket and goes on is told apart from an exact match,
    // so callers can choose whether longer keys belong.
    return entryLength == length ? kBracketEqual : kBracketExtends;
  }
  return keyCompareBytes(entry, entryLength, b, length) < 0 ? kBracketBefore : kBracketAfter;
}

int keyInitComponents(DsmKey* key, int index, int n, int flag) {
  if (!key || n < 0) return kKeyBadArguments;
  if (n + 2 > kDsmKeyMax) return kKeyTooLong;
  key->index = static_cast<int16_t>(index);
  key->components = static_cast<int16_t>(n);
  key->builderFlag = static_cast<uint8_t>(flag);
  // For three components the total is 5, in bytes 0 and 4, with placeholders between them. This is
  // a valid prefixed key before any component is built.
  key->key[0] = key->key[n + 1] = static_cast<uint8_t>(n + 2);
  std::memset(key->key + 1, kKeyPlaceholder, static_cast<size_t>(n));
  key->length = static_cast<int16_t>(n + 2);
  return kKeyOk;
}

int cxKeyCompare(const uint8_t* left, const uint8_t* right) {
  // Points at the closing total byte; the minimum of 1 keeps the end from falling before the first
  // component when the total is 0 or 1.
  const uint8_t* leftEnd = left + std::max(left[0] - 1, 1);
  const uint8_t* rightEnd = right + std::max(right[0] - 1, 1);
  // Counts the component bytes of the shorter key, without its two total bytes.
  int remaining = std::min(left[0], right[0]) - 2;
  const uint8_t* l = left + 1;
  const uint8_t* r = right + 1;
  while (remaining > 0 && l < leftEnd && r < rightEnd) {
    const uint8_t a = *l;
    const uint8_t b = *r;
    if (a > kKeyDataMax || b > kKeyDataMax) {
      // The order of these tests matters: a low or high marker on the left is settled before equal
      // leads are, so two low markers give below and two high ones above.
      if (a == kKeyLowMarker) return kKeyCmpBelow;
      if (b == 248) return kKeyCmpAbove;
      if (a == kKeyHighMarker) return kKeyCmpAbove;
      if (a == b) {
        ++l, ++r;
        continue;
      }
      if (a == kKeyUnknownDescending) return kKeyCmpBelow;
      if (a == kKeyUnknownAscending) return kKeyCmpAbove;
      if (b == kKeyUnknownDescending) return kKeyCmpAbove;
      if (b == kKeyUnknownAscending) return kKeyCmpBelow;
      if (b == 249) return kKeyCmpAbove;
    }
    // Ordinary components, read only within their keys.
    const int la = std::min<int>(a, static_cast<int>(leftEnd - l - 1));
    const int lb = std::min<int>(b, static_cast<int>(rightEnd - r - 1));
    const int shorter = std::min(la, lb);
    remaining -= shorter + 1;
    // Data decides before length, so a component 01 02 is below a component 05 although it is
    // longer.
    for (int i = 1; i <= shorter; ++i) {
      if (l[i] != r[i]) return l[i] > r[i] ? kKeyCmpAbove : kKeyCmpBelow;
    }
    if (la > lb) return kKeyCmpAbove;
    // The prefix result needs the shorter key to be used up here. Single components 41 42 and 41
    // 42 43 have totals 5 and 6; remaining goes from 3 to 0, so the left is a prefix.
    if (la < lb) return remaining <= 0 ? kKeyCmpPrefix : kKeyCmpBelow;
    l += la + 1;
    r += lb + 1;
  }
  // Also reached when one key has further components after an equal start, so equal means equal as
  // far as the shorter key goes.
  return kKeyCmpEqual;
}

int32_t keyComponentToLong(const uint8_t* component) {
  uint8_t ix[1 + kKeyDataMax];
  // A component that cannot be decoded gives 0, which callers cannot tell from a stored zero.
  if (keyConvertCxToIxComponent(ix, component) <= 0) return 0;
  const int n = ix[0] > kKeyDataMax ? 0 : ix[0];
  if (n == 0 || (n == 1 && (ix[1] == 0 || ix[1] == 0xFF))) return 0;
  // Five bytes (beyond 24 bits of magnitude) are read as they are: their
  // low 32 bits are the value.
  if (n > 5) return 0;
  // The lead's high half marks sign and length. For two bytes these are 0x60 and 0x30: 61 2C loses
  // its mark and gives 300, while 3E D4 fails the positive test and is sign-extended to -300.
  const uint8_t positiveBits = static_cast<uint8_t>((n + 4) * 16);
  const uint8_t negativeBits = static_cast<uint8_t>(80 - 16 * n);
  uint8_t bytes[5];
  std::memcpy(bytes, ix + 1, static_cast<size_t>(n));
  uint32_t value = 0;
  if ((bytes[0] & positiveBits) == positiveBits) {
    bytes[0] &= static_cast<uint8_t>(~positiveBits);
    for (int i = 0; i < n; ++i) value = value << 8 | bytes[i];
    return static_cast<int32_t>(value);
  }
  for (int i = 0; i < n; ++i) value = value << 8 | bytes[i];
  // Ones are filled in from the lead's high half upwards, bit 12 for two bytes, which overwrites
  // the mark as well.
  if (n < 5 && (bytes[0] & negativeBits) == negativeBits) value |= ~uint32_t{0} << (8 * n - 4);
  return static_cast<int32_t>(value);
}

std::vector<uint8_t> keyStoredIntegers(int index, std::initializer_list<int32_t> values) {
  std::vector<DsmKeyComponent> components;
  for (const int32_t value : values) {
    DsmKeyComponent component{};
    component.type = kRecLong;
    component.value.integer = value;
    components.push_back(component);
  }
  std::vector<DsmKeyComponent*> list;
  // Pointers are taken only once the vector is complete, because a push_back may move its
  // elements.
  for (DsmKeyComponent& component : components) list.push_back(&component);
  DsmKey key{};  // the manager byte is the key's, 0 here: never left unset
  keyInitStructure(0, index, static_cast<int>(list.size()), -1, 0, 0, &key);
  // Failure gives an empty vector, never a partial key.
  if (keyBuild(kKeyFormStored, 0, list.data(), -1, &key) != kKeyOk) return {};
  return {key.key, key.key + key.length + 3};
}

int keyHasUnknown(const uint8_t* stored) {
  if (!stored) return 0;
  const int end = stored[0] + 3;
  bool componentStart = true;
  for (int i = kKeyHeaderSize; i < end;) {
    const uint8_t b = stored[i];
    // Pairs are stepped over whole, so their second byte is not taken for a lead or a terminator.
    // The unknown pairs count only at the start of a component.
    if ((b == 0x01 || b == 0xFF) && i + 1 < end) {
      const uint8_t next = stored[i + 1];
      if (componentStart && ((b == 0x01 && next == 0xFB) || (b == 0xFF && next == 0xFC))) return 1;
      componentStart = false;
      i += 2;
      continue;
    }
    componentStart = b == 0;
    ++i;
  }
  return 0;
}

namespace {

// Calls `each` with the lead of every component of a length-prefixed key
// (within its total length); the count of components.
template <typename Each>
int forEachLead(const uint8_t* key, Each&& each) {
  if (!key || key[0] < 2) return 0;
  // The closing total byte is no component, so the walk ends before it; a key with a total below 2
  // has none.
  const int end = key[0] - 1;
  int count = 0;
  for (int i = 1; i < end; ++count) {
    const uint8_t lead = key[i];
    each(lead);
    i += lead <= kKeyDataMax ? lead + 1 : 1;
  }
  return count;
}

}  // namespace

int keyHasSpecialComponent(const uint8_t* key) {
  bool special = false;
  // Only the two unknown markers count here; high and low markers do not.
  forEachLead(key, [&](uint8_t lead) { special |= lead == kKeyUnknownDescending || lead == kKeyUnknownAscending; });
  return special ? 1 : 0;
}

int keyIsSingleSpecial(const uint8_t* key) {
  uint8_t first = 0;
  const int count = forEachLead(key, [&](uint8_t lead) {
    if (first == 0) first = lead;
  });
  // Any marker counts here, high and low included, unlike in keyHasSpecialComponent. With a count
  // of 1 the first lead is the only one.
  return count == 1 && first > kKeyDataMax ? 1 : 0;
}

int keyCharOffset(const uint8_t* component, int n) {
  int offset = 0;
  // An escaped pair is one character of two bytes: in 41 01 FE 42 00 two characters end at offset
  // 3. A larger n stops at the terminator, which must be there.
  for (int passed = 0; passed < n && component[offset] != 0; ++passed) {
    offset += component[offset] == 0x01 || component[offset] == 0xFF ? 2 : 1;
  }
  return offset;
}

namespace {

// The find record's head: everything but the key area.
void copyKeyHead(DsmKey* out, const DsmKey* find) {
  // `out` and `find` may be the same key, and then there is nothing to copy.
  if (out != find) std::memcpy(out, find, offsetof(DsmKey, key));
}

}  // namespace

int keyBracketLow(DsmKey* out, const DsmKey* find, const uint8_t* prefixed, int flags) {
  if (!out || !find || !prefixed || prefixed[0] < 2) return kKeyBadArguments;
  const int total = prefixed[0];
  const int added = ((flags & 6) == 6 ? 1 : 0) + 1;
  if (total + added > kDsmKeyMax) return kKeyTooLong;
  uint8_t key[kDsmKeyMax];
  // Leaves off the old closing total. Working in a local buffer lets `prefixed` lie inside the key
  // that is about to be overwritten.
  std::memcpy(key, prefixed, static_cast<size_t>(total - 1));
  int at = total - 1;
  if ((flags & 6) == 6) key[at++] = kKeyHighMarker;
  key[at++] = (flags & 1) ? kKeyLowMarker : kKeyHighMarker;
  // A total of 6 with flags 7 keeps 5 bytes, puts high at 5 and low at 6, and writes the new total
  // 8 at both ends.
  key[0] = key[at] = static_cast<uint8_t>(at + 1);
  copyKeyHead(out, find);
  std::memcpy(out->key, key, static_cast<size_t>(at + 1));
  out->length = static_cast<int16_t>(at + 1);
  return kKeyOk;
}

int keyBracketHigh(DsmKey* out, const DsmKey* find, const uint8_t* stored, int flags) {
  if (!out || !find || !stored) return kKeyBadArguments;
  uint8_t tail[4];
  int added = 0;
  // The tail is FF for flags 0, 00 for 1, FF FF 00 for 6 and FF 00 for 7.
  if ((flags & 6) == 6) tail[added++] = 0xFF;
  if (flags & 1) {
    tail[added++] = 0x00;
  } else {
    tail[added++] = 0xFF;
    // Two FF bytes are the high marker, a component closed like any other.
    if (added == 2) tail[added++] = 0x00;
  }
  const int length = stored[0];
  if (length + added > 0xFF) return kKeyTooLong;
  uint8_t key[0xFF + 3];
  // Assembled apart from `out`, because `stored` may be that key's own area.
  std::memcpy(key, stored, static_cast<size_t>(length + 3));
  std::memcpy(key + length + 3, tail, static_cast<size_t>(added));
  copyKeyHead(out, find);
  std::memcpy(out->key, key, static_cast<size_t>(length + added + 3));
  // Both length bytes grow with the tail; the rest of the stored header is kept.
  out->key[0] = out->key[1] = static_cast<uint8_t>(length + added);
  out->length = static_cast<int16_t>(length + added);
  return kKeyOk;
}

int keyCopyFromDitem(DsmKey* find, const uint8_t* stored) {
  if (!find || !stored) return kKeyBadArguments;
  // Takes the index number from the place where putHeader wrote it. Other head fields, the
  // component count among them, stay as they were.
  find->index = static_cast<int16_t>(stored[5] << 8 | stored[6]);
  find->length = stored[0];
  std::memcpy(find->key, stored, static_cast<size_t>(stored[0] + 3));
  return kKeyOk;
}
