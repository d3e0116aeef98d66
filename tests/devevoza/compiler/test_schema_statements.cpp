// The SQL schema statements: GRANT and REVOKE privilege actions, the
// refusals of CREATE, ALTER, DROP and GRANT, the generated 4GL of column
// definitions, and the name and format rules.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/compiler/sql/schema_definition.h"
#include "devevoza/compiler/sql/view_meta.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/session_services.h"
#include "devevoza/compiler/front/parse_text.h"
#include "fake_databases.h"
#include "tests/devevoza/fakes/fake_calls.h"
#include "tests/devevoza/fakes/schema/meta_rows.h"

namespace dvztest::schema_statement_tests {
namespace {

constexpr int16_t kRootSchema = 20016;
constexpr int kMsgSyntax = 247;
constexpr uint32_t kDictdbMain = 0x04;
constexpr uint8_t kMetaPermissions = kPermRead | kPermWrite | kPermCreate;

using dvzfake::MetaRow;

class SchemaStatementTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    dvzfake::reset();
    dvzfake::meta_rows_clear();
    sports_ = dbs_.database("sports");
    sports_->flags |= kDictdbMain;
    sports_->slot = 1;
    other_ = dbs_.database("other");
    other_->slot = 2;
    dbs_.table(sports_, "_file", kMetaTableFile,
               metaFields({{"_file-name"}, {"_can-read"}, {"_can-create"}, {"_can-delete"}, {"_db-recid", kTypeRecid},
                {"_DB-Lang", kTypeInteger}, {"_Prime-Index", kTypeRecid}}), kMetaPermissions);
    dbs_.table(sports_, "_field", kMetaTableField,
               metaFields({{"_field-name"}, {"_order", kTypeInteger}, {"_data-type"}, {"_format"}, {"_decimals", kTypeInteger},
                {"_label"}, {"_col-label"}, {"_initial"}, {"_fld-case", kTypeLogical}, {"_file-recid", kTypeRecid},
                {"_mandatory", kTypeLogical}, {"_can-write"}}), kMetaPermissions);
    dbs_.table(sports_, "_Index", kMetaTableIndex,
               metaFields({{"_Index-Name"}, {"_file-recid", kTypeRecid}, {"_unique", kTypeLogical}}), kMetaPermissions);
    dbs_.table(sports_, "_Index-Field", -4,
               metaFields({{"_Field-recid", kTypeRecid}, {"_Index-recid", kTypeRecid}, {"_Index-Seq", kTypeInteger}}),
               kMetaPermissions);
    dbs_.table(sports_, "_db", -5, metaFields({{"_db-name"}}), kMetaPermissions);
    // The view tables a DROP VIEW deletes from: a view's columns and the
    // references it makes, each by the view's name.
    TableCacheEntry* view = dbs_.table(sports_, "_View", kMetaTableView,
               metaFields({{"_View-Name"}, {"_Base-Tables"}, {"_Updatable", kTypeLogical}, {"_Where-Cls"},
                           {"_Group-By"}, {"_View-Def"}, {"_Can-Read"}, {"_Can-Create"}, {"_Auth-Id"}}),
               kMetaPermissions);
    dbs_.table(sports_, "_View-Col", kMetaViewColTable,
               metaFields({{"_View-Name"}, {"_Base-Col"}, {"_Col-Name"}, {"_Vcol-Order", kTypeInteger},
                           {"_Can-Create"}, {"_Can-Write"}, {"_Auth-Id"}}),
               kMetaPermissions);
    dbs_.table(sports_, "_View-Ref", kMetaTableViewRef,
               metaFields({{"_View-Name"}, {"_Ref-Table"}, {"_Base-Col"}, {"_Auth-Id"}}), kMetaPermissions);
    // A view is unique by its name (its first field, position 2): the OF
    // join of its columns and references goes through that index.
    viewNameKey_[0] = IndexComponent{2, 'i', 0};
    viewNameKey_[1] = IndexComponent{0, 0, 0x1};
    viewIndexes_[0] = IndexCacheEntry{};
    viewIndexes_[0].components = viewNameKey_;
    viewIndexes_[0].name = "_View-Name";
    viewIndexes_[0].number = 1;
    viewIndexes_[0].componentCount = 1;
    viewIndexes_[0].flags = kIndexUnique | kIndexActive;
    viewIndexes_[1] = IndexCacheEntry{};
    viewIndexes_[1].number = -1;
    viewIndexes_[1].flags = kIndexEnd;
    view->indexes = viewIndexes_;
    // The "-recid" fields that relate the meta-schema records are read from
    // the loaded field lists.
    for (TableCacheEntry* table = sports_->tables; table; table = table->next) dbs_.loadFieldList(table);
    cmpSessionSettings().currentDb = sports_;
    dvzfake::script_text("dbdUserName", "joe");
    // Tables: t is the user's, legacy was not defined through SQL, others
    // belongs to another user (the owner text ends at the comma), frozen
    // cannot change; the view base is used by another view.
    dvzfake::meta_rows_named(kMetaTableFile, "t", {fileRow(700, "joe")});
    dvzfake::meta_rows_named(kMetaTableFile, "legacy", {{{0, int64_t{701}}, {22, int64_t{0}}}});
    dvzfake::meta_rows_named(kMetaTableFile, "others", {fileRow(702, "ann,joe")});
    dvzfake::meta_rows_named(kMetaTableFile, "frozen", {{{0, int64_t{703}}, {22, int64_t{1}}, {24, true}}});
    dvzfake::meta_rows_named(kMetaTableView, "base", {{{8, std::string("joe")}}});
    dvzfake::meta_rows_named(kMetaTableView, "plain", {{{8, std::string("joe")}}});
    dvzfake::meta_rows_named(kMetaTableViewRef, "base", {{{kFieldViewRefView, std::string("upper")}}});
    dvzfake::meta_rows_named(kMetaTableIndex, "sql-uniq2", {{{2, int64_t{700}}}});
    // An index of t that a DROP INDEX may remove.
    dvzfake::meta_rows_named(kMetaTableIndex, "ix", {{{2, int64_t{700}}}});
    dvzfake::meta_rows_named(kMetaTableViewRef, "t|b", {{{kFieldViewRefView, std::string("upper")}}});
    dvzfake::meta_rows(kMetaTableFile, 700, {fileRow(700, "joe")});
  }
  void TearDown() override {
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }

