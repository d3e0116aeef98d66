// DEFINE PARAMETER and DEFINE VARIABLE: host variables in the parameter
// chain, their positions in the NO-UNDO variable record, the record's
// template image and initial image byte for byte, and the messages of bad
// definitions.
#include <cstring>

#include "compile_fixture.h"
#include "devevoza/dbmgr/format/record_format.h"

namespace dvztest {
namespace {

template <class T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  EXPECT_LE(offset + sizeof(T), bytes.size());
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
size_t offsetOf(SegHandle handle) { return handle & 0xFFFCu; }

using VariableTest = CompileTest;
using HV = HostVar;
using HT = HostType;
using HD = Direction;
constexpr int kMsgNumberCharacter = 76;  // the input parser's "character in a number"
constexpr int16_t kFlagUnknown = 0x0002;

// Outputs listed before inputs still come after them in the chain.
const std::vector<HV> kHostVars = {
    {"o_date", HT::Date, HD::Output},       {"i_name", HT::Character, HD::Input},
    {"i_count", HT::Integer, HD::Input},    {"o_flag", HT::Logical, HD::Output},
    {"i_price", HT::Decimal, HD::Input},    {"o_text", HT::Character, HD::Output, true},
};

TEST_F(VariableTest, HostVariablesGiveInputThenOutputParametersAtPositionsFromTwo) {
  const CompiledProcedure p = compileTwice([] { return declareHostVars(kHostVars); }, true);
  ASSERT_TRUE(p.produced());
  expectGolden("host_variables", p.listing());

  struct Expected {
    uint8_t mode;
    uint8_t type;
    int16_t position;
  };
  const std::vector<Expected> expected = {{1, 1, 2}, {1, 4, 3}, {1, 5, 4}, {2, 2, 5}, {2, 3, 6}, {2, 1, 7}};
  const std::vector<uint8_t>& iv = p.initVal;
  const auto noUndoId = at<int16_t>(iv, offsetof(ProcedureHeader, noUndoVarId));
  size_t param = offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, paramChain)));
  for (const Expected& want : expected) {
    ASSERT_NE(param, 0u);
    const auto record = at<ParamRecord>(iv, param);
    const auto variable = at<ParamVarRecord>(iv, offsetOf(record.variable));
    EXPECT_EQ(record.kind, 0);
    EXPECT_EQ(record.mode, want.mode);
    EXPECT_EQ(record.flag, 0);
    EXPECT_EQ(record.dataType, want.type);
    EXPECT_EQ(record.returnMark, 0);
    EXPECT_EQ(variable.position, want.position);
    EXPECT_EQ(variable.scopeId, noUndoId);
    EXPECT_EQ(variable.dataType, want.type);
    param = offsetOf(record.next);
  }
  EXPECT_EQ(param, 0u);
  // No undoable variable: no descriptor for them.
  EXPECT_EQ(at<uint16_t>(iv, offsetof(ProcedureHeader, undoVarRecord)), 0);
}

