// DEFINE PARAMETER and DEFINE VARIABLE: host variables in the parameter
// chain, their positions in the NO-UNDO variable record, the record's
// template image and initial image byte for byte, and the messages of bad
// definitions.
#include <cstring>

#include "compile_fixture.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/support/ident_check.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

using VariableTest = CompileTest;
using HV = HostVar;
using HT = HostType;
using HD = Direction;
constexpr int kMsgNumberCharacter = 76;  // the input parser's "character in a number"
// Tested against the flags word at byte 6 of a value cell, which is how a cell that is unknown is
// told apart from one that merely holds zero bytes.
constexpr int16_t kFlagUnknown = 0x0002;

// Outputs listed before inputs still come after them in the chain.
const std::vector<HV> kHostVars = {
    {"o_date", HT::Date, HD::Output},       {"i_name", HT::Character, HD::Input},
    {"i_count", HT::Integer, HD::Input},    {"o_flag", HT::Logical, HD::Output},
    {"i_price", HT::Decimal, HD::Input},    {"o_text", HT::Character, HD::Output, true},
};

// The list mixes directions on purpose: o_date is written first but is expected fourth, after
// i_name, i_count and i_price, and its position 5 follows the chain order, not the written order.
TEST_F(VariableTest, HostVariablesGiveInputThenOutputParametersAtPositionsFromTwo) {
  const CompiledProcedure p = compileTwice([] { return declareHostVars(kHostVars); }, true);
  ASSERT_TRUE(p.produced());
  expectGolden("host_variables", p.listing());

  struct Expected {
    uint8_t mode;
    uint8_t type;
    int16_t position;
  };
  // Each row is mode, type, position. Mode 1 is input and 2 is output, and types 1 to 5 are
  // character, date, logical, integer and decimal, so {2, 2, 5} is o_date.
  const std::vector<Expected> expected = {{1, 1, 2}, {1, 4, 3}, {1, 5, 4}, {2, 2, 5}, {2, 3, 6}, {2, 1, 7}};
  const std::vector<uint8_t>& iv = p.initVal;
  // The id is read from the header instead of being written here as a number, so the test checks
  // that the variables belong to the NO-UNDO record whatever id that record was given.
  const auto noUndoId = at<int16_t>(iv, offsetof(ProcedureHeader, noUndoVarId));
  size_t param = offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, paramChain)));
  for (const Expected& want : expected) {
    // An offset of 0 ends the chain. Stopping here keeps a chain that is too short from being read
    // as a record at the start of the segment.
    ASSERT_NE(param, 0u);
    const auto record = at<ParamRecord>(iv, param);
    // A parameter record does not hold the position itself. It links to a second record with
    // position, scope and type, and the type has to agree in both.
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
  // After six records the next link must be 0, so a seventh parameter would fail here even though
  // the first six matched.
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
  // Two steps lead to the descriptor: the header holds a link to it, and the descriptor in turn
  // holds links to the slot table, the cells and the template.
  const auto d = at<VariableRecordDescriptor>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, noUndoVarRecord))));
  EXPECT_EQ(d.mark, 62);
  // Bit 4 says that an initial image is present. Bit 2, which goes with listed initial texts, is
  // absent, in step with the count of 0 below.
  EXPECT_EQ(d.flags, 4);
  EXPECT_EQ(d.minusOne, -1);
  EXPECT_EQ(d.tableId, at<int16_t>(iv, offsetof(ProcedureHeader, noUndoVarId)));
  EXPECT_EQ(d.initialValueCount, 0);

  // Slots: position 1 holds 0 and the count 7; positions 2..7 their cell
  // offsets after the 28-byte slot table. Cells: character 16 bytes,
  // integer 16, decimal 16 + digits, date 16, logical 16, character 16.
  ASSERT_EQ(d.slotLength, 28);
  // Each position takes two words, so seven positions give 7 * 4 = 28 bytes. The second word of a
  // variable's pair is 0 for a scalar and holds the extent for an array.
  std::vector<uint16_t> slots;
  for (size_t i = 0; i < 28; i += 2) slots.push_back(at<uint16_t>(iv, offsetOf(d.slots) + i));
  // The decimal cell is the one whose size is not fixed here. It starts at image offset 60, which
  // is 32 bytes into the cells, and its capacity word at byte 4 is added to the 16 fixed bytes.
  const auto decimalSize = static_cast<uint16_t>(at<uint16_t>(iv, offsetOf(d.valueCells) + 32 + 4) + 16);
  // Rounding up keeps the next cell on a 4-byte boundary. With a capacity of 10 the size is 26,
  // (26 + 3) & ~3 gives 28, and the date cell would start at 88.
  const uint16_t afterDecimal = static_cast<uint16_t>(60 + ((decimalSize + 3) & ~3));
  EXPECT_EQ(slots, (std::vector<uint16_t>{0, 7, 28, 0, 44, 0, 60, 0, afterDecimal, 0, static_cast<uint16_t>(afterDecimal + 16),
                                          0, static_cast<uint16_t>(afterDecimal + 32), 0}));
  // The copy must hold the same numbers with the high byte first: offset 60 is stored as 0x00,
  // 0x3C. A change to the slot table has to be made in both tables.
  for (size_t i = 0; i < 28; i += 2) {
    EXPECT_EQ(iv[offsetOf(d.slotsBigEndian) + i], slots[i / 2] >> 8);
    EXPECT_EQ(iv[offsetOf(d.slotsBigEndian) + i + 1], slots[i / 2] & 0xFF);
  }
  // Three 16-byte cells follow the decimal: date, logical and character. The length counts from
  // the start of the slot table, so the table's 28 bytes are included.
  EXPECT_EQ(d.imageLength, afterDecimal + 48);
  EXPECT_EQ(at<uint32_t>(iv, offsetOf(d.pairs)), 0u);

  // The cells byte for byte: {length, attributes, type, capacity, flags, value}.
  const size_t cells = offsetOf(d.valueCells);
  // Byte 3 is the type, 1 for character. The zero flags word matters: an empty text is a known
  // value, unlike the date's.
  const std::vector<uint8_t> emptyText = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // An integer's length word is the input parser's (0 here); its type,
  // capacity, flags and value are what the runtime reads.
  const std::vector<uint8_t> zero = {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The length word is 4 and the type is 3. The value bytes are zero, which is the logical "no".
  const std::vector<uint8_t> no = {4, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Takes an offset as the slot table states it and returns the first 16 bytes of that cell. For
  // example cell(44) copies bytes 16 to 31 of the cell area, the integer. A decimal's digits past
  // byte 16 are not included.
  auto cell = [&](size_t offset) {
    return std::vector<uint8_t>(iv.begin() + static_cast<long>(cells + offset - 28),
                                iv.begin() + static_cast<long>(cells + offset - 28 + 16));
  };
  EXPECT_EQ(cell(28), emptyText);
  // The first two bytes are the length word, which is cut off before the comparison.
  const std::vector<uint8_t> integer = cell(44);
  EXPECT_EQ(std::vector<uint8_t>(integer.begin() + 2, integer.end()), zero);
  EXPECT_EQ(cell(60)[3], kTypeDecimal);
  EXPECT_EQ(cell(afterDecimal)[3], kTypeDate);
  EXPECT_NE(at<int16_t>(iv, cells + afterDecimal - 28 + 6) & kFlagUnknown, 0) << "a date starts unknown";
  EXPECT_EQ(cell(afterDecimal + 16), no);
  EXPECT_EQ(cell(afterDecimal + 32), emptyText);

  // The template: fields 2..7 hold "", 0, 0, unknown, no, "".
  const std::vector<uint8_t>& a = p.acode[0];
  // This has to hold before the raw pointer is handed to the record readers, because from there on
  // no vector bounds apply.
  ASSERT_LE(offsetOf(d.templateImage) + static_cast<size_t>(d.templateLength), a.size());
  const uint8_t* image = a.data() + offsetOf(d.templateImage);
  // Field numbers equal variable positions. Position 1 counts as a field too, which makes seven
  // fields for six variables.
  EXPECT_EQ(recFieldCount(image, d.templateLength), 7);
  // Both start at -1, a value none of the checks expect, so a reader that returned success without
  // storing anything would be noticed.
  int indicator = -1;
  int32_t number = -1;
  // The third argument is the array element: 0 for a scalar, as here, and a number from 1 for an
  // array.
  EXPECT_EQ(recGetLONG(image, 3, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(indicator, kRecValue);
  // Field 5 is the date, read here as a number. Just the indicator is checked, since an unknown
  // field has no value to compare.
  EXPECT_EQ(recGetLONG(image, 5, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(indicator, kRecUnknown);
  // Starting from 9 proves that the 0 checked below was stored by the reader.
  uint8_t logical = 9;
  EXPECT_EQ(recGetBOOL(image, 6, 0, &logical, &indicator), kRecOk);
  EXPECT_EQ(logical, 0);
  // The decimal reader writes its digits through the pointer in RecDecimal, so this buffer must
  // outlive the call.
  uint8_t digits[8] = {};
  RecDecimal decimal{0, 0, 0, digits};
  EXPECT_EQ(recGetDECIMAL(image, 4, 0, &decimal, &indicator), kRecOk);
  EXPECT_EQ(indicator, kRecValue);
  // Zero carries sign 1, the same as a positive number.
  EXPECT_EQ(decimal.sign, 1);
}

// Hand-built DEFINE VARIABLE trees for the options no host variable has.
struct Options {
  // A null pointer, an empty list or false means the option is not written, and its slot in the
  // tree then stays unset. Designated initializers must follow the order of these members, so
  // moving one breaks the callers that name several.
  const char* format = nullptr;
  std::vector<const char*> initial = {};
  const char* extent = nullptr;
  const char* decimals = nullptr;
  bool noUndo = false;
  bool like = false;
  int16_t sharing = kNotShared;
};
// Builds the tree that cmpDefineStmt takes, without going through a parser. The callers run it
// inside a compile body, where nodes can be allocated. Names, types and numbers are passed on
// unchecked, so bad ones reach the compiler.
ParseNode* defineVariable(const char* name, const char* type, const Options& options = {}) {
  ParseNode* node = cmpNewNode(7, kNodeDefineVariable);
  node->children[kSlotName] = cmpNewLeaf(kTokWord, name, nullptr);
  // A null type leaves the slot unset, which is how the missing data type case is made.
  if (type) node->children[kSlotType] = cmpNewLeaf(kTokWord, type, nullptr);
  ParseNode* slots = cmpNewNode(10, kDefaultNodeCode);
  if (options.format) slots->children[kOptFormat] = cmpNewLeaf(kTokString, options.format, nullptr);
  if (!options.initial.empty()) {
    // The values sit under a node of their own with one child each, in written order. Whatever the
    // variable's type, they are integer tokens, so a test that needs a string token has to fill
    // this slot itself.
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
  // The leaves build on each other: kShared sets one, kNewShared adds "new" and kNewGlobalShared
  // adds "global". The >= comparison relies on the sharing constants rising in that order.
  if (options.sharing != kNotShared) node->children[kSlotShared] = cmpNewLeaf(kTokWord, "shared", nullptr);
  if (options.sharing >= kNewShared) node->children[kSlotNew] = cmpNewLeaf(kTokWord, "new", nullptr);
  if (options.sharing == kNewGlobalShared) node->children[kSlotGlobal] = cmpNewLeaf(kTokWord, "global", nullptr);
  return node;
}

// One refused definition. The body runs inside a compile, result is what the body itself returns,
// and messages is the full expected list in order.
struct BadDefine {
  const char* what;
  std::function<int()> body;
  std::vector<int64_t> messages;
  int result;
};

TEST_F(VariableTest, BadDefinitionsGiveTheirMessages) {
  const std::vector<BadDefine> cases = {
      {"duplicate name", [] {
         // The first definition succeeds and its result is dropped. The second differs just in
         // letter case and is still a duplicate, so names are compared without regard to case.
         cmpDefineStmt(defineVariable("v", "int"));
         return cmpDefineStmt(defineVariable("V", "char"));
       }, {kMsgNameAlreadyDefined}, -1},
      {"unknown type", [] { return cmpDefineStmt(defineVariable("v", "money")); }, {kMsgUnknownDataType}, -1},
      {"name not an identifier", [] { return cmpDefineStmt(defineVariable("1v", "int")); }, {kMsgIdentFirstChar}, -1},
      {"no type", [] { return cmpDefineStmt(defineVariable("v", nullptr)); }, {kMsgNoDataType}, -1},
      {"bad initial value", [] { return cmpDefineStmt(defineVariable("v", "int", {.initial = {"12x"}})); },
       {kMsgNumberCharacter, kMsgInitialValueRefused}, -1},
      {"extent over 28000", [] { return cmpDefineStmt(defineVariable("v", "int", {.extent = "28001"})); },
       {kMsgExtentTooLarge}, -1},
      {"more initial values than the extent", [] {
         // Three values for two elements are refused. Fewer values than elements are accepted, as
         // the test of stored options shows.
         return cmpDefineStmt(defineVariable("v", "int", {.initial = {"1", "2", "3"}, .extent = "2"}));
       }, {kMsgInitialTooMany}, -1},
      {"two initial values on a scalar", [] {
         return cmpDefineStmt(defineVariable("v", "int", {.initial = {"1", "2"}}));
       }, {kMsgInitialTooMany}, -1},
      {"DECIMALS over 10", [] { return cmpDefineStmt(defineVariable("v", "dec", {.decimals = "11"})); },
       {kMsgDecimalsTooMany}, -1},
      {"a refused statement under the dispatcher", [] {
         // Wrapping the definition in a DEFINE node and a statement node sends it through smstmt.
         // The message is the same as for the direct call, but the result is -20 instead of -1.
         ParseNode* define = cmpNewNode(1, kNodeDefine);
         define->children[0] = defineVariable("v", "money");
         ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
         wrapper->children[0] = define;
         return smstmt(wrapper, nullptr, 0);
       }, {kMsgUnknownDataType}, -20},
      {"an unknown DEFINE node", [] { return cmpDefineStmt(cmpNewNode(1, 20999)); }, {kMsgDefineNodeUnknown}, -1},
  };
  for (const BadDefine& c : cases) {
    // Clears the messages recorded by the case before. Without it, each list below would also hold
    // the earlier ones.
    dvzfake::reset();
    int result = 0;
    // The assignment keeps the body's result for the check below and also hands it to the compile,
    // which must see the failure to produce nothing.
    const CompiledProcedure p = compile([&] { return result = c.body(); }, true);
    EXPECT_FALSE(p.produced()) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    // The whole list is compared, so an extra message or another order fails. For "12x" the input
    // parser's message comes first and the refusal of the initial value second.
    EXPECT_EQ(messages(), c.messages) << c.what;
    // A refused definition must also give back what it allocated for the compile.
    EXPECT_TRUE(sessCompileArenaEmpty()) << c.what;
  }
}

// LIKE and the options whose compilers are later parts end the compile.
TEST_F(VariableTest, LikeEndsTheCompileAsNotBuilt) {
  const CompiledProcedure p = compile([] { return cmpDefineStmt(defineVariable("v", "char", {.like = true})); }, true);
  EXPECT_FALSE(p.produced());
  // Exactly one call is required before its arguments are read. Its second argument names the
  // feature that stopped the compile.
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
    // Counts the initial values kept on the entry, not the elements. With no value written there
    // is still one, the default, and EXTENT 28000 does not multiply it.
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
    // The starting values differ from every expected one, so an entry that was not found cannot
    // pass by chance.
    int16_t extent = -1, decimals = -1;
    int items = 0;
    int result = -1;
    const CompiledProcedure p = compile([&] {
      result = cmpDefineStmt(defineVariable("v", c.type, c.options));
      // The entry has to be read inside the body, because it lives in compile memory that is gone
      // once the compile ends. Plain numbers are copied out.
      const VariableEntry* entry = cmpFindVariable("v");
      // A definition that left no entry fails the compile here instead of being followed through a
      // null pointer.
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
    // Resetting at the end keeps one case's recorded calls out of the next one's message check.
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
    // The NO-UNDO variable stands between two undoable ones. If the records shared one counter, u2
    // would get position 4 and n1 position 3.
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
  // The count of 2 covers position 1 and the single variable n1. The undoable variables do not
  // appear in this table.
  EXPECT_EQ(at<uint16_t>(iv, offsetOf(d.slots) + 2), 2);
  EXPECT_EQ(at<uint16_t>(iv, offsetOf(d.slots) + 4), 8);
  EXPECT_EQ(at<uint16_t>(iv, offsetOf(d.slots) + 6), 3);
  // The table is 2 * 4 + 3 * 2 = 14 bytes, padded to 16, so the elements' cells start at 16, 32
  // and 48.
  const std::vector<uint16_t> elements = {at<uint16_t>(iv, offsetOf(d.slots) + 8), at<uint16_t>(iv, offsetOf(d.slots) + 10),
                                          at<uint16_t>(iv, offsetOf(d.slots) + 12)};
  EXPECT_EQ(elements, (std::vector<uint16_t>{16, 32, 48}));
  // A cell's value starts at its byte 8 and the cells are 16 bytes apart, which gives 8, 24 and 40
  // from the first cell.
  const std::vector<int32_t> values = {at<int32_t>(iv, offsetOf(d.valueCells) + 8), at<int32_t>(iv, offsetOf(d.valueCells) + 24),
                                       at<int32_t>(iv, offsetOf(d.valueCells) + 40)};
  EXPECT_EQ(values, (std::vector<int32_t>{5, 6, 6}));
  // 16 bytes of padded table and three cells of 16 bytes make 64.
  EXPECT_EQ(d.imageLength, 64);

  const uint8_t* image = p.acode[0].data() + offsetOf(d.templateImage);
  int32_t element = 0;
  int indicator = -1;
  // Element 3 was not given a value, so reading 6 shows that the repeat was also written to the
  // template and not just to the image.
  EXPECT_EQ(recGetLONG(image, 2, 3, &element, &indicator), kRecOk);
  EXPECT_EQ(element, 6);
}

// Every data type a variable can have compiles with its default format
// and initial value into the NO-UNDO record.
TEST_F(VariableTest, EveryVariableTypeTakesItsDefaults) {
  struct Case {
    const char* name;
    int16_t type;
    const char* format;
    const char* initial;
  };
  const std::vector<Case> cases = {
      {"character", 1, "x(8)", ""},          {"date", 2, "99/99/99", "?"},       {"logical", 3, "yes/no", "no"},
      {"integer", 4, "->,>>>,>>9", "0"},     {"decimal", 5, "->>,>>9.99", "0"},  {"recid", 7, ">>>>>>9", "?"},
      {"raw", 8, "x(8)", ""},                {"handle", 10, "->>>>>>>>>9", "?"}, {"memptr", 11, "->>>>>>>>>9", "?"},
      {"rowid", 13, "x(8)", "?"},            {"com-handle", 14, "->>>>>>>>>9", "?"},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    int16_t type = 0;
    std::string format, initial, label;
    const CompiledProcedure p = compile([&] {
      // The lookup below needs an entry, so a refused type leaves the body first and shows up as a
      // compile that produced nothing.
      if (cmpDefineStmt(defineVariable("v", c.name, {.noUndo = true})) != 0) return -1;
      const VariableEntry* entry = cmpFindVariable("v");
      type = entry->dataType;
      // Assigning to std::string copies the characters. Keeping the pointers would leave them
      // aimed at compile memory after the compile.
      format = entry->format.text;
      initial = entry->initialText;
      label = entry->label.text;
      return 0;
    }, true);
    EXPECT_TRUE(p.produced()) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(format, c.format) << c.name;
    EXPECT_EQ(initial, c.initial) << c.name;
    // With no label written, the variable's own name serves as its label.
    EXPECT_EQ(label, "v") << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
    EXPECT_TRUE(dvzfake::calls_of("msgt").empty()) << c.name;
  }
}

// An initial image past 32000 bytes is left out whole: the runtime builds
// the record from the template instead.
TEST_F(VariableTest, AnInitialImageOver32000BytesIsLeftOut) {
  struct Case {
    const char* extent;
    bool image;
  };
  // Slot table 8 + 2 per element, then 16 bytes per element.
  for (const Case c : {Case{"1777", true}, Case{"1778", false}}) {
    // For 1777 elements the table is 8 + 3554 = 3562 bytes, padded to 3564, and the cells take
    // 28432, together 31996. For 1778 it is 3564 + 28448 = 32012, past the limit.
    const CompiledProcedure p = compile([&c] {
      return cmpDefineStmt(defineVariable("big", "int", {.extent = c.extent, .noUndo = true}));
    }, true);
    ASSERT_TRUE(p.produced()) << c.extent;
    const std::vector<uint8_t>& iv = p.initVal;
    const auto d = at<VariableRecordDescriptor>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, noUndoVarRecord))));
    // The flag bit and the slot link must change together, since the flag is what announces the
    // image.
    EXPECT_EQ((d.flags & 4) != 0, c.image) << c.extent;
    EXPECT_EQ(d.slots != 0, c.image) << c.extent;
    if (c.image) {
      EXPECT_LE(d.imageLength, kNoUndoImageMax) << c.extent;
    }
    // The template is there in both cases, so a record without an image can still be built.
    EXPECT_NE(d.templateImage, 0) << c.extent;
  }
}

// Shared variables: NEW SHARED and NEW GLOBAL SHARED get their records in
// their header chains (the global one with its initial values); SHARED and
// NEW GLOBAL SHARED stand for table entries of their own; a SHARED
// variable has no position, and its record says so.
TEST_F(VariableTest, SharedVariablesGetTheirRecords) {
  // ns is undoable and belongs to this procedure's own variable record, which is why it has a
  // position of 2 and no table entry, unlike ng and sh.
  const CompiledProcedure p = compileTwice([] {
    cmpDefineStmt(defineVariable("ns", "int", {.sharing = kNewShared}));
    cmpDefineStmt(defineVariable("ng", "int", {.initial = {"42"}, .noUndo = true, .sharing = kNewGlobalShared}));
    return cmpDefineStmt(defineVariable("sh", "char", {.sharing = kShared}));
  }, true);
  ASSERT_TRUE(p.produced());
  expectGolden("shared_variables", p.listing());
  const std::vector<uint8_t>& iv = p.initVal;
  const auto shared = at<SharedVarRecord>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, sharedChain))));
  EXPECT_EQ(shared.position, 2);
  EXPECT_EQ(shared.dataType, kTypeInteger);
  const auto global = at<SharedVarRecord>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, globalSharedChain))));
  EXPECT_EQ(global.noUndo, 1);
  // Position 0 marks the variable as the whole of its own table entry, not a field in the NO-UNDO
  // record.
  EXPECT_EQ(global.position, 0);
  const size_t link = offsetOf(global.initialValues);
  ASSERT_NE(link, 0u);
  // The word at byte 2 of the initial value record links to a value cell, and the value starts at
  // byte 8 of that cell, as in the images.
  EXPECT_EQ(at<int32_t>(iv, offsetOf(at<uint16_t>(iv, link + 2)) + 8), 42);
  // The table entries of ng and sh, after the undoable record's id 0.
  std::vector<int16_t> ids;
  std::vector<int16_t> positions;
  // The first word of a table entry is the link to the next one, and a link of 0 ends the walk.
  for (size_t entry = offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, tableChain))); entry;
       entry = offsetOf(at<uint16_t>(iv, entry))) {
    const auto table = at<TableEntry>(iv, entry);
    ids.push_back(table.tableId);
    positions.push_back(at<SharedVarRecord>(iv, offsetOf(table.sharedVar)).position);
  }
  // The entries come in the order of the definitions: ng has id 1 and position 0, sh has id 2 and
  // position -1.
  EXPECT_EQ(ids, (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(positions, (std::vector<int16_t>{0, -1}));
}

TEST_F(VariableTest, SharingOutsideTheMainRoutineIsRefusedByRoutineKind) {
  struct Case {
    int16_t kind;
    int64_t message;
  };
  // Kinds 1 and 64 share one message, while 2 and 128 each have their own.
  for (const Case c : {Case{1, kMsgSharedInProcedure}, Case{64, kMsgSharedInProcedure}, Case{2, kMsgSharedInUnit},
                       Case{128, kMsgSharedInFunction}}) {
    dvzfake::reset();
    compile([&c] {
      // The kind is set straight in the block context, inside the body and before the definition
      // that checks it. The same definition is accepted when the kind is left alone.
      cmpBlockContext()->routineKind = c.kind;
      return cmpDefineStmt(defineVariable("v", "int", {.sharing = kNewShared}));
    });
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message}) << c.kind;
  }
}

