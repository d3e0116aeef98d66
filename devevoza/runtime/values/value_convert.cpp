// The conversion of a value cell from one data type to another. What a pair
// of types does is one entry of the conversion matrix; the entries' actions
// are the small routines below.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/handle_table.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/heap.h"

namespace {

// The type facts shared by conversion and display. Class 4 is right-aligned by valFormat and class
// 1 is shown through a character format; is32Bit marks values read from the cell as an i32.
struct TypeInfo {
  int code;
  const char* name;
  int displayClass;
  bool is32Bit;
};

// A null name belongs to a known code without a name, so valTypeName returns null for it just as
// it does for a code that is not listed.
const TypeInfo kTypes[] = {
    {kTypeCharacter, "character", 1, false},
    {kTypeDate, "date", 2, true},
    {kTypeLogical, "logical", 3, true},
    {kTypeInteger, "integer", 4, true},
    {kTypeDecimal, "decimal", 4, false},
    {6, nullptr, 4, false},
    {kTypeRecid, "recid", 4, true},
    {kTypeRaw, "raw", 5, false},
    {9, nullptr, 5, false},
    {kTypeHandle, "handle", 4, true},
    {kTypeMemptr, "memptr", 0, false},
    {kTypeRowid, "rowid", 5, false},
    {kTypeComHandle, "com-handle", 0, true},
    {kTypeLvarbinary, "lvarbinary", 0, false},
    {kTypeLvarchar, "lvarchar", 0, false},
    {21, "byte", 0, false},
    {kTypeShort, "short", 0, false},
    {23, "long", 0, false},
    {24, "float", 0, false},
    {25, "double", 0, false},
    {26, "unsigned-short", 0, false},
    {27, "unsigned-byte", 0, false},
    {28, "currency", 0, false},
    {29, "error-code", 0, false},
    {30, "iunknown", 0, false},
    {kTypeInt64Slot, nullptr, 0, false},
    {kItemText, nullptr, 1, false},
};

const TypeInfo* typeInfo(int type) {
  for (const TypeInfo& t : kTypes)
    if (t.code == type) return &t;
  return nullptr;
}

// What converting from a row's type to a column's type does.
enum class Action : uint8_t {
  kNo,       // not convertible
  kSame,     // nothing to do
  kParse,    // the text read by the target's input rules
  kCopy,     // the text kept as the target's bytes
  kText,     // the default text
  kBits,     // the i32 kept and relabelled
  kNonzero,  // logical: yes for any nonzero value
  kDigits,   // a decimal of scale 0
  kRound,    // rounded to an i32
  kBlock,    // raw to memptr: a new memory block
  kBytes,    // memptr to raw: the block's bytes
  kZeroOnly, // com-handle 0 to the unknown raw value
};

// This order fixes both the rows and the columns of kMatrix. A new type needs its row and its
// column at the same position as here.
constexpr int kMatrixTypes[] = {kTypeCharacter, kTypeDate, kTypeLogical, kTypeInteger, kTypeDecimal, kTypeRecid,
                                kTypeRaw, kTypeHandle, kTypeMemptr, kTypeRowid, kTypeComHandle};
constexpr int kMatrixSize = sizeof kMatrixTypes / sizeof kMatrixTypes[0];

using A = Action;
// Rows from, columns to, in the order of kMatrixTypes.
constexpr Action kMatrix[kMatrixSize][kMatrixSize] = {
    // chr      date      logical     integer   decimal    recid     raw          handle    memptr     rowid     com
    {A::kSame, A::kParse, A::kParse, A::kParse, A::kParse, A::kParse, A::kParse, A::kParse, A::kNo, A::kCopy, A::kParse},
    {A::kText, A::kSame, A::kNonzero, A::kBits, A::kDigits, A::kBits, A::kNo, A::kBits, A::kNo, A::kNo, A::kBits},
    {A::kText, A::kBits, A::kSame, A::kBits, A::kDigits, A::kBits, A::kNo, A::kBits, A::kNo, A::kNo, A::kBits},
    {A::kText, A::kBits, A::kNonzero, A::kSame, A::kDigits, A::kBits, A::kNo, A::kBits, A::kNo, A::kNo, A::kBits},
    {A::kText, A::kRound, A::kNonzero, A::kRound, A::kSame, A::kRound, A::kNo, A::kRound, A::kNo, A::kNo, A::kRound},
    {A::kText, A::kBits, A::kNonzero, A::kBits, A::kDigits, A::kSame, A::kNo, A::kBits, A::kNo, A::kNo, A::kBits},
    {A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kSame, A::kNo, A::kBlock, A::kNo, A::kNo},
    {A::kText, A::kBits, A::kNonzero, A::kBits, A::kDigits, A::kBits, A::kNo, A::kSame, A::kNo, A::kNo, A::kBits},
    {A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kBytes, A::kNo, A::kSame, A::kNo, A::kNo},
    {A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kNo, A::kSame, A::kNo},
    {A::kText, A::kBits, A::kNonzero, A::kBits, A::kDigits, A::kBits, A::kZeroOnly, A::kBits, A::kNo, A::kNo, A::kSame},
};

int matrixIndex(int type) {
  for (int i = 0; i < kMatrixSize; ++i)
    if (kMatrixTypes[i] == type) return i;
  return -1;
}

// The internal item codes convert as the type they stand for: 104 as
// character; 101, 105 and 106 as raw.
int matrixType(int type) {
  if (type == kItemText) return kTypeCharacter;
  if (type == kItemRawBytes || type == kItemBytes105 || type == kItemBytes106) return kTypeRaw;
  return type;
}

// Only the source goes through matrixType. An internal item code can therefore be converted from,
// but as a target it finds no column and gives kNo.
Action actionOf(int from, int to) {
  int row = matrixIndex(matrixType(from)), column = matrixIndex(to);
  return row < 0 || column < 0 ? Action::kNo : kMatrix[row][column];
}

// The cell ends up unknown but already carries the target type, and the caller gets 2.
int notConvertible(ValueCell* cell, int type) {
  cell->flags = kCellUnknown;
  cell->type = static_cast<uint8_t>(type);
  msgn(kMsgNotConvertible);
  return 2;
}

int32_t slot32(const ValueCell* cell) { return cellGet<int32_t>(cell); }

void setScalar(ValueCell* cell, int type, int32_t value) {
  cellSetScalar(cell, static_cast<ValueType>(type), value);
}

// The text is built in a local buffer because valPutText overwrites the cell it was made from. The
// terminator counts against the room: with capacity 0 there are 8 bytes, so at most 7 characters
// fit. On failure the cell becomes an unknown character value.
int toDefaultText(ValueCell* cell) {
  char text[100];
  int status = valToCharDefault(cell, text, sizeof text);
  size_t length = std::strlen(text);
  if (status != 0 || length + 1 > static_cast<size_t>(cell->capacity) + 8) {
    cell->flags = kCellUnknown;
    cell->type = kTypeCharacter;
    msgn(kMsgDefaultTextTooLong);
    return 2;
  }
  valPutText(cell, text, length);
  return 0;
}

// A 32-bit value as a decimal of scale 0, normalised.
int toDigits(ValueCell* cell, int type) {
  // Sign, count and scale take 3 bytes and an i32 has up to 10 digits. These 13 bytes are the 8 in
  // the cell itself plus a capacity of 5.
  if (cell->capacity < 5) {
    cell->flags = kCellUnknown;
    cell->type = static_cast<uint8_t>(type);
    msgn(kMsgDecimalCellTooSmall);
    return 2;
  }
  // Widened before the negation, because -INT32_MIN does not fit an i32.
  int64_t value = slot32(cell);
  uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  uint8_t digits[10];
  int count = 0;
  // Fills the array from its end, so the digits stand in order without a reversal: 407 lands in
  // digits[7] to digits[9]. Zero produces no digits, and the count of 0 is what decimalIsNonzero
  // looks for.
  for (uint64_t rest = magnitude; rest; rest /= 10) digits[9 - count++] = static_cast<uint8_t>(rest % 10);
  decSet(cell, value < 0, digits + 10 - count, count, 0);
  return decRound(cell, 0);
}

int integerOutOfRange() {
  msgn(kMsgIntegerOutOfRange);
  sqlSetState(kSqlState22003, 0);
  return 2;
}

// A decimal rounded to 0 places and summed into an i32; the cell keeps the
// rounded decimal when it does not fit.
int toRounded(ValueCell* cell, int type) {
  if (decRound(cell, 0) != 0) return 2;
  int count = decCount(cell);
  // Ten digits reach at most 9999999999, so the sum below cannot overflow its 64 bits. Values of
  // ten digits above the i32 range are caught after the sign is applied.
  if (count > 10) return integerOutOfRange();
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum = sum * 10 + decDigits(cell)[i];
  // A sign byte of 0 means negative, 1 means positive.
  if (decSign(cell) == 0) sum = -sum;
  if (sum > INT32_MAX || sum < INT32_MIN) return integerOutOfRange();
  setScalar(cell, type, static_cast<int32_t>(sum));
  return 0;
}

// Normalises the cell in place and then takes a digit count of 0 as zero. valConvert can accept
// the change because it overwrites the cell with the logical result.
bool decimalIsNonzero(ValueCell* cell) {
  decNormalize(cell);
  return decCount(cell) != 0;
}

// Raw bytes into a new zero-filled memory block that nobody owns yet.
int rawToBlock(ValueCell* cell) {
  size_t length = static_cast<size_t>(std::max<int16_t>(cell->length, 0));
  auto* block = static_cast<MemoryBlock*>(utCallocTracked(1, sizeof(MemoryBlock)));
  // Asks for at least one byte, so that an empty raw value still gets a data pointer and null can
  // only mean that the allocation failed.
  auto* data = block ? static_cast<uint8_t*>(utCallocTracked(std::max<size_t>(length, 1), 1)) : nullptr;
  if (!data) {
    utHeapFree(block);
    // Without memory the result is an unknown memptr and a message, yet the status stays 0, so a
    // caller that must know has to look at the cell.
    cell->type = kTypeMemptr;
    cell->flags = kCellUnknown;
    msgn(kMsgNoMemoryBlock);
    return 0;
  }
  std::memcpy(data, cell->value, length);
  block->kind = kMemoryBlockUnowned;
  block->size = static_cast<int32_t>(length);
  block->data = data;
  // The cell receives a handle number for the block, not its address; valGetHandle turns it back.
  valSetHandle(block, cell);
  return 0;
}

// A memory block's bytes into the cell, which as the newest item of the
// temporary stack grows by what it lacks.
int blockToRaw(ValueCell* cell) {
  // A number that does not resolve to a block ends as not convertible. The two later failures
  // return 2 and leave the cell the memptr it was.
  auto* block = static_cast<MemoryBlock*>(valGetHandle(cell));
  if (!block) return notConvertible(cell, kTypeRaw);
  if (block->size > static_cast<int32_t>(kItemMaxRoom)) {
    msgn(kMsgMemptrTooLong);
    return 2;
  }
  size_t size = static_cast<size_t>(std::max(block->size, 0));
  if (size > static_cast<size_t>(cell->capacity) + 8) {
    TstkBounds stack = tstkBounds();
    auto* start = reinterpret_cast<uint8_t*>(cell);
    // Growth beyond the 8 bytes in the cell is rounded up to a multiple of 8: a block of 20 bytes
    // needs (20 - 8 + 7) / 8 * 8 = 16.
    size_t needed = (size - 8 + 7) / 8 * 8;
    // The test shows that the cell lies in the used part of the stack. That no item follows it is
    // the caller's duty, since growing the cell would run into that item.
    bool newest = start >= stack.bottom && start < stack.top;
    if (!newest || start + kItemHeader + needed > stack.hardEnd) {
      msgn(kMsgStackNoRoom);
      return 2;
    }
    // Taken before the item is resized, so that exactly the bytes added to the old room are
    // cleared.
    size_t had = static_cast<size_t>(cell->capacity) + 8;
    tstkSizeItem(cell, size - 8);
    std::memset(cell->value + had, 0, size - had);
  }
  if (size) std::memcpy(cell->value, block->data, size);
  cell->length = static_cast<int16_t>(size);
  cell->type = kTypeRaw;
  cell->flags = 0;
  return 0;
}

int fromCharacter(ValueCell* cell, int type, Action action) {
  // The text is copied out first because valFromString writes its result into the same cell. The
  // copy also supplies the terminator and treats a negative length as empty.
  std::string text(reinterpret_cast<const char*>(cellBytes(cell)), std::max<int16_t>(cell->length, 0));
  if (action == Action::kCopy) {
    cell->type = static_cast<uint8_t>(type);
    return 0;
  }
  // valFromString gets no type argument, so the target type has to be in the cell before the call.
  cell->type = static_cast<uint8_t>(type);
  if (valFromString(cell, text.c_str(), nullptr, 1) != 0) {
    cell->flags = kCellUnknown;
    msgn(kMsgNotConvertible);
    return 2;
  }
  return 0;
}

}  // namespace

