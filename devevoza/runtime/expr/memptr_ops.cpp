// Byte access to MEMPTR and RAW values: bytes, 16- and 32-bit integers,
// floats, doubles, strings, bit fields and byte ranges at a 1-based
// position; MEMPTR sizes, pointer values and byte order. Every access is
// checked against the descriptor's size or the RAW value's length before a
// byte is touched: a read outside gives the unknown value, a MEMPTR write
// outside message 4791. A pointer value is a handle-table number of live
// memory, never an address.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/handle_table.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

using namespace exprtext;

namespace {

// Carries out the operators on MEMPTR and RAW values. opBytes takes every operator here except
// 147: it settles the target, answers the size, pointer and byte-order operators at once, then
// checks the position and hands over to a read or write function. A MEMPTR is changed in place
// through its block, while a RAW value is changed in a copy that storeRaw puts back into a cell,
// so callers have to use the returned cell. A null result stops the expression. The third operand
// arrives unevaluated and is evaluated only when its operator gets that far. opRawRange and
// rawRangeArgs handle the RAW function's range apart from this path.
constexpr int kMsgRawPositionBelowOne = 1827;
constexpr int kMsgRawNegativeLength = 1828;
constexpr int kMsgRawNoRoom = 1829;
constexpr int kMsgPositionBelowOneByte = 1830;
constexpr int kMsgNoMemptrMemory = 2914;
constexpr int kMsgMemptrOnlySet = 2915;
constexpr int kMsgMemptrOnlyGet = 2916;
constexpr int kMsgMemptrOnlyPointer = 2917;
constexpr int kMsgUnknownPositionOrValue = 4391;
constexpr int kMsgMemptrWriteOutside = 4791;
constexpr int kMsgBitField = 9219;
constexpr int kMsgByteOrder = 9259;
constexpr int kMsgGetStringTooLong = 9324;
// The two limits are equal but are tested differently: getBytes accepts a RAW result of exactly
// 31992 bytes, while getString refuses 31992 and takes at most 31991, as its item also needs one
// byte more.
constexpr size_t kRawLimit = 31992;
constexpr size_t kStringLimit = 31992;

// These numbers are the ones registered in kMemptrRows, passed to messages and looked up in the
// keyword table, so all three have to agree. GET-STRING and PUT-STRING have two numbers each, one
// of them for the form with a byte count.
enum Op : int {
  kGetByte = 144, kPutByte = 145, kRawLength = 146, kGetDouble = 174, kPutDouble = 175, kGetLong = 176,
  kPutLong = 177, kGetShort = 178, kPutShort = 179, kSetSize = 188, kGetSize = 189, kGetFloat = 190,
  kPutFloat = 191, kGetString = 192, kPutString = 193, kGetPointer = 194, kSetPointer = 226,
  kGetUShort = 227, kPutUShort = 228, kSetByteOrder = 243, kGetByteOrder = 244, kPutBits = 245,
  kGetBits = 246, kPutBytes = 247, kGetBytes = 248, kPutStringCount = 249, kGetStringCount = 250,
};

// The memory a MEMPTR reaches: its own, or for a pointer block its owner's
// while the owner still holds the same memory.
bool hasMemory(const MemoryBlock* block) {
  // The block itself must not be null; callers test that first. A size of zero or less counts as
  // no memory even when data is set.
  if (!block->data || block->size <= 0) return false;
  if (block->kind != kMemoryBlockPointer) return true;
  // An equal address is not enough, as new memory can land where the old was: the generation noted
  // by setPointer must match too. The size test keeps the pointer block's bound within what the
  // owner now has.
  const MemoryBlock* owner = block->owner;
  return owner && owner->data == block->data && owner->generation == block->generation &&
         owner->size >= block->size;
}

// Only order 2 reverses bytes. Orders 0, 1 and 3 keep the host's order, and so does a RAW value,
// whose block is null.
bool swaps(const MemoryBlock* block) { return block && block->byteOrder == 2; }

// The bytes a target holds: a MEMPTR's memory or a copy of a RAW value.
struct Target {
  // The operand's cell. Writes to a MEMPTR return it unchanged, and RAW results reuse it when it
  // has room.
  ValueCell* cell;
  MemoryBlock* block;  // null for RAW
  // Changes made here do not reach the cell until storeRaw copies them back.
  std::string raw;
  size_t limit() const { return block ? static_cast<size_t>(block->size) : raw.size(); }
  uint8_t* bytes() { return block ? block->data : reinterpret_cast<uint8_t*>(raw.data()); }
};

// These six work on the descriptor rather than on its bytes, so settleTarget lets them through for
// a block without memory: SET-SIZE, for one, has to reach an empty block to allocate it.
bool isMemptrOnly(int op) {
  return op == kSetSize || op == kGetSize || op == kGetPointer || op == kSetPointer || op == kSetByteOrder ||
         op == kGetByteOrder;
}

// Settles the target: false after its message.
bool settleTarget(int op, ValueCell* cell, Target* target) {
  target->cell = cell;
  target->block = nullptr;
  if (cell->type == kTypeMemptr) {
    auto* block = static_cast<MemoryBlock*>(valGetHandle(cell));
    // A missing block fails for all operators, an empty one only for those that touch bytes. Past
    // this point target->block may be used without a null test for the MEMPTR-only operators,
    // since a RAW value is turned away below.
    if (!block || (!hasMemory(block) && !isMemptrOnly(op))) {
      msgn(kMsgNoMemptrMemory);
      return false;
    }
    target->block = block;
    return true;
  }
  if (cell->type != kTypeRaw) {
    msgn(kMsgOperatorType, {op});
    return false;
  }
  if (op == kSetSize || op == kSetByteOrder) {
    msgn(kMsgMemptrOnlySet);
    return false;
  }
  if (op == kGetSize || op == kGetByteOrder) {
    msgn(kMsgMemptrOnlyGet);
    return false;
  }
  if (op == kGetPointer || op == kSetPointer) {
    msgn(kMsgMemptrOnlyPointer);
    return false;
  }
  // A copy, because the value may have to grow beyond the room of its cell.
  target->raw = copyOf(cell);
  return true;
}

// The 1-based position of operand 2: false after 4391 or 1830 (9219 for
// the bit fields).
bool positionOf(int op, ValueCell* position, int32_t* out) {
  // The unknown value is sorted out before integerOf, so that it gets its own message.
  if (hasNoValue(position)) {
    msgn(kMsgUnknownPositionOrValue);
    return false;
  }
  if (!integerOf(op, position, out)) return false;
  if (*out < 1) {
    msgn(op == kPutBits || op == kGetBits ? kMsgBitField : kMsgPositionBelowOneByte);
    return false;
  }
  // Only the lower bound is settled here. The upper one depends on the width of the access and is
  // checked by each read or write.
  return true;
}

// A routine-evaluated value operand: null after 4391 for the unknown value.
ValueCell* valueOperand(const uint8_t* operand, const ExprContext& context) {
  // Null covers both a failed evaluation and the unknown value, so callers need a single test and
  // must not add a message of their own.
  ValueCell* value = exprEval(operand, context);
  if (value && hasNoValue(value)) {
    msgn(kMsgUnknownPositionOrValue);
    return nullptr;
  }
  return value;
}

// The position must be at least 1, or the unsigned subtraction wraps. With a limit of 8 and a
// width of 4, position 5 gives 4 + 4 = 8 and fits, while position 6 gives 9 and does not. A width
// of 0 still fits at one past the end.
bool fits(size_t position, size_t width, size_t limit) { return position - 1 + width <= limit; }

// A RAW result of these bytes: in the cell when it has room, else in a new
// item on top of the stack. Null after 1829 past the item limit.
ValueCell* storeRaw(ValueCell* cell, const std::string& bytes) {
  if (bytes.size() > kItemMaxRoom - 8) {
    msgn(kMsgRawNoRoom);
    return nullptr;
  }
  // The bytes must not point into the cell, as it is overwritten here; callers pass a string of
  // their own.
  ValueCell* out = roomFor(cell, bytes.size());
  if (!bytes.empty()) std::memcpy(out->value, bytes.data(), bytes.size());
  out->type = kTypeRaw;
  // The length is stored as a signed 16-bit number, so the size check above is also what keeps
  // this cast from changing the value.
  out->length = static_cast<int16_t>(bytes.size());
  // Clears a flag left from the operand, such as the one for the unknown value.
  out->flags = 0;
  return out;
}

// Writes the bytes at the position: a MEMPTR must hold them (4791), a RAW
// value grows with zero bytes. The cell that holds the result, or null.
ValueCell* writeBytes(Target& target, size_t position, const void* data, size_t n, bool reverse) {
  // A private copy, so that reversing for byte order 2 leaves the caller's bytes as they were.
  std::string bytes(static_cast<const char*>(data), n);
  if (reverse) std::reverse(bytes.begin(), bytes.end());
  if (target.block) {
    // The whole range is checked before the copy, so a refused write leaves no part of itself in
    // memory.
    if (!fits(position, n, target.limit())) {
      msgn(kMsgMemptrWriteOutside);
      return nullptr;
    }
    if (n) std::memcpy(target.block->data + position - 1, bytes.data(), n);
    return target.cell;
  }
  if (position - 1 + n > kItemMaxRoom - 8) {
    msgn(kMsgRawNoRoom);  // checked before the value grows
    return nullptr;
  }
  // Writing 2 bytes at position 6 of a 3-byte value needs 5 + 2 = 7 bytes: the value grows to 7
  // and bytes 4 and 5 become zero. A write that ends inside the value does not shorten it.
  if (target.raw.size() < position - 1 + n) target.raw.resize(position - 1 + n, '\0');
  if (n) target.raw.replace(position - 1, n, bytes);
  return storeRaw(target.cell, target.raw);
}

// The decimal goes into a new stack item, not into the target's cell as the integer results do.
ValueCell* decimalResult(double value) {
  ValueCell* item = tstkNewItem(64);
  item->type = kTypeDecimal;
  if (decFromDouble(item, value) != 0) return nullptr;
  return item;
}

// The default stands for the two double forms. Callers use 8-byte buffers, so no width may exceed
// 8 without enlarging those.
size_t widthOf(int op) {
  switch (op) {
    case kGetByte: case kPutByte: return 1;
    case kGetShort: case kPutShort: case kGetUShort: case kPutUShort: return 2;
    case kGetLong: case kPutLong: case kGetFloat: case kPutFloat: return 4;
    default: return 8;
  }
}

// The GET forms of fixed width.
ValueCell* readNumber(int op, Target& target, size_t position) {
  size_t width = widthOf(op);
  // Fixed before the bounds check so that an unknown result has the same type as a successful one.
  uint8_t type = op == kGetFloat || op == kGetDouble ? kTypeDecimal : kTypeInteger;
  if (!fits(position, width, target.limit())) return unknownOf(target.cell, type);
  uint8_t bytes[8];
  // Copying first allows any alignment and keeps the reversal out of the target's memory. For a
  // short, the bytes 01 02 read as 513 in host order and as 258 with byte order 2.
  std::memcpy(bytes, target.bytes() + position - 1, width);
  if (swaps(target.block)) std::reverse(bytes, bytes + width);
  switch (op) {
    case kGetByte: return integerResult(target.cell, bytes[0]);
    // The signed type extends the sign: FF FF gives -1 here and 65535 in the unsigned form below.
    case kGetShort: { int16_t v; std::memcpy(&v, bytes, 2); return integerResult(target.cell, v); }
    case kGetUShort: { uint16_t v; std::memcpy(&v, bytes, 2); return integerResult(target.cell, v); }
    case kGetLong: { int32_t v; std::memcpy(&v, bytes, 4); return integerResult(target.cell, v); }
    case kGetFloat: { float v; std::memcpy(&v, bytes, 4); return decimalResult(v); }
    default: { double v; std::memcpy(&v, bytes, 8); return decimalResult(v); }
  }
}

// The PUT forms of fixed width.
ValueCell* writeNumber(int op, Target& target, size_t position, ValueCell* value) {
  uint8_t bytes[8];
  size_t width = widthOf(op);
  if (op == kPutFloat || op == kPutDouble) {
    // The conversion changes the operand's cell itself; a failed one ends the operator before the
    // target is touched.
    if (value->type != kTypeDecimal && valConvert(value, kTypeDecimal) != 0) return nullptr;
    double d = decToDouble(value);
    if (op == kPutFloat) {
      float f = static_cast<float>(d);
      std::memcpy(bytes, &f, 4);
    } else {
      std::memcpy(bytes, &d, 8);
    }
  } else {
    int32_t v = 0;
    if (!integerOf(op, value, &v)) return nullptr;
    // All four bytes are copied but writeBytes takes only the operator's width, so the value is
    // cut without a range check: PUT-BYTE of 300, or 0x12C, stores 0x2C, which is 44.
    std::memcpy(bytes, &v, 4);  // the low bytes first: the host is little-endian
  }
  // The reversal covers just the bytes of this width, so 258 put as a short with byte order 2 is
  // stored as 01 02.
  return writeBytes(target, position, bytes, width, swaps(target.block));
}

// GET-STRING (192; 250 with a byte count).
ValueCell* getString(int op, Target& target, size_t position, const uint8_t* operand3,
                     const ExprContext& context) {
  // A negative count means read up to the NUL. A count operand that evaluates to a negative number
  // has the same effect as none.
  int32_t count = -1;
  if (op == kGetStringCount && operand3) {
    ValueCell* countCell = valueOperand(operand3, context);
    if (!countCell || !integerOf(op, countCell, &count)) return nullptr;
  }
  // Comes before the subtraction below, so that at least one byte is left and the unsigned result
  // cannot wrap.
  if (position - 1 >= target.limit()) return unknownOf(target.cell, kTypeCharacter);
  size_t left = target.limit() - (position - 1);
  const char* start = reinterpret_cast<const char*>(target.bytes() + position - 1);
  // A count that is too large is cut to what is left instead of failing: with 10 bytes, position 8
  // and count 20 give 3 bytes. Without a count and without a NUL, the text runs to the end of the
  // memory.
  size_t n = count < 0 ? strnlen(start, left) : std::min(static_cast<size_t>(count), left);
  if (n >= kStringLimit) {
    msgn(kMsgGetStringTooLong);
    return nullptr;
  }
  std::string text(start, n);
  ValueCell* result = tstkNewItem(n + 1);
  return storeText(result, text);
}

// PUT-STRING (193: the text and its NUL; 249 with a byte count).
ValueCell* putString(int op, Target& target, size_t position, ValueCell* value, const uint8_t* cell,
                     const ExprContext& context) {
  if (!isText(op, value)) return nullptr;
  std::string text = copyOf(value);
  int32_t count = -1;
  if (op == kPutStringCount) {
    // The value was operand 3 of the call, so the count is the operand with the 0-based index 3.
    ValueCell* countCell = valueOperand(exprOperandAt(cell, 3, context), context);
    if (!countCell || !integerOf(op, countCell, &count)) return nullptr;
  }
  // A missing or negative count writes the text and its NUL, and a RAW value is cut or extended to
  // end there: "ab" at position 3 of a 10-byte value leaves 2 + 3 = 5 bytes. When that exceeds the
  // room, the resize is skipped and writeBytes gives the message.
  if (count < 0) {
    text.push_back('\0');
    // A RAW value ends with the NUL (when it fits at all).
    if (!target.block && position - 1 + text.size() <= kItemMaxRoom - 8)
      target.raw.resize(position - 1 + text.size(), '\0');
  } else {
    text.resize(static_cast<size_t>(count), '\0');  // bytes beyond the text are zeros
  }
  // Text is never reversed, whatever the byte order of the MEMPTR.
  return writeBytes(target, position, text.data(), text.size(), false);
}

// PUT-BITS (245) and GET-BITS (246) on an integer.
ValueCell* bits(int op, ValueCell* integer, ValueCell* positionCell, const uint8_t* operand3, const uint8_t* cell,
                const ExprContext& context) {
  int32_t position = 0, word = 0, count = 0;
  if (!integerOf(op, integer, &word) || !positionOf(op, positionCell, &position)) return nullptr;
  ValueCell* countCell = valueOperand(operand3, context);
  if (!countCell || !integerOf(op, countCell, &count)) return nullptr;
  // The 0-based number of the lowest bit of the field, in 64 bits so that p + count cannot
  // overflow with large operands.
  int64_t p = position - 1;
  uint32_t w = static_cast<uint32_t>(word);
  if (op == kGetBits) {
    if (count < 1 || p + count > 32) {
      msgn(kMsgBitField);
      return unknownOf(integer, kTypeInteger);
    }
    // Shifting a 32-bit value by 32 is undefined, so the full width is answered directly.
    // Otherwise 171 (0xAB) with position 5 and count 4 gives p = 4 and (0xAB >> 4) & 15 = 10.
    if (count == 32) return integerResult(integer, word);
    return integerResult(integer, static_cast<int32_t>((w >> p) & ((1u << count) - 1)));
  }
  // The same range as for GET-BITS, but here a bad field ends in null where the read gives the
  // unknown value. It is tested before the new value is evaluated.
  if (count < 1 || count > 32 || p > 31 || p + count > 32) {
    msgn(kMsgBitField);
    return nullptr;
  }
  ValueCell* valueCell = valueOperand(exprOperandAt(cell, 3, context), context);
  int32_t value = 0;
  if (!valueCell || !integerOf(op, valueCell, &value)) return nullptr;
  // Count 32 avoids the undefined shift again. Putting 3 at position 5 with count 4 into 0xAB
  // gives the mask 0xF0, keeps 0x0B and adds 0x30, which makes 0x3B; higher bits of the value are
  // masked off.
  uint32_t mask = count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1) << p;
  w = (w & ~mask) | ((static_cast<uint32_t>(value) << p) & mask);
  return integerResult(integer, static_cast<int32_t>(w));
}

