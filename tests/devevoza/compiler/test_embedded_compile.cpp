// An embedded-SQL statement compiled into a procedure of its own, as the
// statement procedures ask for it: host variables declared as parameters
// ahead of the statement, the procedure finished with the same code the
// statement gives when compiled by hand, and the failures that leave no
// procedure (a host variable of a type no procedure declares, a statement
// that does not compile).
#include <algorithm>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/embedded_compile.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/sql/insert_statement.h"
#include "devevoza/runtime/segment_lists.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::embedded_compile_tests {
namespace {

class EmbeddedCompileTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    customer_ = dbs_.table(sports_, "customer", 1, {{"num", kTypeInteger}, {"name", kTypeCharacter}});
    cmpSessionSettings().currentDb = sports_;
    dvzfake::meta_rows(kMetaField, customer_->recordId, {{{3, std::string("num")}}, {{3, std::string("name")}}});
  }
  void TearDown() override {
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }
  // The disassembly of what the last compile left in the segment lists.
  static std::string listingOfLastCompile() {
    CompiledProcedure p;
    copyCodeLists(rcAcodeLists(), p.acode, true);
    copyCodeLists(rcEcodeLists(), p.ecode, false);
    p.initVal = copySegment(rcInitValList()->desc);
    p.text.assign(txtSegSize(), '\0');
    EXPECT_EQ(txtSegTranslate(reinterpret_cast<char*>(p.text.data()), "?", nullptr), 0);
    return p.listing();
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  TableCacheEntry* customer_ = nullptr;
};

// The same statement and host variables give the same code whether the
// embedded compile or a hand-made procedure declares them.
TEST_F(EmbeddedCompileTest, HostVariablesAndStatementCompileAsByHand) {
  const char* text = "INSERT INTO customer (name, num) VALUES (v INDICATOR i, 7)";
  const CompiledProcedure byHand = compile([&] {
    cmpGeneratedCounter() = 0;
    if (declareHostVars({{"v", HostType::Character, Direction::Input}, {"i", HostType::Integer, Direction::Input}}) != 0)
      return -1;
    ParseNode* root = parseKept(text, kEmbeddedRootDeclaring);
    return root ? cmpCompileSqlStatement(root) : -1;
  }, true);
  ASSERT_TRUE(byHand.produced());
  resetCompile();

  const EmbeddedHostVar vars[] = {{"v", kTypeCharacter, true}, {"i", kTypeInteger, true}};
  const EmbeddedText texts[] = {{text, kEmbeddedRootDeclaring}};
  const EmbeddedCompile embedded{"kv1a2b3c.p", cmpSessionSettings().tempTableDb, sports_, 0x20000, vars, 2, texts, 1};
  // Generated names count from the same start in both.
  cmpGeneratedCounter() = 0;
  EXPECT_GE(cmpCompileEmbedded(embedded), 0) << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_EQ(listingOfLastCompile(), byHand.listing());
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  resetCompile();
}

TEST_F(EmbeddedCompileTest, FailuresLeaveNoProcedure) {
  struct Case {
    const char* what;
    std::vector<EmbeddedHostVar> vars;
    const char* text;
    int64_t message;
    bool noDatabase = false;  // the session has no database connected
  };
  const std::vector<Case> cases = {
      // A host variable's type no DEFINE can name: the statement is not read.
      {"host type", {{"v", 9, true}}, "INSERT INTO customer (num) VALUES (v)", 1287},
      {"unknown table", {}, "INSERT INTO nosuch VALUES (1)", kMsgTableMissing},
      {"no database", {}, "INSERT INTO customer (num) VALUES (1)", kMsgNoDatabaseConnected, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    const EmbeddedText texts[] = {{c.text, kEmbeddedRootDeclaring}};
    const EmbeddedCompile embedded{"kv00000000.p", cmpSessionSettings().tempTableDb, c.noDatabase ? nullptr : sports_,
                                   0x20000, c.vars.data(), static_cast<int>(c.vars.size()), texts, 1};
    EXPECT_EQ(cmpCompileEmbedded(embedded), -202);
    const std::vector<int64_t> messages = dvzfake::message_numbers();
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
        << ::testing::PrintToString(messages);
    // The compile's state is gone: the next compile starts clean.
    EXPECT_FALSE(rcCompiling);
    resetCompile();
  }
}

}  // namespace
}  // namespace dvztest::embedded_compile_tests
