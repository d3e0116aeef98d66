// Index brackets over scripted evaluations: the keys of key-bracket
// descriptors (equalities, range ends, prefixes, descending and unknown
// components, the legacy kind and the refusals), the find request of a query
// level for local and older servers, component lists, and the find by one
// key value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/brackets.h"
#include "devevoza/dbaccess/key_components.h"
#include "devevoza/dbaccess/record_reads.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

// A value the scripted evaluation answers.
struct Value {
  ValueCell cell{};
  // Room for the value right behind the cell: a value longer than the cell's own value bytes runs
  // on into it. The two fields must therefore stay together in this order, and the capacity of 256
  // set below counts on them.
  uint8_t room[256]{};
  explicit Value(int32_t n) {
    cell.type = kTypeInteger;
    cell.capacity = 256;
    cellSet(&cell, n);
  }
  explicit Value(const std::string& text) {
    cell.type = kTypeCharacter;
    cell.capacity = 256;
    // The length leaves out the closing zero byte, which the copy below does include.
    cell.length = static_cast<int16_t>(text.size());
    std::memcpy(cell.value, text.c_str(), text.size() + 1);
  }
  // Built as a text first to get its bytes and length, then only the type is changed.
  static Value raw(int length) {
    Value v(std::string(static_cast<size_t>(length), 'r'));
    v.cell.type = kTypeRaw;
    return v;
  }
  static Value unknown() {
    Value v(0);
    v.cell.flags = kCellUnknown;
    return v;
  }
};

// The evaluations answer the values in turn.
void scriptValues(std::vector<Value>& values) {
  // The script holds the addresses of the cells, so the vector must neither grow nor go away
  // before the evaluations have run. Each answer serves one call, which makes the order of the
  // vector the order of the evaluations.
  for (Value& v : values) dvzfake::script("exprEval", reinterpret_cast<intptr_t>(&v.cell), 1);
}

// Bit 0 of both masks belongs to the first component. The pointer flag is added to whatever flags
// the test gives.
DbKeyDescriptor descriptor(int index, int count, uint8_t flags, uint16_t descending = 0, uint16_t caseMask = 0) {
  DbKeyDescriptor d;
  d.index = static_cast<int16_t>(index);
  d.count = static_cast<uint8_t>(count);
  d.flags = static_cast<uint8_t>(flags | kBracketPointers);
  d.descendingMask = descending;
  d.caseMask = caseMask;
  // The count in the descriptor stays as given, but the loop stops at the array's end, so a
  // descriptor with 17 components can be made without writing past it. The expressions are just
  // distinct non-null addresses, since the scripted exprEval answers with the cells.
  for (int i = 0; i < count && i < kBracketMaxComponents; ++i) {
    d.expressions[i] = reinterpret_cast<CompiledExpr*>(static_cast<intptr_t>(0x100 + i));
  }
  return d;
}

// The first byte of a key is its whole length, counting itself and the closing byte.
Bytes prefixedOf(const KeyValue& key) { return Bytes(key.key, key.key + key.key[0]); }

// The sortable bytes of a value as one ascending component.
Bytes componentOf(Value v) {
  // The expected bytes of a text come from the encoder itself, so the tests that use them check
  // how a bracket frames and inverts a component, not how text is encoded.
  BracketComponent c;
  EXPECT_EQ(keyEncodeComponent(&c, &v.cell, nullptr, nullptr), 0);
  return Bytes(c.bytes, c.bytes + c.length);
}

// Flipping every bit reverses the order of bytes compared as unsigned, which is what a descending
// component needs: 0x60 becomes 0x9F.
Bytes inverted(Bytes b) {
  for (uint8_t& x : b) x = static_cast<uint8_t>(~x);
  return b;
}

// A length-prefixed key of components (each a lead and its data).
Bytes key(std::initializer_list<Bytes> components) {
  Bytes k{0};
  for (const Bytes& c : components) k.insert(k.end(), c.begin(), c.end());
  k.push_back(0);
  // Both ends hold the total length, known only when everything is in place. One component with
  // the byte 0x53 gives 4, 1, 0x53, 4.
  k.front() = k.back() = static_cast<uint8_t>(k.size());
  return k;
}
// The count in front leaves itself out: 0x60, 0x10 becomes 2, 0x60, 0x10. Range ends and unknown
// values are single lead bytes and do not go through here.
Bytes data(Bytes bytes) {
  bytes.insert(bytes.begin(), static_cast<uint8_t>(bytes.size()));
  return bytes;
}

class BracketsTest : public LocalDatabaseTest {};

