// INSERT compiled from its parsed text over a small connected database:
// the record creation and column assignments inside the "sql-undo"
// transaction block (as disassembly goldens), the column list taken from
// the table's field records when none is written, indicator variables as
// IF actions, the SELECT form's assignments from the row variables, and
// the statements that give a message and no procedure.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/insert_statement.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/whole_record_items.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/session_services.h"
#include "devevoza/esql/esql.h"
#include "devevoza/support/heap.h"
#include "fake_databases.h"
#include "marker_request.h"
#include "schema/meta_rows.h"

namespace dvztest::insert_tests {
namespace {

// The parse root of a searched statement.
constexpr int16_t kRootSearched = 20012;

class InsertTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    customer_ = dbs_.table(sports_, "customer", 1, {{"num", kTypeInteger}, {"name", kTypeCharacter}});
    item_ = dbs_.table(sports_, "item", 2,
                       {{"num", kTypeInteger}, {"descr", kTypeCharacter}, {"qty", kTypeInteger, 3}});
    dbs_.table(sports_, "bare", 3);
    cmpSessionSettings().currentDb = sports_;
    listFieldRecords();
  }
  void TearDown() override {
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }
  // The field records an INSERT without a column list reads, in the
  // order of the tables' field index.
  void listFieldRecords() {
    dvzfake::meta_rows(kMetaField, customer_->recordId, {{{3, std::string("num")}}, {{3, std::string("name")}}});
    dvzfake::meta_rows(kMetaField, item_->recordId,
                       {{{3, std::string("num")}}, {{3, std::string("descr")}}, {{3, std::string("qty")}}});
  }