// The bytes of a PUT-BYTES source: a RAW value or a MEMPTR's memory.
bool sourceBytes(int op, ValueCell* source, std::string* out) {
  if (source->type == kTypeRaw) {
    *out = copyOf(source);
    return true;
  }
  if (source->type == kTypeMemptr) {
    auto* block = static_cast<MemoryBlock*>(valGetHandle(source));
    if (!block || !hasMemory(block)) {
      msgn(kMsgNoMemptrMemory);
      return false;
    }
    // Taking a copy of the whole memory lets one MEMPTR be both source and target, even where the
    // ranges overlap.
    out->assign(reinterpret_cast<const char*>(block->data), static_cast<size_t>(block->size));
    return true;
  }
  msgn(kMsgOperatorType, {op});
  return false;
}

// GET-BYTES (248): a copy of a byte range, of the cell's result type.
ValueCell* getBytes(int op, Target& target, size_t position, const uint8_t* operand3, const uint8_t* cell,
                    const ExprContext& context) {
  ValueCell* countCell = valueOperand(operand3, context);
  int32_t count = 0;
  if (!countCell || !integerOf(op, countCell, &count)) return nullptr;
  // The type byte of the expression cell decides when it names MEMPTR or RAW; otherwise the result
  // has the target's type.
  uint8_t type = cell[0] == kTypeMemptr || cell[0] == kTypeRaw ? cell[0] : target.cell->type;
  // All or nothing, unlike GET-STRING, which cuts its count. The negative count has to be caught
  // before the cast makes it huge.
  if (count < 0 || !fits(position, static_cast<size_t>(count), target.limit()))
    return unknownOf(target.cell, type);
  std::string bytes(reinterpret_cast<const char*>(target.bytes() + position - 1), static_cast<size_t>(count));
  if (type == kTypeRaw) {
    if (bytes.size() > kRawLimit) {
      msgn(kMsgMemptrTooLong);
      return unknownOf(target.cell, kTypeRaw);
    }
    return storeRaw(tstkNewItem(bytes.size()), bytes);
  }
  // A MEMPTR result gets its own descriptor and memory, so later writes to the source do not show
  // in it.
  auto* block = static_cast<MemoryBlock*>(utCallocTracked(1, sizeof(MemoryBlock)));
  if (!block) {
    msgn(kMsgNoMemoryBlock);
    return nullptr;
  }
  memptrAlloc(block, bytes.size());
  ValueCell* result = tstkNewItem(8);
  if (!block->data) {
    // Only the descriptor has to go back, as no memory was obtained for it.
    utHeapFree(block);
    return unknownOf(result, kTypeMemptr);
  }
  block->kind = kMemoryBlockUnowned;
  if (!bytes.empty()) std::memcpy(block->data, bytes.data(), bytes.size());
  valSetHandle(block, result);
  return result;
}

