// DELETE, RELEASE and VALIDATE of one record buffer over a small connected
// database: the action each writes, its flags, the transaction block, and
// the delete validation taken from the statement or from the schema's text.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/data_types.h"
#include "fake_databases.h"

namespace dvztest::buffer_statement_tests {
namespace {

// Compiles statements on a single record buffer and checks the action each leaves on the current
// chain. The fixture connects one database with a customer table that may be deleted from and an
// archive table that may only be read, so permission rows differ just by table name. DELETE,
// RELEASE and VALIDATE all go through cqDelete, which tells them apart by the statement node's
// code. The other tests call the routines for stored query rows and searched deletes directly.
// Everything is read inside the compile body, which returns -1 because no procedure needs
// finishing.
class BufferStatementTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    dbs_.table(sports, "customer", 1, {{"num", kTypeInteger}, {"name", kTypeCharacter}},
               kPermRead | kPermWrite | kPermDelete);
    dbs_.table(sports, "archive", 2, {{"num", kTypeInteger}}, kPermRead);
    cmpSessionSettings().currentDb = sports;
  }
  // The code alone selects the statement, and only the first child is filled. Tests that need just
  // a record reference take that child from any such statement.
  static ParseNode* statement(int16_t code, const char* table) {
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = cmpNewLeaf(kTokWord, table, nullptr);
    ParseNode* node = cmpNewNode(2, code);
    node->children[0] = reference;
    return node;
  }
  // The last action of the current chain.
  static const StatementHead* lastAction() {
    // Stays null for an empty chain. A handle that cannot be resolved also ends the walk with
    // null, so callers test the result before using it.
    const StatementHead* last = nullptr;
    for (SegHandle at = *cmpBlockContext()->currentChain; at;) {
      last = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
      at = last ? last->next : 0;
    }
    return last;
  }
  FakeDatabases dbs_;
};

// The parser's report of a text that is no condition.
constexpr int64_t kParserSyntax = 247;

// Serves both as the expected row and as the observed result. Its starting result of 99 is
// expected by no row, so a body that stops early is caught.
struct Outcome {
  int result = 99;
  uint8_t code = 0, flags = 0;
  bool transaction = false;
  bool validation = false, message = false;
  std::vector<int64_t> messages;
};

TEST_F(BufferStatementTest, EachStatementWritesItsAction) {
  struct Case {
    const char* what;
    int16_t node;
    const char* table;
    bool sqlMode;
    // Passed on as cqDelete's second argument and seen in bit 0x01 of the flags: a plain RELEASE
    // writes 0x02, and the same statement with NO-ERROR writes 0x03.
    int noError;
    const char* schemaValidation;  // _File text 17, "" none
    const char* schemaMessage;     // _File text 18
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"RELEASE", kNodeReleaseRecord, "customer", false, 0, "", "", {0, kBufferRelease, 0x02, false, false, false, {}}},
      {"RELEASE NO-ERROR", kNodeReleaseRecord, "customer", false, 1, "", "", {0, kBufferRelease, 0x03, false, false, false, {}}},
      {"VALIDATE", kNodeValidateRecord, "customer", false, 0, "", "", {0, kBufferValidate, 0x00, false, false, false, {}}},
      {"SQL DELETE", kNodeDeleteRecord, "customer", true, 0, "", "", {0, kActDelete, 0x02, true, false, false, {}}},
      {"DELETE outside SQL", kNodeDeleteRecord, "customer", false, 1, "", "", {0, kActDelete, 0x01, true, false, false, {}}},
      {"DELETE with the schema's validation", kNodeDeleteRecord, "customer", true, 0, "num > 0", "still used",
       {0, kActDelete, 0x02, true, true, true, {}}},
      {"DELETE with a validation and no message", kNodeDeleteRecord, "customer", true, 0, "num > 0", "",
       {0, kActDelete, 0x02, true, true, false, {}}},
      {"DELETE whose validation does not compile", kNodeDeleteRecord, "customer", true, 0, "num >", "",
       {-1, kActDelete, 0x02, true, false, false, {kParserSyntax, kMsgDeleteValidationBad}}},
      {"DELETE of a table without delete permission", kNodeDeleteRecord, "archive", false, 0, "", "",
       {-1, 0, 0, true, false, false, {kMsgTableNotReadable}}},
      {"DELETE of that table in SQL mode", kNodeDeleteRecord, "archive", true, 0, "", "", {0, kActDelete, 0x02, true, false, false, {}}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // The schema's texts are scripted after the reset and before the compile, which is when the
    // delete looks them up.
    dvzfake::script_text("scFileFieldsRead:17", c.schemaValidation);
    dvzfake::script_text("scFileFieldsRead:18", c.schemaMessage);
    Outcome got;
    compile([&] {
      if (openRepeat() != 0) return -1;
      // SQL mode covers the one call only. It also decides the archive rows: outside it the DELETE
      // is refused, inside it the action is written.
      cmpContext()->sqlMode = c.sqlMode ? 1 : 0;
      got.result = cqDelete(statement(c.node, c.table), c.noError);
      cmpContext()->sqlMode = 0;
      // A refused statement may leave no action at all, and code and flags then keep their zeros.
      if (const StatementHead* action = lastAction()) {
        got.code = action->code;
        got.flags = action->flags;
        // The head may be read as a DeleteAction only once its code says so, because the other two
        // statements write no validation fields to look at.
        if (action->code == kActDelete) {
          const auto* remove = reinterpret_cast<const DeleteAction*>(action);
          got.validation = remove->validation != 0;
          got.message = remove->message != 0;
        }
      }
      // Read even after a failure, since the refused DELETE of archive is still expected to have
      // made the REPEAT a transaction block.
      got.transaction = current()->transaction != 0;
      return -1;
    }, true);
    EXPECT_EQ(got.result, c.want.result) << c.what;
    // A wanted code of 0 means no action is expected, so its details are not compared.
    if (c.want.code) {
      EXPECT_EQ(got.code, c.want.code) << c.what;
      EXPECT_EQ(got.flags, c.want.flags) << c.what;
      EXPECT_EQ(got.validation, c.want.validation) << c.what;
      EXPECT_EQ(got.message, c.want.message) << c.what;
    }
    EXPECT_EQ(got.transaction, c.want.transaction) << c.what << ": a DELETE of a database record is transactional";
    EXPECT_EQ(dvzfake::message_numbers(), c.want.messages) << c.what;
  }
}

