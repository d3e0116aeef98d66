// Queries of a procedure: numbering and lookup, CLOSE QUERY, and the query
// table rows with their flags, cache sizes and table-id arrays.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/sem/buffers.h"
#include "fake_databases.h"
#include "devevoza/runtime/procedures.h"

namespace dvztest::query_tests {
namespace {

class QueryTest : public CompileTest {
 public:
  static QueryEntry* query(const char* name, int16_t kind = 0, int16_t flags = 0) {
    QueryEntry* q = nullptr;
    EXPECT_EQ(cmpNewQuery(&q), 0);
    q->name = name;
    q->kind = kind;
    q->flags = flags;
    return q;
  }
  static ParseNode* closeQuery(const char* name) {
    ParseNode* close = cmpNewNode(1, kNodeCloseQuery);
    close->children[0] = cmpNewLeaf(kTokWord, name, nullptr);
    ParseNode* statement = cmpNewNode(1, kNodeQueryStatement);
    statement->children[0] = close;
    return statement;
  }
  std::vector<int64_t> run(const std::function<void()>& body) {
    dvzfake::reset();
    compile([&] {
      body();
      return -1;
    });
    return dvzfake::message_numbers();
  }
};

TEST_F(QueryTest, QueriesAreNumberedInCreationOrderAndFoundByNameOrNumber) {
  run([] {
    QueryEntry* first = query("_SQL-qry1");
    QueryEntry* second = query("_SQL-qry2");
    EXPECT_EQ(first->number, 0);
    EXPECT_EQ(second->number, 1);
    EXPECT_EQ(first->cacheSize, -1);
    EXPECT_EQ(cmpFindQuery("_sql-QRY1  "), first);
    EXPECT_EQ(cmpFindQuery("_SQL-qry"), nullptr);  // no abbreviation
    QueryEntry* found = nullptr;
    EXPECT_EQ(cmpFindQueryById(1, &found), 0);
    EXPECT_EQ(found, second);
    EXPECT_EQ(cmpFindQueryById(2, &found), -1);
  });
}

TEST_F(QueryTest, CloseQueryAppendsItsActionOrNamesTheUnknownQuery) {
  EXPECT_EQ(run([] {
              query("a");
              query("b");
              SegHandle* chain = cmpBlockContext()->currentChain;
              const SegHandle before = *chain;
              ASSERT_EQ(cmpCompileQueryStmt(closeQuery("b")), 0);
              ASSERT_NE(*chain, before);
              // The chain's last action is the new one.
              auto* action = static_cast<CloseQueryAction*>(rcAcodePtrCompile(*chain));
              while (action->head.next) action = static_cast<CloseQueryAction*>(rcAcodePtrCompile(action->head.next));
              EXPECT_EQ(action->head.code, kActCloseQuery);
              EXPECT_EQ(action->query, 1);
              EXPECT_EQ(cmpCompileQueryStmt(closeQuery("c")), -1);
              // The statement dispatcher hands CLOSE QUERY here.
              ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
              wrapper->children[0] = closeQuery("a");
              EXPECT_EQ(smstmt(wrapper, nullptr, 0), 0);
            }),
            std::vector<int64_t>{kMsgQueryUnknown});
}

// A statement finds the query compiled for its FROM, UPDATE or DELETE node
// through the node's marker (query number plus one).
TEST_F(QueryTest, AStatementFindsTheQueryItsTableNodeNames) {
  struct Case {
    int16_t tableNode;  // 0: the query specification holds a leaf only
    uint16_t marker;
    int expectedQuery;  // -1: none
  };
  const Case cases[] = {
      {20058, 0, -1}, {20058, 1, 0}, {20060, 2, 1}, {20061, 1, 0}, {20061, 9, -1}, {0, 0, -1},
  };
  for (const Case& c : cases) {
    run([&] {
      QueryEntry* queries[] = {query("_SQL-qry1"), query("_SQL-qry2")};
      ParseNode* table = c.tableNode ? cmpNewNode(1, c.tableNode) : cmpNewLeaf(kTokWord, "t", nullptr);
      table->marker = c.marker;
      ParseNode* selectNode = cmpNewNode(2, 20038);
      selectNode->children[0] = table;
      ParseNode* statement = cmpNewNode(1, kDefaultNodeCode);
      statement->children[0] = selectNode;
      ParseNode* found = nullptr;
      QueryEntry* compiled = nullptr;
      sqlsmFindStmtQuery(statement, &found, &compiled);
      EXPECT_EQ(found, c.tableNode ? table : nullptr) << c.tableNode;
      EXPECT_EQ(compiled, c.expectedQuery < 0 ? nullptr : queries[c.expectedQuery]) << c.tableNode << "/" << c.marker;
    });
  }
}

TEST_F(QueryTest, AdvancingAQueryWithoutASelectListCopiesNoValues) {
  run([] {
    query("_SQL-qry1");
    QueryEntry* second = query("_SQL-qry2");
    SegHandle* chain = cmpBlockContext()->currentChain;
    ParseNode* variables = cmpNewNode(1, kDefaultNodeCode);
    ASSERT_EQ(sqlsmFetchVars(second, nullptr, &variables), 0);
    EXPECT_EQ(variables, nullptr);
    auto* action = static_cast<AdvanceQueryAction*>(rcAcodePtrCompile(*chain));
    while (action->head.next) action = static_cast<AdvanceQueryAction*>(rcAcodePtrCompile(action->head.next));
    EXPECT_EQ(action->head.code, kActAdvanceQuery);
    EXPECT_EQ(action->query, 1);
    EXPECT_EQ(action->variables, 0);
  });
}

// The statement action names the block current at the statement and the
// query that delivers the rows: the first query, or with the work table
// the work table's query beside the first one.
TEST_F(QueryTest, TheStatementActionRecordsTheQueriesItOpens) {
  run([] {
    QueryEntry* first = query("_SQL-qry1");
    QueryEntry* work = query("_SQL-qry2");
    auto* open = static_cast<OpenQueryAction*>(rcAcodeAlloc(sizeof(OpenQueryAction)));
    work->openAction = open;
    SqlStatementAction* plain = sqlsmNewStatementAction();
    EXPECT_EQ(plain->head.code, kActSqlStatement);
    EXPECT_EQ(plain->head.next, 0) << "not chained by its constructor";
    EXPECT_EQ(plain->blockId, cmpBlockContext()->currentBlock->blockId);
    sqlsmStoreOpenedQuery(plain, first);
    EXPECT_EQ(plain->firstQuery, 0);
    EXPECT_EQ(plain->firstOpen, 0) << "not opened yet";
    EXPECT_EQ(plain->rowQuery, 0);

    SqlStatementAction* staged = sqlsmNewStatementAction();
    staged->flags = kStatementWorkTable;
    staged->firstQuery = first->number;
    sqlsmStoreOpenedQuery(staged, work);
    EXPECT_EQ(staged->firstQuery, 0) << "the first query stays";
    EXPECT_EQ(staged->workQuery, 1);
    EXPECT_EQ(staged->workOpen, rcAcodeHandle(open));
    EXPECT_EQ(staged->rowQuery, 1);
  });
}

std::string blockTree(const ParseNode* node) {
  if (!node) return "-";
  if (!isInteriorNode(node)) return std::to_string(node->code) + ":" + cmpLeafText(node);
  std::string out = "(" + std::to_string(node->code);
  for (int16_t i = 0; i < node->count; ++i) out += " " + blockTree(node->children[i]);
  return out + ")";
}

// The blocks a searched UPDATE or DELETE runs in, as the block-header
// compiler reads them: the TRANSACTION option in the DO block's sixth
// option slot, the row block's ON phrase undoing the row (or the labelled
// statement) and leaving, and the frame phrase in its fourth slot.
TEST_F(QueryTest, GeneratedBlocksCarryTheirTransactionAndUndoPhrases) {
  run([] {
    EXPECT_EQ(blockTree(sqlsmTransactionBlockTree()), "(20012 (20006 - (10001 - - - - - 1211:transaction) - -))");
    EXPECT_EQ(blockTree(sqlsmRowBlockTree(nullptr, true)),
              "(20012 (20007 - (10001 - (10001 6042:undo 980:sql-undo 6016:leave) - -)))");
    ParseNode* frame = cmpNewNode(1, kDefaultNodeCode);
    EXPECT_EQ(blockTree(sqlsmRowBlockTree(frame, false)),
              "(20012 (20007 - (10001 - (10001 6042:undo - 6016:leave) - (10001 -))))");
  });
}

std::vector<std::pair<int16_t, int16_t>> runtimeActions(SegHandle chain) {
  std::vector<std::pair<int16_t, int16_t>> out;
  for (SegHandle at = chain; at;) {
    auto* action = static_cast<SqlRuntimeAction*>(rcAcodePtrCompile(at));
    if (action->head.code == kActSqlRuntime) out.emplace_back(action->value, action->id);
    at = action->head.next;
  }
  return out;
}

// A searched UPDATE ends with the row's record update inside its row block,
// the end of the row's update after it in the transaction block, and the
// end of the run on the transaction block's end chain; both blocks close.
TEST_F(QueryTest, ASearchedUpdateEndsInItsRowAndTransactionBlocks) {
  run([] {
    BlockRecord* outer = cmpBlockContext()->currentBlock;
    cmpOpenBlock();
    BlockRecord* transaction = cmpBlockContext()->currentBlock;
    cmpOpenBlock();
    BlockRecord* row = cmpBlockContext()->currentBlock;
    sqlsmEndUpdateRows(7);
    using Actions = std::vector<std::pair<int16_t, int16_t>>;
    EXPECT_EQ(runtimeActions(row->bodyChain), (Actions{{256, 7}}));
    EXPECT_EQ(runtimeActions(transaction->bodyChain), (Actions{{512, 0}}));
    EXPECT_EQ(runtimeActions(transaction->endChain), (Actions{{128, 0}}));
    EXPECT_EQ(cmpBlockContext()->currentBlock, outer);
  });
}

TEST_F(QueryTest, QueryTableRowsCarryKindScrollingCacheSizeAndTableIds) {
  struct Case {
    int16_t kind;
    int16_t flags;
    uint8_t rowFlags;
  } cases[] = {
      {0, 0, 0x08},
      {0, kQueryScrolling, 0x18},
      {2, 0, 0x04},
      {2, kQueryScrolling, 0x14},
  };
  run([&] {
    for (const Case& c : cases) query("q", c.kind, c.flags);
    QueryEntry* withBuffers = query("joined");
    withBuffers->cacheSize = 50;
    QueryBuffer second{nullptr, nullptr, 9};
    QueryBuffer first{&second, nullptr, 4};
    withBuffers->buffers = &first;
    withBuffers->bufferCount = 2;
    int16_t id = 9;
    cmpIndexPosition(withBuffers, &id);
    EXPECT_EQ(id, 1);
    id = 5;
    cmpIndexPosition(withBuffers, &id);
    EXPECT_EQ(id, 5);  // not among the buffers: unchanged

    std::vector<QueryRow> rows(5);
    ASSERT_EQ(cmpWriteQueryTable(rows.data()), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(rows[i].query, static_cast<int16_t>(i));
      EXPECT_EQ(rows[i].flags, cases[i].rowFlags) << i;
      EXPECT_EQ(rows[i].cacheSize, 0) << i;  // none given
      EXPECT_EQ(rows[i].tableIds, 0) << i;
      EXPECT_EQ(rows[i].selectList, 0) << i;
      EXPECT_STREQ(rcTextPtr(rows[i].name), "q") << i;
    }
    const QueryRow& joined = rows[4];
    EXPECT_EQ(joined.cacheSize, 50);
    EXPECT_EQ(joined.bufferCount, 2);
    ASSERT_NE(joined.tableIds, 0);
    const auto* ids = static_cast<const int16_t*>(rcAcodePtrCompile(joined.tableIds));
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 9);
  });
}

TEST_F(QueryTest, TheFinishedProcedureCarriesItsQueryTable) {
  const CompiledProcedure out = compile([] {
    query("_SQL-qry1");
    QueryEntry* scrolling = query("_SQL-qry2", 0, kQueryScrolling);
    scrolling->cacheSize = 10;
    return 0;
  });
  ASSERT_TRUE(out.produced());
  ProcedureHeader header{};
  ASSERT_GE(out.initVal.size(), sizeof header);
  std::memcpy(&header, out.initVal.data(), sizeof header);
  ASSERT_EQ(header.queryCount, 2);
  ASSERT_LE(header.queryTable + 2 * sizeof(QueryRow), out.initVal.size());
  QueryRow rows[2];
  std::memcpy(rows, out.initVal.data() + header.queryTable, sizeof rows);
  EXPECT_EQ(rows[0].query, 0);
  EXPECT_EQ(rows[0].flags, 0x08);
  EXPECT_EQ(rows[1].query, 1);
  EXPECT_EQ(rows[1].flags, 0x18);
  EXPECT_EQ(rows[1].cacheSize, 10);
}

// The records "FOR EACH a, EACH b" of an OPEN.
ParseNode* records(std::initializer_list<const char*> tables) {
  ParseNode* list = cmpNewNode(static_cast<int16_t>(tables.size()), kDefaultNodeCode);
  int i = 0;
  for (const char* table : tables) {
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = cmpNewLeaf(kTokWord, table, nullptr);
    ParseNode* record = cmpNewNode(kRecordFields + 1, kDefaultNodeCode);
    record->children[kRecordReference] = reference;
    list->children[i++] = record;
  }
  return list;
}

TEST_F(QueryTest, OpenMakesItsActionAndBufferListBeforeTheRecordPhrase) {
  FakeDatabases dbs;
  DbCacheEntry* db = dbs.database("sports");
  dbs.table(db, "a", 1, {{"x", 4}});
  dbs.table(db, "b", 2, {{"y", 4}});
  run([] {
    QueryEntry* q = query("_SQL-qry1");
    // The record phrase of a query is compiled later; what comes before it
    // is in place when it stops.
    EXPECT_EQ(cmpEmitOpenQuery(q, records({"a", "b"}), nullptr, 1), -1);
    ASSERT_NE(q->openAction, nullptr);
    const auto* action = static_cast<const OpenQueryAction*>(q->openAction);
    EXPECT_EQ(action->head.code, kActOpenQuery);
    EXPECT_EQ(action->head.next, 0);  // the caller places it
    EXPECT_EQ(action->query, q->number);
    EXPECT_EQ(q->bufferCount, 2);
    ASSERT_NE(q->buffers, nullptr);
    ASSERT_NE(q->buffers->next, nullptr);
    EXPECT_NE(q->buffers->tableId, q->buffers->next->tableId);
    EXPECT_TRUE(q->flags & kQueryOpenFlag);
    EXPECT_FALSE(q->flags & kQueryUnindexedTemp);

    QueryEntry* unknown = query("_SQL-qry2");
    EXPECT_EQ(cmpEmitOpenQuery(unknown, records({"nosuch"}), nullptr, 0), -1);
    EXPECT_EQ(unknown->buffers, nullptr);
    EXPECT_FALSE(unknown->flags & kQueryOpenFlag);
  });
}

}  // namespace
}  // namespace dvztest::query_tests