// SET-SIZE (188): allocates zeroed memory, or frees it with a size of 0;
// a block that has memory keeps it for any other size.
ValueCell* setSize(int op, Target& target, ValueCell* sizeCell) {
  int32_t size = 0;
  if (!integerOf(op, sizeCell, &size)) return nullptr;
  MemoryBlock* block = target.block;
  // Tests data rather than hasMemory, so a pointer block whose owner has let the memory go still
  // counts as set and can be cleared with size 0. To change a size, it must first be set to 0: 100
  // on a block of 50 leaves 50.
  if (block->data) {
    if (size == 0) memptrRelease(block);
    return target.cell;
  }
  if (size > 0) {
    // Saved around the allocation so that a byte order chosen before SET-SIZE stays in force.
    int32_t order = block->byteOrder;
    memptrAlloc(block, static_cast<size_t>(size));
    block->byteOrder = order;
  }
  return target.cell;
}

// SET-POINTER-VALUE (226): 0, or the pointer value of live memory, whose
// size becomes the bound.
ValueCell* setPointer(int op, Target& target, ValueCell* valueCell) {
  int32_t number = 0;
  if (hasNoValue(valueCell)) {
    msgn(kMsgUnknownPositionOrValue);
    return nullptr;
  }
  if (!integerOf(op, valueCell, &number)) return nullptr;
  MemoryBlock* block = target.block;
  MemoryBlock* owner = nullptr;
  if (number != 0) {
    uint32_t handle = static_cast<uint32_t>(number);
    // A number without the MEMPTR tag is refused before it is resolved, so an arbitrary integer or
    // another kind of handle cannot become a pointer.
    if (number < 0 || hdlTag(handle) != kMemptrHandleTag) {
      msgn(kMsgNoMemptrMemory);
      return nullptr;
    }
    owner = static_cast<MemoryBlock*>(hdlResolve(handle));
    // A pointer to a pointer block is replaced by the real owner, so an owner is never itself a
    // pointer block and hasMemory needs to look only one step up.
    if (owner && owner->kind == kMemoryBlockPointer) owner = hasMemory(owner) ? owner->owner : nullptr;
    // A block may not point to its own memory, because the release below would take away what it
    // is about to borrow.
    if (!owner || !hasMemory(owner) || owner == block) {
      msgn(kMsgNoMemptrMemory);
      return nullptr;
    }
  }
  // Comes after all the checks, so a refused value leaves the target as it was. With 0 the block
  // ends up as a pointer block without memory.
  memptrRelease(block);
  block->kind = kMemoryBlockPointer;
  if (owner) {
    block->owner = owner;
    // Noted now so that hasMemory can later tell whether the owner still holds this same memory.
    block->generation = owner->generation;
    block->data = owner->data;
    block->size = owner->size;
  }
  return target.cell;
}

