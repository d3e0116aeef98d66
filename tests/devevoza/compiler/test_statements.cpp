// Statement entry: SQL statement trees dispatched between statement
// markers, the statement dispatcher's answers, the column information of
// select-list expressions and the generated assignments.
#include <cstring>

#include "compile_fixture.h"
#include "devevoza/compiler/sql/cursor_statements.h"
#include "devevoza/compiler/sql/schema_definition.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/session/session_services.h"
#include "devevoza/runtime/procedures.h"

namespace dvztest {
namespace {

using StatementTest = CompileTest;

// The markers (code 42) of a chain, in order.
std::vector<int16_t> markerValues(SegHandle chain) {
  std::vector<int16_t> values;
  // Each action is viewed as a MarkerAction before its kind is known. That holds only because
  // nothing but the common head is read until the code has matched; value must not be touched
  // earlier. An empty chain gives an empty list.
  for (auto* action = static_cast<const MarkerAction*>(rcAcodePtrCompile(chain)); action;
       action = static_cast<const MarkerAction*>(rcAcodePtrCompile(action->head.next)))
    if (action->head.code == kActMarker) values.push_back(action->value);
  return values;
}

ParseNode* node(int16_t code, std::initializer_list<ParseNode*> children = {}) {
  // Asks for at least one slot even when there are no children, and sets the count to the true
  // number afterwards. node(20063) is thus a node with a count of 0, not one with a single null
  // child. A null in the list does count as a child, which the SELECT INTO case uses to reach a
  // later slot.
  ParseNode* out = cmpNewNode(static_cast<int16_t>(std::max<size_t>(children.size(), 1)), code);
  int i = 0;
  for (ParseNode* child : children) out->children[i++] = child;
  out->count = static_cast<int16_t>(children.size());
  return out;
}
ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }

// root 20016 over the statement's first node over the statement node.
ParseNode* sqlRoot(int16_t first, ParseNode* statement, ParseNode* second = nullptr) {
  // The second child is added only when there is one, so that a plain statement has a count of 1
  // and not 2 with a null at the end.
  ParseNode* outer = second ? node(first, {statement, second}) : node(first, {statement});
  return node(kRootStatement, {outer});
}

class SqlStatementTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    db_ = tempDb_;
    std::snprintf(db_.logicalName, sizeof db_.logicalName, "%s", "sports");
    // The setting points at a member of the fixture, so it is valid for the length of one test,
    // and each test sets it again for its own copy. The copy lets the logical name change without
    // touching tempDb_.
    cmpSessionSettings().currentDb = &db_;
  }
  DbCacheEntry db_{};
};

struct Dispatch {
  const char* what;
  // A function rather than a finished tree: the table of cases is built before any compile runs,
  // and the nodes have to be made inside the one that uses them.
  std::function<ParseNode*()> root;
  std::vector<int16_t> markers;
  const char* compiler;  // the not-built compiler it stops in, or null
  std::vector<int64_t> messages = {};
};

