// The records of a routine's variables at procedure finish: for the
// undoable and the NO-UNDO variables a descriptor with the template record
// image (the stored record format, one field per variable position) and the
// initial-value list, and for the NO-UNDO variables the initial image the
// runtime takes as its variable record (slot table, its big-endian copy
// and the value cells).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/value_cells.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/support/byte_order.h"

namespace {

constexpr uint8_t kDescListPresent = 2;
constexpr uint8_t kDescImagePresent = 4;
constexpr size_t kSlotBytes = 4;
constexpr size_t kCellAlign = 4;
constexpr int kTemplateCapacity = kRecValueMax;

// Rounds up to the next multiple of 4: 13 becomes 16, and 16 stays 16.
size_t alignCell(size_t offset) { return (offset + kCellAlign - 1) & ~(kCellAlign - 1); }

// The one filter for the template, the initial-value list and the NO-UNDO image, so all three
// cover the same variables. Entries without a type or a position and temp-table fields belong to
// neither record.
bool belongsTo(const VariableEntry* entry, bool noUndo) {
  return entry->dataType != 0 && !(entry->flags & kVarTableField) && entry->position > 0 &&
         ((entry->flags & kVarNoUndo) != 0) == noUndo;
}

// The template record: one field per position, arrays as arrays, each
// holding its initial value.
bool buildTemplate(const BlockContext* routine, bool noUndo, int positions, std::vector<uint8_t>& image) {
  image.assign(kTemplateCapacity, 0);
  int size = recFormat(image.data(), kTemplateCapacity, positions);
  if (size <= 0) return false;
  for (const VariableEntry* entry = routine->variables; entry; entry = entry->next)
    if (belongsTo(entry, noUndo) && !cmpStoreInitials(image.data(), kTemplateCapacity, &size, entry)) return false;
  // Cut from the full capacity to the bytes in use, since writeDescriptor takes the template's
  // length from the vector's size.
  image.resize(static_cast<size_t>(size));
  return true;
}

// The character initial texts the runtime sets from the text segment.
void writeInitialValueList(const BlockContext* routine, bool noUndo, VariableRecordDescriptor* descriptor) {
  // Gathered first because the number of rows is known only after the walk; with none, the
  // descriptor keeps its flag clear.
  std::vector<InitialValueEntry> rows;
  const int32_t driverValue = cmpContext()->driverValue;
  for (const VariableEntry* entry = routine->variables; entry; entry = entry->next) {
    if (!belongsTo(entry, noUndo) || !cmpListsInitialText(entry, driverValue)) continue;
    InitialValueEntry row{};
    row.position = entry->position;
    row.text = rcTextHandle(rcTextAdd(nullptr, entry->initialText));
    row.dataType = entry->dataType;
    rows.push_back(row);
  }
  if (rows.empty()) return;
  auto* list = static_cast<InitialValueEntry*>(rcAcodeAlloc(sizeof(InitialValueEntry) * rows.size()));
  std::memcpy(list, rows.data(), sizeof(InitialValueEntry) * rows.size());
  descriptor->initialValues = rcAcodeHandle(list);
  descriptor->initialValueCount = static_cast<int16_t>(rows.size());
  descriptor->flags |= kDescListPresent;
}

void putLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) { std::memcpy(bytes.data() + at, &value, 2); }