const char* valTypeName(int type) {
  const TypeInfo* info = typeInfo(type);
  return info ? info->name : nullptr;
}

int valTypeClass(int type) {
  const TypeInfo* info = typeInfo(type);
  return info ? info->displayClass : 0;
}

bool valIs32Bit(int type) {
  const TypeInfo* info = typeInfo(type);
  return info && info->is32Bit;
}

// A logical in saved form occupies 16 bits and is widened to the 32 bits the other routines read.
// The attribute is cleared first, so a second call changes nothing.
void valNormalize(ValueCell* cell) {
  if (!(cell->attributes & kAttrSavedForm)) return;
  cell->attributes &= static_cast<uint8_t>(~kAttrSavedForm);
  if (cell->type == kTypeLogical) cellSet<int32_t>(cell, cellGet<int16_t>(cell));
}

// Converts in place. Returns 0 when done and 2 when the value cannot be converted; the lvarbinary
// and lvarchar types give -1 and leave the cell as it was, unless both types are equal.
int valConvert(ValueCell* cell, int type) {
  int from = cell->type;
  if (from == type) return 0;
  if (from == kTypeLvarbinary || from == kTypeLvarchar || type == kTypeLvarbinary || type == kTypeLvarchar) {
    msgn(kMsgNotConvertible);
    return -1;
  }
  // An unknown value only changes its type. This stands before the matrix, so an unknown rowid
  // becomes an unknown date although that pair is not convertible.
  if (!valHasValue(cell)) {
    cell->type = static_cast<uint8_t>(type);
    return 0;
  }
  // Takes back the i32 that the next case widened, and relabels the cell without consulting the
  // matrix.
  if (from == kTypeInt64Slot) {
    cellSet<int64_t>(cell, slot32(cell));
    cell->type = static_cast<uint8_t>(type);
    return 0;
  }
  // Only 32-bit types enter the 64-bit slot. Others, such as decimal, go on to the matrix, which
  // has no column for it, and fail.
  if (type == kTypeInt64Slot && valIs32Bit(from)) {
    cellSet<int64_t>(cell, slot32(cell));  // the high half sign-filled
    cell->type = kTypeInt64Slot;
    return 0;
  }
  Action action = actionOf(from, type);
  switch (action) {
    // Equal types have returned already, so only an internal item code gets here, such as 104 to
    // character. The cell keeps its internal code.
    case Action::kSame:
      return 0;
    case Action::kParse:
    case Action::kCopy:
      return fromCharacter(cell, type, action);
    case Action::kText:
      return toDefaultText(cell);
    case Action::kBits:
      setScalar(cell, type, slot32(cell));
      return 0;
    case Action::kNonzero:
      // A decimal has to be judged by its digits, as its first 32 bits hold sign, count and scale
      // and not the number.
      setScalar(cell, type, from == kTypeDecimal ? decimalIsNonzero(cell) : slot32(cell) != 0);
      return 0;
    case Action::kDigits:
      return toDigits(cell, type);
    case Action::kRound:
      return toRounded(cell, type);
    case Action::kZeroOnly:
      if (slot32(cell) != 0) return notConvertible(cell, type);
      cell->flags = kCellUnknown;
      cell->type = static_cast<uint8_t>(type);
      return 0;
    case Action::kBlock:
      return rawToBlock(cell);
    case Action::kBytes:
      return blockToRaw(cell);
    case Action::kNo:
      break;
  }
  return notConvertible(cell, type);
}