// Each statement kind goes to its compiler (an INSERT with a query and a
// searched UPDATE to the SELECT compiler, which refuses the empty query of
// these trees by its shape), between the markers its kind takes. The cursor
// statements reach the cursor compiler, which finds no cursor of an empty
// name.
TEST_F(SqlStatementTest, EachStatementKindGoesToItsCompilerBetweenItsMarkers) {
  const std::vector<Dispatch> cases = {
      {"SELECT", [] { return sqlRoot(20038, node(20063)); }, {1, 0}, "A query of this form"},
      {"SELECT INTO",
       [] {
         // The seventh child is what makes this a SELECT INTO. The same 20058 node without it is
         // refused with kMsgSelectNeedsInto in the next test.
         return node(kRootStatement, {node(20038, {node(20058), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   node(kDefaultNodeCode)})});
       },
       {1, 0}, "A query of this form"},
      {"INSERT SELECT", [] { return sqlRoot(20038, node(kNodeInsertQuery)); }, {1, 0}, "A query of this form"},
      {"searched UPDATE", [] { return sqlRoot(20038, node(kNodeUpdate)); }, {1, 0}, "A query of this form"},
      {"positioned DELETE", [] { return sqlRoot(20038, node(kNodeDelete), node(kNodeCurrentOf)); }, {1, 0},
       nullptr, {kMsgCursorUndeclared}},
      {"CREATE VIEW", [] { return sqlRoot(20038, node(kNodeCreateView)); }, {1, 0}, nullptr, {kMsgNoDictdb}},
      {"OPEN", [] { return sqlRoot(kNodeCursorStatement, node(kNodeOpenCursor)); }, {1, -4}, nullptr,
       {kMsgCursorUndeclared}},
      {"DECLARE", [] { return sqlRoot(kNodeCursorStatement, node(kNodeDeclareCursor)); }, {}, nullptr,
       {kMsgCursorUndeclared}},
  };
  for (const Dispatch& c : cases) {
    dvzfake::reset();
    int result = 0;
    std::vector<int16_t> markers;
    // Starts at 9 so that the 0 expected below must have been read from the compile context, after
    // the statement failed.
    uint8_t sqlMode = 9;
    const CompiledProcedure p = compile([&] {
      result = cmpCompileSqlStatement(c.root());
      markers = markerValues(current()->bodyChain);
      sqlMode = cmpContext()->sqlMode;
      return result;
    }, true);
    EXPECT_EQ(result, -2) << c.what;
    EXPECT_FALSE(p.produced()) << c.what;
    // The kinds differ in their end marker: OPEN closes with -4 where the others close with 0, and
    // DECLARE writes no markers at all. The end marker is there although each of these statements
    // fails.
    EXPECT_EQ(markers, c.markers) << c.what;
    EXPECT_EQ(sqlMode, 0) << c.what;
    EXPECT_EQ(notBuiltTexts(), c.compiler ? std::vector<std::string>{c.compiler} : std::vector<std::string>{}) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
    // A statement that fails must leave no compile memory behind, or the next case would start
    // with the remains of this one.
    EXPECT_TRUE(sessCompileArenaEmpty()) << c.what;
  }
}

// A SELECT outside a cursor without INTO has nowhere to put its rows: a
// compile error, no procedure, the markers still written.
TEST_F(SqlStatementTest, ASelectWithoutIntoOutsideACursorIsRefused) {
  std::vector<int16_t> markers;
  const CompiledProcedure p = compile([&markers] {
    const int result = cmpCompileSqlStatement(sqlRoot(20038, node(20058)));
    markers = markerValues(current()->bodyChain);
    return result;
  }, true);
  // Here body is what the compile body returned, so the refusal arrives as the same -2 that the
  // other failing SQL statements give.
  EXPECT_EQ(p.body, -2);
  EXPECT_FALSE(p.produced());
  EXPECT_EQ(markers, (std::vector<int16_t>{1, 0}));
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSelectNeedsInto});
  EXPECT_TRUE(notBuiltTexts().empty());
}

TEST_F(SqlStatementTest, WithoutADatabaseNothingIsCompiled) {
  // Undoes the fixture's setting after SetUp, which leaves the rest of the environment as in the
  // other tests of this class.
  cmpSessionSettings().currentDb = nullptr;
  // Starts non-empty, so the empty list expected below can only come from a body chain that was
  // read and held no markers: the refusal comes before the start marker is written.
  std::vector<int16_t> markers{99};
  const CompiledProcedure p = compile([&markers] {
    const int result = cmpCompileSqlStatement(sqlRoot(20038, node(20063)));
    markers = markerValues(current()->bodyChain);
    return result;
  }, true);
  EXPECT_EQ(p.body, -2);
  EXPECT_FALSE(p.produced());
  EXPECT_TRUE(markers.empty());
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgNoDatabaseConnected});
}

// A start and an end marker around statements that compile: the end marker
// follows in the chain the statement left current; an OPEN's end marker
// goes back to the chain the start marker found, even from a nested block.
TEST_F(SqlStatementTest, MarkersBracketACompiledStatement) {
  const CompiledProcedure p = compileTwice([] {
    cmpEmitBlockMarker(kMarkerStart);
    ParseNode* interfaceOnly = node(kDefaultNodeCode, {node(20033)});
    if (smstmt(interfaceOnly, nullptr, 0) != 0) return -1;
    // Opens a block between the markers, so that the next end marker is written from a nested
    // chain and has to find its way back to the chain of the start marker.
    openDo();
    cmpEmitBlockMarker(kMarkerEndOpen);
    // The END closes the block opened by openDo. It has to come before the last marker, which then
    // follows in the outer chain again.
    if (smstmt(node(kDefaultNodeCode, {node(kNodeEnd)}), nullptr, 0) != 0) return -1;
    cmpEmitBlockMarker(kMarkerEnd);
    return 0;
  }, true);
  ASSERT_TRUE(p.produced());
  expectGolden("statement_markers", p.listing());
  EXPECT_TRUE(messages().empty());
}

