// Statements over views rewritten from the views' stored texts: the text
// rebuild over the marker table, the expanded statement texts (reviewed in
// a golden), the refusals with their message numbers, and random view
// texts that must never crash the rewrite.
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/esql/esql.h"
#include "devevoza/compiler/sql/create_view.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/view_expand.h"
#include "devevoza/compiler/sql/view_text.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/heap.h"
#include "fake_databases.h"
#include "fake_calls.h"

namespace dvztest::view_expansion_tests {
namespace {

class ViewExpansionTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    db_ = dbs_.database("sports");
    t_ = dbs_.table(db_, "t", 1, {{"a", 4}, {"b", 1}, {"c", 4}}, kPermRead | kPermWrite | kPermCreate | kPermDelete);
    u_ = dbs_.table(db_, "u", 2, {{"a", 4}, {"d", 1}}, kPermRead | kPermWrite | kPermCreate | kPermDelete);
    dbs_.table(db_, "_File", -1, {{"_File-Name", 1}}, kPermRead | kPermWrite | kPermCreate | kPermDelete);
    dbs_.table(db_, "secret", 3, {{"a", 4}}, 0);
    // Updatable, over one table, with one-character columns.
    dbs_.viewRecords(db_, {"vw", "T", "A > 1", "", "CREATE VIEW VW (X, Y) AS SELECT A, B FROM T WHERE A > 1", true,
                           {{"x", "A"}, {"y", "B"}}});
    // A join of two tables: not updatable.
    dbs_.viewRecords(db_, {"vj", "T, U", "T.A = U.A", "", "CREATE VIEW VJ AS SELECT T.A, U.D FROM T, U WHERE T.A = U.A",
                           false, {{"a", "T.A"}, {"d", "U.D"}}});
    // Grouped: not updatable.
    dbs_.viewRecords(db_, {"vg", "T", "", "A", "CREATE VIEW VG (A, N) AS SELECT A, COUNT(*) FROM T GROUP BY A", false,
                           {{"a", "A"}, {"n", "COUNT(*)"}}});
    // WITH CHECK OPTION: the check condition waits for the statement compiler.
    dbs_.viewRecords(db_, {"vc", "T", "A > 1", "A > 1",
                           "CREATE VIEW VC AS SELECT A, B FROM T WHERE A > 1 WITH CHECK OPTION", true,
                           {{"a", "A"}, {"b", "B"}}});
  }

  // The expansion of a parsed statement inside a compile that is then
  // abandoned: the expanded text (empty when the root came back
  // unchanged, "-" when it failed), the pending check text and the messages.
  struct Outcome {
    std::string text;
    std::string check;
    std::vector<int64_t> messages;
    bool sameRoot = false;
  };
  Outcome expand(const char* statement) {
    Outcome out;
    ParseNode* root = std::strncmp(statement, "DECLARE", 7) == 0 ? cursorRoot(statement) : parseKept(statement);
    EXPECT_NE(root, nullptr) << statement;
    dvzfake::reset();
    compile([&] {
      ParseNode* tree = sqlsmExpandView(root, nullptr, 0);
      out.sameRoot = tree == root;
      if (!tree) out.text = "-";
      else if (tree != root) out.text = sqlsmExpandedText();
      if (const char* check = cmpContext()->pendingCheckText) out.check = check;
      sqlsmReleaseExpandedText();
      return -1;
    }, true);
    out.messages = dvzfake::message_numbers();
    return out;
  }

  // A DECLARE's root as the cursor compiler hands it to the rewrite: its
  // query in place of the DECLARE. Its buffers are kept until the test ends.
  ParseNode* cursorRoot(const char* text) {
    ParseNode* root =
        cmpParseText(text, kRootStatement, false, &inputs_.emplace_back(), &records_.emplace_back(), false);
    ParseNode* declare = cmpChild(cmpChild(root, 0), 0);
    if (!declare) return nullptr;
    root->children[0] = cmpChild(declare, 1);
    return root;
  }
  void TearDown() override {
    for (char* input : inputs_) utHeapFree(input);
    for (TokenRecord& record : records_) {
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
    }
    CompileTest::TearDown();
  }

  FakeDatabases dbs_;
  DbCacheEntry* db_ = nullptr;
  TableCacheEntry* t_ = nullptr;
  TableCacheEntry* u_ = nullptr;
  std::deque<char*> inputs_;
  std::deque<TokenRecord> records_;
};

// ---- The rebuild over the marker table ---------------------------------------------