  // Character fields of the meta-schema carry a display format, as SQL
  // reads of them need one.
  static std::vector<FakeField> metaFields(std::vector<FakeField> fields) {
    for (FakeField& field : fields)
      if (field.type == kTypeCharacter && !field.format) field.format = "x(32)";
    return fields;
  }

  static MetaRow fileRow(int64_t recid, const char* owner) {
    return {{0, recid}, {22, int64_t{1}}, {24, false}, {12, std::string(owner)}};
  }

  // The statement compiled as the embedded-SQL layer compiles it.
  CompiledProcedure compileText(const char* text, int* result) {
    return compile([this, text, result] {
      ParseNode* root = parseKept(text, kRootSchema);
      *result = root ? cmpCompileSqlStatement(root) : -2;
      return *result;
    }, true);
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  DbCacheEntry* other_ = nullptr;
  IndexComponent viewNameKey_[2]{};
  IndexCacheEntry viewIndexes_[2]{};
};

// The action of the code in the main block's body chain, or null.
template <typename Action>
const Action* findAction(SegHandle chain, uint8_t code) {
  for (auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(chain)); head;
       head = static_cast<const StatementHead*>(rcAcodePtrCompile(head->next)))
    if (head->code == code) return reinterpret_cast<const Action*>(head);
  return nullptr;
}
std::string acodeText(SegHandle handle) {
  return handle ? static_cast<const char*>(rcAcodePtrCompile(handle)) : "";
}

