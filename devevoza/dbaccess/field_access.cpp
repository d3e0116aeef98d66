// The record-image readers of the access layer. The lead bytes are the
// record format's; every move is checked against the image's end.
#include "devevoza/dbaccess/field_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr uint8_t kLeadEmptyValue = 254;
constexpr uint8_t kLeadSpecial251 = 251;
constexpr uint8_t kLeadSpecial252 = 252;
constexpr int kDecimalDigitsMax = 50;

// Shared by convert and recImageSessionReset, so that the warning for types 18 and 19 appears once
// until the next reset.
bool blobWarned = false;

// High byte first: the bytes 1 and 44 give 300. The caller must know that two bytes are there.
int readU16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// These leads are followed by a two-byte word. For an absent run the word counts fields; for the
// other three it counts the bytes that follow.
bool hasU16(uint8_t lead) {
  return lead == kRecLeadLong || lead == kRecLeadSkipTable || lead == kRecLeadArray ||
         lead == kRecLeadAbsentRun;
}

// Leads between the absent run and the first special value have no known size, so a walk can't
// step over them and must stop as damaged.
bool knownLead(uint8_t lead) { return lead <= kRecLeadAbsentRun || lead >= kRecLeadSpecial; }

// The flags a one-byte special value gives a cell.
int16_t specialFlags(uint8_t lead) {
  switch (lead) {
    case kRecLeadSpecial: return 4;
    case kLeadSpecial251: return 8;
    case kLeadSpecial252: return 16;
    case kRecLeadUnknown: return kCellUnknown;
    // Zero tells recImageFieldExtract that the lead is no special value and that the data has to
    // be converted.
    default: return 0;
  }
}

// A walk over a sequence of fields that ends at `end`. The top level of an
// image must meet its end marker first; an array's elements end at `end`.
struct Walk {
  const uint8_t* end;
  // Decides what running out of bytes means in skipFields: no such element for an array, damage
  // for a whole image.
  bool arrayElements;
  bool damaged = false;
};

// The size of the field at p when it lies whole before the end; -1 marks
// the walk damaged.
int checkedSize(Walk& w, const uint8_t* p) {
  const long room = w.end - p;
  const uint8_t lead = *p;
  int size = 1;
  if (!knownLead(lead)) {
    w.damaged = true;
    return -1;
  }
  // A short lead is itself the data length: lead 5 means 6 bytes in all. Leads that are neither
  // short nor followed by a word keep the size 1.
  if (lead <= kRecLeadShortMax) size = lead + 1;
  else if (hasU16(lead)) {
    // The length word must lie before the end before it is read.
    if (room < 3) {
      w.damaged = true;
      return -1;
    }
    // The word of an absent run is a number of fields, so the run takes 3 bytes whatever it says.
    // A long field with the word 300 takes 303.
    size = lead == kRecLeadAbsentRun ? 3 : readU16(p + 1) + 3;
  }
  if (size > room) {
    w.damaged = true;
    return -1;
  }
  return size;
}

// The field `count` fields after p, or null.
const uint8_t* skipFields(Walk& w, const uint8_t* p, int count) {
  for (;;) {
    if (p >= w.end) {
      if (!w.arrayElements) w.damaged = true;
      return nullptr;
    }
    const uint8_t lead = *p;
    // The size is checked even for the field that is returned, so callers may read its prefix and
    // data without testing the end again.
    const int size = checkedSize(w, p);
    if (size < 0) return nullptr;
    // Standing on the wanted position isn't enough: an end marker, an absent marker or the start
    // of a run there means that the field has no value.
    if (count == 0)
      return lead == kRecLeadEnd || lead == kRecLeadAbsent || lead == kRecLeadAbsentRun ? nullptr
                                                                                         : p;
    if (lead == kRecLeadEnd) return nullptr;
    if (lead == kRecLeadAbsentRun) {
      // A run uses up as many positions as it stands for. With 3 fields still to skip, a run of 5
      // leaves -2, so the wanted field is one of the absent ones; a run of 3 leaves 0 and the
      // field after it is the answer.
      count -= readU16(p + 1);
      if (count < 0) return nullptr;  // inside the run
    } else {
      --count;
    }
    p += size;
  }
}

void reportDamage(const RecImage& image) {
  msgn(kMsgFieldBadType, {image.table, image.recid});
}