// A buffer laid out as the scanner leaves it: texts ended by NUL, one blank
// after a text that white space followed.
struct ScannedText {
  std::string bytes;
  std::vector<size_t> starts;
  void add(const std::string& text, bool blank) {
    starts.push_back(bytes.size());
    bytes += text;
    bytes += '\0';
    if (blank) bytes += ' ';
  }
  const char* at(int token) const { return bytes.data() + starts[static_cast<size_t>(token)]; }
  const char* last() const { return bytes.data() + bytes.size() - 1; }
};

TEST_F(ViewExpansionTest, RebuildReplacesErasesAndInsertsWithoutTouchingTheTokens) {
  compile([&] {
    ScannedText text;
    for (const char* token : {"SELECT", "x", ",", "y", "FROM", "db", ".", "v"}) {
      const std::string word = token;
      text.add(word, word != "," && word != "." && word != "db" && word != "x" && word != "v");
    }
    const std::string before = text.bytes;
    SubstList* list = sqlsmNewSubstList();
    list->head->text = sessCopyCompile(" WHERE (A > 1)");
    int x = 0;
    SubstEntry* column = sqlsmAppendEntry(list, &x);
    std::snprintf(column->column, sizeof column->column, "%s", "a");
    column->labelMark = 1;
    sqlsmMarkToken(list, text.at(1), ViewMarkKind::Replace, x);
    sqlsmMarkToken(list, text.at(3), ViewMarkKind::Replace, x);
    sqlsmMarkToken(list, text.at(5), ViewMarkKind::Erase, 0);
    sqlsmMarkToken(list, text.at(6), ViewMarkKind::Erase, 0);
    EXPECT_GE(sqlsmReplaceToken(list, text.at(7), "T"), 1);
    sqlsmMarkToken(list, text.at(7), ViewMarkKind::After, 1);

    size_t counted = 0;
    EXPECT_EQ(sqlsmViewText(text.at(0), text.last(), list, nullptr, &counted, 1), nullptr);
    const char* built = sqlsmViewText(text.at(0), text.last(), list, nullptr, nullptr, 1);
    // The label follows the first use only; both passes agree on the length.
    EXPECT_STREQ(built, "SELECT a label \"A\",a FROM T WHERE (A > 1) ");
    EXPECT_EQ(counted + 1, std::strlen(built));
    EXPECT_EQ(text.bytes, before) << "the scanned tokens were written";
    return -1;
  });
}

TEST_F(ViewExpansionTest, MoreEntriesThanAMarkerCanNumberAreRefused) {
  dvzfake::reset();
  compile([&] {
    SubstList* list = sqlsmNewSubstList();
    int index = 0;
    for (int i = 1; i < kMaxSubstEntries; ++i) EXPECT_NE(sqlsmAppendEntry(list, &index), nullptr);
    EXPECT_EQ(index, kMaxSubstEntries);
    EXPECT_EQ(sqlsmAppendEntry(list, &index), nullptr);
    return -1;
  });
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{1646});
}

// ---- Expanded texts ------------------------------------------------------------------------

TEST_F(ViewExpansionTest, StatementsOverViewsAreRewrittenFromTheStoredTexts) {
  static const char* const kStatements[] = {
      "SELECT x, y FROM vw",
      "SELECT x FROM vw WHERE y = 'b'",
      "SELECT x,y FROM vw WHERE x>2",
      "SELECT a, d FROM vj",
      "SELECT a, n FROM vg",
      "SELECT y, x FROM vw ORDER BY x, y",
      "SELECT x FROM vw ORDER BY 1",
      "SELECT * FROM vw",
      "SELECT p.x, q.y FROM vw p, vw q WHERE p.x = q.y",
      "SELECT vw.x FROM sports.vw",
      "SELECT t.a FROM t WHERE EXISTS (SELECT * FROM vw WHERE vw.x = t.a)",
      "SELECT a FROM t WHERE a IN (SELECT x FROM vw WHERE y = '')",
      "UPDATE vc SET b = 'z' WHERE a = 3",
      "UPDATE vw SET y = 'z'",
      "DELETE FROM vw WHERE x = 3",
      "INSERT INTO vw VALUES (1, 'x')",
      "INSERT INTO vw (y, x) VALUES ('q', 2)",
      "INSERT INTO vc VALUES (5, 'it''s')",
      "INSERT INTO t (a, b) SELECT x, y FROM vw",
      "DECLARE c CURSOR FOR SELECT x FROM vw WHERE y = 'q' FOR UPDATE",
  };
  std::string listing;
  for (const char* statement : kStatements) {
    const Outcome out = expand(statement);
    listing += statement;
    listing += "\n  => " + out.text + "\n";
    if (!out.check.empty()) listing += "  check: " + out.check + "\n";
    EXPECT_TRUE(out.messages.empty()) << statement << " message " << (out.messages.empty() ? 0 : out.messages[0]);
    EXPECT_NE(out.text, "-") << statement;
  }
  expectGolden("view_expansion", listing);
}