// GRANT and REVOKE: one privilege action after the user check, its word
// the privileges written, 16 for GRANT and 32 for WITH GRANT OPTION; PUBLIC
// is "*"; the UPDATE columns go to their own text.
TEST_F(SchemaStatementTest, GrantAndRevokeWriteThePrivilegeWordsAndTexts) {
  struct Case {
    const char* text;
    uint16_t privileges;
    const char* grantees;
    const char* columns;
    const char* object = "t.sports";
    const char* database = "sports";
  };
  const Case cases[] = {
      {"GRANT SELECT, INSERT ON t TO PUBLIC", 28, " *", ""},
      {"GRANT ALL PRIVILEGES ON t TO u WITH GRANT OPTION", 127, " u", ""},
      {"REVOKE ALL PRIVILEGES ON t FROM u", 79, " u", ""},
      {"GRANT UPDATE (a, b) ON t TO u, public", 17, " u *", "a b"},
      {"REVOKE UPDATE (a) ON t FROM u", 1, " u", "a"},
      {"GRANT DELETE ON base TO u", 18, " u", "", "base.sports"},  // a view
      // The privileges of a database other than "dictdb".
      {"GRANT SELECT ON other.t TO u", 24, " u", "", "t.other", "other"},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", "joe");
    int result = -9;
    PrivilegeAction grant{};
    std::string object, grantees, columns, user, database;
    const CompiledProcedure p = compile([&] {
      ParseNode* root = parseKept(c.text, kRootSchema);
      result = root ? cmpCompileSqlStatement(root) : -2;
      const SegHandle body = cmpBlockContext()->currentBlock->bodyChain;
      if (const auto* action = findAction<PrivilegeAction>(body, kActGrant)) {
        grant = *action;
        object = acodeText(action->table);
        grantees = acodeText(action->grantee);
        columns = acodeText(action->columns);
      }
      if (const auto* check = findAction<UserCheckAction>(body, kActUserCheck)) {
        user = acodeText(check->userText);
        database = acodeText(check->databaseText);
      }
      return result;
    }, true);
    EXPECT_EQ(result, 0) << c.text << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_TRUE(p.produced()) << c.text;
    EXPECT_EQ(grant.privileges, c.privileges) << c.text;
    EXPECT_EQ(object, c.object) << c.text;
    EXPECT_EQ(grantees, c.grantees) << c.text;
    EXPECT_EQ(columns, c.columns) << c.text;
    EXPECT_EQ(user, "joe") << c.text;
    EXPECT_EQ(database, c.database) << c.text;
  }
}

TEST_F(SchemaStatementTest, GrantCompilesToTheUserCheckAndThePrivilegeAction) {
  int result = -9;
  const CompiledProcedure p = compileText("GRANT SELECT, INSERT ON t TO PUBLIC", &result);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("grant_select_insert_public", p.listing());
}

// Statements the schema refuses: the message, and no procedure.
TEST_F(SchemaStatementTest, RefusedSchemaStatementsGiveTheirMessagesAndNoProcedure) {
  struct Case {
    const char* text;
    int message;
  };
  const Case cases[] = {
      {"GRANT SELECT ON nosuch TO u", kMsgTableMissing},
      {"GRANT SELECT ON legacy TO u", kMsgTableMissing},  // not SQL, and no view of that name
      {"GRANT FOO ON t TO u", kMsgSyntax},                       // no such privilege
      {"DROP TABLE nosuch", kMsgTableMissing},
      {"DROP VIEW nosuch", kMsgTableMissing},
      {"DROP INDEX nosuch", kMsgIndexMissing},
      {"DROP TABLE legacy", kMsgNotSqlTable},
      {"DROP TABLE others", kMsgNotOwner},
      {"DROP INDEX sql-uniq2", kMsgUniqueIndexDrop},
      {"DROP VIEW base", kMsgViewReferenced},
      {"DROP TABLE other.t", kMsgNotDictdb},
      {"GRANT SELECT ON nodb.t TO u", kMsgSchemaDbNotConnected},
      {"DROP TABLE frozen", kMsgTableFrozen},
      {"CREATE INDEX ix ON nosuch (a)", kMsgTableMissing},
      {"CREATE INDEX ix ON others (a)", kMsgNotOwner},
      {"ALTER TABLE nosuch DROP COLUMN c", kMsgTableMissing},
      {"ALTER TABLE legacy ADD COLUMN c INTEGER", kMsgNotSqlTable},
      {"ALTER TABLE t ADD COLUMN c INTEGER NOT NULL", kMsgNotNullWithoutDefault},
      {"ALTER TABLE t DROP COLUMN b", kMsgColumnInView},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", "joe");
    int result = 0;
    const CompiledProcedure p = compileText(c.text, &result);
    EXPECT_LT(result, 0) << c.text;
    EXPECT_FALSE(p.produced()) << c.text;
    const std::vector<int64_t> messages = dvzfake::message_numbers();
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
        << c.text << ": " << ::testing::PrintToString(messages);
  }
}

