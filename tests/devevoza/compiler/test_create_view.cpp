// CREATE VIEW: the view's texts worked out from the statement (reviewed in
// a golden), the refusals with their message numbers, the privilege levels
// written into the permission fields, and the generated procedure that
// creates the view's records (its disassembly reviewed in a golden).
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/create_view.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/heap.h"
#include "fake_calls.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"
#include "devevoza/schema/meta_query.h"

namespace dvztest::create_view_tests {
namespace {

constexpr uint8_t kAllPermissions = kPermRead | kPermWrite | kPermCreate | kPermDelete;

class CreateViewTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    db_ = dbs_.database("sports");
    TableCacheEntry* t = dbs_.table(db_, "t", 1, {{"a", 4}, {"b", 1}, {"c", 4}}, kAllPermissions);
    TableCacheEntry* u = dbs_.table(db_, "u", 2, {{"a", 4}, {"d", 1}}, kAllPermissions);
    dbs_.table(db_, "readonly", 3, {{"a", 4}}, kPermRead);
    dbs_.table(db_, "_View", -30,
               {{"_View-Name", 1}, {"_Base-Tables", 1}, {"_Updatable", 3}, {"_Where-Cls", 1}, {"_Group-By", 1},
                {"_View-Def", 1}, {"_Can-Read", 1}, {"_Can-Create", 1}, {"_Can-Delete", 1}, {"_Auth-Id", 1}},
               kAllPermissions);
    dbs_.table(db_, "_View-Col", -31,
               {{"_View-Name", 1}, {"_Base-Col", 1}, {"_Col-Name", 1}, {"_Vcol-Order", 4}, {"_Can-Create", 1},
                {"_Can-Write", 1}, {"_Auth-Id", 1}},
               kAllPermissions);
    dbs_.table(db_, "_View-Ref", -32, {{"_View-Name", 1}, {"_Ref-Table", 1}, {"_Base-Col", 1}, {"_Auth-Id", 1}},
               kAllPermissions);
    // The field records "*" reads: a hidden one is left out.
    dvzfake::meta_rows(kMetaField, t->recordId,
                       {{{3, std::string("a")}}, {{3, std::string("b")}}, {{3, std::string("h")}, {10, true}},
                        {{3, std::string("c")}}});
    dvzfake::meta_rows(kMetaField, u->recordId, {{{3, std::string("a")}}, {{3, std::string("d")}}});
    // An updatable base view, and a grouped one that is not.
    dbs_.viewRecords(db_, {"vw", "T", "T.A > 1", "", "CREATE VIEW VW (X, Y) AS SELECT T.A, T.B FROM T WHERE T.A > 1",
                           true, {{"x", "T.A"}, {"y", "T.B"}}});
    dbs_.viewRecords(db_, {"vg", "T", "", "T.A", "CREATE VIEW VG (A, N) AS SELECT T.A, COUNT(*) FROM T GROUP BY T.A",
                           false, {{"a", "T.A"}, {"n", "COUNT(*)"}}});
  }
  void TearDown() override {
    for (char* input : inputs_) utHeapFree(input);
    for (TokenRecord& record : records_) {
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
    }
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }

  // The CREATE VIEW node (20081) of the statement text.
  ParseNode* parseCreate(const char* text) {
    char*& input = inputs_.emplace_back();
    TokenRecord& record = records_.emplace_back();
    ParseNode* root = cmpParseText(text, kRootStatement, false, &input, &record, false);
    EXPECT_NE(root, nullptr) << text;
    return cmpChild(cmpChild(root, 0), 0);
  }

  // The view worked out inside a compile that is then abandoned.
  int describe(const char* text, ViewDefinition* view) {
    ParseNode* statement = parseCreate(text);
    int result = -2;
    dvzfake::reset();
    compile([&] {
      result = statement ? sqlsmDescribeNewView(statement, "sports", "dba", view) : -2;
      return -1;
    }, true);
    return result;
  }

  FakeDatabases dbs_;
  DbCacheEntry* db_ = nullptr;

 private:
  std::vector<char*> inputs_;
  std::vector<TokenRecord> records_;
};

std::string printed(const ViewDefinition& view) {
  std::string out = "  name=" + view.name + " updatable=" + (view.updatable ? "yes" : "no") +
                    (view.checkOption ? " check" : "") + "\n";
  out += "  base-tables=[" + view.baseTables + "] where=[" + view.where + "] group-by=[" + view.groupBy + "]\n";
  out += "  definition=[" + view.definition + "]\n";
  out += "  can-read=[" + view.canRead + "] can-create=[" + view.canCreate + "] can-delete=[" + view.canDelete + "]\n";
  for (const ViewColumnDef& column : view.columns)
    out += "  column " + column.name + "=[" + column.baseText + "] create=[" + column.canCreate + "] write=[" +
           column.canWrite + "]\n";
  for (const ViewRefDef& ref : view.refs) out += "  ref " + ref.table + "." + ref.column + "\n";
  return out;
}