// A MEMPTR variable is NO-UNDO and gets a record in the MEMPTR chain.
TEST_F(VariableTest, AMemptrVariableIsListedInTheMemptrChain) {
  const CompiledProcedure p = compile([] { return cmpDefineStmt(defineVariable("m", "memptr")); }, true);
  ASSERT_TRUE(p.produced());
  const std::vector<uint8_t>& iv = p.initVal;
  const auto record = at<MemptrVarRecord>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, memptrChain))));
  EXPECT_EQ(record.position, 2);
  EXPECT_EQ(record.sharingState, 0);
  // The tree has no NO-UNDO leaf, so the type alone must move the variable into this record and
  // leave the undoable one absent.
  EXPECT_NE(at<uint16_t>(iv, offsetof(ProcedureHeader, noUndoVarRecord)), 0);
  EXPECT_EQ(at<uint16_t>(iv, offsetof(ProcedureHeader, undoVarRecord)), 0);
}

// External parameter types exist only in routines of kind 64, stored as
// INTEGER or DECIMAL with the written type kept as the declared type.
TEST_F(VariableTest, ExternalTypesOnlyInKind64Routines) {
  int16_t dataType = 0;
  uint8_t declared = 0;
  compile([&] {
    // External types are looked up by the current routine's kind, so this must come before the
    // definition.
    cmpBlockContext()->routineKind = 64;
    if (cmpDefineStmt(defineVariable("s", "short")) != 0) return -1;
    dataType = cmpFindVariable("s")->dataType;
    declared = cmpFindVariable("s")->declaredType;
    // The two values are already copied out, so the body ends the compile with a failure result
    // and no procedure is wanted.
    return -1;
  });
  EXPECT_EQ(dataType, kTypeInteger);
  EXPECT_EQ(declared, dtCodeFromKeyword("short"));
  EXPECT_TRUE(messages().empty());
  // The same definition without the kind set is refused, which also shows that the kind from the
  // compile before does not carry over.
  compile([] { return cmpDefineStmt(defineVariable("s", "short")); });
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgUnknownDataType});
  struct Mapping {
    int code;
    int stored;
  };
  // Codes 1 and 11 stay as they are, 21, 22, 23 and 26 become 4, integer, and 24 and 25 become 5,
  // decimal.
  for (const Mapping m : {Mapping{1, 1}, Mapping{11, 11}, Mapping{21, 4}, Mapping{22, 4}, Mapping{23, 4}, Mapping{26, 4},
                          Mapping{24, 5}, Mapping{25, 5}})
    EXPECT_EQ(cmpMapExternalType(m.code), m.stored) << m.code;
  // The refused definition above left its message in the list, and the comparison below expects a
  // single one.
  dvzfake::reset();
  // Code 4 is what several external types are stored as, but it is not itself accepted as an
  // external type.
  EXPECT_LT(cmpMapExternalType(4), 0);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgExternalTypeUnknown});
}