// GET-POINTER-VALUE (194): the handle number of the memory's owner, 0
// without memory.
ValueCell* getPointer(Target& target) {
  MemoryBlock* block = target.block;
  if (!hasMemory(block)) return integerResult(target.cell, 0);
  // Reporting the owner gives the same number for each descriptor of the same memory, and that
  // number can be handed to SET-POINTER-VALUE.
  MemoryBlock* owner = block->kind == kMemoryBlockPointer ? block->owner : block;
  return integerResult(target.cell, hdlGetOrAdd(owner, kMemptrHandleTag));
}

// Operator 146: a RAW value's new length, extending with zero bytes.
ValueCell* rawLength(int op, Target& target, ValueCell* lengthCell) {
  int32_t length = 0;
  if (!integerOf(op, lengthCell, &length)) return nullptr;
  // A negative length counts as 0 and empties the value. The limit is checked before the copy is
  // resized.
  if (static_cast<size_t>(std::max(length, 0)) > kItemMaxRoom - 8) {
    msgn(kMsgRawNoRoom);
    return nullptr;
  }
  target.raw.resize(static_cast<size_t>(std::max(length, 0)), '\0');
  return storeRaw(target.cell, target.raw);
}

ValueCell* opBytes(int op, ValueCell* targetCell, ValueCell* second, const uint8_t*, const uint8_t*,
                   const uint8_t* operand3, const uint8_t* cell, const ExprContext& context) {
  // The bit operators work on an integer, which settleTarget would refuse as neither MEMPTR nor
  // RAW.
  if (op == kPutBits || op == kGetBits) return bits(op, targetCell, second, operand3, cell, context);
  Target target;
  if (!settleTarget(op, targetCell, &target)) return nullptr;
  switch (op) {
    case kRawLength:
      if (target.block) {
        msgn(kMsgOperatorType, {op});
        return nullptr;
      }
      return rawLength(op, target, second);
    case kSetSize: return setSize(op, target, second);
    // A pointer block whose owner has let go of the memory reports 0, not the size it noted.
    case kGetSize: return integerResult(targetCell, hasMemory(target.block) ? target.block->size : 0);
    case kGetPointer: return getPointer(target);
    case kSetPointer: return setPointer(op, target, second);
    case kGetByteOrder:
      // A block whose order was never set holds 0 and is reported as 1, which reads and writes in
      // the same way.
      return integerResult(targetCell, target.block->byteOrder == 0 ? 1 : target.block->byteOrder);
    case kSetByteOrder: {
      int32_t order = 0;
      if (!integerOf(op, second, &order)) return nullptr;
      if (order < 1 || order > 3) {
        msgn(kMsgByteOrder, {"SET-BYTE-ORDER"});
        return nullptr;
      }
      // The order belongs to this descriptor, not to the memory: two descriptors of the same bytes
      // can read them differently.
      target.block->byteOrder = order;
      return targetCell;
    }
    default: break;
  }
  int32_t position = 0;
  if (!positionOf(op, second, &position)) return nullptr;
  size_t at = static_cast<size_t>(position);
  switch (op) {
    case kGetByte: case kGetShort: case kGetUShort: case kGetLong: case kGetFloat: case kGetDouble:
      return readNumber(op, target, at);
    case kGetString: case kGetStringCount: return getString(op, target, at, operand3, context);
    case kGetBytes: return getBytes(op, target, at, operand3, cell, context);
    default: break;
  }
  // Only the PUT forms get here. Their value is evaluated after the position has passed, so a bad
  // position leaves it unevaluated.
  ValueCell* value = valueOperand(operand3, context);
  if (!value) return nullptr;
  switch (op) {
    case kPutString: case kPutStringCount: return putString(op, target, at, value, cell, context);
    case kPutBytes: {
      std::string bytes;
      if (!sourceBytes(op, value, &bytes)) return nullptr;
      return writeBytes(target, at, bytes.data(), bytes.size(), false);
    }
    default: return writeNumber(op, target, at, value);
  }
}

