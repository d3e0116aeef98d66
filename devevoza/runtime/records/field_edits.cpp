/*
 * Changes the stored bytes of a record where they lie: a field or array element is located, the
 * new value is encoded, and the bytes behind it are shifted while the image's length follows. Room
 * is reserved before a value that needs it is written, and since that can move the data block,
 * positions are carried as offsets and pointers are taken afresh. One shared copy of a record lets
 * an update near the size limit, or one that adds an offset table to an array, be taken back. Text
 * recoding builds on the same update path, while checks and comparisons only read through the same
 * field lookups.
 */
#include "devevoza/runtime/record_edits.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/temp_stack.h"

namespace {

// The longest stored field: a 230 lead, its length word and 65535 bytes.
constexpr int kEncodedMax = 3 + kRecValueMax;

// The record bytes of an image in the format's terms: its size counts the
// end byte.
int formatSize(const picb* image) { return image->length + 1; }
const uint8_t* recordEnd(const picb* image) { return image->data + formatSize(image); }

// A field (or, with an array, one element of it) found in an image, by
// offsets so that it survives the data block moving.
struct FieldSpot {
  int field = -1;  // the field's offset
  int array = -1;  // the array field's offset when an element was asked for
  int target = -1; // what is replaced: the field or the element
};

// The field, or -1 after message 16.
int findField(const picb* image, int field, bool quiet = false) {
  // The search is bounded by the end of the record, so a field number the record does not hold
  // comes back as null and not as a read past the data. Quiet callers use this to probe for fields
  // that may be missing.
  const uint8_t* found = recFieldFindLimit(image->data, field, recordEnd(image));
  if (!found) {
    if (!quiet) msgn(kMsgNoSuchField, {field});
    return -1;
  }
  return static_cast<int>(found - image->data);
}

// The element of the array at `array`, or -1.
int findElement(const picb* image, int array, int element) {
  // Elements count from 1, so 0 and negative numbers are refused here.
  if (element <= 0) return -1;
  const uint8_t* field = image->data + array;
  // An array field is a lead byte, a two-byte body length and the body. The body is a field list
  // of its own, with an optional offset table, which is why the record's field search also finds
  // elements.
  const uint8_t* body = field + 3;
  const uint8_t* found = recFieldFindLimit(body, element, body + getU16BE(field + 1));
  return found ? static_cast<int>(found - image->data) : -1;
}

// The stored form of a cell: its marker, or its bytes behind a 1- or
// 3-byte prefix (the format's encoder). The size written.
int encodeCell(const ValueCell* cell, uint8_t* out) {
  static constexpr struct {
    int16_t flag;
    uint8_t lead;
  } kMarkers[] = {{kCellFlagUnknown, kRecLeadUnknown},
                  {kCellFlagToday, kRecLeadSpecial},
                  {kCellFlagSpecial8, kRecLeadSpecial8},
                  {kCellFlagSpecial16, kRecLeadSpecial16}};
  // The first matching marker wins and the cell's value is then ignored. Flags 6 (unknown and
  // today together) therefore store the unknown marker.
  for (const auto& marker : kMarkers)
    if (cell->flags & marker.flag) {
      out[0] = marker.lead;
      return 1;
    }
  const uint8_t* end = recEncodeBytes(out, kEncodedMax, cell->value, cell->length, 0);
  return end ? static_cast<int>(end - out) : -1;
}

// The record put aside before an edit that may fail near the limit.
struct SaveArea {
  uint8_t bytes[kEditSaveAreaSize];
  // -1 means that no copy is held.
  int length = -1;
};
// There is a single slot for all images, so a copy is only meaningful within the edit that took
// it.
SaveArea g_saved;

void saveRecord(const picb* image) {
  // The end byte is copied too: a record of 32000 bytes takes 32001 of the 32010 bytes in the save
  // area.
  std::memcpy(g_saved.bytes, image->data, static_cast<size_t>(formatSize(image)));
  g_saved.length = image->length;
}

void restoreRecord(picb* image) {
  // Does nothing when the edit took no copy, so failure paths can call it unconditionally. It puts
  // back only the bytes and the length; a data block that has grown keeps its new capacity.
  if (g_saved.length < 0) return;
  std::memcpy(image->data, g_saved.bytes, static_cast<size_t>(g_saved.length) + 1);
  image->length = static_cast<int16_t>(g_saved.length);
  g_saved.length = -1;
}

// Gives the message and returns the status in one step, so callers can return its result directly.
// It also serves when the image could not get more room, not just when the limit was computed to
// be passed.
int exceeding(const BufferDesc* buffer) {
  if (buffer && buffer->name) msgt(kTextExceedingNamed, {buffer->name, kRecordMaxLength});
  else msgt(kTextExceeding, {kRecordMaxLength});
  return kEditTooLarge;
}

// Opens a gap of n bytes at `at`, moving the rest of the record; with
// `correctTop` the record's own table follows. False when the image
// cannot grow.
bool openGap(picb* image, int at, int n, bool correctTop) {
  if (!bfReserveTry(image, n)) return false;
  uint8_t* data = image->data;
  if (correctTop) {
    recFieldInsertSpace(data, formatSize(image), data + at, n);
  } else {
    // The count includes the end byte. For a 40-byte record and a gap of 3 at offset 0, 41 bytes
    // move to offset 3 and the length becomes 43.
    std::memmove(data + at + n, data + at, static_cast<size_t>(formatSize(image) - at));
  }
  image->length = static_cast<int16_t>(image->length + n);
  return true;
}

// Walks `count` fields from p; null at the end of the list or inside a run.
const uint8_t* skipFields(const uint8_t* p, int count) {
  while (count > 0) {
    if (*p == kRecLeadEnd) return nullptr;
    // A run stands for several absent fields in three bytes: the lead and a two-byte count. With
    // 15 fields to skip, a run of 10 leaves 5; a run of 20 gives null, because the wanted field
    // lies inside it and has no position of its own.
    if (*p == kRecLeadAbsentRun) {
      const int run = getU16BE(p + 1);
      if (run > count) return nullptr;
      count -= run;
      p += 3;
      continue;
    }
    p = recFieldSkip(p);
    --count;
  }
  return *p == kRecLeadEnd ? nullptr : p;
}

void markChanged(picb* image) { image->flags |= kImagePendingWrite; }

// Replaces the spot's bytes with `encoded`, growing the image first.
// False when the image cannot grow (nothing changed).
bool putAt(picb* image, const FieldSpot& spot, const uint8_t* encoded, int encodedSize) {
  const int oldSize = recFieldSize(image->data + spot.target);
  const int delta = encodedSize - oldSize;
  // Only growth needs room; a shorter value is written without reserving. The data pointer must be
  // read after this call, as the block may have been replaced.
  if (delta > 0 && !bfReserveTry(image, delta)) return false;
  uint8_t* data = image->data;
  const int capacity = bfCapacity(image) + 8;
  // Passing the array's position lets the format adjust the array's length and table along with
  // the record's. The data block holds 8 bytes more than the image's capacity, and the size
  // returned counts the end byte, hence the - 1 below.
  const int size = recFieldPut(data, spot.array >= 0 ? data + spot.array : nullptr, formatSize(image),
                               capacity, data + spot.target, encoded);
  image->length = static_cast<int16_t>(size - 1);
  markChanged(image);
  return true;
}

}  // namespace