TEST_F(SqlStatementTest, AnEndMarkerWithoutAStartSaysSoAndIsStillAppended) {
  std::vector<int16_t> markers;
  compile([&markers] {
    cmpEmitBlockMarker(kMarkerEndOpen);
    markers = markerValues(current()->bodyChain);
    // The body returns 0 although a message was given: the message alone neither stops the marker
    // from being appended nor ends the body.
    return 0;
  }, true);
  EXPECT_EQ(markers, std::vector<int16_t>{-4});
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgMarkerWithoutStart});
}

struct DispatcherCase {
  const char* what;
  std::function<ParseNode*()> statement;
  int result;
  std::vector<int64_t> messages;
  size_t notBuilt;
};

// The dispatcher's fixed answers: user-interface statements accepted,
// refusals, misplaced ENDs, and codes it does not handle.
TEST_F(StatementTest, TheDispatcherAnswersByNodeCode) {
  auto wrap = [](ParseNode* statement) { return node(kDefaultNodeCode, {statement}); };
  // The leaf under an END chooses the message: none means there is no open block, 3454 an END
  // PROCEDURE in the main procedure, 6768 an END CASE and 1258 an END COMPARES, all with -30. A
  // result of -20 or -1 can come without a message, so callers cannot take an empty message list
  // as success.
  const std::vector<DispatcherCase> cases = {
      {"user-interface statement", [&] { return wrap(node(20033)); }, 0, {}, 0},
      {"user-interface statement 20582", [&] { return wrap(node(20582)); }, 0, {}, 0},
      {"END without an open block", [&] { return wrap(node(kNodeEnd)); }, -30, {kMsgEndWithoutBlock}, 0},
      {"END PROCEDURE in the main procedure", [&] { return wrap(node(kNodeEnd, {leaf(3454, "procedure")})); }, -30,
       {kMsgEndRoutineInMain}, 0},
      {"END CASE", [&] { return wrap(node(kNodeEnd, {leaf(6768, "case")})); }, -30, {kMsgEndCase}, 0},
      {"END COMPARES", [&] { return wrap(node(kNodeEnd, {leaf(1258, "compares")})); }, -30, {kMsgEndCompares}, 0},
      {"refused statement", [&] { return wrap(node(20129)); }, -20, {}, 0},
      {"silently refused statement", [&] { return wrap(node(20567)); }, -1, {}, 0},
      {"unknown statement", [&] { return wrap(node(20999)); }, -1, {kMsgStatementUnknown}, 0},
      {"unknown record statement", [&] { return wrap(node(kNodeRecordStatement, {node(20999)})); }, -1,
       {kMsgStatementUnknown}, 0},
      {"DELETE without its record", [&] { return wrap(node(kNodeRecordStatement, {node(20019)})); }, -1,
       {kMsgStatementUnknown}, 0},
      {"ordinary statement", [&] { return wrap(node(kNodeOrdinary, {node(20022)})); }, -1, {}, 1},
      {"ASSIGN without items", [&] { return wrap(node(kNodeOrdinary, {node(20014, {node(kDefaultNodeCode)})})); }, 0, {},
       0},
  };
  for (const DispatcherCase& c : cases) {
    dvzfake::reset();
    // 99 is not an answer of the dispatcher in this table, so a statement that was not reached
    // cannot match an expected result.
    int result = 99;
    compile([&] {
      result = smstmt(c.statement(), nullptr, 0);
      // Abandons the compile for accepted statements too, since only the dispatcher's answer is of
      // interest here.
      return -1;
    }, true);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
    EXPECT_EQ(notBuiltTexts().size(), c.notBuilt) << c.what;
  }
}