// The NO-UNDO initial image: the slot table with its element-offset arrays,
// then the value cells, each 4-byte aligned. Cell offsets count from the
// start of the image, also in the element-offset arrays (the runtime's
// variable record reads them so). Left out when over 32000 bytes.
void writeNoUndoImage(const BlockContext* routine, int positions, VariableRecordDescriptor* descriptor) {
  // Four bytes per position, then two per array element. With 3 positions and one array of extent
  // 5 that is 12 + 10 = 22 bytes, so the first cell starts at offset 24.
  size_t slotLength = kSlotBytes * static_cast<size_t>(positions);
  for (const VariableEntry* entry = routine->variables; entry; entry = entry->next)
    if (belongsTo(entry, true) && entry->extent > 0) slotLength += 2 * static_cast<size_t>(entry->extent);
  std::vector<uint8_t> slots(slotLength, 0);
  std::vector<uint8_t> cells;
  std::vector<uint16_t> pairs;
  // The first slot's second word holds the number of positions. The position counter starts at 2,
  // which leaves this slot to the count.
  putLe16(slots, 2, static_cast<uint16_t>(positions));
  size_t elementArrays = kSlotBytes * static_cast<size_t>(positions);
  size_t imageLength = alignCell(slotLength);

  // Appends a copy of the element's initial cell and returns its offset in the image, or -1 when
  // there is no initial item or the limit would be passed. The vector starts where the aligned
  // slot table ends, hence the subtraction: after a 22-byte table, the cell at offset 24 goes to
  // index 0. If it takes 13 bytes, the next one goes to offset 40, and the resize fills the gap
  // with zeros.
  auto placeCell = [&](const VariableEntry* entry, int element) -> long {
    const InitialItem* item = cmpInitialItemOf(entry, element);
    if (!item) return -1;
    const size_t size = cmpCellSize(item->cell);
    const size_t at = imageLength;
    if (at + size > static_cast<size_t>(kNoUndoImageMax)) return -1;
    cells.resize(at + size - alignCell(slotLength), 0);
    std::memcpy(cells.data() + (at - alignCell(slotLength)), item->cell, size);
    // Notes which cells have their text in the text segment. An item repeated for later elements
    // gives a pair for each of them.
    if (item->textHandle != 0) {
      pairs.push_back(static_cast<uint16_t>(entry->position));
      pairs.push_back(static_cast<uint16_t>(element));
    }
    imageLength = alignCell(at + size);
    return static_cast<long>(at);
  };

  for (const VariableEntry* entry = routine->variables; entry; entry = entry->next) {
    if (!belongsTo(entry, true)) continue;
    const size_t slot = kSlotBytes * static_cast<size_t>(entry->position - 1);
    if (entry->extent == 0) {
      const long at = placeCell(entry, 0);
      // Giving up here leaves no trace in the descriptor, whose image fields and flag are set only
      // at the end.
      if (at < 0) return;
      putLe16(slots, slot, static_cast<uint16_t>(at));
      continue;
    }
    // An array's slot holds the offset of its element-offset array and its extent; a scalar's
    // second word stays 0.
    putLe16(slots, slot, static_cast<uint16_t>(elementArrays));
    putLe16(slots, slot + 2, static_cast<uint16_t>(entry->extent));
    for (int element = 1; element <= entry->extent; ++element) {
      const long at = placeCell(entry, element);
      if (at < 0) return;
      putLe16(slots, elementArrays + 2 * static_cast<size_t>(element - 1), static_cast<uint16_t>(at));
    }
    // The next array's offsets follow directly. The sum of the extents was reserved in slotLength
    // under the same filter, so these writes stay inside the table.
    elementArrays += 2 * static_cast<size_t>(entry->extent);
  }
  // Placed cells have already passed this limit, so this catches a slot table that is too long by
  // itself. The limit also keeps both lengths within int16_t.
  if (imageLength > static_cast<size_t>(kNoUndoImageMax)) return;
  // A zero pair ends the list; it cannot be mistaken for an entry, as listed positions are above
  // 0.
  pairs.push_back(0);
  pairs.push_back(0);

  std::vector<uint8_t> bigEndian(slotLength);
  // The table's length is a sum of fours and twos, so it is even and no byte is left over.
  for (size_t at = 0; at + 1 < slotLength; at += 2) {
    uint16_t word;
    std::memcpy(&word, slots.data() + at, 2);
    putU16BE(bigEndian.data() + at, word);
  }
  // Asks for at least one byte, so an empty cell list still gets a handle.
  auto copyOut = [](const void* bytes, size_t size) {
    auto* out = static_cast<uint8_t*>(rcInitValAlloc(std::max<size_t>(size, 1)));
    if (size) std::memcpy(out, bytes, size);
    return rcInitValHandle(out);
  };
  descriptor->valueCells = copyOut(cells.data(), cells.size());
  descriptor->pairs = copyOut(pairs.data(), pairs.size() * sizeof(uint16_t));
  descriptor->slots = copyOut(slots.data(), slotLength);
  descriptor->slotsBigEndian = copyOut(bigEndian.data(), slotLength);
  descriptor->slotLength = static_cast<int16_t>(slotLength);
  descriptor->imageLength = static_cast<int16_t>(imageLength);
  descriptor->flags |= kDescImagePresent;
}

