// Correlated sub-queries of WHERE and HAVING conditions, parsed from their
// text: which sub-queries count as correlated, what is taken out of the
// outer condition and what stays, and the WHERE of searched UPDATE and
// DELETE statements.
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "condition_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/correlated.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/statement_checks.h"

namespace dvztest::correlated_tests {
namespace {

// The query specifications of a statement (not those of its sub-queries).
void specsOf(ParseNode* node, std::vector<ParseNode*>& out) {
  if (!node || !isInteriorNode(node) || node->code == 20057) return;
  const ParseNode* tables = cmpChild(node, 0);
  if (node->code == 20038 && tables && isInteriorNode(tables) &&
      (tables->code == kNodeStmtFrom || tables->code == kNodeStmtUpdate || tables->code == kNodeStmtDelete)) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->count; ++i) specsOf(node->children[i], out);
}

ParseNode* havingOf(ParseNode* spec) { return cmpChild(cmpChild(spec, 1), 7); }

// Each specification's tables with what is left of their WHERE in
// brackets (a statement's own WHERE after "own", HAVING after "having"),
// then the conditions taken out: W{...} from WHERE, H{...} from HAVING.
std::string described(ParseNode* root, const CorrelatedSubquery* where, const CorrelatedSubquery* having) {
  std::vector<ParseNode*> specs;
  specsOf(root, specs);
  std::string out;
  for (ParseNode* spec : specs) {
    if (!out.empty()) out += " |";
    ParseNode* tables = cmpChild(spec, 0);
    for (int i = 0; i < tables->count; ++i) {
      const ParseNode* name = tables->code == kNodeStmtFrom ? sqlsmFromTableName(tables->children[i]) : cmpChild(tables->children[i], 0);
      while (name && isInteriorNode(name)) name = cmpChild(name, 0);
      out += std::string(out.empty() ? "" : " ") + cmpLeafText(name);
      if (const ParseNode* w = cmpChild(tables->children[i], 2)) out += "[" + conditionText(w) + "]";
    }
    if (tables->code != kNodeStmtFrom)
      if (const ParseNode* own = cmpChild(spec, 1)) out += " own[" + conditionText(own) + "]";
    if (const ParseNode* h = havingOf(spec)) out += " having[" + conditionText(h) + "]";
  }
  for (const CorrelatedSubquery* r = where; r; r = r->next) out += " W{" + conditionText(r->condition) + "}";
  for (const CorrelatedSubquery* r = having; r; r = r->next) out += " H{" + conditionText(r->condition) + "}";
  return out;
}

struct DetachCase {
  const char* statement;
  const char* after;
  bool whereCleared;
  bool havingCleared;
};

class CorrelatedTest : public CompileTest {
 protected:
  // Parses the statement and runs the body inside a compile that is then
  // abandoned; the messages.
  std::vector<int64_t> onParsed(const char* text, const std::function<void(ParseNode*)>& body) {
    dvzfake::reset();
    compile(
        [&] {
          ParseNode* root = parseKept(text);
          EXPECT_NE(root, nullptr) << text;
          if (root) body(root);
          return -1;
        },
        true);
    return dvzfake::message_numbers();
  }