// Where the walk for field n starts and how many fields it skips, through
// the skip table when the image has one.
const uint8_t* findField(const RecImage& image, int n, Walk& w) {
  const uint8_t* p = image.data;
  // Fields are numbered from 1, so field n has n - 1 fields before it.
  int count = n - 1;
  if (image.length >= 1 && *p == kRecLeadSkipTable) {
    // The table is a lead, a byte length and two-byte offsets. It must lie within the image and
    // its length must be even.
    if (image.length < 3 || 3 + readU16(p + 1) > image.length || readU16(p + 1) % 2) {
      w.damaged = true;
      return nullptr;
    }
    const int tableLength = readU16(p + 1);
    const uint8_t* fields = p + 3 + tableLength;
    p = fields;
    // Entry k holds the offset of field 16 * k, counted from the first byte after the table. Field
    // 35 uses entry 2 and skips 3 fields from field 32. A field past the table's reach starts from
    // the last entry; one below 16 starts from field 1.
    int k = std::min(n / kRecSkipStride, tableLength / 2);
    if (k >= 1) {
      const int offset = readU16(image.data + 3 + 2 * (k - 1));
      const int before = k > 1 ? readU16(image.data + 3 + 2 * (k - 2)) : 0;
      // Offsets may repeat but not fall, because neighbouring positions can share one absent run.
      // An offset at or past the end would start the walk outside the image.
      if (offset < before || offset >= w.end - fields) {
        w.damaged = true;
        return nullptr;
      }
      p = fields + offset;
      count = n - kRecSkipStride * k;
    }
  }
  return skipFields(w, p, count);
}

struct FieldAt {
  const uint8_t* prefix = nullptr;
  int status = kFieldOk;
};

// Field n, then element e when it is an array, with the messages asked for.
FieldAt findValue(const RecImage& image, int n, int element, bool quiet) {
  FieldAt f;
  bool damaged = false;
  // Quiet holds back the not-found message here; damage is still reported.
  f.prefix = recImageFieldFind(image, n, quiet ? 0 : kMsgFieldNotFound, &damaged);
  if (damaged) return {nullptr, kFieldDamaged};
  if (!f.prefix) return {nullptr, kFieldAbsent};
  // A field that is no array is returned as it is, whatever element was asked for.
  if (*f.prefix != kRecLeadArray) return f;
  const uint8_t* data = f.prefix + 3;
  // The walk ends with the array's own data, so a bad element can't lead on into the next field.
  // The array itself was already checked to lie within the image.
  Walk w{data + readU16(f.prefix + 1), true};
  const uint8_t* item = element >= 1 ? skipFields(w, data, element - 1) : nullptr;
  if (w.damaged) {
    reportDamage(image);
    return {nullptr, kFieldDamaged};
  }
  // An element can't itself be an array or a skip table. An absent element and a number below 1
  // arrive here as null.
  if (!item || *item == kRecLeadArray || *item == kRecLeadSkipTable) {
    msgn(kMsgElementNotFound, {element});
    return {nullptr, kFieldNoElement};
  }
  return {item, kFieldOk};
}

// Does no check of its own: recImageFieldExtract has already compared the length with the cell's
// room, capacity + 8.
void copyBytes(ValueCell* cell, const uint8_t* data, int length) {
  std::memcpy(cell->value, data, length);
  cell->length = static_cast<int16_t>(length);
}

int extractCharacter(ValueCell* cell, const uint8_t* data, int length) {
  // Stricter by one byte than the check in recImageFieldExtract: a value of exactly capacity + 8
  // bytes passes there and is refused here.
  if (length + 1 > cell->capacity + 8) {  // no room for the NUL
    msgn(kMsgFieldTooLong);
    return kFieldTooLong;
  }
  copyBytes(cell, data, length);
  // The NUL isn't counted in the cell's length.
  cell->value[length] = 0;
  const DbConnectRecord* connection = dbCurrent().connection;
  // The conversion runs in the cell after the copy, and its failure is reported as a value that is
  // too long.
  if (connection && connection->toInternal) {
    int change = 0;
    if (cpConvertValue(cell, connection->toInternal, kCpGrowCell, &change) != 0) {
      msgn(kMsgFieldTooLong);
      return kFieldTooLong;
    }
  }
  return kFieldOk;
}

void setInteger(ValueCell* cell, int32_t value) {
  cell->length = sizeof value;
  cellSet(cell, value);
}