// A table whose entry is in a mode that refuses record changes: only
// RELEASE is accepted.
// A query's row copied into a table names the query and the table's
// buffer; a table that cannot be found leaves no action.
TEST_F(BufferStatementTest, AStoredRowNamesItsQueryAndBuffer) {
  struct Case {
    const char* table;
    int result;
    bool action;
  };
  const Case cases[] = {{"customer", 0, true}, {"nosuch", -1, false}};
  for (const Case& c : cases) {
    dvzfake::reset();
    int result = 99;
    const StatementHead* last = nullptr;
    // Both start at -1, so a query number of 0 or more shows that an insert action was really
    // found.
    int16_t query = -1, buffer = -1;
    compile([&] {
      QueryEntry* first = nullptr;
      QueryEntry* second = nullptr;
      cmpNewQuery(&first);
      // A second query is made so that the expected number is 1. With a single query, a number
      // wrongly left at 0 would look right.
      cmpNewQuery(&second);
      result = sqlsmStoreRow(second, cmpChild(statement(kNodeReleaseRecord, c.table), 0));
      last = lastAction();
      // Guards the cast below, because the last action on the chain could be of another kind.
      if (last && last->code == kActInsertRow) {
        const auto* row = reinterpret_cast<const InsertRowAction*>(last);
        query = row->query;
        buffer = row->workBuffer;
      }
      return -1;
    }, true);
    EXPECT_EQ(result, c.result) << c.table;
    EXPECT_EQ(query >= 0, c.action) << c.table;
    if (c.action) {
      EXPECT_EQ(query, 1) << c.table;
      EXPECT_EQ(buffer, 0) << c.table << ": the first table the procedure reads";
    } else {
      EXPECT_FALSE(dvzfake::message_numbers().empty()) << c.table << ": the lookup says why";
    }
  }
}

// A searched DELETE runs in a labelled transaction block; each row, inside
// its row block, is advanced and then deleted; both blocks close after.
TEST_F(BufferStatementTest, ASearchedDeleteDeletesEachRowInsideItsBlocks) {
  dvzfake::reset();
  int opened = 99, deleted = 99;
  bool transaction = false, labelled = false, closed = false;
  std::vector<uint8_t> rowActions;
  compile([&] {
    // Kept for comparison by address at the end, to show that the current block is again the one
    // the test started in.
    BlockRecord* outer = cmpBlockContext()->currentBlock;
    QueryEntry* query = nullptr;
    cmpNewQuery(&query);
    opened = sqlsmOpenTransaction(true);
    if (opened != 0) return -1;
    // Saved while the transaction block is still current. The delete closes that block, but its
    // scope stays reachable through this pointer and leads to the row block.
    ScopeRecord* scope = cmpBlockContext()->currentScope;
    transaction = scope->block->transaction;
    labelled = scope->label && std::string(scope->label) == "sql-undo";
    // The row block is the first block the transaction block's scope holds.
    deleted = sqlsmDeleteRows(query, cmpChild(statement(kNodeReleaseRecord, "customer"), 0));
    // The test closes no block itself, so this holds only if the delete routine closed both the
    // row block and the transaction block.
    closed = cmpBlockContext()->currentBlock == outer;
    // Without a row block the list of codes stays empty and the final comparison fails. Otherwise
    // the chain is read in order, which is what proves that the query is advanced before the
    // record is deleted.
    if (scope->children)
      for (SegHandle at = scope->children->block->bodyChain; at;) {
        const auto* action = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
        rowActions.push_back(action->code);
        at = action->next;
      }
    return -1;
  }, true);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(deleted, 0);
  EXPECT_TRUE(transaction);
  EXPECT_TRUE(labelled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(rowActions, (std::vector<uint8_t>{kActAdvanceQuery, kActDelete}));
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

// DELETE and VALIDATE both end with kMsgTableRefusesCreate, while RELEASE passes without a
// message.
TEST_F(BufferStatementTest, ATableInARefusingModeIsOnlyReleased) {
  struct Case {
    int16_t node;
    int result;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {kNodeDeleteRecord, -1, {kMsgTableRefusesCreate}},
      {kNodeValidateRecord, -1, {kMsgTableRefusesCreate}},
      {kNodeReleaseRecord, 0, {}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    int result = 99;
    compile([&] {
      ParseNode* node = statement(c.node, "customer");
      // The lookup comes first because the mode is kept in the table entry, which is reached
      // through the buffer.
      BufferEntry* buffer = cmpFindRecordBuffer(nullptr, cmpChild(node, 0), kFindFree);
      if (!buffer || !buffer->tableEntry) return -1;
      // Sets the refusing bit by hand and keeps the other attributes. It must be in place before
      // cqDelete gets the same node.
      buffer->tableEntry->attributes |= 0x01;
      result = cqDelete(node, 0);
      return -1;
    }, true);
    EXPECT_EQ(result, c.result) << c.node;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.node;
  }
}

}  // namespace
}  // namespace dvztest::buffer_statement_tests
