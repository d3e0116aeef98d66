// Hand-built r-code images for the tests: records are appended to the
// segments through the layout structs, as the compiler's allocators will
// (4-byte rounded, zero-filled); offset 0 of Acode and Ecode segment 0 stays
// empty, since handle 0 means none.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "devevoza/rcode/rcode_image.h"

// Assembles an r-code image in four byte vectors and makes the expression cells that go into it.
// The add methods append a record and return its handle, which later records can hold; the chain
// methods and setHeader then patch what is already there. Handles stand for offsets, not
// addresses, so they stay good when a vector grows. Cells are built from the inside out: finished
// operand cells go into cellOp, and ecodeAdd stores the outermost one. image() comes last and
// takes over the bytes as they are at that moment.
struct ImageBuilder {
  std::vector<uint8_t> acode = std::vector<uint8_t>(4, 0);
  std::vector<uint8_t> ecode = std::vector<uint8_t>(4, 0);
  // The header takes the first 94 bytes, and the two more put the first added record at a multiple
  // of 4.
  std::vector<uint8_t> iv = std::vector<uint8_t>(sizeof(ProcedureHeader) + 2, 0);  // 96: 4-rounded
  // The leading zero byte keeps textAdd from ever returning 0.
  std::vector<uint8_t> text = std::vector<uint8_t>(1, 0);

  static uint32_t append(std::vector<uint8_t>& segment, const void* bytes, size_t size) {
    auto at = static_cast<uint32_t>(segment.size());
    // Rounds the size up to a multiple of 4, so 10 bytes take 12 with two zeros behind them.
    // Segments start at such a multiple, which keeps every record aligned.
    segment.resize(at + ((size + 3) & ~size_t{3}), 0);
    std::memcpy(segment.data() + at, bytes, size);
    return at;
  }
  template <class T>
  SegHandle acodeAdd(const T& record) {
    return rcMakeHandle(0, append(acode, &record, sizeof record));
  }
  template <class T>
  SegHandle ivAdd(const T& record) {
    // Here the handle is the bare offset, with no segment number in it as for Acode and Ecode.
    return static_cast<SegHandle>(append(iv, &record, sizeof record));
  }
  // Strings are packed without rounding: "ab" placed at 1 takes three bytes with its terminator,
  // and the next string starts at 4.
  SegHandle textAdd(std::string_view value) {
    auto at = static_cast<SegHandle>(text.size());
    text.insert(text.end(), value.begin(), value.end());
    text.push_back(0);
    return at;
  }
  SegHandle ecodeAdd(const std::vector<uint8_t>& cell) {
    return rcMakeHandle(0, append(ecode, cell.data(), cell.size()));
  }

  // Reads and rewrites a record in place.
  template <class T>
  T get(std::vector<uint8_t>& segment, uint32_t offset) {
    T value;
    std::memcpy(&value, segment.data() + offset, sizeof value);
    return value;
  }
  template <class T>
  void put(std::vector<uint8_t>& segment, uint32_t offset, const T& value) {
    std::memcpy(segment.data() + offset, &value, sizeof value);
  }
  ProcedureHeader header() { return get<ProcedureHeader>(iv, 0); }
  void setHeader(const ProcedureHeader& h) { put(iv, 0, h); }
  void setWord(std::vector<uint8_t>& segment, uint32_t offset, uint16_t value) { put(segment, offset, value); }

  // Links Acode records (first words) in order; the first one's handle.
  SegHandle acodeChain(std::initializer_list<SegHandle> records) {
    SegHandle previous = 0, first = 0;
    for (SegHandle h : records) {
      if (previous) setWord(acode, rcHandleOffset(previous), h);
      if (!first) first = h;
      previous = h;
    }
    return first;
  }
  // Works like acodeChain, but a handle here is already the offset.
  SegHandle ivChain(std::initializer_list<SegHandle> records) {
    SegHandle previous = 0, first = 0;
    for (SegHandle h : records) {
      if (previous) setWord(iv, previous, h);
      if (!first) first = h;
      previous = h;
    }
    return first;
  }

  RcodeImage image() const {
    RcodeImage image;
    image.acode[0] = acode;
    image.ecode[0] = ecode;
    image.initVal = iv;
    image.text = text;
    return image;
  }
};

// Expression cells.
inline std::vector<uint8_t> cellWithData(uint8_t type, int opcode, std::vector<uint8_t> data) {
  // The stored size is the padded one, low byte first: 6 bytes of data become 8, and the cell is
  // 12 bytes long with its head.
  data.resize((data.size() + 3) & ~size_t{3}, 0);
  std::vector<uint8_t> cell = {type, static_cast<uint8_t>(opcode), static_cast<uint8_t>(data.size()),
                               static_cast<uint8_t>(data.size() >> 8)};
  cell.insert(cell.end(), data.begin(), data.end());
  return cell;
}
// A constant: a 16-byte value cell holding a 32-bit integer.
inline std::vector<uint8_t> cellInteger(int32_t value) {
  std::vector<uint8_t> data(16, 0);
  std::memcpy(data.data(), &value, sizeof value);
  return cellWithData(4, kOpConstant, data);
}
inline std::vector<uint8_t> cellParameter(uint16_t number) {
  return cellWithData(1, kOpParameter, {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)});
}
inline std::vector<uint8_t> cellTextString(SegHandle handle, uint16_t length) {
  return cellWithData(1, kOpTextString,
                      {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                       static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
}
// A field reference (operator 34): table id, field position, data type.
inline std::vector<uint8_t> cellField(int16_t table, int16_t position, uint8_t type) {
  return cellWithData(type, 34,
                      {static_cast<uint8_t>(table), static_cast<uint8_t>(table >> 8), static_cast<uint8_t>(position),
                       static_cast<uint8_t>(position >> 8), type, 0, 0, 0});
}
// An ordinary cell over operand cells (as many as the operator table says).
inline std::vector<uint8_t> cellOp(uint8_t type, int opcode, std::initializer_list<std::vector<uint8_t>> operands) {
  std::vector<uint8_t> cell(rcCellHeadSize(rcOperandCount(opcode)), 0);
  cell[0] = type;
  cell[1] = static_cast<uint8_t>(opcode);
  size_t slot = 2;
  for (const auto& operand : operands) {
    cell[slot] = static_cast<uint8_t>(operand.size());
    cell[slot + 1] = static_cast<uint8_t>(operand.size() >> 8);
    slot += 2;
  }
  for (const auto& operand : operands) cell.insert(cell.end(), operand.begin(), operand.end());
  return cell;
}

// Action and block records with their heads filled.
template <class T>
T action(uint8_t code) {
  T record{};
  record.head.code = code;
  return record;
}
inline BlockRecord blockRecord(int16_t id, int16_t depth, int16_t lastNestedId) {
  BlockRecord b{};
  b.blockId = id;
  b.depth = depth;
  b.lastNestedId = lastNestedId;
  b.singlePass = 1;
  // A low bound above the high one describes a range that holds nothing.
  b.lowBound = 32767;
  b.highBound = -32767;
  b.startLine = id == 0 ? -1 : 0;
  b.endLine = -1;
  return b;
}