// The conversions by the cell's data type.
int convert(const RecImage& image, ValueCell* cell, const uint8_t* data, int length) {
  switch (cell->type) {
    case kTypeCharacter: return extractCharacter(cell, data, length);
    // Dates are stored as a distance from kRecDayBase, so a field without data bytes gives the
    // base day itself.
    case kTypeDate: setInteger(cell, recImageDecodeInt(data, length) + kRecDayBase); return kFieldOk;
    // A logical has its value in its length: no data bytes is 0, one byte is 1. The data isn't
    // read.
    case kTypeLogical: setInteger(cell, length); return kFieldOk;
    case kTypeInteger:
    case kTypeRecid:
    case kTypeHandle:
    case kTypeComHandle: setInteger(cell, recImageDecodeInt(data, length)); return kFieldOk;
    case kTypeShort:
      cell->length = sizeof(int16_t);
      cellSet(cell, static_cast<int16_t>(recImageDecodeInt(data, length)));
      return kFieldOk;
    case kTypeDecimal: {
      const int status = recImageDecodeDecimal(cell, data, length);
      // The decoder sends no messages, since it doesn't know the image; they are sent here from
      // its status.
      if (status == kFieldDamaged) reportDamage(image);
      if (status == kFieldTooLong) msgn(kMsgFieldTooLong);
      return status;
    }
    case kTypeRaw:
    case kTypeRowid: copyBytes(cell, data, length); return kFieldOk;
    case 18:
    case 19:
      // The value isn't extracted: the cell becomes unknown with length 0, and the call still
      // counts as done.
      if (!blobWarned) msgt(kBlobExtractWarning);
      blobWarned = true;
      cell->flags = kCellUnknown;
      cell->length = 0;
      return kFieldOk;
    default: msgn(kMsgFieldBadType, {cell->type}); return kFieldOk;
  }
}

bool locatableType(int type) {
  return (type >= 1 && type <= 5) || type == 7 || type == 8 || type == 10 || type == 13 ||
         type == 14;
}

}  // namespace

const uint8_t* recImageFieldFind(const RecImage& image, int n, int msg, bool* damaged) {
  // Cleared before the first return, so a null image counts as a missing field, not as damage.
  if (damaged) *damaged = false;
  if (!image.data) return nullptr;
  Walk w{image.data + std::max(0, image.length), false};
  const uint8_t* field = nullptr;
  // The length is tested before any byte is read. A field number below 1 simply finds nothing.
  if (image.length > kRecImageMax || image.length < 1) w.damaged = true;
  else if (n >= 1) field = findField(image, n, w);
  if (w.damaged) {
    reportDamage(image);
    if (damaged) *damaged = true;
    return nullptr;
  }
  if (!field && msg) msgn(msg, {n});
  return field;
}

// Takes a prefix as skipFields returns it, which is never an absent run.
int recImageFieldPrefixLen(const uint8_t* prefix) {
  const uint8_t lead = *prefix;
  return lead == kRecLeadLong || lead == kRecLeadSkipTable || lead == kRecLeadArray ? 3 : 1;
}

int recImageFieldLength(const uint8_t* prefix) {
  const uint8_t lead = *prefix;
  if (lead <= kRecLeadShortMax) return lead;
  // A lead without a length word, such as a special value, has no data.
  return recImageFieldPrefixLen(prefix) == 3 ? readU16(prefix + 1) : 0;
}

int recImageFieldSize(const uint8_t* prefix) {
  return recImageFieldPrefixLen(prefix) + recImageFieldLength(prefix);
}

int32_t recImageDecodeInt(const uint8_t* data, int count) {
  if (count <= 0) return 0;
  // Of a value longer than four bytes just the sign is kept, as -1 or 0.
  if (count > 4) return data[0] & 0x80 ? -1 : 0;
  // Starting with all bits set extends the sign of short values: the single byte 254 gives -2,
  // while the bytes 1 and 0 give 256.
  uint32_t value = data[0] & 0x80 ? ~uint32_t{0} : 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | data[i];
  return static_cast<int32_t>(value);
}

int recImageDecodeDecimal(ValueCell* cell, const uint8_t* data, int length) {
  // Zero is stored without any bytes and has the sign value 1.
  if (length == 0) {
    decSign(cell) = 1;
    decCount(cell) = 0;
    decScale(cell) = 0;
    return kFieldOk;
  }
  // Byte 0 holds the sign in its top bit and the scale in the rest; each later byte holds two
  // digits, and a low half of 15 in the last one is filler. The bytes 0x82 0x12 0x3F give sign 1,
  // scale 2 and the digits 1, 2, 3.
  int count = 2 * (length - 1);
  if (count && (data[length - 1] & 0x0F) == 15) --count;
  if (count > kDecimalDigitsMax) return kFieldDamaged;
  if (kDecHeaderBytes + count > cell->capacity + 8) return kFieldTooLong;
  for (int i = 0; i < count; ++i) {
    const uint8_t pair = data[1 + i / 2];
    const uint8_t digit = i % 2 ? pair & 0x0F : pair >> 4;
    // Digits may already have been written when this fails, but the cell's sign, scale and count
    // are still the old ones.
    if (digit > 9) return kFieldDamaged;
    decDigits(cell)[i] = digit;
  }
  decSign(cell) = data[0] & 0x80 ? 1 : 0;
  decScale(cell) = data[0] & 0x7F;
  decCount(cell) = static_cast<uint8_t>(count);
  return kFieldOk;
}

