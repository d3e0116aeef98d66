/*
 * Builds the row records of the virtual tables and finds the shared structures those rows
 * describe. VstRow starts a record in the caller's buffer, sends its puts through one routine that
 * grows or fails the record, and hands back the size or the first error from finish(). The other
 * functions start from the context's environment and turn a missing table, an index out of range
 * or a null pointer into an empty result, so that row builders can walk slots, servers and extents
 * without repeating those tests.
 */
#include "devevoza/dbmgr/vst/vst_rows.h"

#include <algorithm>
#include <ctime>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "devevoza/support/dbut_numbers.h"

namespace {

constexpr int kServerEntryBytes = 120;
// Room a record moved out of a short buffer starts with.
constexpr size_t kOwnRecordStart = 4096;

}  // namespace

// A negative room counts as zero. When the empty record does not fit, the routine reports the size
// it needs and the record starts again in own_, with twice that size or 4096 bytes, whichever is
// larger.
VstRow::VstRow(int table, int fields, uint8_t* buffer, int room) : buffer_(buffer), capacity_(std::max(room, 0)) {
  int size = 0;
  // The table number is stored as an unsigned 16-bit value.
  const int number = static_cast<uint16_t>(table);
  int status = recRecordInit(number, buffer_, capacity_, &size, fields);
  if (status == kRecNoRoom) {
    own_.assign(std::max<size_t>(kOwnRecordStart, static_cast<size_t>(size) * 2), 0);
    status = recRecordInit(number, own_.data(), capacity(), &size, fields);
  }
  size_ = size;
  status_ = status;
}

// A put may run twice, so the callable must give the same result when repeated and must take its
// buffer from its arguments, not from a saved pointer.
template <typename Put>
void VstRow::put(Put&& put) {
  // After a failure the later puts do nothing, which keeps the first error for finish() and lets
  // builders leave single puts unchecked.
  if (status_ != 0) return;
  int size = size_;
  int status = put(data(), capacity(), &size);
  if (status == kRecNoRoom) {
    // The put changed nothing and `size` is what it needs: go on in a
    // buffer of our own.
    std::vector<uint8_t> bigger(std::max<size_t>(kOwnRecordStart, static_cast<size_t>(size) * 2), 0);
    // data() may already point into own_, so the old bytes are copied before own_ is replaced.
    // Only the first size_ bytes hold the record.
    std::memcpy(bigger.data(), data(), static_cast<size_t>(size_));
    own_ = std::move(bigger);
    // The failed try left the needed size here; the second try must start from the record's real
    // size.
    size = size_;
    status = put(data(), capacity(), &size);
  }
  if (status != kRecOk) {
    status_ = status;
    return;
  }
  size_ = size;
}

void VstRow::putLong(int position, int64_t value) {
  put([&](uint8_t* r, int c, int* s) { return recPutBIG(r, c, s, position, 0, value, kRecValue); });
}

void VstRow::putBool(int position, bool value) {
  put([&](uint8_t* r, int c, int* s) { return recPutBOOL(r, c, s, position, 0, value ? 1 : 0, kRecValue); });
}

void VstRow::putText(int position, std::string_view text) {
  put([&](uint8_t* r, int c, int* s) {
    RecBytes bytes{reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size())};
    return recPutBYTES(r, c, s, position, 0, &bytes, kRecValue);
  });
}

void VstRow::putTime(int position, int64_t seconds) {
  if (seconds == 0) return;
  char text[64];
  dbut_uttime(static_cast<time_t>(seconds), text, sizeof text);
  putText(position, text);
}

void VstRow::initArray(int position, int elements) {
  put([&](uint8_t* r, int c, int* s) { return recInitArray(r, c, s, position, elements); });
}

void VstRow::putLongAt(int position, int element, int64_t value) {
  put([&](uint8_t* r, int c, int* s) { return recPutBIG(r, c, s, position, element, value, kRecValue); });
}

void VstRow::putTextAt(int position, int element, std::string_view text) {
  put([&](uint8_t* r, int c, int* s) {
    RecBytes bytes{reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size())};
    return recPutBYTES(r, c, s, position, element, &bytes, kRecValue);
  });
}