// A FIND that fails stops the compile (the error count reaches 20); a
// failing DELETE fails only its statement.
TEST_F(StatementTest, AFailedFindStopsTheCompile) {
  int16_t afterFind = 0, afterDelete = 0;
  compile([&] {
    smstmt(node(kDefaultNodeCode, {node(kNodeRecordStatement, {node(20009)})}), nullptr, 0);
    // Read inside the body, while the compile that counts the errors is still running.
    afterFind = cmpErrorState().errorCount;
    return -1;
  });
  compile([&] {
    smstmt(node(kDefaultNodeCode, {node(kNodeRecordStatement, {node(20019)})}), nullptr, 0);
    afterDelete = cmpErrorState().errorCount;
    return -1;
  });
  EXPECT_EQ(afterFind, 20);
  // This also depends on the count starting again with each compile: the FIND before it left 20,
  // which would otherwise still be there.
  EXPECT_LT(afterDelete, 20);
}

struct ColumnCase {
  const char* what;
  std::function<ParseNode*()> expression;
  int type;
  const char* label;
  const char* format;
  const char* columnLabel;
};

// Column information of constants, aggregates and select items.
TEST_F(StatementTest, ColumnInformationOfConstantsAndAggregates) {
  auto aggregate = [](int16_t function, ParseNode* argument) {
    // The function leaf has the text "fn" in each case, so a label such as COUNT or TOTAL can only
    // come from the leaf's code. The argument goes in slot 0 and the function in slot 2, with slot
    // 1 left empty.
    return node(kNodeAggregate, {argument, nullptr, leaf(function, "fn")});
  };
  // A string's format comes from its length, so "abc" gives x(3) and MAX of "ab" gives x(2). COUNT
  // is an integer even for a string argument, SUM keeps the integer type 4, and AVG of that same
  // integer becomes the decimal type 5. Format and label given in a select item replace the
  // derived ones: "abcd" with x(9) reports x(9), not x(4).
  const std::vector<ColumnCase> cases = {
      {"string constant", [] { return cmpWrapExpression(leaf(kTokString, "abc")); }, 1, nullptr, "x(3)", nullptr},
      {"integer constant", [] { return leaf(kTokInteger, "12"); }, 4, nullptr, "->,>>>,>>9", nullptr},
      {"COUNT of anything", [=] { return aggregate(kTokCount, leaf(kTokString, "x")); }, 4, "COUNT", "->,>>>,>>9",
       nullptr},
      {"MAX takes the argument's format", [=] { return aggregate(kTokMax, leaf(kTokString, "ab")); }, 1, "MAX", "x(2)",
       nullptr},
      {"MIN of a decimal", [=] { return aggregate(kTokMin, leaf(kTokDecimal, "1.5")); }, 5, "MIN", "->>,>>9.99", nullptr},
      {"SUM keeps an integer", [=] { return aggregate(kTokSum, leaf(kTokInteger, "1")); }, 4, "TOTAL", "->,>>>,>>9",
       nullptr},
      {"AVG is decimal", [=] { return aggregate(kTokAvg, leaf(kTokInteger, "1")); }, 5, "AVG", "->>,>>9.99", nullptr},
      {"select item with format, label and column label",
       [] {
         // Needs sixteen slots because the column label sits in slot 15, far from the format in
         // slot 1 and the label in slot 2.
         ParseNode* item = cmpNewNode(16, kNodeSelectItem);
         item->children[0] = leaf(kTokString, "abcd");
         item->children[1] = leaf(kTokString, "x(9)");
         item->children[2] = leaf(kTokString, "Name");
         item->children[15] = leaf(kTokString, "Col");
         return item;
       },
       1, "Name", "x(9)", "Col"},
      {"select item with NO-LABELS", [] {
         ParseNode* item = cmpNewNode(3, kNodeSelectItem);
         item->children[0] = leaf(kTokString, "ab");
         // NO-LABELS gives an empty label, which is not the same as no label: the expected value
         // is "" here and null for the constants above.
         item->children[2] = leaf(kTokNoLabels, "no-labels");
         return item;
       }, 1, "", "x(2)", nullptr},
  };
  for (const ColumnCase& c : cases) {
    int type = 0;
    std::string label = "-", format = "-", columnLabel = "-";
    compile([&] {
      const char* l = nullptr;
      const char* f = nullptr;
      const char* cl = nullptr;
      const int result = cmpExprColumnInfo(c.expression(), &type, &l, &f, &cl);
      // Copied into strings before the body ends, as the pointers may lead into compile memory.
      // Null becomes "(none)", which keeps it apart from an empty text and from the "-" that means
      // nothing was stored.
      label = l ? l : "(none)";
      format = f ? f : "(none)";
      columnLabel = cl ? cl : "(none)";
      return result;
    }, true);
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(label, c.label ? c.label : "(none)") << c.what;
    EXPECT_EQ(format, c.format ? c.format : "(none)") << c.what;
    EXPECT_EQ(columnLabel, c.columnLabel ? c.columnLabel : "(none)") << c.what;
    EXPECT_TRUE(messages().empty()) << c.what;
  }
}