// A character initial text with a byte of 0x80 or more is listed for the
// runtime to set from the text segment; plain ones only when the driver
// asks.
TEST_F(VariableTest, HighByteInitialTextsAreListed) {
  const CompiledProcedure p = compile([] {
    // The tree is made without an initial value, and the slot is then filled by hand because this
    // text has to be a string token.
    ParseNode* accented = defineVariable("a", "char");
    ParseNode* initial = cmpNewNode(1, kDefaultNodeCode);
    initial->children[0] = cmpNewLeaf(kTokString, "caf\xc3\xa9", nullptr);
    accented->children[kSlotOptions]->children[kOptInitial] = initial;
    // The plain variable is defined first, although its tree is built second, so it takes position
    // 2 and the accented one position 3.
    cmpDefineStmt(defineVariable("plain", "char", {.initial = {"7"}}));
    return cmpDefineStmt(accented);
  }, true);
  ASSERT_TRUE(p.produced());
  const std::vector<uint8_t>& iv = p.initVal;
  const auto d = at<VariableRecordDescriptor>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, undoVarRecord))));
  EXPECT_EQ(d.flags, 2);
  // Both variables have initial texts, but one row is expected: "7" has no high byte and is left
  // out.
  ASSERT_EQ(d.initialValueCount, 1);
  // The rows are in the first code segment, not in the initial value segment that holds the
  // descriptor.
  const auto row = at<InitialValueEntry>(p.acode[0], offsetOf(d.initialValues));
  EXPECT_EQ(row.position, 3);
  EXPECT_EQ(row.arrayIndex, 0);
  EXPECT_EQ(row.dataType, kTypeCharacter);
  EXPECT_NE(row.text, 0);
}