// The NO-UNDO descriptor, its initial image (slot table, big-endian copy,
// value cells 4-byte aligned) and the template record read back through the
// record format.
TEST_F(VariableTest, TheNoUndoRecordHoldsEachTypesDefaultInitialValue) {
  const CompiledProcedure p = compile([] { return declareHostVars(kHostVars); }, true);
  ASSERT_TRUE(p.produced());
  const std::vector<uint8_t>& iv = p.initVal;
  const auto d = at<VariableRecordDescriptor>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, noUndoVarRecord))));
  EXPECT_EQ(d.mark, 62);
  EXPECT_EQ(d.flags, 4);
  EXPECT_EQ(d.minusOne, -1);
  EXPECT_EQ(d.tableId, at<int16_t>(iv, offsetof(ProcedureHeader, noUndoVarId)));
  EXPECT_EQ(d.initialValueCount, 0);

  // Slots: position 1 holds 0 and the count 7; positions 2..7 their cell
  // offsets after the 28-byte slot table. Cells: character 16 bytes,
  // integer 16, decimal 16 + digits, date 16, logical 16, character 16.
  ASSERT_EQ(d.slotLength, 28);
  std::vector<uint16_t> slots;
  for (size_t i = 0; i < 28; i += 2) slots.push_back(at<uint16_t>(iv, offsetOf(d.slots) + i));
  const auto decimalSize = static_cast<uint16_t>(at<uint16_t>(iv, offsetOf(d.valueCells) + 32 + 4) + 16);
  const uint16_t afterDecimal = static_cast<uint16_t>(60 + ((decimalSize + 3) & ~3));
  EXPECT_EQ(slots, (std::vector<uint16_t>{0, 7, 28, 0, 44, 0, 60, 0, afterDecimal, 0, static_cast<uint16_t>(afterDecimal + 16),
                                          0, static_cast<uint16_t>(afterDecimal + 32), 0}));
  for (size_t i = 0; i < 28; i += 2) {
    EXPECT_EQ(iv[offsetOf(d.slotsBigEndian) + i], slots[i / 2] >> 8);
    EXPECT_EQ(iv[offsetOf(d.slotsBigEndian) + i + 1], slots[i / 2] & 0xFF);
  }
  EXPECT_EQ(d.imageLength, afterDecimal + 48);
  EXPECT_EQ(at<uint32_t>(iv, offsetOf(d.pairs)), 0u);

  // The cells byte for byte: {length, attributes, type, capacity, flags, value}.
  const size_t cells = offsetOf(d.valueCells);
  const std::vector<uint8_t> emptyText = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // An integer's length word is the input parser's (0 here); its type,
  // capacity, flags and value are what the runtime reads.
  const std::vector<uint8_t> zero = {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> no = {4, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto cell = [&](size_t offset) {
    return std::vector<uint8_t>(iv.begin() + static_cast<long>(cells + offset - 28),
                                iv.begin() + static_cast<long>(cells + offset - 28 + 16));
  };
  EXPECT_EQ(cell(28), emptyText);
  const std::vector<uint8_t> integer = cell(44);
  EXPECT_EQ(std::vector<uint8_t>(integer.begin() + 2, integer.end()), zero);
  EXPECT_EQ(cell(60)[3], kTypeDecimal);
  EXPECT_EQ(cell(afterDecimal)[3], kTypeDate);
  EXPECT_NE(at<int16_t>(iv, cells + afterDecimal - 28 + 6) & kFlagUnknown, 0) << "a date starts unknown";
  EXPECT_EQ(cell(afterDecimal + 16), no);
  EXPECT_EQ(cell(afterDecimal + 32), emptyText);

  // The template: fields 2..7 hold "", 0, 0, unknown, no, "".
  const std::vector<uint8_t>& a = p.acode[0];
  ASSERT_LE(offsetOf(d.templateImage) + static_cast<size_t>(d.templateLength), a.size());
  const uint8_t* image = a.data() + offsetOf(d.templateImage);
  EXPECT_EQ(recFieldCount(image, d.templateLength), 7);
  int indicator = -1;
  int32_t number = -1;
  EXPECT_EQ(recGetLONG(image, 3, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(indicator, kRecValue);
  EXPECT_EQ(recGetLONG(image, 5, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(indicator, kRecUnknown);
  uint8_t logical = 9;
  EXPECT_EQ(recGetBOOL(image, 6, 0, &logical, &indicator), kRecOk);
  EXPECT_EQ(logical, 0);
  uint8_t digits[8] = {};
  RecDecimal decimal{0, 0, 0, digits};
  EXPECT_EQ(recGetDECIMAL(image, 4, 0, &decimal, &indicator), kRecOk);
  EXPECT_EQ(indicator, kRecValue);
  EXPECT_EQ(decimal.sign, 1);
}

// Hand-built DEFINE VARIABLE trees for the options no host variable has.
struct Options {
  const char* format = nullptr;
  std::vector<const char*> initial = {};
  const char* extent = nullptr;
  const char* decimals = nullptr;
  bool noUndo = false;
  bool like = false;
};
ParseNode* defineVariable(const char* name, const char* type, const Options& options = {}) {
  ParseNode* node = cmpNewNode(7, kNodeDefineVariable);
  node->children[kSlotName] = cmpNewLeaf(kTokWord, name, nullptr);
  if (type) node->children[kSlotType] = cmpNewLeaf(kTokWord, type, nullptr);
  ParseNode* slots = cmpNewNode(10, kDefaultNodeCode);
  if (options.format) slots->children[kOptFormat] = cmpNewLeaf(kTokString, options.format, nullptr);
  if (!options.initial.empty()) {
    ParseNode* initial = cmpNewNode(static_cast<int16_t>(options.initial.size()), kDefaultNodeCode);
    for (size_t i = 0; i < options.initial.size(); ++i)
      initial->children[i] = cmpNewLeaf(kTokInteger, options.initial[i], nullptr);
    slots->children[kOptInitial] = initial;
  }
  if (options.extent) slots->children[kOptExtent] = cmpNewLeaf(kTokInteger, options.extent, nullptr);
  if (options.decimals) slots->children[kOptDecimals] = cmpNewLeaf(kTokInteger, options.decimals, nullptr);
  if (options.noUndo) slots->children[kOptNoUndo] = cmpNewLeaf(kTokNoUndo, "no-undo", nullptr);
  if (options.like) slots->children[kOptLike] = cmpNewLeaf(kTokWord, "customer.name", nullptr);
  node->children[kSlotOptions] = slots;
  return node;
}

struct BadDefine {
  const char* what;
  std::function<int()> body;
  std::vector<int64_t> messages;
  int result;
};

TEST_F(VariableTest, BadDefinitionsGiveTheirMessages) {
  const std::vector<BadDefine> cases = {
      {"duplicate name", [] {
         cmpDefineStmt(defineVariable("v", "int"));
         return cmpDefineStmt(defineVariable("V", "char"));
       }, {kMsgNameAlreadyDefined}, -1},
      {"unknown type", [] { return cmpDefineStmt(defineVariable("v", "money")); }, {kMsgUnknownDataType}, -1},
      {"no type", [] { return cmpDefineStmt(defineVariable("v", nullptr)); }, {kMsgNoDataType}, -1},
      {"bad initial value", [] { return cmpDefineStmt(defineVariable("v", "int", {.initial = {"12x"}})); },
       {kMsgNumberCharacter, kMsgInitialValueRefused}, -1},
      {"extent over 28000", [] { return cmpDefineStmt(defineVariable("v", "int", {.extent = "28001"})); },
       {kMsgExtentTooLarge}, -1},
      {"more initial values than the extent", [] {
         return cmpDefineStmt(defineVariable("v", "int", {.initial = {"1", "2", "3"}, .extent = "2"}));
       }, {kMsgInitialTooMany}, -1},
      {"two initial values on a scalar", [] {
         return cmpDefineStmt(defineVariable("v", "int", {.initial = {"1", "2"}}));
       }, {kMsgInitialTooMany}, -1},
      {"DECIMALS over 10", [] { return cmpDefineStmt(defineVariable("v", "dec", {.decimals = "11"})); },
       {kMsgDecimalsTooMany}, -1},
      {"a refused statement under the dispatcher", [] {
         ParseNode* define = cmpNewNode(1, kNodeDefine);
         define->children[0] = defineVariable("v", "money");
         ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
         wrapper->children[0] = define;
         return smstmt(wrapper, nullptr, 0);
       }, {kMsgUnknownDataType}, -20},
      {"an unknown DEFINE node", [] { return cmpDefineStmt(cmpNewNode(1, 20999)); }, {kMsgDefineNodeUnknown}, -1},
  };
  for (const BadDefine& c : cases) {
    dvzfake::reset();
    int result = 0;
    const CompiledProcedure p = compile([&] { return result = c.body(); }, true);
    EXPECT_FALSE(p.produced()) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
    EXPECT_TRUE(sessCompileArenaEmpty()) << c.what;
  }
}

// LIKE and the options whose compilers are later parts end the compile.
TEST_F(VariableTest, LikeEndsTheCompileAsNotBuilt) {
  const CompiledProcedure p = compile([] { return cmpDefineStmt(defineVariable("v", "char", {.like = true})); }, true);
  EXPECT_FALSE(p.produced());
  ASSERT_EQ(dvzfake::calls_of("msgt").size(), 1u);
  EXPECT_EQ(std::get<std::string>(dvzfake::calls_of("msgt")[0].args[1]), "LIKE in a variable definition");
}

// Limits that are accepted, and what they store.
TEST_F(VariableTest, AcceptedOptionsAreStored) {
  struct Case {
    const char* what;
    Options options;
    const char* type;
    int16_t extent;
    int16_t decimals;
    int items;
  };
  const std::vector<Case> cases = {
      {"EXTENT 28000", {.extent = "28000"}, "int", 28000, 0, 1},
      {"DECIMALS 10", {.decimals = "10"}, "dec", 0, 10, 1},
      {"DECIMALS 0 stored as 30", {.decimals = "0"}, "dec", 0, 30, 1},
      {"one initial value on EXTENT 5", {.initial = {"7"}, .extent = "5"}, "int", 5, 0, 1},
      {"two initial values on EXTENT 3", {.initial = {"7", "8"}, .extent = "3"}, "int", 3, 0, 2},
  };
  for (const Case& c : cases) {
    int16_t extent = -1, decimals = -1;
    int items = 0;
    int result = -1;
    const CompiledProcedure p = compile([&] {
      result = cmpDefineStmt(defineVariable("v", c.type, c.options));
      const VariableEntry* entry = cmpFindVariable("v");
      if (!entry) return -1;
      extent = entry->extent;
      decimals = entry->decimals;
      for (const InitialItem* item = entry->initialItems; item; item = item->next) ++items;
      return 0;
    });
    EXPECT_TRUE(p.produced()) << c.what;
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_EQ(extent, c.extent) << c.what;
    EXPECT_EQ(decimals, c.decimals) << c.what;
    EXPECT_EQ(items, c.items) << c.what;
    EXPECT_EQ(messages(), std::vector<int64_t>{}) << c.what;
    dvzfake::reset();
  }
}

// The undoable and NO-UNDO records each number their variables from 2,
// and an array variable's initial values fill its elements (the last one
// given repeats) in the template and in the initial image.
TEST_F(VariableTest, EachVariableRecordNumbersFromTwoAndArraysFillTheirElements) {
  int16_t positions[3] = {};
  const CompiledProcedure p = compile([&positions] {
    const char* names[] = {"u1", "n1", "u2"};
    cmpDefineStmt(defineVariable("u1", "int"));
    cmpDefineStmt(defineVariable("n1", "int", {.initial = {"5", "6"}, .extent = "3", .noUndo = true}));
    cmpDefineStmt(defineVariable("u2", "char", {.format = "x(4)"}));
    for (int i = 0; i < 3; ++i) positions[i] = cmpFindVariable(names[i])->position;
    return 0;
  }, true);
  ASSERT_TRUE(p.produced());
  EXPECT_EQ(positions[0], 2);
  EXPECT_EQ(positions[1], 2);
  EXPECT_EQ(positions[2], 3);
  expectGolden("variable_records", p.listing());

  const std::vector<uint8_t>& iv = p.initVal;
  const auto d = at<VariableRecordDescriptor>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, noUndoVarRecord))));
  // Slot table: 2 slots and 3 element offsets (16 bytes); the slot of
  // position 2 names the element array at 8 and the extent 3.
  ASSERT_EQ(d.slotLength, 14);
  EXPECT_EQ(at<uint16_t>(iv, offsetOf(d.slots) + 2), 2);
  EXPECT_EQ(at<uint16_t>(iv, offsetOf(d.slots) + 4), 8);
  EXPECT_EQ(at<uint16_t>(iv, offsetOf(d.slots) + 6), 3);
  const std::vector<uint16_t> elements = {at<uint16_t>(iv, offsetOf(d.slots) + 8), at<uint16_t>(iv, offsetOf(d.slots) + 10),
                                          at<uint16_t>(iv, offsetOf(d.slots) + 12)};
  EXPECT_EQ(elements, (std::vector<uint16_t>{16, 32, 48}));
  const std::vector<int32_t> values = {at<int32_t>(iv, offsetOf(d.valueCells) + 8), at<int32_t>(iv, offsetOf(d.valueCells) + 24),
                                       at<int32_t>(iv, offsetOf(d.valueCells) + 40)};
  EXPECT_EQ(values, (std::vector<int32_t>{5, 6, 6}));
  EXPECT_EQ(d.imageLength, 64);

  const uint8_t* image = p.acode[0].data() + offsetOf(d.templateImage);
  int32_t element = 0;
  int indicator = -1;
  EXPECT_EQ(recGetLONG(image, 2, 3, &element, &indicator), kRecOk);
  EXPECT_EQ(element, 6);
}

}  // namespace
}  // namespace dvztest