// ---- Field and element updates ---------------------------------------------------

int recFieldUpdateInPlace(RecordBuffer* handle, int field, const ValueCell* cell, int element) {
  BufferDesc* buffer = bfDesc(handle);
  picb* image = buffer->image;
  if (!image || !image->data) return kEditNoElement;
  FieldSpot spot;
  // A negative field number addresses the same field as its positive value; the note further down
  // still receives the number as it was passed.
  spot.field = spot.target = findField(image, std::abs(field));
  if (spot.field < 0) return kEditNoElement;
  bool buildTable = false;
  if (image->data[spot.field] == kRecLeadArray) {
    spot.array = spot.field;
    spot.target = findElement(image, spot.array, element);
    if (spot.target < 0) {
      msgn(kMsgNoSuchElement, {element});
      return kEditNoElement;
    }
    // An array that has no offset table yet gets one when an element beyond the 15th is changed.
    // The table is built after the value is stored, so its offsets already reflect the element's
    // new size.
    buildTable = image->data[spot.array + 3] != kRecLeadSkipTable && element > 15;
  }

  static uint8_t encoded[kEncodedMax];
  const int encodedSize = encodeCell(cell, encoded);
  if (encodedSize < 0) return exceeding(buffer);
  const uint8_t* stored = image->data + spot.target;
  const int storedSize = recFieldSize(stored);
  // An assignment that leaves the stored bytes as they are ends here, without a note and without
  // marking the record changed.
  if (storedSize == encodedSize && std::memcmp(stored, encoded, static_cast<size_t>(encodedSize)) == 0)
    return kEditOk;

  rnNoteBeforeImage(kNoteFieldUpdate, buffer, field, element);
  // The note may have moved the image.
  image = buffer->image;
  // Replacing a 3-byte element with a 10-byte one in a 100-byte record gives 107. The spot's
  // offsets from before the note are still used; the pointer into the old data block is not.
  const int newLength = image->length + encodedSize - storedSize;
  if (newLength > kRecordMaxLength) return exceeding(buffer);
  // Dropping any earlier copy first matters: otherwise a failure below could put another record's
  // bytes into this image.
  g_saved.length = -1;
  if (newLength > kEditSaveThreshold || buildTable) saveRecord(image);

  if (!putAt(image, spot, encoded, encodedSize)) {
    restoreRecord(image);
    return exceeding(buffer);
  }
  if (buildTable) {
    const int added = recBuildSkipTable(image, spot.array + 3);
    if (added < 0) {
      restoreRecord(image);
      return exceeding(buffer);
    }
    uint8_t* array = image->data + spot.array;
    // The table builder keeps the record's own table in step but not the length of the array
    // around it, so the bytes it added are counted here.
    putU16BE(array + 1, static_cast<uint16_t>(getU16BE(array + 1) + added));
  }
  g_saved.length = -1;
  return kEditOk;
}