// Statement nodes without their children (as no parse makes them) are
// refused with a message, never dereferenced.
TEST_F(SchemaStatementTest, StatementNodesWithoutChildrenAreRefused) {
  for (int16_t code : {kNodeCreateTable, kNodeCreateIndex, kNodeAlterTable, kNodeDrop, kNodeGrant}) {
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", "joe");
    int result = 0;
    const CompiledProcedure p = compile([&] {
      ParseNode* statement = cmpNewNode(1, code);
      statement->count = 0;
      ParseNode* first = cmpNewNode(1, 20038);
      first->children[0] = statement;
      ParseNode* root = cmpNewNode(1, kRootSchema);
      root->children[0] = first;
      result = cmpCompileSqlStatement(root);
      return result;
    }, true);
    EXPECT_LT(result, 0) << code;
    EXPECT_FALSE(p.produced()) << code;
    EXPECT_FALSE(dvzfake::message_numbers().empty()) << code;
  }
}

// Without a user id on the connection, or with "dictdb" closed to schema
// changes, nothing is compiled.
TEST_F(SchemaStatementTest, TheDictdbAndUserChecksRefuseTheStatement) {
  struct Case {
    const char* what;
    uint32_t flags;
    const char* user;
    int message;
  };
  const Case cases[] = {{"no user id", kDictdbMain, "", kMsgNoUserId},
                        {"not the main schema", 0, "joe", kMsgDictdbNotMain},
                        {"closed to changes", kDictdbMain | 0x08, "joe", kMsgDictdbNoChanges}};
  for (const Case& c : cases) {
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", c.user);
    sports_->flags = c.flags;
    int result = 0;
    const CompiledProcedure p = compileText("GRANT SELECT ON t TO u", &result);
    EXPECT_FALSE(p.produced()) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message}) << c.what;
  }
}