// The grown record is not copied back to the caller's buffer. A result above the caller's capacity
// therefore gives only the size to provide next time.
int VstRow::finish() const { return status_ != 0 ? status_ : size_; }

DbSharedControl* vstControl(DsmContext* context) { return context->environment->control; }

LatchTable* vstLatches(DsmContext* context) { return context->environment->latches; }

int32_t vstUserSlots(DsmContext* context) {
  return context->environment->userTable ? vstControl(context)->totalSlots : 0;
}

// The index counts from 0, while table rows count from 1, so row builders pass row - 1.
UserControl* vstUserSlot(DsmContext* context, int32_t index) {
  if (index < 0 || index >= vstUserSlots(context)) return nullptr;
  return context->environment->userTable + index;
}

bool vstSlotInUse(const UserControl* slot) { return slot && slot->inUse != 0; }

std::string_view vstSharedText(DsmContext* context, uint32_t pointer, size_t limit) {
  if (pointer == 0) return {};
  // stAddress refuses a pointer outside its region (fatal 1094): another
  // process's half-written slot is never followed out of the memory.
  const auto* text = static_cast<const char*>(stAddress(context, pointer));
  // The view points straight into shared memory. Its bytes can change while it is held, and a text
  // without a NUL ends at the limit.
  return {text, strnlen(text, limit)};
}

std::string_view vstUserName(DsmContext* context, int userNumber) {
  const UserControl* slot = dbUserSlot(context, userNumber);
  return vstSlotInUse(slot) ? vstSharedText(context, slot->userName) : std::string_view{};
}

int32_t vstServerSlots(DsmContext* context) {
  const DbEnvironment* environment = context->environment;
  return environment->privateMemory || !environment->serverTable ? 0 : vstControl(context)->serverSlots;
}

// Entries lie back to back, so entry 2 starts at byte 240.
const uint8_t* vstServerEntry(DsmContext* context, int32_t index) {
  if (index < 0 || index >= vstServerSlots(context)) return nullptr;
  return context->environment->serverTable + static_cast<size_t>(index) * kServerEntryBytes;
}

std::vector<VstExtent> vstExtents(DsmContext* context) {
  std::vector<VstExtent> out;
  const uint32_t* table = context->environment->areaTable;
  // table[0] is one past the highest area number: with 8 there, areas 1 to 7 are tried and absent
  // ones are skipped.
  for (uint32_t area = 1; table && area < table[0]; ++area) {
    AreaDescriptor* descriptor = bkAreaDescriptor(context, static_cast<int>(area));
    if (!descriptor) continue;
    ExtentDescriptor* extent = descriptor->extents();
    // The first extent with zero flags ends the area's list, even if extentCount is larger.
    for (uint32_t n = 0; n < descriptor->extentCount && extent[n].flags != 0; ++n) {
      out.push_back({static_cast<int>(area), descriptor, &extent[n]});
    }
  }
  return out;
}

bool vstExtentAt(DsmContext* context, int32_t row, VstExtent* out) {
  // The list is built anew on each call, so a row number follows the areas and extents present at
  // that moment.
  const std::vector<VstExtent> extents = vstExtents(context);
  if (row < 1 || static_cast<size_t>(row) > extents.size()) return false;
  *out = extents[static_cast<size_t>(row) - 1];
  return true;
}

int32_t vstSecondsOpen(DsmContext* context) {
  const BufferPool* pool = context->environment->bufferPool;
  if (!pool || pool->openTime == 0) return 0;
  return static_cast<int32_t>(std::time(nullptr) - pool->openTime);
}

int vstRefuse(DsmContext* context, int table) {
  dbLogMessage(context, "Updating %s Virtual System Table is not supported", {{vstRefusalName(context, table)}});
  return kVstNone;
}

int vstNoCreate(DsmContext*, uint8_t*, int) { return kVstNone; }

int vstNoDelete(DsmContext*, int32_t) { return kVstNone; }