  // Runs the detach with the caller's WHERE and HAVING as the SELECT
  // compiler holds them (the last table's WHERE, the first HAVING).
  void expectDetached(const DetachCase& c, const std::function<void(ParseNode*)>& prepare = {}) {
    std::string after;
    int result = 1;
    bool whereCleared = false, havingCleared = false;
    const auto messages = onParsed(c.statement, [&](ParseNode* root) {
      if (prepare) prepare(root);
      std::vector<ParseNode*> specs;
      specsOf(root, specs);
      ParseNode* tables = cmpChild(specs[0], 0);
      ParseNode* where = cmpChild(tables->children[tables->count - 1], 2);
      if (!where && tables->code != kNodeStmtFrom) where = cmpChild(specs[0], 1);
      ParseNode* having = havingOf(specs[0]);
      CorrelatedSubquery* whereList = nullptr;
      CorrelatedSubquery* havingList = nullptr;
      const bool hadWhere = where, hadHaving = having;
      result = sqlsmDetachCorrelated(root, &whereList, &havingList, &where, &having);
      whereCleared = hadWhere && !where;
      havingCleared = hadHaving && !having;
      after = described(root, whereList, havingList);
    });
    EXPECT_EQ(result, 0) << c.statement;
    EXPECT_TRUE(messages.empty()) << c.statement;
    EXPECT_EQ(after, c.after) << c.statement;
    EXPECT_EQ(whereCleared, c.whereCleared) << c.statement;
    EXPECT_EQ(havingCleared, c.havingCleared) << c.statement;
  }

};

TEST_F(CorrelatedTest, TheSmallestRemovableConditionAroundACorrelatedSubqueryIsTakenOut) {
  const DetachCase cases[] = {
      // A conjunct of two, of three (in the middle and last).
      {"SELECT a.k FROM a WHERE a.x > 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", "a[a.x > 1] W{EXISTS (sub)}",
       false, false},
      {"SELECT a.k FROM a WHERE a.x > 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y) AND a.z = 2",
       "a[a.x > 1 AND a.z = 2] W{EXISTS (sub)}", false, false},
      {"SELECT a.k FROM a WHERE a.x > 1 AND a.z = 2 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y)",
       "a[a.x > 1 AND a.z = 2] W{EXISTS (sub)}", false, false},
      // An OR goes as a whole, here the whole WHERE.
      {"SELECT a.k FROM a WHERE a.x > 1 OR a.z IN (SELECT b.z FROM b WHERE b.y = a.y)",
       "a W{a.x > 1 OR a.z IN (sub)}", true, false},
      {"SELECT a.k FROM a WHERE a.z = 2 AND (a.x > 1 OR EXISTS (SELECT b.k FROM b WHERE b.y = a.y))",
       "a[a.z = 2] W{a.x > 1 OR EXISTS (sub)}", false, false},
      // Nothing is cut out from under a NOT: the whole factor goes.
      {"SELECT a.k FROM a WHERE a.x > 1 AND NOT (a.z = 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y))",
       "a[a.x > 1] W{NOT a.z = 1 AND EXISTS (sub)}", false, false},
      // Two correlated conjuncts: the second is then the whole WHERE.
      {"SELECT a.k FROM a WHERE EXISTS (SELECT b.k FROM b WHERE b.y = a.y) AND EXISTS (SELECT c.k FROM c WHERE c.y = a.y)",
       "a W{EXISTS (sub)} W{EXISTS (sub)}", true, false},
      // HAVING: a conjunct, then the whole condition.
      {"SELECT a.x FROM a GROUP BY a.x HAVING COUNT(*) > 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.x)",
       "a having[COUNT(*) > 1] H{EXISTS (sub)}", false, false},
      {"SELECT a.x FROM a GROUP BY a.x HAVING EXISTS (SELECT b.k FROM b WHERE b.y = a.x)", "a H{EXISTS (sub)}",
       false, true},
      // Each UNION branch is searched against its own tables.
      {"SELECT a.k FROM a WHERE a.x = 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y) UNION "
       "SELECT c.k FROM c WHERE EXISTS (SELECT b.k FROM b WHERE b.y = c.y)",
       "a[a.x = 1] | c W{EXISTS (sub)} W{EXISTS (sub)}", false, false},
  };
  for (const DetachCase& c : cases) expectDetached(c);
}

TEST_F(CorrelatedTest, OnlyAQualifierNamingAnOuterTableMakesASubqueryCorrelated) {
  const DetachCase cases[] = {
      {"SELECT a.k FROM a WHERE EXISTS (SELECT b.k FROM b WHERE y = a.y)", "a W{EXISTS (sub)}", true, false},
      // An unqualified name never counts, even when only the outer table has it.
      {"SELECT a.k FROM a WHERE EXISTS (SELECT b.k FROM b WHERE y = x)", "a[EXISTS (sub)]", false, false},
      // The sub-query's own table of the same name wins.
      {"SELECT a.k FROM a WHERE EXISTS (SELECT a.k FROM a WHERE a.y = 1)", "a[EXISTS (sub)]", false, false},
      // An outer table is known by its correlation name when it has one.
      {"SELECT x.k FROM a x WHERE EXISTS (SELECT b.k FROM b WHERE b.y = X.y)", "x W{EXISTS (sub)}", true, false},
      {"SELECT x.k FROM a x WHERE EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", "x[EXISTS (sub)]", false, false},
      // A reference in a nested sub-query or an aggregate counts as well.
      {"SELECT a.k FROM a WHERE EXISTS (SELECT b.k FROM b WHERE EXISTS (SELECT c.k FROM c WHERE c.y = a.y))",
       "a W{EXISTS (sub)}", true, false},
      {"SELECT a.k FROM a WHERE EXISTS (SELECT b.k FROM b WHERE EXISTS (SELECT a.k FROM a WHERE a.y = b.y))",
       "a[EXISTS (sub)]", false, false},
  };
  for (const DetachCase& c : cases) expectDetached(c);
}

TEST_F(CorrelatedTest, AnAggregateOverAnOuterColumnIsListedWithTheSubquery) {
  int refs = 0, aggregates = 0;
  onParsed("SELECT a.x FROM a GROUP BY a.x HAVING EXISTS (SELECT b.k FROM b GROUP BY b.y HAVING SUM(a.z) > b.y)",
           [&](ParseNode* root) {
             CorrelatedSubquery* where = nullptr;
             CorrelatedSubquery* having = nullptr;
             ASSERT_EQ(sqlsmFindCorrelated(root, &where, &having), 0);
             ASSERT_NE(having, nullptr);
             EXPECT_EQ(where, nullptr);
             for (const CorrelatedRef* r = having->outerRefs; r; r = r->next) ++refs;
             for (const CorrelatedRef* r = having->outerAggregates; r; r = r->next) {
               ++aggregates;
               EXPECT_EQ(r->node->code, kNodeAggregate);
             }
           });
  EXPECT_EQ(refs, 1);
  EXPECT_EQ(aggregates, 1);
}

TEST_F(CorrelatedTest, ASubqueryGetsItsOwnQueryOnceAndItsFromNodeNamesIt) {
  onParsed("SELECT a.k FROM a WHERE EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", [&](ParseNode* root) {
    CorrelatedSubquery* where = nullptr;
    CorrelatedSubquery* having = nullptr;
    ASSERT_EQ(sqlsmFindCorrelated(root, &where, &having), 0);
    ASSERT_NE(where, nullptr);
    ASSERT_NE(where->query, nullptr);
    ParseNode* from = nullptr;
    QueryEntry* found = nullptr;
    sqlsmFindStmtQuery(where->subquery, &from, &found);
    EXPECT_EQ(found, where->query);
    EXPECT_EQ(from->marker, where->query->number + 1);
    // Found again, the sub-query keeps that query.
    CorrelatedSubquery* again = nullptr;
    ASSERT_EQ(sqlsmFindCorrelated(root, &again, &having), 0);
    EXPECT_EQ(again->query, where->query);
  });
}

// A searched UPDATE or DELETE stands for its own FROM: its WHERE is cut
// where it lies, on the target once the statement check moved it there,
// else in the statement itself; a table that is in no scope makes nothing
// correlated.
TEST_F(CorrelatedTest, TheWhereOfSearchedUpdateAndDeleteIsCutWhereItLies) {
  struct Case {
    DetachCase detach;
    bool checked;  // the statement check has moved the WHERE to the target
  };
  const Case cases[] = {
      {{"DELETE FROM a WHERE a.x > 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y)",
        "a own[a.x > 1] W{EXISTS (sub)}", false, false},
       false},
      {{"DELETE FROM a WHERE EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", "a W{EXISTS (sub)}", true, false}, false},
      {{"DELETE FROM a WHERE a.x > 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", "a[a.x > 1] W{EXISTS (sub)}",
        false, false},
       true},
      {{"UPDATE a SET z = 1 WHERE EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", "a W{EXISTS (sub)}", true, false}, true},
      {{"DELETE FROM a WHERE EXISTS (SELECT b.k FROM b WHERE b.y = z.y)", "a own[EXISTS (sub)]", false, false}, false},
  };
  for (const Case& c : cases)
    expectDetached(c.detach, [&](ParseNode* root) {
      if (c.checked) {
        EXPECT_EQ(sqlsmCheckSelList(root->children[0]), 0) << c.detach.statement;
      }
    });
}

TEST_F(CorrelatedTest, EnclosingNodesAndParentsAreFoundOnlyUnderTheirRoot) {
  onParsed("SELECT a.k FROM a WHERE a.x > 1 AND EXISTS (SELECT b.k FROM b WHERE b.y = a.y)", [&](ParseNode* root) {
    ParseNode* from = cmpChild(cmpChild(root, 0), 0);
    ParseNode* condition = cmpChild(cmpChild(from->children[0], 2), 0);
    ParseNode* andList = cmpChild(condition, 0);
    ParseNode* secondFactor = andList->children[2];
    ParseNode* predicate = cmpChild(secondFactor, 0);
    ParseNode* subquery = predicate->children[1];
    EXPECT_EQ(sqlsmEnclosingNode(condition, subquery, kEnclosingPredicate), predicate);
    EXPECT_EQ(sqlsmEnclosingNode(condition, subquery, kEnclosingConditionList), andList);
    // No listed node on the way: the root itself; not under the root: none.
    EXPECT_EQ(sqlsmEnclosingNode(predicate, subquery, kEnclosingConditionList), predicate);
    EXPECT_EQ(sqlsmEnclosingNode(secondFactor, andList->children[0], kEnclosingPredicate), nullptr);
    EXPECT_EQ(sqlsmFindParent(condition, secondFactor), andList);
    EXPECT_EQ(sqlsmFindParent(secondFactor, andList), nullptr);
  });
}

}  // namespace
}  // namespace dvztest::correlated_tests