// LIKE another variable copies its definition; the extent only when asked.
TEST_F(VariableTest, LikeAVariableCopiesItsDefinition) {
  // The entry is copied into this local by value so that it can be checked after the compile.
  VariableEntry copy{};
  int result = -1;
  compile([&] {
    cmpDefineStmt(defineVariable("src", "dec", {.format = ">>9.9", .extent = "4", .decimals = "2", .noUndo = true}));
    // The target is a bare entry made by hand, not a defined variable, so the copy is tested apart
    // from the handling of LIKE in a definition.
    VariableEntry* target = static_cast<VariableEntry*>(sessAllocCompile(sizeof(VariableEntry)));
    target->flags = kVarOrdinary;
    // The false leaves the extent out: the source has 4 and the copy must have 0.
    result = cmpCopyLikeVariable(target, cmpFindVariable("src"), false);
    copy = *target;
    copy.format.text = nullptr;  // arena text, gone after the compile
    return -1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(copy.dataType, kTypeDecimal);
  EXPECT_EQ(copy.decimals, 2);
  EXPECT_EQ(copy.extent, 0);
  // The flag set before the call must survive, with the source's NO-UNDO added to it.
  EXPECT_EQ(copy.flags, kVarOrdinary | kVarNoUndo | kVarDefinedHere);
}

// One rewrite of a validation text. A null qualifier means that the old name is looked for without
// tying it to a table, as when the table name itself is replaced.
struct Rewrite {
  const char* text;
  const char* oldName;
  const char* newName;
  const char* qualifier;
  const char* result;  // null: no result
};

// A qualified name changes just when its table is the given qualifier, so order.cust-num stays
// while customer.cust-num becomes customer.num. Every match in the text is replaced, and a text
// without a match gives null.
TEST_F(VariableTest, ValidationTextsNameTheNewField) {
  const std::vector<Rewrite> cases = {
      {"cust-num > 0", "cust-num", "num", "customer", "num > 0"},
      {"customer.cust-num > 0", "cust-num", "num", "customer", "customer.num > 0"},
      {"order.cust-num = customer.cust-num", "cust-num", "num", "customer", "order.cust-num = customer.num"},
      {"customer.cust-num > 0", "customer", "tt", nullptr, "tt.cust-num > 0"},
      {"balance < 100 . ", "cust-num", "num", nullptr, nullptr},
      {"name <> \"\" and name <> \"x\":R10", "name", "nm", nullptr, "nm <> \"\" and nm <> \"x\":R10"},
  };
  for (const Rewrite& c : cases) {
    // A null result cannot be held in a string, so this marker stands for it on both sides of the
    // comparison.
    std::string got = "(none)";
    compile([&] {
      const char* out = cmpRewriteValidation(c.text, c.oldName, c.newName, c.qualifier);
      if (out) got = out;
      return -1;
    }, true);
    EXPECT_EQ(got, c.result ? c.result : "(none)") << c.text;
  }
  // Without room for its scan the text stays as read.
  dvzfake::reset();
  // Starts as a non-null pointer, so the null checked at the end must come from the call.
  const char* refused = "x";
  compile([&refused] {
    // Memory is refused for this one call and allowed again before the body returns, so the rest
    // of the compile can still allocate.
    TestHeap::refuse = true;
    refused = cmpRewriteValidation("cust-num > 0", "cust-num", "num", nullptr);
    TestHeap::refuse = false;
    return -1;
  });
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgRewriteNoRoom});
}

}  // namespace
}  // namespace dvztest