// ---- Offset tables ------------------------------------------------------------------

int recBuildSkipTable(picb* image, int start) {
  // The record's own table is corrected only for a table inside it.
  const bool inside = start > 0;
  int added = 0;
  // A list without a table first gets an empty one of three bytes, the lead and a zero length. An
  // existing table is kept and only extended, so a complete one returns 0.
  if (image->data[start] != kRecLeadSkipTable) {
    if (!openGap(image, start, 3, inside)) return -1;
    image->data[start] = kRecLeadSkipTable;
    putU16BE(image->data + start + 1, 0);
    added = 3;
  }
  for (;;) {
    uint8_t* table = image->data + start;
    const int entries = getU16BE(table + 1) / 2;
    const uint8_t* first = table + 3 + 2 * entries;
    // Searching resumes at the field the last entry points to, so each round walks one stride and
    // not the whole list.
    const uint8_t* from = entries ? first + getU16BE(table + 3 + 2 * (entries - 1)) : first;
    // Without entries the walk starts on field 1, so one step fewer than the stride reaches the
    // field whose number equals the stride. Later entries lie a full stride apart.
    const uint8_t* wanted = skipFields(from, entries ? kRecSkipStride : kRecSkipStride - 1);
    if (!wanted) return added;
    // Offsets count from the first field behind the table. Adding an entry pushes all the fields
    // back by two bytes together, so the entries already written stay correct.
    const int offset = static_cast<int>(wanted - first);
    const int tableEnd = static_cast<int>(first - image->data);
    if (!openGap(image, tableEnd, 2, inside)) return -1;
    table = image->data + start;
    putU16BE(table + 1, static_cast<uint16_t>(2 * (entries + 1)));
    putU16BE(table + 3 + 2 * entries, static_cast<uint16_t>(offset));
    added += 2;
  }
}

// ---- Arrays and whole fields -----------------------------------------------------------

