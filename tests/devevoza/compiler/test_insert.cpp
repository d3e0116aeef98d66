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
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/insert_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/whole_record_items.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/session_services.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::insert_tests {
namespace {

class InsertTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    customer_ = dbs_.table(sports_, "customer", 1, {{"num", kTypeInteger}, {"name", kTypeCharacter}});
    item_ = dbs_.table(sports_, "item", 2,
                       {{"num", kTypeInteger}, {"descr", kTypeCharacter}, {"qty", kTypeInteger, 3}});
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

  // The statement parsed and compiled through the SQL dispatcher.
  CompiledProcedure compileSql(const char* text, const std::vector<HostVar>& hostVars = {}) {
    dvzfake::reset();
    listFieldRecords();
    return compile([&] {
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

// Statements that cannot insert: the message, its SQLSTATE (the syntax
// flag 0x800 chooses the specific one), and no procedure.
TEST_F(InsertTest, BadStatementsGiveAMessageAndNoProcedure) {
  struct Case {
    const char* text;
    bool specificStates;
    std::vector<int64_t> messages;
    SqlStateCode state;  // kSqlStateUnset: none set
  };
  const std::vector<Case> cases = {
      {"INSERT INTO customer (num, name) VALUES (1)", false, {kMsgInsertValueCount}, kSqlState42000},
      {"INSERT INTO customer (num) VALUES (1, 'a')", true, {kMsgInsertValueCount}, kSqlState21S01},
      {"INSERT INTO customer VALUES (1, 'a', 2)", false, {kMsgInsertValueCount}, kSqlState42000},
      {"INSERT INTO item VALUES (1, 'x', 2, 3)", true, {kMsgInsertValueCount}, kSqlState21S01},
      {"INSERT INTO nosuch VALUES (1)", false, {kMsgInsertTableUnknown}, kSqlState42000},
      {"INSERT INTO nosuch VALUES (1)", true, {kMsgInsertTableUnknown}, kSqlStateS0002},
      {"INSERT INTO otherdb.customer VALUES (1)", true, {kMsgInsertTableUnknown}, kSqlStateS0002},
      {"INSERT INTO nosuch (num) VALUES (1)", false, {kMsgFromTableUnknown}, kSqlStateUnset},
      {"INSERT INTO customer (num, nosuch) VALUES (1, 2)", false, {kMsgFieldUnknown}, kSqlStateS0022},
      {"INSERT INTO customer (num) VALUES (nosuch)", false, {kMsgFieldUnknown}, kSqlStateS0022},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dvzfake::reset();
    listFieldRecords();
    int result = 0;
    const CompiledProcedure p = compile([&] {
      if (c.specificStates) cmpScanSettings().sqlCompileFlags |= kSqlFlagSyntax37000;
      ParseNode* root = parseKept(c.text);
      if (!root) return -1;
      result = cmpCompileSqlStatement(root);
      return result;
    }, true);
    EXPECT_EQ(result, -2);
    EXPECT_FALSE(p.produced());
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    std::vector<int64_t> states;
    for (const dvzfake::Call& call : dvzfake::calls_of("sqlSetState")) states.push_back(std::get<int64_t>(call.args[0]));
    EXPECT_EQ(states, c.state == kSqlStateUnset ? std::vector<int64_t>{} : std::vector<int64_t>{c.state});
  }
}

}  // namespace
}  // namespace dvztest::insert_tests