// RAW(field, position, length) (147): the byte range of the field's value.
ValueCell* opRawRange(int, ValueCell*, ValueCell*, const uint8_t* operand1, const uint8_t*, const uint8_t*,
                      const uint8_t* cell, const ExprContext& context) {
  RawRange range;
  // The range is settled before the field is evaluated; an unknown position or length gives an
  // unknown result without looking at the field.
  ValueCell* status = rawRangeArgs(cell, context, &range);
  if (!status) return nullptr;
  if (hasNoValue(status)) return unknownOf(status, kTypeRaw);
  ValueCell* field = exprEval(operand1, context);
  if (!field) return nullptr;
  if (hasNoValue(field)) return unknownOf(field, kTypeRaw);
  if (field->type != kTypeRaw && field->type != kTypeCharacter) {
    msgn(kMsgOperatorType, {147});
    return nullptr;
  }
  std::string bytes = copyOf(field);
  // A start beyond the value is moved to its end, as substr throws otherwise. For 5 bytes,
  // position 4 with length 10 gives the last 2, and position 9 gives an empty result.
  size_t from = std::min(bytes.size(), static_cast<size_t>(range.position - 1));
  size_t n = range.lengthAbsent ? std::string::npos : static_cast<size_t>(range.length);
  return storeRaw(field, bytes.substr(from, n));
}

}  // namespace