TEST_F(BracketsTest, KeysOfDescriptors) {
  const Bytes ab = componentOf(Value(std::string("ab")));
  struct Case {
    const char* what;
    DbKeyDescriptor d;
    std::vector<Value> values;
    Bytes expected;
    uint16_t keyFlags = 0;
    uint8_t leadByte = 0;
  };
  // The integers encode so that byte order is number order: -2 is 0x4E, 1 is 0x51, 3 is 0x53 and
  // 16 is 0x60, 0x10. A prefix gets 0xFF after its text. In a descending prefix that byte is
  // inverted along with the text and becomes 0, whereas a plain descending text is inverted first
  // and then closed with 0xFF.
  Case cases[] = {
      {"one integer", descriptor(7, 1, 0), {Value(3)}, key({data({0x53})})},
      {"integers -2 and 16, the second descending", descriptor(7, 2, 0, 0b10), {Value(-2), Value(16)},
       key({data({0x4E}), data(inverted({0x60, 0x10}))})},
      {"the high end of a range", descriptor(7, 2, kBracketHighEnd), {Value(3)}, key({data({0x53}), {kKeyHighest}})},
      {"the low end of a range", descriptor(7, 2, kBracketLowEnd), {Value(3)}, key({data({0x53}), {kKeyLowest}})},
      {"a prefix", descriptor(7, 1, kBracketPrefix), {Value(std::string("ab"))},
       key({data([&] { Bytes b = ab; b.push_back(0xFF); return b; }())})},
      {"a descending prefix carries no terminator", descriptor(7, 1, kBracketPrefix, 0b1),
       {Value(std::string("ab"))}, key({data(inverted([&] { Bytes b = ab; b.push_back(0xFF); return b; }()))}),
       kKeyNoTerminator},
      {"a descending text closes with 255", descriptor(7, 1, 0, 0b1), {Value(std::string("ab"))},
       key({data([&] { Bytes b = inverted(ab); b.push_back(0xFF); return b; }())})},
      {"an unknown prefix is no prefix", descriptor(7, 1, kBracketPrefix), {Value::unknown()}, key({{252}})},
      {"unknown descending", descriptor(7, 1, 0, 0b1), {Value::unknown()}, key({{251}})},
      {"a unique index's key", descriptor(7, 1, kBracketUniqueIndex), {Value(1)}, key({data({0x51})}), 0,
       kBracketUniqueIndex},
      {"a legacy key without its low end is empty", descriptor(7, 1, kBracketLegacy), {Value(3)}, key({{0}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reset must come before the scripting, as it clears the calls counted below as well as
    // answers left from the case before.
    dvzfake::reset();
    scriptValues(c.values);
    KeyValue k{};
    ASSERT_EQ(dbBuildKeyBracket(&k, &c.d, {}), 0);
    EXPECT_EQ(prefixedOf(k), c.expected);
    EXPECT_EQ(k.flags, c.keyFlags);
    EXPECT_EQ(k.leadByte, c.leadByte);
    EXPECT_EQ(k.index, 7);
    // A range evaluates one expression fewer than its components.
    EXPECT_EQ(dvzfake::calls_of("exprEval").size(), c.values.size());
    EXPECT_TRUE(dvzfake::message_numbers().empty());
  }
  // The case bit makes the value and the component case-sensitive.
  dvzfake::reset();
  std::vector<Value> text{Value(std::string("Ab"))};
  scriptValues(text);
  const DbKeyDescriptor sensitive = descriptor(7, 1, 0, 0, 0b1);
  KeyValue k{};
  ASSERT_EQ(dbBuildKeyBracket(&k, &sensitive, {}), 0);
  // The bit is looked for in the scripted cell, so building the key changes the evaluated value
  // itself.
  EXPECT_EQ(text[0].cell.attributes & 1, 1);
  // The legacy kind's low end goes through the code-page encoder.
  dvzfake::reset();
  std::vector<Value> three{Value(3)};
  scriptValues(three);
  const DbKeyDescriptor legacyLow = descriptor(7, 2, kBracketLegacy | kBracketLowEnd);
  ASSERT_EQ(dbBuildKeyBracket(&k, &legacyLow, {}), 0);
  // The descriptor has two components, but the second is the low end and has no value to encode,
  // hence one call.
  EXPECT_EQ(dvzfake::calls_of("keyEncodeComponentCp").size(), 1u);
}

// Whatever the reason, a refusal answers -1, gives the same single message and leaves nothing on
// the temporary stack.
TEST_F(BracketsTest, KeysThatCannotBeBuilt) {
  struct Case {
    const char* what;
    DbKeyDescriptor d;
    std::vector<Value> values;
    bool noValue = false;
  };
  Case cases[] = {
      {"an expression without a value", descriptor(7, 2, 0), {Value(1)}, true},
      {"more than 16 components", descriptor(7, 17, 0), {}},
      {"a text longer than a component", descriptor(7, 1, 0), {Value(std::string(230, 'x'))}},
      {"a full prefix component", descriptor(7, 1, kBracketPrefix), {Value::raw(kKeyComponentCapacity)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    scriptValues(c.values);
    // This null answer queues up behind the scripted values, so the first component succeeds and
    // the second one fails.
    if (c.noValue) dvzfake::script("exprEval", 0, 1);
    // A request for zero bytes is made before and after the build, and getting the same address
    // twice shows that the stack is back where it was.
    void* before = tstkTryAlloc(0);
    KeyValue k{};
    EXPECT_EQ(dbBuildKeyBracket(&k, &c.d, {}), -1);
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgKeyNotBuilt});
    EXPECT_EQ(tstkTryAlloc(0), before) << "the temporary stack is released";
  }
}

// Integer keys of a level: slot 0 the low end {3}, slot 1 the high end {5}.
struct Level {
  // Two components with a range flag take one value each from the script: the low key uses 3, the
  // high key 5, in the order in which the keys are built.
  DbKeyDescriptor low = descriptor(9, 2, kBracketLowEnd);
  DbKeyDescriptor high = descriptor(9, 2, kBracketHighEnd);
  std::vector<Value> values{Value(3), Value(5)};
  DbBracketLevel level;
  DbKeyValues keyValues;
  explicit Level(uint8_t nodeFlags, uint8_t itemFlags) {
    level.table = 4;
    level.indexName = "byNumber";
    level.nodeFlags = nodeFlags;
    // Any non-null address will do, because the tests only ask whether the request has a
    // condition.
    level.where = reinterpret_cast<CompiledExpr*>(&values);
    // The list points at the descriptors of this same object, so a Level must stay where it was
    // made and not be copied.
    level.keys = {{&low, 0}, {&high, 1}};
    level.keyList = {{itemFlags, 0, 1}};
  }
};

// The storage manager's keys are the double's here: a request is checked by
// the key values it was made from and the keys it points to.
TEST_F(BracketsTest, FindRequestsOfALevel) {
  const Bytes threeLow = key({data({0x53}), {kKeyLowest}});
  const Bytes fiveHigh = key({data({0x55}), {kKeyHighest}});
  struct Case {
    const char* what;
    uint8_t nodeFlags, itemFlags;
    int serverVersion;
    bool built;
    bool high;
    bool where;
    std::vector<int64_t> messages;
  };
  // Version 0 stands for the local database. Both range ends go to a server from version 40 on;
  // version 39 gets a single key in pointer form and a refusal in handle form. The short request
  // leaves out the condition but keeps both keys.
  const Case cases[] = {
      {"local, the full request", kNodeFullRequest, 0, 0, true, true, true, {}},
      {"a server of version 40", kNodeFullRequest, kBracketLowEnd, 40, true, true, true, {}},
      {"local, the short request", 0, 0, 0, true, true, false, {}},
      {"an older server, a range end in pointer form: one key", kNodeFullRequest,
       kBracketLowEnd | kBracketPointers, 39, true, false, false, {}},
      {"an older server, a range end in handle form", kNodeFullRequest, kBracketHighEnd, 39, false, false, false,
       {kMsgBracketTooNew}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    Level l(c.nodeFlags, c.itemFlags);
    scriptValues(l.values);
    dvzfake::script("scIndexValid", 1);
    DbCursorRequest* request = dbBuildBracket(&l.level, &l.keyValues, c.serverVersion);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    // The key values are built even where the request is then refused, so these checks come before
    // the one on the request.
    ASSERT_EQ(l.keyValues.size(), 2u);
    EXPECT_EQ(prefixedOf(l.keyValues[0]), threeLow);
    EXPECT_EQ(prefixedOf(l.keyValues[1]), fiveHigh);
    ASSERT_EQ(request != nullptr, c.built);
    if (!request) continue;
    EXPECT_EQ(request->table, 4);
    EXPECT_EQ(request->cursorId, -1);
    // The request points into the level instead of holding its own keys, so the level has to
    // outlive it.
    EXPECT_EQ(request->low, &l.level.low);
    EXPECT_EQ(request->high, c.high ? &l.level.high : nullptr);
    EXPECT_EQ(request->where != nullptr, c.where);
    EXPECT_EQ(dvzfake::calls_of("keyConvertIxToCx").size(), c.high ? 2u : 1u);
    // A second build copies the saved request without evaluating again.
    request->cursorId = 12;
    // The second build answers the same object and sets the cursor number from 12 back to -1, so a
    // caller loses whatever it had stored there. The evaluations stay at two, one for each key of
    // the first build.
    DbCursorRequest* again = dbBuildBracket(&l.level, &l.keyValues, c.serverVersion);
    ASSERT_EQ(again, request);
    EXPECT_EQ(again->cursorId, -1);
    EXPECT_EQ(dvzfake::calls_of("exprEval").size(), 2u);
  }
}

TEST_F(BracketsTest, AnIndexNotValidForTheTableIsRefusedUnlessUnchecked) {
  for (const bool unchecked : {false, true}) {
    SCOPED_TRACE(unchecked);
    dvzfake::reset();
    Level l(kNodeFullRequest, 0);
    l.level.indexesUnchecked = unchecked;
    scriptValues(l.values);
    // The index counts as not valid in both rounds, so the unchecked flag alone decides between a
    // request and the message.
    dvzfake::script("scIndexValid", 0);
    DbCursorRequest* request = dbBuildBracket(&l.level, &l.keyValues, 0);
    EXPECT_EQ(request != nullptr, unchecked);
    EXPECT_EQ(dvzfake::message_numbers(), unchecked ? std::vector<int64_t>{} : std::vector<int64_t>{kMsgIndexNotValid});
  }
}

TEST_F(BracketsTest, ComponentLists) {
  struct Case {
    const char* what;
    std::vector<DbComponentItem> items;
    int room;
    int length;
    std::vector<uint16_t> list;
  };
  // The second number of an item tells how many of the items after it are its subscript, with -1
  // for a field without one. Field 5 with 1 thus skips item 9 and writes the marked 5, a 0 and
  // then 3. With 0 the field is still marked but nothing is skipped.
  const Case cases[] = {
      {"none", {}, 8, 0, {}},
      {"two fields", {{1, -1}, {2, -1}}, 8, 4, {1, 2}},
      {"a subscripted field passes over its subscript", {{5, 1}, {9, -1}, {3, -1}}, 8, 6,
       {5 | kComponentSubscripted, 0, 3}},
      {"a subscript of none", {{5, 0}, {3, -1}}, 8, 6, {5 | kComponentSubscripted, 0, 3}},
      {"no room", {{1, -1}, {2, -1}}, 1, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> out(8, 0xEEEE);
    EXPECT_EQ(dbEncodeComponentList(c.items.data(), static_cast<int>(c.items.size()), out.data(), c.room), c.length);
    if (c.length >= 0) {
      // The length is in bytes and an entry takes two, so 6 bytes are three entries.
      out.resize(static_cast<size_t>(c.length) / 2);
      EXPECT_EQ(out, c.list);
    }
  }
}

TEST_F(BracketsTest, AFindByOneKeyValueCountsAsAnActiveCall) {
  // Freed here and again at the end, so that no scratch buffer passes between this test and the
  // others.
  dbScratchBufferFree();
  std::vector<Value> values{Value(3)};
  scriptValues(values);
  const DbKeyDescriptor d = descriptor(9, 1, 0);
  Bytes keySeen;
  dvzfake::script_action("keyConvertIxToCx", [&] {
    const auto* source = static_cast<const uint8_t*>(std::get<const void*>(dvzfake::calls().back().args[4]));
    // The key is copied while the call runs, since its buffer need not keep these bytes
    // afterwards.
    keySeen = Bytes(source, source + source[0]);
  });
  int activeDuringFind = -1;
  dvzfake::script_action("dsmCursorFind", [&] {
    const auto& call = dvzfake::calls().back();
    // The count has to be read inside the find, because it is back at its old value when
    // dbIndexFind returns.
    activeDuringFind = dbCurrentConnection()->activeCalls;
    *static_cast<int*>(const_cast<void*>(std::get<const void*>(call.args[7]))) = 4;  // the table answered
    *static_cast<int64_t*>(const_cast<void*>(std::get<const void*>(call.args[8]))) = 77;
  });
  dvzfake::script_action("dsmRecordGet", [] {
    static_cast<DsmRecordDesc*>(const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args[1])))->length = 10;
  });
  const int before = dbCurrentConnection()->activeCalls;
  int64_t recordId = 0;
  // The answer is the length the record read reported, 10, while the record's number, 77, comes
  // back through the pointer.
  EXPECT_EQ(dbIndexFind(4, &d, nullptr, &recordId, 0, 0, 32000, ""), 10);
  EXPECT_EQ(recordId, 77);
  EXPECT_EQ(keySeen, key({data({0x53})}));
  EXPECT_EQ(activeDuringFind, before + 1);
  EXPECT_EQ(dbCurrentConnection()->activeCalls, before);
  dbScratchBufferFree();
}

}  // namespace
}  // namespace dvztest
