// SQL conditions and statements parsed from their text and rewritten before
// they are compiled: each predicate rewrite and scalar-function rewrite as
// its tree before and after, the FROM-list checks and the INTO count.
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/support/heap.h"

namespace dvztest::sql_rewrite_tests {
namespace {

// Parses SQL text into trees, hands them to the rewrites and statement checks inside a compile
// that is abandoned on purpose, and compares trees, results and messages with what is expected.
// parse supplies a tree and within the running compile around it; whereOf finds the condition,
// rewriteAll rewrites it in place, and printed turns it into text for the goldens. Because the
// rewrites change the tree itself, a "before" text has to be taken first. The tests carry strings,
// results and counts out of the body rather than nodes, since the compile is over once within
// returns.
class SqlRewriteTest : public CompileTest {
 protected:
  ParseNode* parse(const char* text) {
    // A text that does not parse is reported here with its wording, and null still goes back to
    // the caller. It has to be an EXPECT, because a gtest ASSERT cannot leave a function that
    // returns a value.
    ParseNode* root = parseKept(text);
    EXPECT_NE(root, nullptr) << text;
    return root;
  }
  // Runs the body inside a compile that is then abandoned; the messages.
  std::vector<int64_t> within(const std::function<void()>& body) {
    // Clears the recorded calls first, so that the numbers returned, and any "msgt" count a body
    // takes, belong to this body alone.
    dvzfake::reset();
    compile([&] {
      body();
      // The fixed -1 ends the compile as failed whatever the body did, so a tree built only for a
      // test never has to become a procedure. An ASSERT that fails inside the body leaves only the
      // body: the compile is still abandoned and the test goes on after within.
      return -1;
    }, true);
    return dvzfake::message_numbers();
  }
};

// The expression levels that only wrap one child are left out of the
// printed trees, so that the goldens show the predicates' own shape.
bool isWrapper(const ParseNode* node) {
  static constexpr int16_t kWrappers[] = {20046, 20047, 20048, 10252, 10262};
  // The count has to be exactly one: a node with one of these codes but two children carries
  // structure of its own and must stay visible in the goldens.
  if (!node || !isInteriorNode(node) || node->count != 1) return false;
  for (int16_t code : kWrappers)
    if (node->code == code) return true;
  return false;
}
// Writes a leaf as code:text, an interior node as its code and children in brackets, and an absent
// child as "-". So "(20025 - 1000:n)" is a 20025 node with nothing in slot 0 and a 1000 leaf "n"
// in slot 1. Null is tested after the wrappers are skipped, because the one child of a wrapper can
// itself be absent.
std::string printed(const ParseNode* node) {
  while (isWrapper(node)) node = node->children[0];
  if (!node) return "-";
  if (!isInteriorNode(node)) return std::to_string(node->code) + ":" + cmpLeafText(node);
  std::string out = "(" + std::to_string(node->code);
  for (int16_t i = 0; i < node->count; ++i) out += " " + printed(node->children[i]);
  return out + ")";
}

// The WHERE condition (20039) of a parsed SELECT.
ParseNode* whereOf(ParseNode* root) {
  ParseNode* from = cmpChild(cmpChild(root, 0), 0);
  // The WHERE clause hangs on the last entry of the FROM list, in slot 2: in "FROM t, u WHERE a =
  // 1" it belongs to the entry of u. Looking at entry 0 would miss it as soon as there are two
  // tables.
  ParseNode* last = cmpChild(from, from ? from->count - 1 : 0);
  return cmpChild(cmpChild(last, 2), 0);
}
// Every interior node of the condition offered to the rewrite, from the top.
int rewriteAll(ParseNode* node) {
  // Leaves and absent children count as success, so a caller may pass the result of a search that
  // found nothing.
  if (!node || !isInteriorNode(node)) return 0;
  // The node is rewritten before its children are visited, and the loop below reads count and
  // children afterwards. The walk therefore follows the new shape: the two comparisons made from a
  // BETWEEN are offered to the rewrite as well. The first failure stops the walk and leaves the
  // rest as it was.
  if (sqlsmRewritePredicate(node, nullptr) != 0) return -1;
  for (int16_t i = 0; i < node->count; ++i)
    if (rewriteAll(node->children[i]) != 0) return -1;
  return 0;
}

// LIKE becomes "begins" only when its single wildcard is a % at the end: 'ab%' gives begins "ab",
// and '%' alone gives begins "". A % inside the pattern, an underscore, an empty pattern or an
// ESCAPE turns the predicate into a 20049 function call instead. NOT LIKE 'abc%' also takes the
// function, with the NOT placed outside it, although its pattern alone would fit "begins".
TEST_F(SqlRewriteTest, PredicatesBecomeFourGlForms) {
  struct Case {
    const char* condition;
    const char* before;
    const char* after;
  };
  // BETWEEN 1 AND 5 turns into GE 1 AND LE 5 under a 20042 node, and a NOT goes around that whole
  // pair. IS NULL changes only the operator's code, 1030 or, with NOT, 1035, while the leaf keeps
  // the text "IS". ALL and ANY get a 6379 leaf in the slot that was empty, and EXISTS stays as it
  // is.
  const Case cases[] = {
      {"n LIKE 'ab%'", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:ab%))))",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6098:begins 980:ab))))"},
      {"n LIKE '%'", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:%))))",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6098:begins 980:))))"},
      {"n LIKE 'a%c%'", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:a%c%))))",
       "(20039 (20043 (20044 (20049 6398:LIKE (20025 - 1000:n) 980:a%c%))))"},
      {"n LIKE 'a_c%'", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:a_c%))))",
       "(20039 (20043 (20044 (20049 6398:LIKE (20025 - 1000:n) 980:a_c%))))"},
      {"n LIKE ''", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:))))",
       "(20039 (20043 (20044 (20049 6398:LIKE (20025 - 1000:n) 980:))))"},
      {"n NOT LIKE 'abc%'", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:abc% - 6067:NOT))))",
       "(20039 (20043 (20044 (20045 (20049 6398:LIKE (20025 - 1000:n) 980:abc%) 6067:))))"},
      {"n LIKE 'ab%' ESCAPE '!'", "(20039 (20043 (20044 (20045 6398:LIKE (20025 - 1000:n) 980:ab% 980:!))))",
       "(20039 (20043 (20044 (20049 6398:LIKE (20025 - 1000:n) 980:ab% 980:!))))"},
      {"n BETWEEN 1 AND 5", "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6374:BETWEEN 990:1 990:5))))",
       "(20039 (20043 (20044 (20045 (20044 (20045 (20042 (20043 (20044 (20045 (20025 - 1000:n) 1031:GE 990:1)) "
       "6002:AND (20044 (20045 (20025 - 1000:n) 1033:LE 990:5))))))))))"},
      {"n NOT BETWEEN 1 AND 5",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6374:BETWEEN 990:1 990:5 6067:NOT))))",
       "(20039 (20043 (20044 (20045 (20044 (20045 (20042 (20043 (20044 (20045 (20025 - 1000:n) 1031:GE 990:1)) "
       "6002:AND (20044 (20045 (20025 - 1000:n) 1033:LE 990:5))))) 6067:NOT)))))"},
      {"n IS NULL", "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6381:IS 6382:NULL))))",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 1030:IS 6382:NULL))))"},
      {"n IS NOT NULL", "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6381:IS 6382:NULL 6067:NOT))))",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 1035:IS 6382:NULL))))"},
      {"n > ALL (SELECT b FROM u)", "(20039 (20043 (20044 (20045 (20025 - 1000:n) - (20057) 6392:ALL 62:>))))",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6379: (20057) 6392:ALL 62:>))))"},
      {"n = ANY (SELECT b FROM u)", "(20039 (20043 (20044 (20045 (20025 - 1000:n) - (20057) 6372:ANY 61:=))))",
       "(20039 (20043 (20044 (20045 (20025 - 1000:n) 6379: (20057) 6372:ANY 61:=))))"},
      {"EXISTS (SELECT b FROM u)", "(20039 (20043 (20044 (20045 6377:EXISTS (20057)))))",
       "(20039 (20043 (20044 (20045 6377:EXISTS (20057)))))"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT a FROM t WHERE ") + c.condition;
    std::string before, after;
    // Starts at a value rewriteAll does not return, so a body that breaks off early cannot pass
    // for a success.
    int result = 1;
    const auto messages = within([&] {
      ParseNode* condition = whereOf(parse(text.c_str()));
      // A sub-select shows as its code alone: its inside is not rewritten here.
      if (ParseNode* sub = firstOfCode(condition, kNodeSubSelectQuery)) cmpResizeNode(0, sub);
      // Has to be printed before the rewrite, which changes this same tree. The sub-select was cut
      // to no children just above, so it prints as "(20057)" and rewriteAll finds nothing below
      // it.
      before = printed(condition);
      result = rewriteAll(condition);
      after = printed(condition);
    });
    EXPECT_EQ(result, 0) << c.condition;
    EXPECT_TRUE(messages.empty()) << c.condition;
    EXPECT_EQ(before, c.before) << c.condition;
    EXPECT_EQ(after, c.after) << c.condition;
  }
}