// Serves both the function and the assignment (148). Null means failure and an unknown cell ends
// the work early; otherwise the range is filled and the result is the assigned value, or for the
// function an empty marker item.
ValueCell* rawRangeArgs(const uint8_t* cell, const ExprContext& context, RawRange* range) {
  *range = RawRange{};
  // The operator number is in byte 1 of the cell, or in byte 4 when byte 1 marks the long form.
  const bool assignment = cell[1] == 148 || (cell[1] == kExprLongForm && cell[4] == 148);
  const int first = assignment ? 2 : 1;  // 0-based index of the position operand
  ValueCell* value = nullptr;
  if (assignment) {
    value = exprEval(exprOperandAt(cell, 1, context), context);
    if (!value || hasNoValue(value)) return value;
  }
  // For the function form the marker is made before the operands are evaluated, so that an unknown
  // operand has a cell to be reported in.
  ValueCell* marker = value ? value : tstkNewItem(8);
  if (const uint8_t* operand = exprOperandAt(cell, first, context)) {
    ValueCell* position = exprEval(operand, context);
    if (!position) return nullptr;
    if (hasNoValue(position)) return unknownOf(marker, kTypeRaw);
    if (!integerOf(148, position, &range->position)) return nullptr;
    if (range->position < 1) {
      msgn(kMsgRawPositionBelowOne);
      return nullptr;
    }
  }
  if (const uint8_t* operand = exprOperandAt(cell, first + 1, context)) {
    ValueCell* length = exprEval(operand, context);
    if (!length) return nullptr;
    if (hasNoValue(length)) return unknownOf(marker, kTypeRaw);
    if (!integerOf(148, length, &range->length)) return nullptr;
    if (range->length < 0) {
      msgn(kMsgRawNegativeLength);
      return nullptr;
    }
    // Cleared only for a length that passed its checks; while it is set, opRawRange takes
    // everything up to the end.
    range->lengthAbsent = false;
  }
  if (!value) marker->type = kTypeRaw;
  return marker;
}