// The column definitions of CREATE TABLE t (a INTEGER NOT NULL UNIQUE,
// b CHARACTER(300) LABEL "B" NOT CASE-SENSITIVE, c DECIMAL(10,2), d FLOAT
// DEFAULT '1'): one _field record each, the first NOT NULL UNIQUE column
// with its primary "sql-uniq1" index and the run-time NOT NULL check.
TEST_F(SchemaStatementTest, ColumnDefinitionsCreateTheirFieldsAndUniqueIndex) {
  int uniqueCount = 0;
  const CompiledProcedure p = compile([&] {
    ParseNode* root = parseKept(
        "CREATE TABLE t (a INTEGER NOT NULL UNIQUE, b CHARACTER(300) LABEL \"B\" NOT CASE-SENSITIVE, "
        "c DECIMAL(10,2), d FLOAT DEFAULT '1')",
        kRootSchema);
    ParseNode* statement = root ? cmpChild(cmpChild(root, 0), 0) : nullptr;
    if (!statement || openDo(nullptr, true) != 0) return -1;
    cmpContext()->sqlMode = 1;
    ParseNode* database = sqlsmDbLeaf(cmpNewLeaf(kTokWord, "sports", nullptr));
    if (cmpCompileRecordStmt(sqlsmRecordRef("_file", database), nullptr) != 0) return -1;
    for (int position = 1; position < statement->count; ++position)
      if (sqlsmDefineColumn(statement->children[position], database, position, &uniqueCount) != 0) return -1;
    cmpContext()->sqlMode = 0;
    cmpEndBlock();
    return 0;
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_EQ(uniqueCount, 1);
  expectGolden("create_table_columns", p.listing());
}

// A refused object missing from the meta-schema sets S0002 (a table or
// view) or S0012 (an index) in the SQLSTATE style of flag 0x800, else
// 42000; the owner refusals always set 42000.
TEST_F(SchemaStatementTest, RefusalsSetTheirSqlStatesInEitherStyle) {
  constexpr SqlStateCode kS0002 = 47029250, kS0012 = 47029286;
  struct Case {
    const char* text;
    bool styled;
    SqlStateCode state;
  };
  const Case cases[] = {{"DROP TABLE nosuch", true, kS0002},      {"DROP TABLE nosuch", false, kSqlState42000},
                        {"DROP INDEX nosuch", true, kS0012},      {"DROP INDEX nosuch", false, kSqlState42000},
                        {"GRANT SELECT ON nosuch TO u", true, kS0002}, {"DROP TABLE others", true, kSqlState42000},
                        {"ALTER TABLE t ADD COLUMN c INTEGER NOT NULL", true, kSqlState42000}};
  for (const Case& c : cases) {
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", "joe");
    compile([&] {
      if (c.styled) cmpScanSettings().sqlCompileFlags |= kSqlFlagSyntax37000;
      ParseNode* root = parseKept(c.text, kRootSchema);
      return root ? cmpCompileSqlStatement(root) : -2;
    }, true);
    const std::vector<dvzfake::Call> states = dvzfake::calls_of("sqlSetState");
    ASSERT_FALSE(states.empty()) << c.text;
    EXPECT_EQ(std::get<int64_t>(states.front().args[0]), c.state) << c.text << (c.styled ? " (styled)" : "");
  }
}

// A column added by ALTER TABLE comes after the last of the table's fields
// (their _order is ten times their position).
TEST_F(SchemaStatementTest, AnAddedColumnFollowsTheLastFieldsOrder) {
  struct Case {
    std::vector<int64_t> orders;
    int position;
  };
  const Case cases[] = {{{10, 20, 30}, 4}, {{}, 1}, {{10, 35}, 4}, {{100}, 11}};
  for (const Case& c : cases) {
    std::vector<MetaRow> fields;
    for (int64_t order : c.orders) fields.push_back({{13, order}});
    dvzfake::meta_rows(kMetaTableField, 700, fields);
    EXPECT_EQ(sqlsmNewColumnPosition("t", "sports"), c.position) << ::testing::PrintToString(c.orders);
  }
}

// The index records: an index the user names gets the run-time name
// check in the _Index name space; the default index of a table without
// unique columns is primary and not unique, over the phantom field.
TEST_F(SchemaStatementTest, IndexRecordsOfANamedAndOfTheDefaultIndex) {
  const CompiledProcedure p = compile([&] {
    if (openDo(nullptr, true) != 0) return -1;
    cmpContext()->sqlMode = 1;
    ParseNode* database = cmpNewLeaf(kTokWord, "sports", nullptr);
    if (cmpCompileRecordStmt(sqlsmRecordRef("_file", database), nullptr) != 0) return -1;
    if (cmpCompileRecordStmt(sqlsmRecordRef("_field", database), nullptr) != 0) return -1;
    std::string named = "ix_a";
    if (sqlsmCreateIndex(named.data(), database, false, false) != 0 || sqlsmcrf(1, database, false) != 0) return -1;
    std::string fallback = "sql-default";
    if (sqlsmCreateIndex(fallback.data(), database, true, false) != 0 || sqlsmcrf(0, database, false) != 0)
      return -1;
    cmpContext()->sqlMode = 0;
    cmpEndBlock();
    return 0;
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
  expectGolden("create_index_records", p.listing());
}

// The generated FINDs: FIND [keyword] database.table [WHERE
// database.table.field = "value"], under the record statement node. The
// FIND compile resolves the tree in place: the field reference gets its
// field entry and the string its compiled value, so the tree is compared up
// to the comparison's operator.
TEST_F(SchemaStatementTest, GeneratedFindsNameTheirRecordAndKey) {
  struct Case {
    const char* table;
    const char* field;
    const char* value;
    int16_t keyword;
    const char* tree;
  };
  const Case cases[] = {
      {"_db", nullptr, nullptr, kFindLast, "(20008 (20073 (10001 1000:_db 1000:sports) 6223:LAST))"},
      {"_Index", "_Index-Name", "ix", kFindFirst,
       "(20008 (20073 (10001 1000:_Index 1000:sports) 6222:FIRST (10001 (20045 (20025 1: 1000:_Index-Name "
       "1000:_Index - - - 1000:sports) 1030:="},
      {"_file", "_file-name", "t", 0,
       "(20008 (20009 (10001 1000:_file 1000:sports) - (10001 (20045 (20025 1: 1000:_file-name 1000:_file - - - "
       "1000:sports) 1030:="},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    std::string tree;
    int result = 99;
    compile([&] {
      ParseNode* statement = nullptr;
      result = sqlsmFindStmt(&statement, c.table, cmpNewLeaf(kTokWord, "sports", nullptr), c.field, c.value, c.keyword);
      tree = statement ? cmpPrintTree(statement) : "";
      return -1;
    }, true);
    std::string stops;
    for (const auto& call : dvzfake::calls_of("msgt"))
      for (const auto& arg : call.args)
        if (const auto* t = std::get_if<std::string>(&arg)) stops += *t + " | ";
    EXPECT_EQ(result, 0) << c.table << ": " << ::testing::PrintToString(dvzfake::message_numbers()) << stops;
    EXPECT_EQ(tree.substr(0, std::string(c.tree).size()), c.tree) << c.table;
  }
}

// Whole schema statements as the embedded-SQL layer compiles them: their
// generated FIND, CREATE and ASSIGN statements end in a procedure the
// checker accepts, listed as reviewed goldens. DROP TABLE finds its _file
// record, then walks the table's _Index (with their _Index-Field) and
// _field records in FOR EACH blocks, deleting each; DROP INDEX deletes the
// index's fields and the index.
TEST_F(SchemaStatementTest, SchemaStatementsCompileToCheckedProcedures) {
  struct Case {
    const char* text;
    const char* golden;
  };
  const Case cases[] = {
      {"CREATE TABLE t2 (a INTEGER NOT NULL UNIQUE, b CHARACTER(10))", "create_table"},
      {"CREATE INDEX ix ON t (a)", "create_index"},
      {"ALTER TABLE t ADD COLUMN c INTEGER", "alter_table_add_column"},
      {"DROP TABLE t", "drop_table"},
      {"DROP INDEX ix", "drop_index"},
      {"DROP VIEW plain", "drop_view"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", "joe");
    int result = -9;
    const CompiledProcedure p = compileText(c.text, &result);
    EXPECT_EQ(result, 0) << ::testing::PrintToString(notBuiltTexts());
    ASSERT_TRUE(p.produced()) << ::testing::PrintToString(dvzfake::message_numbers())
                              << ::testing::PrintToString(notBuiltTexts());
    EXPECT_EQ(p.findings(), "");
    expectGolden(c.golden, p.listing());
    // The compiled CREATE TABLE is also kept byte for byte, for the tests
    // that run it without compiling it.
    if (std::string(c.golden) == "create_table") expectGolden("create_table_segments", p.segmentsText());
  }
}

// Seeded edits of valid schema statements (a word dropped, repeated,
// swapped or replaced) through the whole compile: each ends in a checked
// procedure or with a message, never in a crash (KV_SCHEMA_FUZZ_RUNS sets
// how many).
TEST_F(SchemaStatementTest, EditedSchemaStatementsEndCheckedOrWithAMessage) {
  static const char* const kStatements[] = {
      "CREATE TABLE n (a INTEGER NOT NULL UNIQUE, b CHARACTER(10) DEFAULT 'x', UNIQUE (b, a))",
      "CREATE UNIQUE INDEX ix ON t (a, b)",
      "ALTER TABLE t ADD COLUMN c DECIMAL(5,2) NOT NULL DEFAULT 0",
      "ALTER TABLE t ALTER COLUMN c FORMAT 'x(3)' NOT CASE-SENSITIVE",
      "ALTER TABLE t DROP COLUMN c",
      "GRANT UPDATE (a, b), SELECT ON t TO u, PUBLIC WITH GRANT OPTION",
      "REVOKE ALL PRIVILEGES ON base FROM u",
      "DROP TABLE t",
      "DROP VIEW base",
      "DROP INDEX sql-uniq2",
  };
  static const char* const kWords[] = {"CREATE", "TABLE", "INDEX", "UNIQUE", "ON", "(", ")", ",", "NOT", "NULL",
                                       "DEFAULT", "GRANT", "TO", "FROM", "DROP", "ALTER", "ADD", "COLUMN",
                                       "INTEGER", "t", "a", "other.t", "PUBLIC", "'z'", "10"};
  const char* runsText = std::getenv("KV_SCHEMA_FUZZ_RUNS");
  const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 300;
  std::mt19937 rng(20261218u);
  for (int run = 0; run < runs; ++run) {
    std::vector<std::string> parts;
    std::string text = kStatements[rng() % std::size(kStatements)];
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      parts.push_back(text.substr(at, end - at));
    }
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0 && !parts.empty(); --edits) {
      const size_t i = rng() % parts.size(), j = rng() % parts.size();
      switch (rng() % 4) {
        case 0: parts.erase(parts.begin() + static_cast<long>(i)); break;
        case 1: parts.insert(parts.begin() + static_cast<long>(i), parts[i]); break;
        case 2: std::swap(parts[i], parts[j]); break;
        default: parts[i] = kWords[rng() % std::size(kWords)]; break;
      }
    }
    text.clear();
    for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
    if (text.empty()) continue;  // no statement at all
    dvzfake::reset();
    dvzfake::script_text("dbdUserName", "joe");
    int result = 0;
    const CompiledProcedure p = compileText(text.c_str(), &result);
    if (!p.produced()) {
      EXPECT_FALSE(dvzfake::message_numbers().empty() && dvzfake::calls_of("msgt").empty()) << text;
    }
  }
}

TEST(SchemaDecimalFormat, IntegerDigitsAreGroupedByThreesAfterTheSign) {
  struct Case {
    int digits;
    int decimals;
    bool floating;
    const char* format;
  };
  const Case cases[] = {{8, 2, false, "->>,>>>,>>9.99"},          {5, 0, false, "->>,>>9"},
                        {10, 0, false, "->,>>>,>>>,>>9"},         {1, 0, false, "-9"},
                        {3, 1, false, "->>9.9"},                  {4, 0, false, "->,>>9"},
                        {10, 0, true, "->,>>>,>>>,>>9.9<<<<<<<<<"}};
  for (const Case& c : cases)
    EXPECT_EQ(sqlsmDecimalFormat(c.digits, c.decimals, c.floating), c.format) << c.digits << "," << c.decimals;
}

TEST(SchemaSqlName, LettersFirstThenLettersDigitsAndUnderscoresUpToThirtyTwo) {
  struct Case {
    const char* name;
    int result;
    const char* stored;
  };
  const Case cases[] = {{"a_b1", 0, "A_B1"},
                        {"1ABC", -1, nullptr},
                        {"A-B", -1, nullptr},
                        {"_x", -1, nullptr},
                        {"abcdefghijklmnopqrstuvwxyz012345", 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                        {"abcdefghijklmnopqrstuvwxyz0123456", -1, nullptr}};
  for (const Case& c : cases) {
    dvzfake::reset();
    std::string name = c.name;
    EXPECT_EQ(sqlsmCheckSqlName(name.data()), c.result) << c.name;
    if (c.stored) {
      EXPECT_EQ(name, c.stored) << c.name;
    }
    EXPECT_EQ(dvzfake::message_numbers(), c.result ? std::vector<int64_t>{kMsgBadSqlName} : std::vector<int64_t>{})
        << c.name;
  }
}

}  // namespace
}  // namespace dvztest::schema_statement_tests