TEST_F(StatementTest, SumOrAverageOfANonNumericColumnIsRefused) {
  for (int16_t function : {kTokSum, kTokAvg}) {
    dvzfake::reset();
    int result = 0;
    compile([&] {
      // Passes null for all four results, so the refusal of a string argument is also tested for a
      // caller that wants only the answer.
      result = cmpExprColumnInfo(node(kNodeAggregate, {leaf(kTokString, "x"), nullptr, leaf(function, "fn")}), nullptr,
                                 nullptr, nullptr, nullptr);
      return -1;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgAggregateNotNumeric});
  }
}

// Without a pending check condition and without indicator variables the
// generated assignments compile nothing.
TEST_F(StatementTest, GeneratedAssignmentsWithNothingToDoCompileNothing) {
  std::vector<int16_t> markers{99};
  const CompiledProcedure p = compile([&markers] {
    ParseNode* targets = node(kDefaultNodeCode, {leaf(kTokWord, "v1"), leaf(kTokWord, "v2")});
    // Neither target has an indicator variable and no check condition is waiting, so both calls
    // must return 0 without a message and the procedure is still produced.
    if (cmpSqlVarAssign("v", "t") != 0 || cmpSqlIndicatorAssign(nullptr, targets) != 0) return -1;
    markers = markerValues(current()->bodyChain);
    return 0;
  }, true);
  EXPECT_TRUE(p.produced());
  EXPECT_TRUE(messages().empty());
  // A target with an indicator variable needs the expression compiler.
  const CompiledProcedure indicated = compile([] {
    // The second leaf of the field reference is the indicator variable. That alone sends the same
    // function into the expression compiler, where the plain words above gave it nothing to do.
    ParseNode* targets = node(kDefaultNodeCode, {node(kNodeFieldReference, {leaf(kTokWord, "v"), leaf(kTokWord, "i")})});
    return cmpSqlIndicatorAssign(node(kDefaultNodeCode, {leaf(kTokWord, "x")}), targets);
  }, true);
  EXPECT_FALSE(indicated.produced());
  EXPECT_EQ(notBuiltTexts(), std::vector<std::string>{"The null-indicator assignment of a host variable"});
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// A statement text that does not parse sets the syntax SQLSTATE of the
// compile's style; a text that parses frees nothing of the caller's.
TEST_F(StatementTest, SyntaxErrorsSetTheSqlStateOfTheCompileStyle) {
  struct Case {
    int flags;
    SqlStateCode state;
  };
  // The two cases differ in one flag: without kSqlFlagSyntax37000 the syntax error sets state
  // 42000, with it 37000.
  for (const Case c : {Case{0x20000, kSqlState42000}, Case{0x20000 | kSqlFlagSyntax37000, kSqlState37000}}) {
    dvzfake::reset();
    compile([&c] {
      // Set inside the body, so that the flags are in place for this compile just before the text
      // is parsed.
      cmpScanSettings().sqlCompileFlags = c.flags;
      TokenRecord record{};
      char* input = nullptr;
      const ParseNode* root = cmpParseText("SELECT FROM WHERE", 0, false, &input, &record, false);
      return root ? 0 : -1;
    }, true);
    const std::vector<dvzfake::Call> states = dvzfake::calls_of("sqlSetState");
    // An ASSERT, because the next line reads the first call and there must be one. Exactly one
    // also means that a single syntax error does not set the state twice.
    ASSERT_EQ(states.size(), 1u) << c.flags;
    EXPECT_EQ(std::get<int64_t>(states[0].args[0]), c.state) << c.flags;
  }
}

}  // namespace
}  // namespace dvztest