  // The statement parsed and compiled through the SQL dispatcher, twice:
  // nothing of the first compile may change the second.
  CompiledProcedure compileSql(const char* text, const std::vector<HostVar>& hostVars = {}) {
    dvzfake::reset();
    listFieldRecords();
    return compileTwice([&] {
      cmpGeneratedCounter() = 0;
      if (declareHostVars(hostVars) != 0) return -1;
      ParseNode* root = parseKept(text);
      if (!root) return -1;
      return cmpCompileSqlStatement(root);
    }, true);
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  TableCacheEntry* customer_ = nullptr;
  TableCacheEntry* item_ = nullptr;
};

// The field positions the procedure's assignment items write, in order.
std::vector<int> assignedPositions(const std::string& listing) {
  std::vector<int> positions;
  for (size_t at = listing.find("AssignmentItem:"); at != std::string::npos;
       at = listing.find("AssignmentItem:", at + 1)) {
    const size_t end = listing.find('\n', at);
    const size_t position = listing.find(" position=", at);
    if (position < end) positions.push_back(std::stoi(listing.substr(position + 10)));
  }
  return positions;
}

// VALUES: marker 4, then the labelled transaction block holding the
// record creation and one assignment per column; the buffer released at
// the block's end.
TEST_F(InsertTest, ValuesCompileIntoTheirTransactionBlock) {
  struct Case {
    const char* golden;
    const char* text;
    std::vector<HostVar> hostVars;
  };
  const std::vector<Case> cases = {
      {"insert_values_field_order", "INSERT INTO customer VALUES (7, 'abc')", {}},
      {"insert_values_column_list", "INSERT INTO item (qty[2], num) VALUES (5, 1)", {}},
      {"insert_values_array_expanded", "INSERT INTO item VALUES (1, 'x', 2, 3, 4)", {}},
      {"insert_values_null_and_indicator", "INSERT INTO customer (name, num) VALUES (NULL, v INDICATOR i)",
       {{"v", HostType::Integer, Direction::Input}, {"i", HostType::Integer, Direction::Input}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CompiledProcedure p = compileSql(c.text, c.hostVars);
    ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_TRUE(dvzfake::message_numbers().empty());
    expectGolden(c.golden, p.listing());
  }
}

// Without a column list the columns are the table's fields in the order
// of its field records (not of the schema cache), arrays element by
// element when the values count them so.
TEST_F(InsertTest, WithoutAColumnListTheFieldRecordsGiveTheOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> fieldRecords;  // customer's, in field-index order
    std::vector<int> positions;             // item: num 2, descr 3, qty 4
  };
  const std::vector<Case> cases = {
      {"INSERT INTO customer VALUES (1, 'a')", {"num", "name"}, {2, 3}},
      {"INSERT INTO customer VALUES ('a', 1)", {"name", "num"}, {3, 2}},
      {"INSERT INTO sports.customer VALUES ('a', 1)", {"name", "num"}, {3, 2}},
      {"INSERT INTO item VALUES (1, 'x', 2, 3, 4)", {}, {2, 3, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<dvzfake::MetaRow> rows;
    for (const std::string& name : c.fieldRecords) rows.push_back({{3, name}});
    const CompiledProcedure p = compile([&] {
      dvzfake::meta_rows(kMetaField, item_->recordId,
                         {{{3, std::string("num")}}, {{3, std::string("descr")}}, {{3, std::string("qty")}}});
      dvzfake::meta_rows(kMetaField, customer_->recordId, rows);
      ParseNode* root = parseKept(c.text);
      return root ? cmpCompileSqlStatement(root) : -1;
    }, true);
    ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_EQ(assignedPositions(p.listing()), c.positions);
  }
}

// The SELECT form, as the query's row block calls it: the record created
// and the columns assigned from the variables that hold the row, no
// marker and no block of its own; it closes the row block.
TEST_F(InsertTest, QueryRowsAreAssignedFromTheRowVariables) {
  dvzfake::reset();
  listFieldRecords();
  int result = 99;
  BlockRecord* rowBlock = nullptr;
  BlockRecord* afterInsert = nullptr;
  const CompiledProcedure p = compile([&] {
    cmpGeneratedCounter() = 0;
    for (const auto& [name, type] : {std::pair{"rowvar1", "character"}, std::pair{"rowvar2", "integer"}}) {
      ParseNode* define = cmpNewNode(3, kNodeDefineVariable);
      define->children[kSlotName] = cmpNewLeaf(kTokWord, name, nullptr);
      define->children[kSlotType] = cmpNewLeaf(kTokWord, type, nullptr);
      define->children[kSlotOptions] = cmpNewNode(9, kDefaultNodeCode);
      if (cmpDefineStmt(define) != 0) return -1;
    }
    ParseNode* root = parseKept("INSERT INTO customer (name, num) SELECT descr, num FROM item");
    if (!root) return -1;
    ParseNode* values = cmpNewNode(2, kDefaultNodeCode);
    for (int i = 0; i < 2; ++i) {
      values->children[i] = cmpNewNode(2, kNodeFieldReference);
      values->children[i]->children[kRefField] = cmpNewLeaf(kTokWord, i == 0 ? "rowvar1" : "rowvar2", nullptr);
    }
    cmpContext()->sqlMode = 1;
    if (sqlsmOpenTransaction(true) != 0 || sqlsmRowBlock(nullptr, true) != 0) return -1;
    rowBlock = current();
    result = sqlsmInsert(root, values);
    afterInsert = current();
    cmpEndBlock();
    cmpContext()->sqlMode = 0;
    return result;
  }, true);
  EXPECT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_NE(afterInsert, rowBlock) << "the row block is closed";
  ASSERT_TRUE(p.produced());
  expectGolden("insert_select_row", p.listing());
}

// Parameter markers among the values take the types of their columns as
// inputs of the statement's item (in text order); declaring them to the
// compile is the step still to come.
TEST_F(InsertTest, MarkersAreTypedByTheirColumns) {
  struct Case {
    const char* text;
    std::vector<BoundInput> inputs;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO customer (name, num) VALUES (?, ?)",
       {{"esqli0", kTypeCharacter, 1, 0}, {"esqli1", kTypeInteger, 4, 0}}},
      {"INSERT INTO customer VALUES (?, 'a')", {{"esqli0", kTypeInteger, 4, 0}}},
      {"INSERT INTO customer VALUES (1, 'a')", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dvzfake::reset();
    listFieldRecords();
    markerRequestStart();
    int unwound = -3;
    std::vector<BoundInput> inputs;
    compile([&] {
      cmpScanSettings().sqlCompileFlags |= kSqlFlagMarkersMayOccur | kSqlFlagMarkersNumbered;
      esqlModeWord |= kEsqlModePreparing;
      TokenRecord record{};
      char* input = nullptr;
      ParseNode* root = cmpParseText(c.text, 0, false, &input, &record, true);
      unwound = unwind_status([&] { EXPECT_EQ(cmpCompileSqlStatement(root), 0); });
      inputs = markerRequestInputs();
      utHeapFree(input);
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
      esqlModeWord.store(0);
      return -1;
    }, true);
    // The statement compiles whole, its markers declared as variables.
    EXPECT_EQ(unwound, -1);
    EXPECT_EQ(inputs, c.inputs);
    markerRequestEnd();
  }
}

// The markers of a searched UPDATE's assignments and of a searched
// statement's condition are typed from their columns and become the
// procedure's variables before the statement's names are resolved: the
// statement compiles whole.
TEST_F(InsertTest, MarkersOfSearchedStatementsCompile) {
  struct Case {
    const char* text;
    int16_t root;
    std::vector<BoundInput> inputs;
  };
  const std::vector<Case> cases = {
      {"UPDATE customer SET name = ?", kRootSearched, {{"esqli0", kTypeCharacter, 1, 0}}},
      {"DELETE FROM customer WHERE num = ?", kRootSearched, {{"esqli0", kTypeInteger, 4, 0}}},
      // The condition is typed before the assignments: its marker is
      // named first, the list keeps the text order.
      {"UPDATE customer SET name = ? WHERE num = ?", kRootSearched,
       {{"esqli1", kTypeCharacter, 1, 0}, {"esqli0", kTypeInteger, 4, 0}}},
      {"UPDATE customer SET name = ?, num = ?", kRootSearched,
       {{"esqli0", kTypeCharacter, 1, 0}, {"esqli1", kTypeInteger, 4, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dvzfake::reset();
    listFieldRecords();
    markerRequestStart();
    int result = -3;
    std::vector<BoundInput> inputs;
    compile([&] {
      cmpScanSettings().sqlCompileFlags |= kSqlFlagMarkersMayOccur | kSqlFlagMarkersNumbered;
      esqlModeWord |= kEsqlModePreparing;
      TokenRecord record{};
      char* input = nullptr;
      ParseNode* root = cmpParseText(c.text, c.root, false, &input, &record, true);
      result = root ? cmpCompileSqlStatement(root) : -2;
      inputs = markerRequestInputs();
      utHeapFree(input);
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
      esqlModeWord.store(0);
      return -1;
    }, true);
    EXPECT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_EQ(inputs, c.inputs);
    markerRequestEnd();
  }
}

// The expression compiler's report of operands whose types do not fit.
constexpr int64_t kMsgTypeMismatch = 223;
constexpr SqlStateCode kSqlState22005 = 3452549;

// Statements that cannot insert: the message, its SQLSTATE (the syntax
// flag 0x800 chooses the specific one), and no procedure.
TEST_F(InsertTest, BadStatementsGiveAMessageAndNoProcedure) {
  struct Case {
    const char* text;
    bool specificStates;
    std::vector<int64_t> messages;
    SqlStateCode state;  // kSqlStateUnset: none set
    std::vector<HostVar> hostVars = {};
  };
  const std::vector<HostVar> indicated = {{"v", HostType::Integer, Direction::Input},
                                          {"c", HostType::Character, Direction::Input}};
  const std::vector<Case> cases = {
      {"INSERT INTO customer (num, name) VALUES (1)", false, {kMsgInsertValueCount}, kSqlState42000},
      {"INSERT INTO customer (num) VALUES (1, 'a')", true, {kMsgInsertValueCount}, kSqlState21S01},
      {"INSERT INTO customer VALUES (1, 'a', 2)", false, {kMsgInsertValueCount}, kSqlState42000},
      {"INSERT INTO item VALUES (1, 'x', 2, 3)", true, {kMsgInsertValueCount}, kSqlState21S01},
      {"INSERT INTO nosuch VALUES (1)", false, {kMsgTableMissing}, kSqlState42000},
      {"INSERT INTO nosuch VALUES (1)", true, {kMsgTableMissing}, kSqlStateS0002},
      {"INSERT INTO otherdb.customer VALUES (1)", true, {kMsgTableMissing}, kSqlStateS0002},
      {"INSERT INTO nosuch (num) VALUES (1)", false, {kMsgTableMissing}, kSqlState42000},
      {"INSERT INTO customer (num, nosuch) VALUES (1, 2)", false, {kMsgFieldUnknown}, kSqlStateS0022},
      {"INSERT INTO customer (num) VALUES (nosuch)", false, {kMsgFieldUnknown}, kSqlStateS0022},
      // Fields of a table the statement does not name.
      {"INSERT INTO item (name) VALUES ('b')", false, {kMsgColumnNoBuffer}, kSqlStateUnset},
      {"INSERT INTO customer (num) VALUES (descr)", false, {kMsgColumnNoBuffer}, kSqlStateUnset},
      // An indicator test that does not compile.
      {"INSERT INTO customer (num) VALUES (v INDICATOR c)", false, {kMsgTypeMismatch, kMsgConditionNotCompiled},
       kSqlState22005, indicated},
      {"INSERT INTO customer (num) VALUES (v INDICATOR nosuch)", false, {kMsgFieldUnknown, kMsgConditionNotCompiled},
       kSqlStateS0022, indicated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dvzfake::reset();
    listFieldRecords();
    int result = 0;
    const CompiledProcedure p = compile([&] {
      if (c.specificStates) cmpScanSettings().sqlCompileFlags |= kSqlFlagSyntax37000;
      if (declareHostVars(c.hostVars) != 0) return -1;
      ParseNode* root = parseKept(c.text);
      if (!root) return -1;
      result = cmpCompileSqlStatement(root);
      return result;
    }, true);
    EXPECT_EQ(result, -2);
    EXPECT_FALSE(p.produced());
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    std::vector<int64_t> states;
    for (const dvzfake::Call& call : dvzfake::calls_of("sqlSetState"))
      states.push_back(std::get<int64_t>(call.args[0]));
    EXPECT_EQ(states, c.state == kSqlStateUnset ? std::vector<int64_t>{} : std::vector<int64_t>{c.state});
  }
}

// ---- Whole-record items ------------------------------------------------------------

struct WholeRecordCase {
  const char* what;
  int16_t statement = 20015;
  const char* name = "customer";
  const char* database = nullptr;
  std::vector<std::string> except = {};
  bool variableOfThatName = false;
  bool collect = true;
  int extraSlot = 0;  // a node placed in that slot (0: none)
  int result = kWholeRecordDone;
  std::vector<std::string> fields = {};  // collected, "database.table.field"
  std::vector<int64_t> messages = {};
  bool stoppedNotBuilt = false;
};

// The statement `code` whose field list is the one item `name` (under a
// display item), with the EXCEPT list in slot 4 when given.
ParseNode* wholeRecordStatement(const WholeRecordCase& c) {
  ParseNode* reference = cmpNewNode(c.database ? 3 : 2, kNodeFieldReference);
  reference->children[kRefField] = cmpNewLeaf(kTokWord, c.name, nullptr);
  if (c.database) reference->children[2] = cmpNewLeaf(kTokWord, c.database, nullptr);
  ParseNode* item = cmpNewNode(1, kNodeDisplayItem);
  item->children[0] = reference;
  ParseNode* list = cmpNewNode(1, kDefaultNodeCode);
  list->children[0] = item;
  ParseNode* statement = cmpNewNode(7, c.statement);
  statement->children[0] = list;
  if (!c.except.empty()) {
    ParseNode* except = cmpNewNode(static_cast<int16_t>(c.except.size()), kNodeExceptList);
    for (size_t i = 0; i < c.except.size(); ++i) {
      except->children[i] = cmpNewNode(2, kNodeFieldReference);
      except->children[i]->children[kRefField] = cmpNewLeaf(kTokWord, c.except[i].c_str(), nullptr);
    }
    statement->children[4] = except;
  }
  if (c.extraSlot) statement->children[c.extraSlot] = cmpNewNode(1, kDefaultNodeCode);
  return statement;
}

std::string referenceText(const ParseNode* reference) {
  std::string text;
  if (const ParseNode* database = cmpChild(reference, kRefDatabase)) text += std::string(cmpLeafText(database)) + ".";
  text += std::string(cmpLeafText(cmpChild(reference, kRefTable))) + ".";
  return text + cmpLeafText(cmpChild(reference, kRefField));
}

// A table named where a statement expects its fields: its field records
// in order, without hidden, RECID-typed and excluded fields and those of
// the EXCEPT list; names that are no table, other shapes and statement
// kinds answer that the statement is not of this form.
TEST_F(InsertTest, AWholeRecordListsItsTablesFields) {
  std::vector<std::string> fiftyOne;
  for (int i = 0; i < kExceptFieldsMax + 1; ++i) fiftyOne.push_back("f" + std::to_string(i));
  const std::vector<WholeRecordCase> cases = {
      {.what = "a table", .fields = {"customer.num", "customer.name", "customer.phone"}},
      {.what = "a table of a named database",
       .database = "sports",
       .fields = {"sports.customer.num", "sports.customer.name", "sports.customer.phone"}},
      {.what = "an EXCEPT list", .except = {"NAME"}, .fields = {"customer.num", "customer.phone"}},
      {.what = "an ASSIGN", .statement = 20014, .fields = {"customer.num", "customer.name", "customer.phone"}},
      {.what = "51 EXCEPT entries", .except = fiftyOne, .result = kWholeRecordFailed, .messages = {kMsgExceptTooLong}},
      {.what = "a variable of the table's name", .variableOfThatName = true, .result = kWholeRecordNotThisForm},
      {.what = "EXCEPT after a variable",
       .except = {"num"},
       .variableOfThatName = true,
       .result = kWholeRecordFailed,
       .messages = {kMsgExceptNotWholeRecord}},
      {.what = "no such table", .name = "nosuch", .result = kWholeRecordNotThisForm},
      {.what = "a database not connected", .database = "otherdb", .result = kWholeRecordNotThisForm},
      {.what = "a statement that takes no whole record", .statement = 20099, .result = kWholeRecordNotThisForm},
      {.what = "a further clause", .extraSlot = 3, .result = kWholeRecordNotThisForm},
      // Shown or taken through a frame: the fields resolve against the
      // record's buffer before their frame fields are made.
      {.what = "the shown form", .except = {"phone"}, .collect = false, .result = kWholeRecordFailed,
       .stoppedNotBuilt = true},
      {.what = "the shown form of a statement without a buffer", .statement = 20026, .except = {"phone"},
       .collect = false, .result = kWholeRecordFailed, .stoppedNotBuilt = true},
      {.what = "a field the buffer lacks", .collect = false, .result = kWholeRecordFailed,
       .messages = {kMsgFieldUnknown}},
      // The bare table has no field records.
      {.what = "input into a table without fields", .name = "bare", .collect = false, .result = kWholeRecordFailed,
       .messages = {kMsgRecordWithoutFields}},
      {.what = "display of a table without fields", .statement = 20013, .name = "bare", .collect = false,
       .result = kWholeRecordFailed, .stoppedNotBuilt = true},
  };
  for (const WholeRecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    dvzfake::meta_rows(kMetaField, customer_->recordId,
                       {{{3, std::string("num")}},
                        {{3, std::string("hidden")}, {10, true}},
                        {{3, std::string("name")}},
                        {{3, std::string("recid")}, {5, int64_t{7}}},
                        {{3, std::string("excluded")}, {38, int64_t{1}}},
                        {{3, std::string("phone")}}});
    int result = 99;
    std::vector<std::string> fields;
    compile([&] {
      if (c.variableOfThatName) {
        ParseNode* define = cmpNewNode(3, kNodeDefineVariable);
        define->children[kSlotName] = cmpNewLeaf(kTokWord, c.name, nullptr);
        define->children[kSlotType] = cmpNewLeaf(kTokWord, "integer", nullptr);
        define->children[kSlotOptions] = cmpNewNode(9, kDefaultNodeCode);
        if (cmpDefineStmt(define) != 0) return -1;
      }
      ParseNode* collected = nullptr;
      result = cqWholeRecordItems(wholeRecordStatement(c), nullptr, c.collect ? &collected : nullptr, 0);
      for (int i = 0; collected && i < collected->count; ++i) fields.push_back(referenceText(collected->children[i]));
      return -1;
    }, true);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_EQ(dvzfake::calls_of("msgt").size(), c.stoppedNotBuilt ? 1u : 0u);
  }
}

}  // namespace
}  // namespace dvztest::insert_tests