int recStoreArrayHeader(BufferDesc* buffer, int field, int extent) {
  picb* image = buffer->image;
  const int at = findField(image, field);
  if (at < 0) return kEditNoElement;
  // Called with no capacity, the format only reports the size the record would have. The limit
  // check and the reservation use that figure before the second call does the real layout.
  const int needed = recFormatARRAY(image->data, formatSize(image), 0, image->data + at, extent);
  if (needed - 1 > kRecordMaxLength) return exceeding(buffer);
  if (needed > formatSize(image) && !bfReserveTry(image, needed - formatSize(image)))
    return exceeding(buffer);
  const int size = recFormatARRAY(image->data, formatSize(image), bfCapacity(image) + 8,
                                  image->data + at, extent);
  image->length = static_cast<int16_t>(size - 1);
  markChanged(image);
  return kEditOk;
}

// Replaces all elements, whatever the array held before. The final size is worked out and reserved
// up front, so the element loop needs no growth of its own.
int recStoreArray(BufferDesc* buffer, int field, const ValueCell* cell, int extent) {
  picb* image = buffer->image;
  const int at = findField(image, field);
  if (at < 0) return kEditNoElement;
  if (image->data[at] != kRecLeadArray) {
    msgn(kMsgNotAnArray);
    return 1;
  }
  rnNoteBeforeImage(kNoteFieldUpdate, buffer, field, 0);
  image = buffer->image;
  static uint8_t encoded[kEncodedMax];
  const int encodedSize = encodeCell(cell, encoded);
  const int oldSize = recFieldSize(image->data + at);
  const int tableSize = extent >= kRecSkipStride ? 3 + 2 * (extent / kRecSkipStride) : 0;
  // The last 1 is the list's end byte. Four elements of 5 bytes without a table make a body of 21;
  // replacing an 8-byte field in a 100-byte record then gives 100 - 8 + 3 + 21 = 116. The 64-bit
  // sums keep a large extent from overflowing before the checks.
  const int64_t body = int64_t{extent} * encodedSize + tableSize + 1;
  const int64_t newLength = image->length - oldSize + 3 + body;
  if (encodedSize < 0 || body > kRecValueMax || newLength > kRecordMaxLength) return exceeding(buffer);
  if (newLength > image->length && !bfReserveTry(image, static_cast<int>(newLength - image->length)))
    return exceeding(buffer);
  // The unknown elements first, then each replaced: the format keeps the
  // array's table and length in step.
  int size = recFormatARRAY(image->data, formatSize(image), bfCapacity(image) + 8, image->data + at,
                            extent);
  image->length = static_cast<int16_t>(size - 1);
  for (int m = 1; m <= extent; ++m) {
    // Each store shifts the elements behind it, so the next one has to be looked up again. The
    // array's own offset stays valid, since only bytes after it move.
    const int element = findElement(image, at, m);
    size = recFieldPut(image->data, image->data + at, formatSize(image), bfCapacity(image) + 8,
                       image->data + element, encoded);
    image->length = static_cast<int16_t>(size - 1);
  }
  markChanged(image);
  return kEditOk;
}

// The spot names no array, so an array field is replaced as a whole by the single marker byte.
int recStoreEmpty(BufferDesc* buffer, int field) {
  picb* image = buffer->image;
  FieldSpot spot;
  spot.field = spot.target = findField(image, field);
  if (spot.field < 0) return kEditNoElement;
  const uint8_t empty = kRecLeadEmptyMark;
  return putAt(image, spot, &empty, 1) ? kEditOk : exceeding(buffer);
}

// ---- Appending fields ------------------------------------------------------------------

void recAppendFields(RecordBuffer* handle, int count) {
  picb* image = bfDesc(handle)->image;
  if (!image || count <= 0) return;
  int size = image->length;
  int status = recAddColumns(image->data, bfCapacity(image) + 8, &size, count);
  if (status == kRecNoRoom) {
    // After a refusal for lack of room, `size` holds the length that would be needed. If a
    // 1000-byte record needs 1003, three more bytes are reserved, and `size` is set back to the
    // present length before the retry.
    const int more = size + 1 - formatSize(image);
    if (!bfReserve(image, more)) return;
    size = image->length;
    status = recAddColumns(image->data, bfCapacity(image) + 8, &size, count);
  }
  if (status != kRecOk) {
    msgn(kMsgRecordTooLarge);
    return;
  }
  image->length = static_cast<int16_t>(size);
  markChanged(image);
}