// Does the work of valCopyRaw, but turns a lack of room into a message and its number.
int valCopy(ValueCell* destination, const ValueCell* source) {
  if (valCopyRaw(destination, source) == 0) return 0;
  msgn(kMsgCopyTooLong);
  return kMsgCopyTooLong;
}

// Returns 0 after the copy, or the size needed when the destination is too small, which is then
// left untouched.
size_t valCopyRaw(ValueCell* destination, const ValueCell* source) {
  size_t size = itemDataSize(source);
  if (static_cast<size_t>(destination->capacity) + kItemHeader < size) return size;
  // The copy covers the header as well. Without putting the capacity back, the destination would
  // claim the source's room instead of its own.
  uint16_t capacity = destination->capacity;
  std::memmove(destination, source, size);
  destination->capacity = capacity;
  return 0;
}

// Produces p fraction digits, p being decPrecision(), by extracting one more and letting decRound
// remove it. Returns 0, or 1 after a message.
int decFromDouble(ValueCell* cell, double x) {
  cell->flags = 0;
  cell->type = kTypeDecimal;
  uint8_t sign = x >= 0 ? 1 : 0;
  if (!std::isfinite(x)) {
    msgn(kMsgDecimalTooLong);
    sqlSetState(kSqlState22003, 0);
    return 1;
  }
  x = std::fabs(x);
  int p = decPrecision();
  int n = 0;
  // Counts the integer digits: for 123.4 the powers 1, 10 and 100 pass and n is 3; below 1 it
  // stays 0. The bound ends the loop at 50, one more than is accepted.
  for (double power = 1; power <= x && n <= 49; power *= 10) ++n;
  if (n > 49) {
    msgn(kMsgDecimalTooLong);
    sqlSetState(kSqlState22003, 0);
    return 1;
  }
  // With p = 2, 12.5 has n = 2 and count = 5: the digits 1 2 5 0 0 at scale 3, rounded to 12.50.
  int count = n + p + 1;
  if (count > decRoom(cell)) {
    msgn(kMsgFloatDigitsTooMany);
    return 1;
  }
  // Digit by digit from the highest power; a digit that comes out as 10
  // through the double's rounding carries into the digits already written.
  uint8_t digits[80] = {};
  // For n = 0 this starts at 0.1, so the first digit is the tenths.
  double power = std::pow(10.0, n - 1);
  double rest = x;
  for (int i = 0; i < count; ++i, power /= 10) {
    int digit = static_cast<int>(rest / power);
    digit = std::clamp(digit, 0, 10);
    rest -= digit * power;
    if (rest < 0) rest = 0;
    digits[i + 1] = static_cast<uint8_t>(digit);
    // digits[0] is a spare place in front of the number that takes a carry out of the highest
    // digit.
    for (int j = i + 1; j > 0 && digits[j] >= 10; --j) {
      digits[j] -= 10;
      ++digits[j - 1];
    }
  }
  // A carry into the spare place adds one leading digit; the scale counts from the right and stays
  // the same.
  bool carried = digits[0] != 0;
  if (!decSet(cell, sign == 0, digits + (carried ? 0 : 1), count + carried, p + 1)) {
    msgn(kMsgFloatDigitsTooMany);
    return 1;
  }
  return decRound(cell, p) == 0 ? 0 : 1;
}