TEST_F(CreateViewTest, TheViewsTextsNameItsBaseTables) {
  static const char* const kStatements[] = {
      "CREATE VIEW v AS SELECT a, b FROM t WHERE a > 1 WITH CHECK OPTION",
      "CREATE VIEW v (x) AS SELECT a + 1 FROM t",
      "CREATE VIEW v AS SELECT t.a, d FROM t, u WHERE t.a = u.a AND d = 'it''s'",
      "CREATE VIEW v (a, n) AS SELECT a, COUNT(*) FROM t GROUP BY a",
      "CREATE VIEW v (p, q) AS SELECT x, y FROM vw WHERE y = 'k'",
      "CREATE VIEW v AS SELECT * FROM vw",
      "CREATE VIEW v AS SELECT DISTINCT x FROM sports.vw p",
      "CREATE VIEW v AS SELECT a FROM readonly",
      // "*" over a table is its fields in field-record order; over a join
      // each table's in turn, qualified by its correlation name.
      "CREATE VIEW v AS SELECT * FROM t WHERE a > 1",
      "CREATE VIEW v (p, q, r) AS SELECT * FROM t",
      "CREATE VIEW v (p, q) AS SELECT * FROM vw",
      "CREATE VIEW v AS SELECT * FROM t x, u WHERE x.a = u.a",
  };
  std::string listing;
  for (const char* statement : kStatements) {
    ViewDefinition view;
    const int result = describe(statement, &view);
    listing += std::string(statement) + "\n";
    EXPECT_EQ(result, 0) << statement << " " << ::testing::PrintToString(dvzfake::message_numbers());
    if (result == 0) listing += printed(view);
  }
  expectGolden("create_view_texts", listing);
}

TEST_F(CreateViewTest, RefusedViewsGiveTheirMessage) {
  FakeView closed{"vclosed", "T", "", "", "CREATE VIEW VCLOSED AS SELECT T.A FROM T", true, {{"a", "T.A"}}};
  closed.canRead = "!*";
  dbs_.viewRecords(db_, closed);
  struct Case {
    const char* statement;
    int64_t message;
  };
  static const Case kCases[] = {
      {"CREATE VIEW v AS SELECT a FROM nothere", 962},
      {"CREATE VIEW v AS SELECT a, n FROM vg, t", 949},
      {"CREATE VIEW v AS SELECT a FROM vclosed", 1013},
      {"CREATE VIEW v (x, y) AS SELECT a FROM t", 950},
      {"CREATE VIEW v (x, y) AS SELECT * FROM t", 950},
      {"CREATE VIEW v AS SELECT a + 1 FROM t", 951},
      {"CREATE VIEW v AS SELECT a FROM t ORDER BY a", 952},
      {"CREATE VIEW v AS SELECT a FROM vg WHERE a > 1", 953},
      {"CREATE VIEW v AS SELECT a FROM t GROUP BY a WITH CHECK OPTION", 1212},
      {"CREATE VIEW v AS SELECT t.zz FROM t", 965},
      // A name of no base table, even in an expression that is never
      // checked as a base column.
      {"CREATE VIEW v (x) AS SELECT zz + 1 FROM t", 967},
      {"CREATE VIEW v AS SELECT a FROM t WHERE zz > 1", 967},
  };
  for (const Case& c : kCases) {
    ViewDefinition view;
    EXPECT_EQ(describe(c.statement, &view), -1) << c.statement;
    const std::vector<int64_t> messages = dvzfake::message_numbers();
    ASSERT_FALSE(messages.empty()) << c.statement;
    EXPECT_EQ(messages.front(), c.message) << c.statement;
  }
}

// The grammar reads only WITH CHECK OPTION; a WITH clause holding anything
// else (as a tree built by hand may) is refused.
TEST_F(CreateViewTest, AWithClauseOtherThanCheckOptionIsRefused) {
  ParseNode* statement = parseCreate("CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION");
  ParseNode* with = cmpChild(cmpChild(cmpChild(statement, 2), 1), 3);
  ASSERT_NE(cmpChild(with, 0), nullptr);
  with->children[0]->code = 6036;
  ViewDefinition view;
  int result = 0;
  dvzfake::reset();
  compile([&] {
    result = sqlsmDescribeNewView(statement, "sports", "dba", &view);
    return -1;
  }, true);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{1211});
}

TEST_F(CreateViewTest, PrivilegeLevelsOfPermissionLists) {
  struct Case {
    const char* list;
    int level;
  };
  // The session's user is blank here: "*" matches it, "#" entries deny it
  // only in the marked pass.
  static const Case kCases[] = {{"*", 2}, {"#*,*", 1}, {"!*", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : kCases) EXPECT_EQ(sqlsmPrivilegeLevel(c.list, "sports"), c.level) << (c.list ? c.list : "null");
}

TEST_F(CreateViewTest, TheGeneratedProcedureCreatesTheViewsRecords) {
  ViewDefinition view;
  ASSERT_EQ(describe("CREATE VIEW v (x) AS SELECT a FROM t WHERE b = 'q' WITH CHECK OPTION", &view), 0);
  dvzfake::reset();
  const CompiledProcedure p = compileTwice([&] {
    cmpContext()->sqlMode = 1;
    const int result = sqlsmWriteViewRecords(view, "sports");
    cmpContext()->sqlMode = 0;
    return result;
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("create_view_records", p.listing());
}

// A full action segment while the column and reference records are written
// ends the statement with -1 and no procedure.
TEST_F(CreateViewTest, AFullActionSegmentStopsTheRecords) {
  ViewDefinition view;
  ASSERT_EQ(describe("CREATE VIEW v AS SELECT a, b FROM t", &view), 0);
  int result = 0;
  const CompiledProcedure p = compile([&] {
    cmpContext()->sqlMode = 1;
    rcSegLimitSet(true);
    result = sqlsmWriteViewRecords(view, "sports");
    cmpContext()->sqlMode = 0;
    return result;
  }, true);
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(p.produced());
}

}  // namespace
}  // namespace dvztest::create_view_tests
