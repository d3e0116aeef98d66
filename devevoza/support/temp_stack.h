// The temporary stack: one contiguous region per process used as a stack
// of scratch memory and value items. Work takes a mark, pushes items and
// buffers, and releases back to the mark. The last 1016 bytes below the
// hard end are a reserve: a request that eats into it raises a soft
// overflow once (message 5635 and the soft-interrupt condition) and is
// served; a request that does not fit even there gives up the whole stack
// (message 279) and unwinds the request with status 2. Every item and
// allocation is 8-byte aligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sizes of the stack's geometry and of items.
inline constexpr size_t kTstkReserve = 1016;
inline constexpr size_t kTstkSoftMargin = 16;    // soft end = bottom + size - 16
inline constexpr size_t kItemHeader = 16;
inline constexpr size_t kItemMaxRoom = 32000;    // largest capacity of an extended item
inline constexpr size_t kItemOpenRoom = kItemMaxRoom - kItemHeader;  // 31984 when opened
inline constexpr int kTstkMinKb = 9;             // smaller -s values count as 9

// Message numbers.
inline constexpr int kMsgStackSoftOverflow = 5635;
inline constexpr int kMsgStackHardOverflow = 279;
inline constexpr int kMsgUnknownItemType = 51;

// ValueCell flags.
inline constexpr int16_t kCellUnknown = 0x0002;
inline constexpr int16_t kCellNoValue = static_cast<int16_t>(0xCBFF);  // any bit: 16 bytes stored

// Data types of value items.
enum ValueType : uint8_t {
  kTypeCharacter = 1,
  kTypeDate = 2,
  kTypeLogical = 3,
  kTypeInteger = 4,
  kTypeDecimal = 5,
  kTypeRecid = 7,
  kTypeRaw = 8,
  kTypeHandle = 10,
  kTypeMemptr = 11,
  kTypeRowid = 13,
  kTypeComHandle = 14,
  kTypeShort = 22,
  kItemRawBytes = 101,
  kItemText = 104,
  kItemBytes105 = 105,
  kItemBytes106 = 106,
  kItemCounted = 108,
};

// A value item: the byte-exact 16-byte header that query payloads carry,
// then the value. Scalars live in the 8 value bytes and are read and
// written with memcpy; texts and raw bytes run on past the header.
struct ValueCell {
  int16_t length;      // of the value (text without its NUL)
  uint8_t attributes;
  uint8_t type;
  uint16_t capacity;   // room beyond the first 16 bytes
  int16_t flags;
  uint8_t value[8];
};
static_assert(sizeof(ValueCell) == 16 && alignof(ValueCell) == 2);
static_assert(offsetof(ValueCell, type) == 3 && offsetof(ValueCell, capacity) == 4 &&
              offsetof(ValueCell, flags) == 6 && offsetof(ValueCell, value) == 8);

template <typename T>
T cellGet(const ValueCell* cell) {
  static_assert(sizeof(T) <= sizeof(ValueCell::value));
  T out;
  std::memcpy(&out, cell->value, sizeof out);
  return out;
}

template <typename T>
void cellSet(ValueCell* cell, T value) {
  static_assert(sizeof(T) <= sizeof(ValueCell::value));
  std::memcpy(cell->value, &value, sizeof value);
}

// Makes the cell a known 32-bit value of the type (date, logical, integer).
inline void cellSetScalar(ValueCell* cell, ValueType type, int32_t value) {
  cell->type = type;
  cell->flags = 0;
  cell->length = sizeof value;
  cellSet(cell, value);
}

// The value bytes of an item (texts and raw bytes run on past the header).
inline uint8_t* cellBytes(ValueCell* cell) { return cell->value; }

// The item's stored size: 16 plus what its value needs beyond the first 8
// value bytes. An unknown type measures 16 after message 51.
size_t itemDataSize(const ValueCell* item);

using TstkOverflowHook = void (*)(int, int, int);

// Created once at session start from -s; freed by the session's end. After
// tstkDestroy every allocation, open or extend unwinds with status 2.
void tstkCreate();
void tstkDestroy();

void* tstkAlloc(size_t n);
void* tstkAllocZ(size_t n);
// Null, with no message, when the request would eat into the reserve.
void* tstkTryAlloc(size_t n);
void tstkRelease(void* mark);
void* tstkLimit();
int tstkIsEmpty();
void tstkSetOverflowHook(TstkOverflowHook hook);

ValueCell* tstkOpenItem();
ValueCell* tstkNewItem(size_t n);
void tstkCloseItem(ValueCell* item);
void tstkTrimItem(ValueCell* item, size_t n);
void tstkExtendItem(ValueCell* item);
void tstkSizeItem(ValueCell* item, size_t n);

// The stack's geometry, for the callers that measure it.
struct TstkBounds {
  uint8_t* bottom;
  uint8_t* top;
  uint8_t* softEnd;
  uint8_t* hardEnd;
};
TstkBounds tstkBounds();