// Reads sign, count and scale from the first three value bytes: the digits 1 2 5 with scale 2
// become 125 and then 1.25.
double decToDouble(const ValueCell* cell) {
  double value = 0;
  int count = cell->value[1];
  for (int i = 0; i < count; ++i) value = value * 10 + decDigits(cell)[i];
  for (int i = 0; i < cell->value[2]; ++i) value /= 10;
  return cell->value[0] == 0 ? -value : value;
}

// Overwrites the descriptor without freeing what it held, so a block with data must go through
// memptrRelease first. The generation rises by one, or restarts at 1 after a pointer block. If the
// allocation fails, data is null and size 0.
void memptrAlloc(MemptrDesc* block, size_t bytes) {
  int32_t generation = block->kind == kMemoryBlockPointer ? 0 : block->generation;
  *block = MemptrDesc{};
  block->generation = generation + 1;
  block->data = static_cast<uint8_t*>(utCallocTracked(bytes ? bytes : 1, 1));
  if (block->data) block->size = static_cast<int32_t>(bytes);
}

void memptrRelease(MemptrDesc* block) {
  if (!block || !block->data) return;
  if (block->release) {
    void (*release)(MemoryBlock*) = block->release;
    // Cleared before the call, so a callback that itself releases this block does not run again.
    // The descriptor must outlive the callback, as it is reset below.
    block->release = nullptr;
    release(block);
  } else if (block->kind != kMemoryBlockPointer) {
    utHeapFree(block->data);  // a pointer block's memory is its owner's
  }
  block->generation = block->kind == kMemoryBlockPointer ? 0 : block->generation + 1;
  block->data = nullptr;
  block->size = 0;
  block->kind = kMemoryBlockSized;
  block->owner = nullptr;
}

// Setting the same descriptor again yields the same number, since hdlGetOrAdd finds the earlier
// entry. A null descriptor makes the cell an unknown memptr.
void valSetHandle(void* descriptor, ValueCell* cell) {
  cell->type = kTypeMemptr;
  if (!descriptor) {
    cellSet<int64_t>(cell, 0);
    cell->flags = kCellUnknown;
    return;
  }
  cell->flags = 0;
  cellSet<int64_t>(cell, hdlGetOrAdd(descriptor, kMemptrHandleTag));
}

void* valGetHandle(const ValueCell* cell) {
  if (!valHasValue(cell)) return nullptr;
  int64_t number = cellGet<int64_t>(cell);
  // Checked on the 64-bit number, because the cast below would cut a larger one down to some other
  // entry's number.
  if (number < kFirstHandleNumber || number > UINT32_MAX) return nullptr;
  return hdlResolve(static_cast<uint32_t>(number));
}