int writeDescriptor(const BlockContext* routine, bool noUndo, SegHandle* handle, int16_t* id) {
  const BufferEntry* buffer = noUndo ? routine->noUndoBuffer : routine->undoBuffer;
  const int16_t counter = noUndo ? routine->noUndoFieldCounter : routine->undoFieldCounter;
  // No variable has taken a position, so there is nothing to write: this is success, with the
  // handle and id left untouched.
  if (!buffer || counter <= 2) return 0;
  // The counter is one past the last position: at 5, the record has 4 positions.
  const int positions = counter - 1;
  std::vector<uint8_t> image;
  // Built before anything is allocated in the segments, so a refused value leaves no half-filled
  // descriptor there.
  if (!buildTemplate(routine, noUndo, positions, image)) return -1;
  auto* descriptor = static_cast<VariableRecordDescriptor*>(rcInitValAlloc(sizeof(VariableRecordDescriptor)));
  descriptor->mark = kVariableRecordMark;
  descriptor->minusOne = -1;
  descriptor->tableId = buffer->tableId;
  auto* templateImage = static_cast<uint8_t*>(rcAcodeAlloc(image.size()));
  std::memcpy(templateImage, image.data(), image.size());
  descriptor->templateImage = rcAcodeHandle(templateImage);
  descriptor->templateLength = static_cast<int16_t>(image.size());
  writeInitialValueList(routine, noUndo, descriptor);
  if (noUndo) writeNoUndoImage(routine, positions, descriptor);
  *handle = rcInitValHandle(descriptor);
  *id = buffer->tableId;
  return 0;
}

}  // namespace

const InitialItem* cmpInitialItemOf(const VariableEntry* entry, int element) {
  const InitialItem* item = entry->initialItems;
  // With two values given, element 4 stops at the second item because it has no successor; element
  // 0 takes the first.
  for (int i = 1; item && item->next && i < element; ++i) item = item->next;
  return item;
}

bool cmpListsInitialText(const VariableEntry* entry, int32_t driverValue) {
  if (entry->dataType != kTypeCharacter || !entry->initialText || !*entry->initialText) return false;
  if (driverValue != 0) return true;
  // The cast matters: where char is signed, a byte such as 0xE9 is negative and would fail the
  // comparison.
  for (const char* c = entry->initialText; *c; ++c)
    if (static_cast<uint8_t>(*c) >= 0x80) return true;
  return false;
}

bool cmpStoreInitials(uint8_t* image, int capacity, int* size, const VariableEntry* entry) {
  if (entry->extent > 0) {
    // The field must be declared as an array before its elements can be stored, and this changes
    // the record's size.
    auto* field = const_cast<uint8_t*>(recFieldFind(image, entry->position));
    if (!field) return false;
    *size = recFormatARRAY(image, *size, capacity, field, entry->extent);
    if (*size > capacity) return false;
  }
  // A scalar makes one pass with element 0, an array runs from 1 to its extent. An entry without
  // initial items stores nothing and is not an error.
  for (int element = entry->extent > 0 ? 1 : 0; element <= entry->extent; ++element) {
    const InitialItem* item = cmpInitialItemOf(entry, element);
    if (item && cmpTemplateField(image, capacity, size, entry->position, element, item->cell) != kRecOk) return false;
  }
  return true;
}

int rcwVariableRecords(ProcedureHeader* header) {
  const BlockContext* routine = cmpContext()->outermost;
  // An imported SHARED variable has no place here: its record says so.
  for (const VariableEntry* entry = routine->variables; entry; entry = entry->next) {
    if (entry->position != 0 || (entry->flags & kVarDefinedHere) || !entry->sharingRecord) continue;
    if (auto* shared = static_cast<SharedVarRecord*>(rcInitValPtr(entry->sharingRecord->sharedVar)))
      shared->position = -1;
  }
  // A failure here returns before the NO-UNDO record is begun.
  if (writeDescriptor(routine, false, &header->undoVarRecord, &header->undoVarId) != 0) return -1;
  return writeDescriptor(routine, true, &header->noUndoVarRecord, &header->noUndoVarId);
}