int recMarkFieldEnd(RecordBuffer* handle) {
  picb* image = bfDesc(handle)->image;
  const int fields = recFieldCount(image->data, formatSize(image));
  // Starts at field 2, so field 1 is not examined. One call turns a single marker; a record of 12
  // fields without any gives -13. Both markers are one byte, so nothing has to move.
  for (int n = 2; n <= fields; ++n) {
    const int at = findField(image, n, true);
    if (at >= 0 && image->data[at] == kRecLeadEmptyMark) {
      image->data[at] = kRecLeadUnknown;
      markChanged(image);
      return n;
    }
  }
  return -(fields + 1);
}

// ---- Today placeholders ----------------------------------------------------------------

void recConvertFields(picb* image) {
  ValueCell today{};
  rnToday(&today);
  // When today's date carries a flag it has no plain value, and the placeholders stay as they are.
  if (today.flags != 0) return;
  uint8_t encoded[8];
  // The stored number is the distance from the base day: day 2460000 is stored as 26595. It is
  // encoded once and reused for every placeholder.
  const int encodedSize =
      static_cast<int>(recEncodeLong(encoded, cellGet<int32_t>(&today) - kTodayBase) - encoded);
  const int fields = recFieldCount(image->data, formatSize(image));
  for (int n = 1; n <= fields; ++n) {
    FieldSpot spot;
    spot.field = spot.target = findField(image, n, true);
    if (spot.field < 0) continue;
    const uint8_t lead = image->data[spot.field];
    if (lead == kRecLeadSpecial) {
      if (!putAt(image, spot, encoded, encodedSize)) return;
    } else if (lead == kRecLeadArray) {
      spot.array = spot.field;
      for (int m = 1;; ++m) {
        // The element is found anew in every round because filling in an earlier placeholder moves
        // the ones behind it. The search failing past the last element ends the loop.
        spot.target = findElement(image, spot.array, m);
        if (spot.target < 0) break;
        if (image->data[spot.target] == kRecLeadSpecial && !putAt(image, spot, encoded, encodedSize))
          return;
      }
    }
  }
}

// ---- Code pages --------------------------------------------------------------------------

int recConvertFieldCodepage(BufferDesc* buffer, RecRecode convert, int maxFactor, int field,
                            int extent) {
  // An extent of 0 gives one round with m = 0, the field itself; otherwise m runs over the
  // elements 1 to extent.
  const int last = extent == 0 ? 0 : extent;
  for (int m = extent == 0 ? 0 : 1; m <= last; ++m) {
    picb* image = buffer->image;
    FieldSpot spot;
    spot.field = spot.target = findField(image, field, true);
    if (spot.field < 0) return -1;
    if (m > 0) {
      if (image->data[spot.field] != kRecLeadArray) return -1;
      spot.array = spot.field;
      spot.target = findElement(image, spot.array, m);
      if (spot.target < 0) return -1;
    }
    const uint8_t* stored = image->data + spot.target;
    // Markers and empty values hold no characters to convert.
    if (*stored > kRecLeadLong || *stored == kRecLeadEmpty) continue;
    const int length = recFieldLength(stored);
    const int room = length * maxFactor;
    // One block holds the cell and the converted text behind it. A 10-byte value with a factor of
    // 3 gets room for 30 bytes, which is also the limit handed to the converter.
    std::vector<uint8_t> converted(sizeof(ValueCell) + static_cast<size_t>(room));
    auto* cell = reinterpret_cast<ValueCell*>(converted.data());
    *cell = ValueCell{};
    const int got = convert(stored + recFieldPrefixLength(stored), length, cell->value, room);
    if (got < 0) return -1;
    // With the length unchanged, the prefix and the offset tables remain right and the bytes can
    // be written over the old ones. Another length has to go through the full update, which may
    // move the data block; the image is therefore read again each round.
    if (got == length) {
      std::memcpy(image->data + spot.target + recFieldPrefixLength(stored), cell->value,
                  static_cast<size_t>(got));
      continue;
    }
    cell->length = static_cast<int16_t>(got);
    cell->type = 1;
    if (recFieldUpdateInPlace(bfRecordBuffer(buffer), field, cell, m) != kEditOk) return -1;
  }
  return 0;
}