int recImageFieldExtract(const RecImage& image, int n, ValueCell* cell, int element) {
  // The element argument carries the quiet flag besides the element number, which is its low 15
  // bits. A negative field number is taken as its positive value.
  const bool quiet = element & kFieldQuiet;
  const FieldAt f = findValue(image, n < 0 ? -n : n, element & 0x7FFF, quiet);
  if (!f.prefix) return f.status;
  const uint8_t lead = *f.prefix;
  // A special value has no data, so the cell's type doesn't matter and no conversion runs.
  if (int16_t flags = specialFlags(lead)) {
    cell->flags = flags;
    cell->length = 0;
    return kFieldOk;
  }
  cell->flags = 0;
  const int length = recImageFieldLength(f.prefix);
  if (length > cell->capacity + 8) {
    msgn(kMsgFieldTooLong);
    return kFieldTooLong;
  }
  return convert(image, cell, f.prefix + recImageFieldPrefixLen(f.prefix), length);
}

// Nothing is copied: the location points into the image and holds as long as the image's bytes
// stay in place. It is emptied first, so a failed call leaves no old pointer behind.
int recImageFieldLocate(const RecImage& image, int n, int element, int dataType,
                        FieldLocation* out) {
  *out = FieldLocation{};
  const FieldAt f = findValue(image, n < 0 ? -n : n, element & 0x7FFF, false);
  if (!f.prefix) return f.status;
  const uint8_t lead = *f.prefix;
  if (lead == kRecLeadSpecial) {
    out->marker249 = true;
    return kFieldOk;
  }
  if (lead >= kLeadSpecial251 && lead <= kRecLeadUnknown) {
    out->special = lead;
    return kFieldOk;
  }
  if (!locatableType(dataType)) {
    msgn(kMsgFieldBadType, {dataType});
    return kFieldOk;
  }
  out->data = f.prefix + recImageFieldPrefixLen(f.prefix);
  out->length = recImageFieldLength(f.prefix);
  return kFieldOk;
}

void recImageSessionReset() { blobWarned = false; }

// ---- Compaction to a field list -------------------------------------------

namespace {

// One position of the input image: its bytes, or none when it is absent.
struct InputField {
  const uint8_t* data;
  int size;
};

// The input's fields by position (index 0 is position 1); a 233 run stands
// for its count of absent positions. Reading stops at the end marker or at
// a field that would cross the length.
std::vector<InputField> inputFields(const uint8_t* p, const uint8_t* end) {
  std::vector<InputField> fields;
  Walk w{end, true};
  while (p < end && *p != kRecLeadEnd) {
    const int size = checkedSize(w, p);
    if (size < 0) break;
    // Each position of a run gets its own empty entry, so that the index in the result stays the
    // position less 1.
    if (*p == kRecLeadAbsentRun) fields.insert(fields.end(), readU16(p + 1), InputField{nullptr, 0});
    else fields.push_back({p, size});
    p += size;
  }
  return fields;
}

// The listed field numbers, ascending; array entries lose their sub-lists.
std::vector<int> listPositions(const uint16_t* list) {
  std::vector<int> positions;
  // Word 0 is the length in bytes of the words after it. A null list gives no positions.
  const int words = list ? list[0] / 2 : 0;
  for (int i = 1; i <= words; ++i) {
    const uint16_t word = list[i];
    positions.push_back(word & 0x7FFF);
    // The high bit marks an array entry, followed by a sub-list with its own byte length. In the
    // words 3, 0x8007, 4, 1, 2, 9 the length 4 covers the words 1 and 2, so the positions are 3, 7
    // and 9. The order is the caller's; nothing is sorted here.
    if (word & 0x8000) i += 1 + (i + 1 <= words ? list[i + 1] / 2 : 0);
  }
  return positions;
}

// The compacted fields and where each position starts in them.
struct Output {
  std::vector<uint8_t> bytes;
  std::vector<int> offsetOf{0};  // by position; 0 unused

