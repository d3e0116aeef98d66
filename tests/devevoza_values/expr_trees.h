// Hand-built expression trees for the evaluator's tests: constant cells of
// each type, ordinary and long-form operator cells, a text form of a result
// ("fail:<messages>" after a failure) and the fixture that evaluates a tree
// on the temporary stack.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace exprtest {

using Bytes = std::vector<uint8_t>;

// Copies bytes because the position need not be aligned for a 16-bit access. The buffer must
// already reach to at + 2; nothing is enlarged here.
inline void put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Zero bytes fill the cell up to a multiple of 4, so a cell appended behind it starts aligned
// again.
inline void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// A constant cell (37) of a value-cell image.
inline Bytes constantOf(const ValueCell& head, const uint8_t* data, size_t dataBytes) {
  // The data begins at byte 8 of the image, and the structure already has room for 8 bytes of it.
  // Only the excess is added: 10 bytes of data enlarge the image by 2.
  Bytes image(sizeof(ValueCell) + (dataBytes > 8 ? dataBytes - 8 : 0), 0);
  std::memcpy(image.data(), &head, sizeof head);
  std::memcpy(image.data() + 8, data, dataBytes);
  Bytes cell{head.type, 37, 0, 0};
  // The stored size covers the image alone, without the four bytes in front and without the
  // padding added afterwards.
  put16(cell, 2, static_cast<uint16_t>(image.size()));
  cell.insert(cell.end(), image.begin(), image.end());
  pad4(cell);
  return cell;
}

inline Bytes scalar(uint8_t type, int32_t v, int16_t flags = 0) {
  ValueCell head{};
  head.type = type;
  head.length = 4;
  head.flags = flags;
  return constantOf(head, reinterpret_cast<const uint8_t*>(&v), 4);
}
inline Bytes I(int32_t v) { return scalar(kTypeInteger, v); }
inline Bytes L(bool v) { return scalar(kTypeLogical, v ? 1 : 0); }
// Only the flag makes the value unknown; the type still counts, and the 0 beneath it is never
// shown by describe.
inline Bytes U(uint8_t type = kTypeInteger) { return scalar(type, 0, kCellUnknown); }

inline Bytes D(const char* text) {
  dvztest::BigCell big(40);
  dvztest::putDecimal(big.get(), text);
  big->length = 0;
  // Copies the header and the digits in use, not the whole 40-byte work area, so the size of the
  // constant follows the number.
  return constantOf(big.cell, big.cell.value, kDecHeaderBytes + decCount(big.get()));
}

inline Bytes C(const std::string& text) {
  ValueCell head{};
  head.type = kTypeCharacter;
  head.length = static_cast<int16_t>(text.size());
  Bytes data(text.begin(), text.end());
  // The closing zero is stored but not counted: "abc" has length 3 and four bytes of data.
  data.push_back(0);
  return constantOf(head, data.data(), data.size());
}

// A cell of the ordinary form over operand cells; type 0 keeps the
// routine's result type.
inline Bytes N(int op, const std::vector<Bytes>& operands, uint8_t type = 0) {
  int count = exprOperandCount(op);  // -1 for the numbers that are no operator
  Bytes cell(count < 0 ? 4 : exprHeadSize(count), 0);
  cell[0] = type;
  cell[1] = static_cast<uint8_t>(op);
  // Operands beyond the operator's count are dropped. With a count of -1 none is added and the
  // cell stays at its four bytes.
  for (size_t k = 0; k < operands.size() && static_cast<int>(k) < count; ++k) {
    // The slot holds the operand's size and not its position, so the operands must follow the head
    // without gaps and in order. The slots of the first two lie at bytes 2 and 4.
    put16(cell, 2 + 2 * k, static_cast<uint16_t>(operands[k].size()));
    cell.insert(cell.end(), operands[k].begin(), operands[k].end());
  }
  return cell;
}

// The same in the long form (operator number at bytes 4-5, offsets).
inline Bytes longForm(int op, const std::vector<Bytes>& operands, uint8_t type = 0) {
  // Eight fixed bytes and two for each operand, rounded up to a multiple of 4: one operand gives
  // 10 and thus 12, two give 12 exactly.
  size_t head = (8 + 2 * operands.size() + 3) & ~size_t{3};
  Bytes cell(head, 0);
  cell[0] = type;
  cell[1] = kExprLongForm;
  cell[3] = static_cast<uint8_t>(operands.size());
  put16(cell, 4, static_cast<uint16_t>(op));
  for (size_t k = 0; k < operands.size(); ++k) {
    // The offset is the cell's size before the operand is appended, which is where the operand
    // will begin.
    put16(cell, 8 + 2 * k, static_cast<uint16_t>(cell.size()));
    cell.insert(cell.end(), operands[k].begin(), operands[k].end());
  }
  // The total size is known only after the last operand, so it is written at the end.
  put16(cell, 6, static_cast<uint16_t>(cell.size()));
  return cell;
}

inline std::string describe(const ValueCell* v) {
  if (!v) {
    std::string out = "fail";
    for (int64_t n : dvzfake::message_numbers()) out += ":" + std::to_string(n);
    return out;
  }
  // Tested before the type, because an unknown cell of any type has no value worth reading.
  if (v->flags & kCellUnknown) return "?";
  switch (v->type) {
    case kTypeInteger: return std::to_string(cellGet<int32_t>(v));
    case kTypeDate: return "date:" + std::to_string(cellGet<int32_t>(v));
    case kTypeLogical: return cellGet<int32_t>(v) ? "yes" : "no";
    // Built from the stored length and not up to a zero byte, so zero bytes inside the text show
    // in the comparison.
    case kTypeCharacter: return "'" + std::string(reinterpret_cast<const char*>(v->value), v->length) + "'";
    case kTypeRaw: return "raw:" + std::string(reinterpret_cast<const char*>(v->value), v->length);
    case kTypeDecimal: {
      char text[kDecTextSize];
      decToString(v, text);
      return std::string("dec:") + text;
    }
    default: return "type" + std::to_string(v->type);
  }
}

struct Case {
  const char* name;
  Bytes tree;
  const char* expected;  // describe(): a value, "?" or "fail:<messages>"
};

class ExprEval : public dvztest::ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    if (!tstkBounds().bottom) tstkCreate();
    // Allocating nothing yields the current top of the stack, the point to which later releases
    // return.
    mark = tstkAlloc(0);
    sqlModeFlags = 0;
    opTableInit();
  }
  void TearDown() override {
    tstkRelease(mark);
    sqlModeFlags = 0;
    ValuesTest::TearDown();
  }
  std::string eval(const Bytes& tree, ExprContext context = {}) {
    context.segment = tree.data();
    context.segmentSize = tree.size();
    // The result may lie on the temporary stack, so it is turned into text before the stack is
    // released.
    std::string out = describe(exprEval(tree.data(), context));
    tstkRelease(mark);
    return out;
  }
  void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Clears earlier messages, so the numbers in "fail:..." are those of this case alone.
      dvzfake::reset();
      EXPECT_EQ(eval(c.tree), c.expected) << c.name;
    }
  }
  // The table in an ISO 8859-1 session and in a UTF-8 session.
  void runInBothSessions(const std::vector<Case>& cases) {
    for (dvztest::Cp cp : {dvztest::Cp::Latin1, dvztest::Cp::Utf8}) {
      dvztest::SessionCodePage session(cp);
      SCOPED_TRACE(dvztest::cp_name(cp));
      runCases(cases);
    }
  }
  void* mark = nullptr;
};

}  // namespace exprtest