// ---- Checks and comparisons --------------------------------------------------------------

int recCheckMandatory(const picb* image, const MandatoryField* fields, const char* name) {
  for (const MandatoryField* f = fields; f && f->field != 0; ++f) {
    const int at = findField(image, f->field, true);
    // A field the record does not hold is passed over and does not count as unknown.
    if (at < 0) continue;
    const uint8_t* stored = image->data + at;
    bool unknown = *stored == kRecLeadUnknown;
    if (*stored == kRecLeadArray) {
      const uint8_t* body = stored + 3;
      const uint8_t* end = body + getU16BE(stored + 1);
      for (int m = 1; !unknown; ++m) {
        const uint8_t* element = recFieldFindLimit(body, m, end);
        if (!element) break;
        unknown = *element == kRecLeadUnknown;
      }
    }
    // Checking stops at the first offending field, so one call gives at most one message.
    if (unknown) {
      msgn(kMsgMandatory, {name ? name : "", f->name ? f->name : ""});
      sqlSetState(kSqlState23000, 0);
      return 1;
    }
  }
  return 0;
}

int recInitTemplate(uint8_t* record, int length, int capacity, int32_t value) {
  uint8_t encoded[8];
  recEncodeLong(encoded, value);
  uint8_t* field = const_cast<uint8_t*>(recFieldFindLimit(record, 1, record + length + 1));
  if (!field) return -1;
  uint8_t* array = nullptr;
  if (*field == kRecLeadArray) {
    array = field;
    field = const_cast<uint8_t*>(recArrayElementFind(array, 2));
    if (!field) return -1;
  }
  const int size = recFieldPut(record, array, length + 1, capacity, field, encoded);
  // A size above the capacity means the value did not fit; otherwise the end byte is taken off to
  // give the length.
  return size > capacity ? -1 : size - 1;
}

void recFieldOverwrite(uint8_t* record, int length, const uint8_t* bytes, int n, int field,
                       int element) {
  const uint8_t* end = record + length + 1;
  const uint8_t* found = recFieldFindLimit(record, field, end);
  if (found && element != 0) {
    if (*found != kRecLeadArray) return;
    found = recFieldFindLimit(found + 3, element, found + 3 + getU16BE(found + 1));
  }
  // Requiring the same length is what lets the bytes be replaced without touching prefixes, offset
  // tables or the record's length.
  if (!found || *found > kRecLeadLong || recFieldLength(found) != n) return;
  std::memcpy(const_cast<uint8_t*>(found) + recFieldPrefixLength(found), bytes, static_cast<size_t>(n));
}

void recFieldWriteInPlace(picb* image, const char* text, int length, int field, int element) {
  recFieldOverwrite(image->data, image->length, reinterpret_cast<const uint8_t*>(text), length, field,
                    element);
}

int recCompareImages(const picb* a, const picb* b) {
  if (a->length != b->length) return -1;
  const uint8_t* fa = recFieldFindLimit(a->data, 2, recordEnd(a));
  const uint8_t* fb = recFieldFindLimit(b->data, 2, recordEnd(b));
  // When either record lacks field 2, they are equal only if both lack it and their bytes match
  // throughout.
  if (!fa || !fb) return fa == fb && std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0 ? 0 : -1;
  // Field 1 may differ in content but not in size, as field 2 must start at the same offset. For
  // two 40-byte records with field 2 at offset 6, the last 35 bytes are compared, end byte
  // included.
  if (fa - a->data != fb - b->data) return -1;
  return std::memcmp(fa, fb, static_cast<size_t>(recordEnd(a) - fa));
}