TEST_F(SqlRewriteTest, BetweenComparesTwoCopiesOfItsOperand) {
  within([&] {
    ParseNode* condition = whereOf(parse("SELECT a FROM t WHERE n BETWEEN 1 AND 5"));
    ASSERT_EQ(rewriteAll(condition), 0);
    ParseNode* ge = firstOfCode(cmpChild(firstOfCode(condition, 20042), 0), kNodeOperand);
    // Slot 0 of the 20042 node holds the list GE comparison, AND, LE comparison. The second search
    // starts at slot 2, because a search from the top would find the GE comparison again.
    ParseNode* list = cmpChild(firstOfCode(condition, 20042), 0);
    ParseNode* le = firstOfCode(cmpChild(list, 2), kNodeOperand);
    ASSERT_TRUE(ge && le);
    // Compares addresses, since two copies and one shared node would print the same text and no
    // golden could tell them apart.
    EXPECT_NE(firstOfCode(ge, kNodeFieldReference), firstOfCode(le, kNodeFieldReference))
        << "each comparison compiles its own copy of the operand";
  });
}

TEST_F(SqlRewriteTest, OneAndZeroAgainstALogicalFieldReadAsYesAndNo) {
  struct Case {
    const char* condition;
    int dataType;
    const char* constant;
  };
  // Both conditions have to hold, a logical field and the constant 1 or 0. A 2 against a logical
  // field stays the integer leaf 990:2, and a 1 against an integer field stays 990:1.
  const Case cases[] = {
      {"flag = 1", kTypeLogical, "981:yes"},
      {"flag = 0", kTypeLogical, "982:no"},
      {"flag = 2", kTypeLogical, "990:2"},
      {"num = 1", kTypeInteger, "990:1"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT a FROM t WHERE ") + c.condition;
    std::string constant;
    within([&] {
      ParseNode* condition = whereOf(parse(text.c_str()));
      // Parsing alone gives the field reference no data type, so the test makes the field record
      // the rewrite reads its type from. It comes from compile memory and therefore has to be made
      // inside the body.
      auto* field = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
      field->dataType = static_cast<int16_t>(c.dataType);
      // Slot 0 now holds a field record behind a node pointer. Printing the whole condition after
      // this would read that record as a node, which is why only slot 2 of the operand, the
      // constant, is printed below.
      firstOfCode(condition, kNodeFieldReference)->children[0] = reinterpret_cast<ParseNode*>(field);
      ASSERT_EQ(rewriteAll(condition), 0);
      constant = printed(cmpChild(firstOfCode(condition, kNodeOperand), 2));
    });
    EXPECT_EQ(constant, c.constant) << c.condition;
  }
}

TEST_F(SqlRewriteTest, NotYetCompiledFormsEndTheCompile) {
  for (const char* condition : {"n IN (1, 2)"}) {
    const std::string text = std::string("SELECT a FROM t WHERE ") + condition;
    int result = 0;
    size_t reports = 0;
    within([&] {
      result = rewriteAll(whereOf(parse(text.c_str())));
      // Counted inside the body, so that nothing the compile does after the body can add to the
      // number.
      reports = dvzfake::calls_of("msgt").size();
    });
    EXPECT_EQ(result, -1) << condition;
    EXPECT_EQ(reports, 1u) << condition << ": the compile ends as not built yet";
  }
}

// The condition walk with the SQL compilers installed: every predicate it
// passes is rewritten as the rewrite alone would; an IN value list ends the
// compile until its compiler exists.
TEST_F(SqlRewriteTest, TheConditionWalkRewritesItsPredicates) {
  struct Case {
    const char* condition;
    int result;
    // Tells two failures with the same -1 apart: the value list ends in one "msgt" report, while a
    // sub-select that fails in the query compiler makes no such report.
    bool notBuilt;
  };
  const Case cases[] = {
      {"n BETWEEN 1 AND 5 AND m IS NULL", 0, false},
      {"n LIKE 'ab%' OR m IS NOT NULL", 0, false},
      {"n IN (1, 2)", -1, true},
      // A sub-select goes to the query compiler, which finds no table u.
      {"n IN (SELECT b FROM u)", -1, false},
      {"m IS NULL AND EXISTS (SELECT b FROM u)", -1, false},
  };
  // The installed compilers outlive this test, so the earlier set is kept and put back at the end.
  // The loop between uses EXPECT and not ASSERT, because leaving early would skip the restore and
  // change what later tests run with.
  const SubqueryCompilers saved = sqlsmSubqueryCompilers();
  sqlsmInstallSubqueryCompilers();
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT a FROM t WHERE ") + c.condition;
    int result = 1;
    size_t reports = 0;
    std::string walked, alone;
    SubqueryLink* list = nullptr;
    within([&] {
      ParseNode* condition = whereOf(parse(text.c_str()));
      result = sqlsmSubqueries(condition, nullptr, &list, 0, nullptr);
      reports = dvzfake::calls_of("msgt").size();
      walked = printed(condition);
      if (result == 0) {
        // The comparison needs a second parse of the same text, as the walk has already rewritten
        // the first tree. It is made only after a success, because a walk that failed may have
        // stopped halfway through the condition.
        ParseNode* copy = whereOf(parse(text.c_str()));
        EXPECT_EQ(rewriteAll(copy), 0) << c.condition;
        alone = printed(copy);
      }
    });
    EXPECT_EQ(result, c.result) << c.condition;
    EXPECT_EQ(reports, c.notBuilt ? 1u : 0u) << c.condition;
    // These conditions leave no link behind, including those whose sub-select was tried and
    // failed.
    EXPECT_EQ(list, nullptr) << c.condition;
    if (c.result == 0) {
      EXPECT_EQ(walked, alone) << c.condition;
    }
  }
  sqlsmSubqueryCompilers() = saved;
}