  void place(int position) {
    // Positions passed over in growing get -1, which the skip table later takes as not placed.
    if (static_cast<int>(offsetOf.size()) <= position) offsetOf.resize(position + 1, -1);
    offsetOf[position] = static_cast<int>(bytes.size());
  }
  // Positions first..last as one run marker (two fields: two markers).
  void run(int first, int last) {
    const int count = last - first + 1;
    // One or two absent markers are shorter than the three bytes of a run.
    if (count <= 2) {
      for (int position = first; position <= last; ++position) {
        place(position);
        bytes.push_back(kRecLeadAbsent);
      }
      return;
    }
    for (int position = first; position <= last; ++position) place(position);  // all at the run
    bytes.insert(bytes.end(), {kRecLeadAbsentRun, static_cast<uint8_t>(count >> 8),
                               static_cast<uint8_t>(count)});
  }
  // A gap split at the 16-field boundary before its end, so that the
  // boundary's skip entry points at the start of a run.
  void gap(int first, int last) {
    if (first > last) return;
    // A reader that starts at a skip entry counts from that position, so a run begun earlier would
    // count too many. The gap 5 to 20 becomes the runs 5 to 15 and 16 to 20. A gap ending just
    // before a boundary needs no split: the next field has its own entry, and the positions served
    // by the entry before it are absent anyway.
    const int boundary = last - last % kRecSkipStride;
    if (first < boundary && last % kRecSkipStride != kRecSkipStride - 1) {
      run(first, boundary - 1);
      run(boundary, last);
    } else {
      run(first, last);
    }
  }
  void field(int position, const InputField& in) {
    place(position);
    // A listed field that the input lacks still takes a marker, or the later fields would move to
    // lower positions.
    if (in.data) bytes.insert(bytes.end(), in.data, in.data + in.size);
    else bytes.push_back(kRecLeadAbsent);
  }
};

}  // namespace

// Rewrites the image in place and returns its new length. Field 1 is kept whether listed or not,
// and unlisted fields between kept ones become absent.
int dbRecordProject(uint8_t* image, int length, const uint16_t* list) {
  if (!image || length < 1 || length > kRecImageMax) return kFieldDamaged;
  const uint8_t* fieldsStart = image;
  int tableLength = -1;  // no table
  if (image[0] == kRecLeadSkipTable) {
    if (length < 3) return kFieldDamaged;
    tableLength = readU16(image + 1);
    // With no bytes after the table there is nothing to compact, and the image stays as it is.
    if (tableLength + 3 >= length) return length;
    fieldsStart = image + 3 + tableLength;
  }
  const std::vector<InputField> in = inputFields(fieldsStart, image + length);
  const std::vector<int> positions = listPositions(list);
  if (tableLength >= 0) {
    const int last = positions.empty() ? 1 : positions.back();
    // One two-byte entry for each 16 positions up to the last listed one: position 40 needs 2
    // entries, 4 bytes. The table is dropped when the old one was shorter than that, and readers
    // then walk from field 1.
    const int wanted = last / kRecSkipStride * 2;
    tableLength = wanted <= tableLength ? wanted : -1;
  }
  Output out;
  if (!in.empty()) out.field(1, in[0]);
  int previous = 1;
  for (int position : positions) {
    // Drops position 1, which is already written, and repeated or falling entries, as the output
    // can only be appended to.
    if (position <= previous) continue;
    if (position > static_cast<int>(in.size())) break;  // the input ended
    out.gap(previous + 1, position - 1);
    out.field(position, in[position - 1]);
    previous = position;
  }
  const int tableBytes = tableLength >= 0 ? 3 + tableLength : 0;
  const bool endMarker = tableBytes + static_cast<int>(out.bytes.size()) < length;
  if (endMarker) out.bytes.push_back(kRecLeadEnd);
  uint8_t* p = image;
  if (tableLength >= 0) {
    *p++ = kRecLeadSkipTable;
    *p++ = static_cast<uint8_t>(tableLength >> 8);
    *p++ = static_cast<uint8_t>(tableLength);
    // Entries for positions that were not placed lead to the end marker when one was written, so a
    // reader starting there finds no field.
    const int endOffset = static_cast<int>(out.bytes.size()) - (endMarker ? 1 : 0);
    for (int k = 1; k <= tableLength / 2; ++k) {
      const int position = kRecSkipStride * k;
      const int offset = position < static_cast<int>(out.offsetOf.size()) && out.offsetOf[position] >= 0
                             ? out.offsetOf[position]
                             : endOffset;
      *p++ = static_cast<uint8_t>(offset >> 8);
      *p++ = static_cast<uint8_t>(offset);
    }
  }
  // The image is overwritten only now, because the input fields point into it until the output is
  // complete.
  std::memcpy(p, out.bytes.data(), out.bytes.size());
  return static_cast<int>(p - image + out.bytes.size());
}