TEST_F(ViewExpansionTest, StatementsWithoutViewsKeepTheirTree) {
  for (const char* statement : {"SELECT a, b FROM t WHERE a = 1", "UPDATE t SET b = 'q'", "DELETE FROM u",
                                "INSERT INTO t VALUES (1, 'x', 2)", "SELECT a FROM t WHERE a IN (SELECT a FROM u)",
                                // Several tables without a view are the statement compiler's to judge.
                                "SELECT a FROM t, u"}) {
    const Outcome out = expand(statement);
    EXPECT_TRUE(out.sameRoot) << statement;
    EXPECT_TRUE(out.messages.empty()) << statement;
  }
}

// The statement compile hands the rewritten tree on, and its buffers are
// given back once the statement is compiled (the leak check sees to that).
TEST_F(ViewExpansionTest, TheStatementCompileGoesOnWithTheRewrittenTree) {
  static std::string seen;
  seen.clear();
  dvzfake::esql_session(true)->statementTreeHook = [](ParseNode* tree) { seen = cmpPrintTree(tree); };
  cmpSessionSettings().currentDb = db_;
  ParseNode* root = parseKept("DELETE FROM vw WHERE x = 3");
  dvzfake::reset();
  compile([&] {
    cmpCompileSqlStatement(root);
    return -1;
  }, true);
  dvzfake::esql_session(false);
  // The view's name and column are gone; the own WHERE, which the statement
  // checks moved into the target's entry, is kept behind the view's.
  EXPECT_NE(seen.find("1000:T"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("vw"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("1000:x"), std::string::npos) << seen;
  EXPECT_EQ(sqlsmExpandedText(), nullptr);
}

// ---- Refusals --------------------------------------------------------------------------------

TEST_F(ViewExpansionTest, RefusedStatementsGiveTheirMessageAndNoTree) {
  dbs_.viewRecords(db_, {"vgone", "GONE", "", "", "CREATE VIEW VGONE AS SELECT A FROM GONE", true, {{"a", "A"}}});
  dbs_.viewRecords(db_, {"vbad", "T", "A >", "", "CREATE VIEW VBAD AS SELECT A FROM T WHERE A >", true, {{"a", "A"}}});
  // A stored text that would end the statement early: the view's WHERE must
  // not be cut off with the rest.
  dbs_.viewRecords(db_, {"vcut", "T. ", "A > 1", "", "CREATE VIEW VCUT AS SELECT A FROM T", true, {{"a", "A"}}});
  FakeView unreadable{"vhidden", "T", "", "", "CREATE VIEW VHIDDEN AS SELECT A FROM T", true, {{"a", "A"}}};
  unreadable.canRead = "!*";
  dbs_.viewRecords(db_, unreadable);
  FakeView lockedColumn{"vlock", "T", "", "", "CREATE VIEW VLOCK AS SELECT A FROM T", true, {{"a", "A", "!*"}}};
  dbs_.viewRecords(db_, lockedColumn);
  FakeView ownerless{"vnobody", "T", "", "", "CREATE VIEW VNOBODY AS SELECT A FROM T", true, {{"a", "A"}}};
  ownerless.owner = "";
  dbs_.viewRecords(db_, ownerless);
  FakeView overSecret{"vsecret", "SECRET", "", "", "CREATE VIEW VSECRET AS SELECT A FROM SECRET", true, {{"a", "A"}}};
  dbs_.viewRecords(db_, overSecret);
  const char* onlyBob = "bob";
  for (TableCacheEntry* table = db_->tables; table; table = table->next)
    if (std::strcmp(table->name, "secret") == 0) table->canDo[0] = onlyBob;

  struct Case {
    const char* statement;
    int64_t message;
  };
  static const Case kCases[] = {
      {"SELECT a FROM nothere", 962},
      {"SELECT a FROM vgone", 1651},
      {"SELECT a FROM vbad", 0},  // the parser's own message
      {"SELECT a FROM vcut", 247},
      {"SELECT a FROM vhidden", 978},
      {"SELECT a FROM secret", 978},
      {"UPDATE vlock SET a = 1", 979},
      {"SELECT a FROM vnobody", 3610},
      {"SELECT a FROM vsecret", 1653},
      {"UPDATE vj SET d = 'q'", 975},
      {"DELETE FROM vg", 975},
      {"SELECT a FROM vg WHERE a = 1", 974},
      {"SELECT a FROM vg, t", 974},
      {"UPDATE _File SET _File-Name = 'x'", 973},
      {"SELECT vw.zz FROM vw", 965},
      // An unqualified name of no FROM table and no variable.
      {"SELECT zz FROM t", 967},
      {"UPDATE t SET zz = 1", 967},
      {"SELECT a FROM vc, u", 964},
      {"SELECT w.a FROM t", 966},
      {"SELECT x FROM vw ORDER BY x + 1", 3607},
      {"SELECT x FROM vw JOIN t ON vw.x = t.a", 2835},
      {"SELECT a FROM t LEFT OUTER JOIN secret ON t.a = secret.a", 978},
      {"SELECT a FROM u, t JOIN t ON u.a = t.a", 2841},
      {"SELECT a FROM t OUTER JOIN u ON t.a = u.a", 2834},
  };
  for (const Case& c : kCases) {
    const Outcome out = expand(c.statement);
    EXPECT_EQ(out.text, "-") << c.statement;
    ASSERT_FALSE(out.messages.empty()) << c.statement;
    if (c.message) {
      EXPECT_EQ(out.messages.front(), c.message) << c.statement;
    }
  }
}

// ---- Random view texts -------------------------------------------------------------------

// Views whose stored texts are random runs of words, punctuation, quotes
// and long names: the rewrite either gives a tree or reports, and never
// reads or writes out of bounds.
TEST_F(ViewExpansionTest, RandomViewTextsNeverCrashTheRewrite) {
  static const char* const kPieces[] = {"A", "B", "T", "U", "T.A", ",", "(", ")", "'", "\"", ".", " ", "WHERE",
                                        "FROM", "SELECT", "*", "GROUP", "BY", "=", ">", "1", "AND", "OR", "",
                                        "VR", "ORDER", "WITH", "x23456789012345678901234567890123456789"};
  std::mt19937 random(20261218);
  auto randomText = [&](int most) {
    std::string text;
    const int count = static_cast<int>(random() % static_cast<unsigned>(most));
    for (int i = 0; i < count; ++i) {
      text += kPieces[random() % std::size(kPieces)];
      if (random() % 2) text += ' ';
    }
    return text;
  };
  static const char* const kStatements[] = {"SELECT x, y FROM vr WHERE x = 'q' ORDER BY y", "SELECT * FROM vr",
                                            "UPDATE vr SET x = 1 WHERE y = 2", "INSERT INTO vr VALUES (1, 'x')",
                                            "DELETE FROM vr", "SELECT a FROM t WHERE a IN (SELECT x FROM vr)",
                                            "DECLARE c CURSOR FOR SELECT p.x FROM vr p ORDER BY x"};
  const int runs = std::getenv("KV_VIEW_FUZZ_RUNS") ? std::atoi(std::getenv("KV_VIEW_FUZZ_RUNS")) : 300;
  for (int run = 0; run < runs; ++run) {
    FakeView view{"vr", randomText(6), randomText(8), randomText(4), "CREATE VIEW VR AS SELECT " + randomText(10),
                  random() % 2 == 0, {{"x", randomText(3)}, {"y", randomText(3)}}};
    if (random() % 4 == 0) view.definition = "CREATE VIEW VR AS SELECT A FROM " + randomText(5);
    // Now and then a WHERE text too long for the statement buffer.
    if (random() % 10 == 0)
      for (int i = 0; i < 120; ++i) view.where += "A = 1 AND ";
    dbs_.viewRecords(db_, view);
    const char* statement = kStatements[random() % std::size(kStatements)];
    const Outcome out = expand(statement);
    if (out.text == "-") {
      EXPECT_FALSE(out.messages.empty()) << statement << " failed without a message";
    }
    // A view over the random one is worked out from it too.
    dvzfake::reset();
    int described = 0;
    compile([&] {
      TokenRecord record{};
      char* input = nullptr;
      ParseNode* root = cmpParseText("CREATE VIEW w (p, q) AS SELECT x, y FROM vr r WHERE x > 1", kRootStatement,
                                     false, &input, &record, false);
      ViewDefinition defined;
      described = sqlsmDescribeNewView(cmpChild(cmpChild(root, 0), 0), "sports", "dba", &defined);
      utHeapFree(input);
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
      return -1;
    }, true);
    if (described != 0) {
      EXPECT_FALSE(dvzfake::message_numbers().empty()) << "CREATE VIEW over a random view failed without a message";
    }
  }
}

}  // namespace
}  // namespace dvztest::view_expansion_tests
