// Host-variable binding: input host variables into a procedure's parameter
// block, output values back into host variables and descriptor entries,
// and indicator values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "esql_fixture.h"
#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/host_convert.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/values.h"

namespace dvztest {
namespace {

// Drives host binding through one request with a single current item. The tests hang host
// variables on that item's input and output lists with add, and esqlBuildParamBlock turns both
// lists into one block, inputs ahead of outputs. From there esqlCopyOutputs carries block values
// back into the hosts, while the last two tests call esqlValueToEntry and esqlIndicatorValue
// directly. The mode word, the error word and the SQLSTATE are globals, so the fixture or the
// table loops reset them before they are checked.
class HostBinding : public EsqlTest {
 protected:
  // The base fixture runs first, because the request and the stack are set up on top of it. The
  // stack has to exist before any block is built, and the error word is cleared so that a value
  // left by an earlier test cannot be taken for this one's.
  void SetUp() override {
    EsqlTest::SetUp();
    tstkCreate();
    esqlModeWord.store(kEsqlModeStarted);
    esqlErrorWord = 0;
    request = esqlNewRequest("");
    item = esqlNewItem(request, kEsqlKindDeclare);
    request->current = item;
  }
  // Undoes SetUp in reverse: the session's records go while the session and the stack still exist,
  // and the base fixture goes last.
  void TearDown() override {
    esqlReleaseSessionRecords(session);
    tstkDestroy();
    EsqlTest::TearDown();
  }
  // Appends a host variable over `data` to the item's list of the direction.
  EsqlHostVar* add(int16_t direction, int16_t hostType, void* data, int16_t size, uint8_t dataType,
                   int16_t decimals = 0) {
    EsqlHostVar* var = esqlTakeHostVar();
    var->direction = direction;
    var->hostType = hostType;
    var->data = data;
    var->size = size;
    var->dataType = dataType;
    var->decimals = decimals;
    // Any direction other than kEsqlHostInput lands in the output list.
    EsqlHostVar** link = direction == kEsqlHostInput ? &item->inputs : &item->outputs;
    int16_t number = 1;
    // Walking the address of the link rather than the node lets an empty list and a filled one
    // share the same append. The number is the position from 1 within its own list, so the third
    // input gets 3 and the first output gets 1 again.
    for (; *link; link = &(*link)->next) ++number;
    var->number = number;
    *link = var;
    return var;
  }
  // A value as the text a character host receives; "?" for the unknown value.
  static std::string shown(const ValueCell* value) {
    // Checked before converting: an unknown value with an indicator converts successfully and
    // leaves the text empty, which would look like an empty string.
    if (!valHasValue(value)) return "?";
    char text[64] = {};
    HostVar host;
    host.data = text;
    host.type = kHostChar;
    host.length = sizeof text;
    int32_t indicator = 0;
    if (esqlValueToHost(value, host, HostIndicator{&indicator, nullptr}) != 0) return "(failed)";
    return text;
  }
  EsqlRequest* request = nullptr;
  EsqlStmtItem* item = nullptr;
};

TEST_F(HostBinding, InputsOfEveryHostTypeBecomeCells) {
  char text[] = "abc";
  char number[] = "12.345";
  int32_t whole = 42;
  int16_t small = -7;
  float single = 1.5f;
  double real = 2.25;
  uint8_t flag = 1;
  char date[13] = "12/31/2003";
  struct Case {
    int16_t hostType;
    void* data;
    int16_t size;
    uint8_t dataType;
    int16_t decimals;
    const char* value;
  };
  const Case cases[] = {
      {kHostChar, text, 4, kTypeCharacter, 0, "abc"},
      {kHostNumText, number, 7, kTypeDecimal, 2, "12.35"},  // rounded to the variable's decimals
      {kHostInt, &whole, 4, kTypeInteger, 0, "42"},
      {kHostSmallInt, &small, 2, kTypeInteger, 0, "-7"},
      {kHostFloat, &single, 4, kTypeDecimal, 0, "1.5"},
      {kHostDouble, &real, 8, kTypeDecimal, 0, "2.25"},
      {kHostLogical, &flag, 1, kTypeLogical, 0, "1"},
      {kHostChar, text, 4, kTypeCharacter, 0, "abc"},
  };
  // The list order becomes the entry order, so table row i is later found at entries[i]. The date
  // is added after the table because only its type and its being known are checked, not its text.
  for (const Case& c : cases) add(kEsqlHostInput, c.hostType, c.data, c.size, c.dataType, c.decimals);
  add(kEsqlHostInput, kHostDate, date, kHostDateLength, kTypeDate);
  int32_t out = 0;
  add(kEsqlHostOutput, kHostInt, &out, 4, kTypeInteger);

  ParamList* block = nullptr;
  ASSERT_EQ(esqlBuildParamBlock(request, &block), 0) << lastMessage();
  ASSERT_NE(block, nullptr);
  const int inputs = static_cast<int>(std::size(cases)) + 1;
  // Eight table rows and the date make nine inputs; the output follows as the tenth entry, at
  // index 9.
  ASSERT_EQ(block->count, inputs + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(block->entries[i].mode, kModeInput) << i;
    EXPECT_EQ(block->entries[i].value->type, cases[i].dataType) << i;
    EXPECT_EQ(shown(block->entries[i].value), cases[i].value) << i;
  }
  const ValueCell* day = block->entries[inputs - 1].value;
  EXPECT_EQ(day->type, kTypeDate);
  EXPECT_TRUE(valHasValue(day));
  EXPECT_EQ(block->entries[inputs].mode, kModeOutput);
  // An output entry states the type the caller wants and has no value cell yet.
  EXPECT_EQ(block->entries[inputs].callerType, kTypeInteger);
  EXPECT_EQ(block->entries[inputs].value, nullptr);
}

TEST_F(HostBinding, UnknownInputsWhateverTheirData) {
  // A descriptor indicator of -1 marked the first; an indicator variable
  // holding -1 marks the second, and is passed on itself.
  EsqlHostVar* marked = add(kEsqlHostInput, kHostInt, nullptr, 4, kTypeInteger);
  marked->unknown = 1;
  int32_t whole = 5;
  int32_t minusOne = -1;
  add(kEsqlHostInput, kHostInt, &whole, 4, kTypeInteger);
  // The negative number ties this variable to input 2 as its indicator, replacing the 3 that add
  // gave it.
  add(kEsqlHostInput, kHostInt, &minusOne, 4, kTypeInteger)->number = -2;

  ParamList* block = nullptr;
  ASSERT_EQ(esqlBuildParamBlock(request, &block), 0);
  // The indicator variable takes up an entry of its own, hence three entries for two marked
  // values.
  ASSERT_EQ(block->count, 3);
  for (int i : {0, 1}) {
    EXPECT_FALSE(valHasValue(block->entries[i].value)) << i;
    // The declared integer type is dropped for an unknown input.
    EXPECT_EQ(block->entries[i].value->type, kEsqlUntypedUnknown) << i;
  }
  EXPECT_EQ(shown(block->entries[2].value), "-1");
}

TEST_F(HostBinding, FailedInputGivesTheStackBack) {
  int32_t whole = 5;
  add(kEsqlHostInput, kHostInt, &whole, 4, kTypeInteger);
  // Host type 99 fails only after the first input has been converted, so there is stack use to
  // give back.
  add(kEsqlHostInput, 99, &whole, 4, kTypeInteger);
  // An allocation of zero bytes returns the current top without moving it, which makes it a probe
  // for comparing before and after.
  void* before = tstkAlloc(0);
  ParamList* block = nullptr;
  EXPECT_EQ(esqlBuildParamBlock(request, &block), -1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(tstkAlloc(0), before);
  EXPECT_TRUE(dvzfake::calls_of("rnParamListPush").empty());
}

TEST_F(HostBinding, BindingOffPushesOnlyANullBackLink) {
  // Clears just the binding bit and leaves the rest of the started mode set.
  esqlModeWord.store(kEsqlModeStarted & ~kEsqlModeHostBinding);
  int32_t whole = 5;
  add(kEsqlHostInput, kHostInt, &whole, 4, kTypeInteger);
  void* before = tstkAlloc(0);
  ParamList* block = nullptr;
  EXPECT_EQ(esqlBuildParamBlock(request, &block), 0);
  EXPECT_EQ(block, nullptr);
  // The stack grows by one 8-byte pointer and nothing else, although an input is waiting in the
  // list.
  EXPECT_EQ(static_cast<char*>(tstkAlloc(0)) - static_cast<char*>(before), 8);
  EXPECT_EQ(*reinterpret_cast<void**>(before), nullptr);
}

// A descriptor area of `count` entries on the heap.
struct Area {
  explicit Area(int count) : bytes(sqldaBytes(count)) {
    esqlSqldaInit(reinterpret_cast<Sqlda*>(bytes.data()), count);
    get()->used = static_cast<int16_t>(count);
  }
  // Points into the vector, so it holds only while the Area lives and its bytes are not resized.
  Sqlda* get() { return reinterpret_cast<Sqlda*>(bytes.data()); }
  std::vector<uint8_t> bytes;
};

TEST_F(HostBinding, OutputsOfAPreparedRequestUseTheAreasIndicators) {
  Area area(3);
  // Outputs are matched to the area's entries by position. Entry 1 gets no indicator below, which
  // is what makes the second output fail.
  item->hostSqlda = area.get();
  int32_t first = 77, second = 88, third = 0, indicators[2] = {0, 0};
  sqldaEntry(area.get(), 0)->indicator = &indicators[0];
  sqldaEntry(area.get(), 2)->indicator = &indicators[1];
  add(kEsqlHostOutput, kHostInt, &first, 4, kTypeInteger);
  add(kEsqlHostOutput, kHostInt, &second, 4, kTypeInteger);
  add(kEsqlHostOutput, kHostInt, &third, 4, kTypeCharacter);
  ParamList* block = nullptr;
  ASSERT_EQ(esqlBuildParamBlock(request, &block), 0);
  TestCell unknownWithIndicator(kTypeInteger), unknownBare(kTypeInteger), text;
  unknownWithIndicator.cell.flags = kCellUnknown;
  unknownBare.cell.flags = kCellUnknown;
  ASSERT_TRUE(valPutText(text.get(), "123", 3));
  // The test fills in the value cells itself, in the place of a called procedure.
  block->entries[0].value = unknownWithIndicator.get();
  block->entries[1].value = unknownBare.get();
  block->entries[2].value = text.get();

  // The second output makes the whole call fail, yet the third is still converted: one failure
  // does not end the loop over the outputs.
  EXPECT_EQ(esqlCopyOutputs(request, block), -1);
  EXPECT_EQ(indicators[0], -1);
  EXPECT_EQ(first, 77);  // the data stays
  EXPECT_EQ(second, 88);
  EXPECT_EQ(esqlErrorWord, kEsqlErrorUnknownValue);
  EXPECT_EQ(lastState(), "22002");
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgEsqlUnknownNoIndicator});
  EXPECT_EQ(third, 123);  // a character column into a 32-bit integer host converts
  EXPECT_EQ(indicators[1], 0);
}

TEST_F(HostBinding, ValuesIntoDescriptorEntries) {
  struct Case {
    uint8_t type;
    const char* value;  // "?" unknown
    int16_t hostType;
    bool indicator;
    int result;
    int message;
    int error;
    const char* state;
  };
  const Case cases[] = {
      {kTypeCharacter, "123", kHostInt, false, 0, 0, 0, ""},
      {kTypeInteger, "9", kHostDouble, false, 0, 0, 0, ""},
      {kTypeDate, "5", kHostInt, false, -1, kMsgHostIncompatible, kEsqlErrorConversion, "07006"},
      {kTypeDecimal, "5", kHostDate, false, -1, kMsgHostIncompatible, kEsqlErrorConversion, "07006"},
      {kTypeInteger, "5", 42, false, -1, kMsgHostIncompatible, kEsqlErrorConversion, "07006"},
      {kTypeRaw, "5", kHostChar, false, -1, kMsgEsqlNoConversion, -1, "07006"},
      {kTypeInteger, "?", kHostInt, true, 0, 0, 0, ""},
      {kTypeInteger, "?", kHostInt, false, -1, kMsgEsqlUnknownNoIndicator, kEsqlErrorUnknownValue, "22002"},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // All rows run inside one test, so the globals that a failing row sets must be cleared by hand
    // before the next.
    esqlErrorWord = 0;
    std::memcpy(sqlState, "00000", 6);
    TestCell value(c.type);
    // Decimal and raw rows are filled as plain scalars too. That works because they are refused by
    // type, before the value is looked at; a decimal row meant to succeed would need real digits.
    if (std::string(c.value) == "?") value.cell.flags = kCellUnknown;
    else if (c.type == kTypeCharacter) ASSERT_TRUE(valPutText(value.get(), c.value, std::strlen(c.value)));
    else cellSetScalar(value.get(), static_cast<ValueType>(c.type), std::stoi(c.value));
    char data[16] = "untouched";
    int32_t indicator = 7;
    SqldaEntry entry{};
    entry.data = data;
    entry.type = c.hostType;
    // Every row gets length 10, also the integer and double hosts, and those still succeed: the
    // entry's length does not set their width.
    entry.length = 10;
    entry.indicator = c.indicator ? &indicator : nullptr;
    const std::string label = std::to_string(c.type) + "->" + std::to_string(c.hostType);
    EXPECT_EQ(esqlValueToEntry(value.get(), &entry), c.result) << label;
    EXPECT_EQ(messages(), only(c.message)) << label;
    EXPECT_EQ(esqlErrorWord, c.error) << label;
    EXPECT_EQ(lastState(), c.state) << label;
    if (c.indicator && std::string(c.value) == "?") {
      EXPECT_EQ(indicator, -1);
      EXPECT_STREQ(data, "untouched");
    }
  }
}

// A result of 1 means the indicator says unknown, 0 known and -1 that it could not be read. Any
// negative number counts as unknown, so -5 gives 1 just as -1 does.
TEST_F(HostBinding, IndicatorValuesByHostType) {
  uint8_t flag = 1;
  char text[] = "-1";
  int32_t whole = -5;
  int16_t small = 0;
  double real = -0.4;  // rounds to 0: known
  // Beyond the 32-bit integer range, whose upper end is 2147483647, so it is refused rather than
  // cut.
  float big = 3e10f;
  struct Case {
    int16_t hostType;
    void* data;
    int16_t size;
    int result;
    int message;  // 0: none
  };
  const Case cases[] = {
      {kHostLogical, &flag, 1, 0, 0},
      {kHostChar, text, 3, 1, 0},
      {kHostInt, &whole, 4, 1, 0},
      {kHostSmallInt, &small, 2, 0, 0},
      {kHostDouble, &real, 8, 0, 0},
      {kHostFloat, &big, 4, -1, kMsgHostOutOfRange},
      {kHostDate, text, 13, -1, kMsgHostIncompatible},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // Built directly instead of through add, since the function looks at the variable alone and
    // needs no list.
    EsqlHostVar indicator{};
    indicator.hostType = c.hostType;
    indicator.data = c.data;
    indicator.size = c.size;
    EXPECT_EQ(esqlIndicatorValue(&indicator), c.result) << c.hostType;
    EXPECT_EQ(messages(), only(c.message)) << c.hostType;
  }
}

}  // namespace
}  // namespace dvztest