// All rows but the last lead to opBytes, which tells them apart by number. A new operator needs
// its number in Op, a row here and a case in one of the switches of opBytes.
const OperatorRow kMemptrRows[] = {
    {kGetByte, opBytes, 0x000e},      {kPutByte, opBytes, 0x000e},        {kRawLength, opBytes, 0x001e},
    {kGetDouble, opBytes, 0x000e},    {kPutDouble, opBytes, 0x000e},      {kGetLong, opBytes, 0x000e},
    {kPutLong, opBytes, 0x000e},      {kGetShort, opBytes, 0x000e},       {kPutShort, opBytes, 0x000e},
    {kGetUShort, opBytes, 0x000e},    {kPutUShort, opBytes, 0x000e},      {kGetFloat, opBytes, 0x000e},
    {kPutFloat, opBytes, 0x000e},     {kGetString, opBytes, 0x000e},      {kGetStringCount, opBytes, 0x000e},
    {kPutString, opBytes, 0x000e},    {kPutStringCount, opBytes, 0x000e}, {kPutBits, opBytes, 0x000e},
    {kGetBits, opBytes, 0x000e},      {kPutBytes, opBytes, 0x000e},       {kGetBytes, opBytes, 0x000e},
    {kSetSize, opBytes, 0x001e},      {kGetSize, opBytes, 0x0006},        {kGetPointer, opBytes, 0x0006},
    {kSetPointer, opBytes, 0x000e},   {kSetByteOrder, opBytes, 0x001e},   {kGetByteOrder, opBytes, 0x0006},
    {147, opRawRange, 0x1000},
};
const size_t kMemptrRowCount = std::size(kMemptrRows);