TEST_F(SqlRewriteTest, SubqueryLinksKeepTheOrderTheyWereFound) {
  SubqueryLink links[3]{};
  SubqueryLink* list = nullptr;
  for (SubqueryLink& link : links) sqlsmAppendSubquery(&list, &link);
  // Appending null must leave the list alone: the loop below still has to find the three links and
  // then the null that ends them.
  sqlsmAppendSubquery(&list, nullptr);
  std::vector<SubqueryLink*> order;
  for (SubqueryLink* at = list; at; at = at->next) order.push_back(at);
  EXPECT_EQ(order, (std::vector<SubqueryLink*>{&links[0], &links[1], &links[2]}));
}

TEST_F(SqlRewriteTest, AJoinConditionRefusesSubSelects) {
  struct Case {
    const char* on;
    int result;
    std::vector<int64_t> messages;
  };
  // The refusal does not depend on where the sub-select stands: in the last case a plain
  // comparison comes first, and the EXISTS after the OR still fails the whole condition with one
  // message.
  const Case cases[] = {
      {"u.a = v.a", 0, {}},
      {"u.a = v.a AND u.b IS NULL", 0, {}},
      {"u.a IN (SELECT b FROM w)", -1, {kMsgSubqueryInJoinOn}},
      {"u.a = v.a OR EXISTS (SELECT b FROM w)", -1, {kMsgSubqueryInJoinOn}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT a FROM u JOIN v ON ") + c.on;
    int result = 1;
    std::string after;
    const auto messages = within([&] {
      ParseNode* on = firstOfCode(parse(text.c_str()), 20553);
      result = sqlsmRewriteNoSubquery(on, nullptr);
      after = printed(on);
    });
    EXPECT_EQ(result, c.result) << c.on;
    EXPECT_EQ(messages, c.messages) << c.on;
    // Only the IS NULL case gets this extra check. Its operator leaf must now carry code 1030,
    // which shows that refusing sub-selects does not replace the ordinary predicate rewrites.
    if (c.result == 0 && std::string(c.on).find("NULL") != std::string::npos) {
      EXPECT_NE(after.find("1030:IS"), std::string::npos) << "predicates of the ON condition are rewritten: " << after;
    }
  }
}

TEST_F(SqlRewriteTest, ScalarFunctionsTakeTheirFourGlForms) {
  struct Case {
    const char* call;
    const char* after;
  };
  // The string operand always comes first in these results, so POSITION('a' IN s) and TRIM(LEADING
  // 'x' FROM s) both swap their operands. TRIM picks its code from the side, 3455 for LEADING and
  // 3456 for TRAILING, EXTRACT takes the code of the date part, and OCTET_LENGTH gains a second
  // argument, "raw".
  const Case cases[] = {
      {"POSITION('a' IN s)", "(20049 6413:POSITION (20039 (20043 (20044 (20045 (20025 - 1000:s))))) "
                             "(20039 (20043 (20044 (20045 980:a)))))"},
      {"EXTRACT(YEAR FROM d)", "(20049 1059:YEAR (20039 (20043 (20044 (20045 (20025 - 1000:d))))))"},
      {"EXTRACT(MONTH FROM d)", "(20049 1057:MONTH (20039 (20043 (20044 (20045 (20025 - 1000:d))))))"},
      {"OCTET_LENGTH(s)", "(20049 1025:OCTET_LENGTH (20039 (20043 (20044 (20045 (20025 - 1000:s))))) "
                          "(20039 (20043 (20044 1000:raw))))"},
      {"TRIM(LEADING 'x' FROM s)", "(20049 3455:TRIM (20039 (20043 (20044 (20045 (20025 - 1000:s))))) "
                                   "(20039 (20043 (20044 (20045 980:x)))))"},
      {"TRIM(TRAILING 'x' FROM s)", "(20049 3456:TRIM (20039 (20043 (20044 (20045 (20025 - 1000:s))))) "
                                    "(20039 (20043 (20044 (20045 980:x)))))"},
      {"UPPER(s)", "(20049 1106:UPPER (20039 (20043 (20044 (20045 (20025 - 1000:s))))))"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("SELECT ") + c.call + " FROM t";
    std::string after;
    within([&] {
      ParseNode* root = parse(text.c_str());
      sqlsmRewriteScalarFns(root);
      after = printed(firstOfCode(root, kNodeFunctionCall));
    });
    EXPECT_EQ(after, c.after) << c.call;
  }
}

// The FROM list after the check, as its table names (correlation names
// after a colon); a joined group in brackets.
std::string fromTables(const ParseNode* from) {
  std::string out;
  auto name = [](const ParseNode* reference) {
    std::string text = cmpLeafText(cmpChild(reference, 0));
    if (const ParseNode* correlation = cmpChild(reference, 2)) text += std::string(":") + cmpLeafText(correlation);
    return text;
  };
  for (int16_t i = 0; from && i < from->count; ++i) {
    const ParseNode* first = cmpChild(from->children[i], 0);
    if (!out.empty()) out += " ";
    if (first && first->code == kNodeJoinedGroup) {
      out += "[";
      // Steps by two because the tables of a joined group sit in the even slots; what stands
      // between them is left out, so "u JOIN v" prints as [u v].
      for (int16_t m = 0; m < first->count; m += 2) out += (m ? " " : "") + name(cmpChild(first->children[m], 0));
      out += "]";
    } else {
      out += name(first);
    }
    // Marks the entry that carries the WHERE clause, so the goldens show that it survives on the
    // right table when another entry is dropped.
    if (cmpChild(from->children[i], 2)) out += "+where";
  }
  return out;
}

TEST_F(SqlRewriteTest, FromListsLoseRepeatedTablesOrAreRefused) {
  struct Case {
    const char* statement;
    int result;
    std::vector<int64_t> messages;
    const char* tables;  // after the check
  };
  // In a comma list the earlier of two equal tables goes: "t, u, T" leaves "u T", which keeps the
  // entry with the WHERE, and shows that case does not matter. A database prefix does not make a
  // table different, but a correlation name does. Once a join is involved, a repeated table is
  // refused instead of dropped. The last case shows that a repeat inside a sub-select leaves the
  // outer list alone.
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = 1", 0, {}, "t+where"},
      {"SELECT * FROM t, t WHERE t.a = 1", 0, {}, "t+where"},
      {"SELECT * FROM t, u, T WHERE a = 1", 0, {}, "u T+where"},
      {"SELECT * FROM s.t, t", 0, {}, "t"},
      {"SELECT * FROM t x, t", 0, {}, "t:x t"},
      {"SELECT * FROM t, t x", 0, {}, "t t:x"},
      {"SELECT * FROM u JOIN v ON u.a = v.a", 0, {}, "[u v]"},
      {"SELECT * FROM u JOIN u ON u.a = u.b", -1, {kMsgSameTableTwice}, ""},
      {"SELECT * FROM u JOIN u x ON u.a = x.b", 0, {}, "[u u:x]"},
      {"SELECT * FROM t, u JOIN t ON u.a = t.a", -1, {kMsgSameTableTwice}, ""},
      {"SELECT * FROM u JOIN v ON u.a = v.a, u", -1, {kMsgSameTableTwice}, ""},
      {"SELECT * FROM t WHERE EXISTS (SELECT * FROM u, u)", 0, {}, "t+where"},
  };
  for (const Case& c : cases) {
    int result = 1;
    std::string tables;
    const auto messages = within([&] {
      ParseNode* root = parse(c.statement);
      result = sqlsmCheckSelList(root);
      tables = fromTables(cmpChild(cmpChild(root, 0), 0));
    });
    EXPECT_EQ(result, c.result) << c.statement;
    EXPECT_EQ(messages, c.messages) << c.statement;
    if (c.result == 0) {
      EXPECT_EQ(tables, c.tables) << c.statement;
    }
  }
}

TEST_F(SqlRewriteTest, AWhereClauseOnAnInnerFromEntryIsRefused) {
  // The grammar only gives the last entry a WHERE clause; a rewritten tree
  // can hand one to an earlier entry.
  const auto messages = within([&] {
    ParseNode* root = parse("SELECT * FROM t, u WHERE a = 1");
    ParseNode* from = cmpChild(cmpChild(root, 0), 0);
    // After the swap the entry of u, with its WHERE, comes first and t comes last, which is the
    // order the check must refuse.
    std::swap(from->children[0], from->children[1]);
    EXPECT_EQ(sqlsmCheckSelList(root), -1);
  });
  EXPECT_EQ(messages, std::vector<int64_t>{kMsgWhereOnInnerFromEntry});
}

TEST_F(SqlRewriteTest, SearchedUpdateAndDeleteKeepTheirWhereOnTheTarget) {
  struct Case {
    const char* statement;
    int16_t queryChildren;  // after the reshape
    bool keepsSetList;
  };
  // The WHERE starts in slot 1 of the statement and moves to slot 2 of its target table. UPDATE
  // keeps five slots because its SET list ends up in slot 4; DELETE has nothing left to hold and
  // shrinks to one.
  const Case cases[] = {
      {"UPDATE t SET a = 1 WHERE b = 2", 5, true},
      {"DELETE FROM t WHERE b = 2", 1, false},
  };
  for (const Case& c : cases) {
    within([&] {
      ParseNode* query = cmpChild(parse(c.statement), 0);
      // Taken before the check moves it, so that the comparison by address below proves the same
      // node was moved and not copied.
      ParseNode* where = cmpChild(query, 1);
      ASSERT_EQ(sqlsmCheckSelList(query), 0) << c.statement;
      ParseNode* target = cmpChild(cmpChild(query, 0), 0);
      EXPECT_EQ(cmpChild(target, 2), where) << c.statement;
      EXPECT_EQ(query->count, c.queryChildren) << c.statement;
      EXPECT_EQ(cmpChild(query, 1), nullptr) << c.statement;
      EXPECT_EQ(cmpChild(query, 4) != nullptr, c.keepsSetList) << c.statement;
    });
  }
}

TEST_F(SqlRewriteTest, AnIntoListOfTheWrongLengthIsRefused) {
  struct Case {
    int targets;
    int values;
  };
  // Covers too many targets, too few, and an empty target list; each differs from the number of
  // values and gives the same message.
  for (const Case c : {Case{2, 1}, Case{1, 2}, Case{0, 1}}) {
    int result = 0;
    const auto messages = within([&] {
      ParseNode* targets = cmpNewNode(static_cast<int16_t>(c.targets), 10001);
      ParseNode* values = cmpNewNode(static_cast<int16_t>(c.values), 10001);
      for (int i = 0; i < c.targets; ++i) targets->children[i] = cmpNewLeaf(kTokWord, "h", nullptr);
      for (int i = 0; i < c.values; ++i) values->children[i] = cmpNewLeaf(kTokInteger, "1", nullptr);
      result = sqlsmAssignInto(targets, values);
    });
    EXPECT_EQ(result, -1) << c.targets << " into " << c.values;
    EXPECT_EQ(messages, std::vector<int64_t>{kMsgIntoCountDiffers}) << c.targets << " into " << c.values;
  }
}

// Mutated statements (words dropped, repeated or swapped; seeded) through
// the parse, the statement checks and every rewrite, with the generated-name
// counter past 9999: each ends in success or a reported failure, never a
// crash or a silent -1.
TEST_F(SqlRewriteTest, MutatedStatementsEndCheckedOrReported) {
  const std::vector<std::string> seeds = {
      "SELECT a FROM t WHERE n LIKE 'ab%' AND m NOT BETWEEN 1 AND 5",
      "SELECT POSITION('a' IN s), TRIM(LEADING 'x' FROM s) FROM t, t WHERE n IS NOT NULL",
      "SELECT a FROM u JOIN v ON u.a = v.a WHERE n > ALL (SELECT b FROM w)",
      "UPDATE t SET a = 1 WHERE b NOT LIKE 'x%' ESCAPE '!'",
      "DELETE FROM t WHERE EXISTS (SELECT b FROM u WHERE u.c = 2)",
      "SELECT a FROM t WHERE n IN (1, 2, 3) OR m = ANY (SELECT b FROM u)",
  };
  // A fixed seed, and plain remainders instead of library distributions, give the same thousand
  // texts on every platform, so a failing text comes back on the next run. Changing the seed
  // statements or the order of the draws changes all later texts.
  std::mt19937 random(20061);
  constexpr int kRuns = 1000;
  for (int run = 0; run < kRuns; ++run) {
    std::istringstream in(seeds[random() % seeds.size()]);
    std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    // Stops editing at two words, so the remainders below never divide by zero and a text never
    // becomes empty.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && words.size() > 2; --edits) {
      const size_t at = random() % words.size();
      switch (random() % 3) {
        case 0: words.erase(words.begin() + static_cast<long>(at)); break;
        case 1: words.insert(words.begin() + static_cast<long>(at), words[random() % words.size()]); break;
        default: std::swap(words[at], words[random() % words.size()]); break;
      }
    }
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    int result = 0;
    size_t reports = 0;
    within([&] {
      cmpGeneratedCounter() = 10000;
      // Calls parseKept directly, because parse would count each text that does not parse as a
      // test failure. Without a tree the result stays 0 and the run asks for nothing more than not
      // crashing.
      ParseNode* root = parseKept(text.c_str());
      if (root) {
        result = sqlsmCheckSelList(root);
        sqlsmRewriteScalarFns(root);
        // Conditions are rewritten only after the statement check passed. A statement without a
        // 20540 node hands null to rewriteAll, which counts as success.
        if (result == 0) result = rewriteAll(firstOfCode(root, 20540));
        if (result == 0) result = sqlsmRewriteNoSubquery(firstOfCode(root, 20553), nullptr);
      }
      reports = dvzfake::calls_of("msgt").size();
    });
    if (result != 0) {
      EXPECT_TRUE(!dvzfake::message_numbers().empty() || reports > 0) << text << ": a failure without a report";
    }
  }
}

}  // namespace
}  // namespace dvztest::sql_rewrite_tests
