// The FROM list of SQL queries parsed from their text: joined groups
// flattened, table references made buffers, "*" expanded from the field
// records, ORDER BY positions, and the rules on aggregates, GROUP BY,
// HAVING and ORDER BY.
#include "compile_fixture.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/expr_params.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/support/heap.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::sort_spec_tests {
namespace {

// Queries go in as text: query() parses them, sortPhrase() compiles the sort phrase and returns
// the messages, and a check callback looks at the finished parts while the compile is still
// running. The two tables share the column name "num", so tests can qualify it by table or by
// correlation name.
class SortSpecTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    customer_ = dbs_.table(sports, "customer", 1, {{"num", 4}, {"name", 1}, {"phone", 1}});
    item_ = dbs_.table(sports, "item", 2, {{"num", 4}, {"descr", 1}});
    // The field records "*" reads: hidden, type-7 and excluded fields are
    // left out.
    dvzfake::meta_rows(kMetaField, customer_->recordId,
                       {{{3, std::string("num")}},
                        {{3, std::string("hidden")}, {10, true}},
                        {{3, std::string("name")}},
                        {{3, std::string("typed7")}, {5, int64_t{7}}},
                        {{3, std::string("excluded")}, {38, int64_t{1}}},
                        {{3, std::string("phone")}}});
    // The rows are filed under the table's record id, which is why both tables are created before
    // their field records.
    dvzfake::meta_rows(kMetaField, item_->recordId, {{{3, std::string("num")}}, {{3, std::string("descr")}}});
  }
  void TearDown() override {
    // The rows belong to the fake layer and not to this fixture, so they would stay visible to
    // later tests if not cleared here.
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }

  // The query node (20038) of a SELECT text.
  ParseNode* query(const char* text) {
    ParseNode* root = parseKept(text);
    EXPECT_NE(root, nullptr) << text;
    // The parse root wraps the query node as its first child. A failed parse gives null, which a
    // caller has to test before using the node.
    return root ? root->children[0] : nullptr;
  }

  // Compiles the query's sort phrase in SQL mode; the messages.
  std::vector<int64_t> sortPhrase(const char* text, const std::function<void(ParseNode*, SortPhraseParts&)>& check = {}) {
    dvzfake::reset();
    compile(
        [&] {
          // Set before the sort phrase is compiled, since the SQL rules tested here depend on this
          // mode.
          cmpContext()->sqlMode = 1;
          ParseNode* select = query(text);
          if (!select) return -1;
          // A local copy of the pointer is handed over by address, so the compile can put another
          // list in its place. The callback receives the pointer as it stands afterwards, with
          // joined groups already flattened.
          ParseNode* from = select->children[0];
          SortPhraseParts parts{};
          const int result = cmpCompileSortPhrase(select, &from, nullptr, &parts, 0);
          // The callback is skipped when the compile fails. A test that collects something in it
          // must therefore also check the collected value or the messages, or a failure would go
          // unnoticed.
          if (check && result == 0) check(from, parts);
          return -1;
        },
        true);
    return dvzfake::message_numbers();
  }

  FakeDatabases dbs_;
  // Both pointers come from dbs_ and are not freed here; they are valid from SetUp() on.
  TableCacheEntry* customer_ = nullptr;
  TableCacheEntry* item_ = nullptr;
};

// The select list's items as table.field.
std::string columns(const ParseNode* list) {
  std::string out;
  for (int i = 0; i < list->count; ++i) {
    const ParseNode* reference = cmpChild(list->children[i], 0);
    if (!out.empty()) out += " ";
    out += std::string(cmpLeafText(cmpChild(reference, kRefTable))) + "." + cmpLeafText(cmpChild(reference, kRefField));
  }
  return out;
}

// The first field reference's record under a tree.
const FieldRefRecord* firstRecord(const ParseNode* tree) {
  if (!tree || !isInteriorNode(tree)) return nullptr;
  if (tree->code == kNodeFieldReference) return cmpFieldRefRecord(tree);
  for (int i = 0; i < tree->count; ++i)
    if (const FieldRefRecord* found = firstRecord(tree->children[i])) return found;
  return nullptr;
}

// Fields come in the order of their records, and tables in the order of the FROM list. Of the six
// records of "customer" three are left out, which leaves num, name and phone.
TEST_F(SortSpecTest, StarListsTheVisibleFieldsOfEveryTableInOrder) {
  struct Case {
    const char* text;
    const char* columns;
  };
  const Case cases[] = {
      {"SELECT * FROM customer", "customer.num customer.name customer.phone"},
      {"SELECT * FROM customer c, item", "c.num c.name c.phone item.num item.descr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string seen;
    EXPECT_EQ(sortPhrase(c.text, [&](ParseNode*, SortPhraseParts& parts) { seen = columns(parts.selectList); }),
              std::vector<int64_t>{});
    EXPECT_EQ(seen, c.columns);
  }
}

TEST_F(SortSpecTest, OrderByAPositionAndByANameGiveTheSameColumn) {
  auto orderedField = [&](const char* text) {
    // Stays -1 if the callback is not reached or one of its assertions fails, since such an
    // assertion leaves the callback but not the test.
    int16_t position = -1;
    EXPECT_EQ(sortPhrase(text,
                         [&](ParseNode*, SortPhraseParts& parts) {
                           ASSERT_NE(parts.orderBy, nullptr);
                           const FieldRefRecord* record = firstRecord(parts.orderBy);
                           ASSERT_NE(record, nullptr);
                           position = record->position;
                         }),
              std::vector<int64_t>{})
        << text;
    return position;
  };
  const int16_t byPosition = orderedField("SELECT num, name FROM customer ORDER BY 2");
  EXPECT_EQ(byPosition, orderedField("SELECT num, name FROM customer ORDER BY name"));
  // Comparing the two queries is not enough, because both would give -1 if neither found a record.
  // The fixed value rules that out.
  EXPECT_EQ(byPosition, 3);
}

TEST_F(SortSpecTest, TheSqlRulesOnAggregatesGroupingAndOrderingGiveTheirMessages) {
  // One key plus the sixteen added by the loop makes 17, which is refused as too many.
  std::string many = "SELECT num FROM customer ORDER BY num";
  for (int i = 0; i < 16; ++i) many += ", num";
  struct Case {
    std::string text;
    std::vector<int64_t> messages;
  };
  // A position is checked against the select list: 4 is past three columns, and GROUP BY 2 is past
  // one. HAVING needs a GROUP BY, and DISTINCT does not stand in for it. A plain column beside an
  // aggregate is accepted once it is grouped.
  const Case cases[] = {
      {"SELECT num, name, phone FROM customer ORDER BY 4", {kMsgOrderPosition}},
      {"SELECT COUNT(*), name FROM customer", {kMsgFieldOutsideAggregate}},
      {"SELECT COUNT(*), name FROM customer GROUP BY name", {}},
      {"SELECT name FROM customer HAVING name = 'x'", {kMsgHavingAlone}},
      {"SELECT DISTINCT name FROM customer HAVING name = 'x'", {kMsgHavingAlone}},
      {"SELECT DISTINCT name FROM customer GROUP BY name HAVING COUNT(*) > 1", {}},
      {"SELECT name FROM customer GROUP BY 2", {kMsgOrderPosition}},
      {"SELECT name FROM customer WHERE COUNT(*) > 1", {kMsgWhereAggregate}},
      {many, {kMsgOrderTooMany}},
      {"SELECT name FROM nosuch", {kMsgFromTableUnknown}},
      {"SELECT name FROM customer x, item x", {kMsgTableAmbiguous}},
      {"SELECT nosuch FROM customer", {kMsgFieldUnknown}},
      // A column of a table the FROM list does not name, written alone or
      // qualified by an abbreviation of that table.
      {"SELECT descr FROM customer", {kMsgColumnNoBuffer}},
      {"SELECT i.num FROM customer", {kMsgColumnNoBuffer}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole message list is compared, so a second message following from the first error would
    // fail the case too.
    EXPECT_EQ(sortPhrase(c.text.c_str()), c.messages);
  }
}

// A FROM list built again at its level once its first list was taken off
// (a later step of the same compile, a UNION member's tables) finds the
// references it made before, correlation names included; within one list
// a correlation name still names one entry only.
TEST_F(SortSpecTest, AFromListBuiltAgainAtItsLevelReusesItsReferences) {
  struct Case {
    const char* text;
    std::vector<int64_t> firstMessages;
    bool reused;
  };
  const Case cases[] = {
      {"SELECT x.num FROM customer x", {}, true},
      {"SELECT num FROM customer", {}, true},
      {"SELECT x.num FROM customer x, item y", {}, true},
      {"SELECT x.num FROM customer x, customer x", {kMsgTableAmbiguous}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dvzfake::reset();
    std::vector<int64_t> firstMessages;
    bool reused = false;
    compile(
        [&] {
          ParseNode* from = cmpChild(query(c.text), 0);
          CompileContext* context = cmpContext();
          // Level 0 is passed both times; the second build has to find the references through the
          // context's tableRefs, the list both calls are given.
          if (cmpBuildSortSpec(from, &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0) {
            // The messages are taken here because the first build is expected to fail in the
            // ambiguous case, and the second is then not tried.
            firstMessages = dvzfake::message_numbers();
            return -1;
          }
          const SortSpec* first = context->sortSpecs;
          // Takes the first list off the chain but leaves tableRefs alone. Were the first list
          // still in place, its correlation names would be in use at that level.
          context->sortSpecs = first->enclosing;
          if (cmpBuildSortSpec(from, &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0) return -1;
          const SortSpec* second = context->sortSpecs;
          // The counts are compared before the references, so the loop below cannot index past the
          // end of the second list.
          reused = second->level == first->level && second->count == first->count;
          // Pointer equality is meant: the second list must hold the same reference objects, not
          // new ones with equal contents.
          for (int i = 0; reused && i < first->count; ++i) reused = second->references[i] == first->references[i];
          return -1;
        },
        true);
    EXPECT_EQ(firstMessages, c.firstMessages);
    EXPECT_EQ(reused, c.reused);
    if (c.reused) {
      EXPECT_TRUE(dvzfake::message_numbers().empty());
    }
  }
}

// The join kind and the ON condition sit on the second entry, and the first has neither. A RIGHT
// JOIN is turned round: item comes first and customer follows with the same kind, 20547, that a
// LEFT JOIN gives.
TEST_F(SortSpecTest, JoinedGroupsBecomeEntriesWithTheirJoinKindsAndOnConditions) {
  struct Case {
    const char* text;
    const char* entries;  // per entry: table, join kind (slot 6), ON present
  };
  const Case cases[] = {
      {"SELECT name FROM customer LEFT JOIN item ON customer.num = item.num", "customer - - | item 20547 on"},
      {"SELECT name FROM customer RIGHT JOIN item ON customer.num = item.num", "item - - | customer 20547 on"},
      {"SELECT name FROM customer INNER JOIN item ON customer.num = item.num", "customer - - | item 20549 on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string seen;
    sortPhrase(c.text, [&](ParseNode* from, SortPhraseParts&) {
      for (int i = 0; i < from->count; ++i) {
        const ParseNode* entry = from->children[i];
        if (i) seen += " | ";
        const ParseNode* kind = cmpChild(entry, kFromJoinKind);
        seen += std::string(cmpLeafText(cmpChild(cmpChild(entry, kFromName), 0))) + " " +
                (kind ? std::to_string(kind->code) : "-") + " " + (cmpChild(entry, kFromOn) ? "on" : "-");
      }
    });
    EXPECT_EQ(seen, c.entries);
  }
}

// A subtree of constants can be worked out before any record is read, so it becomes a parameter,
// and its marker records that this was done. The query offers one such subtree, one that reads a
// field, and one sub-select.
TEST_F(SortSpecTest, ConstantSubtreesAreParkedOnceAsParameters) {
  struct Parked {
    int premarked;
    int cls;
    int16_t marker;
  };
  std::vector<Parked> seen;
  int16_t count = 0;
  int again = -1;
  dvzfake::reset();
  compile(
      [&] {
        cmpContext()->sqlMode = 1;
        ParseNode* select = query("SELECT 1 + 2, num + 1 FROM customer WHERE EXISTS (SELECT num FROM item)");
        if (!select) return -1;
        ParseNode* from = select->children[0];
        SortPhraseParts parts{};
        if (cmpCompileSortPhrase(select, &from, nullptr, &parts, 0) != 0) return -1;
        // One parameter set serves the three nodes and the repeated call, so its count shows what
        // they added together.
        ExprParams* params = cmpNewExprParams();
        // The two select expressions, then the sub-select of the WHERE.
        std::vector<ParseNode*> nodes;
        for (int i = 0; i < parts.selectList->count; ++i) nodes.push_back(cmpChild(parts.selectList->children[i], 0));
        // Kept in a std::function because the search calls itself. It returns the first sub-select
        // in depth-first order and does not look inside it.
        std::function<ParseNode*(ParseNode*)> subSelect = [&](ParseNode* tree) -> ParseNode* {
          if (!tree || !isInteriorNode(tree)) return nullptr;
          if (tree->code == kNodeSubSelect) return tree;
          for (int i = 0; i < tree->count; ++i)
            if (ParseNode* found = subSelect(tree->children[i])) return found;
          return nullptr;
        };
        nodes.push_back(subSelect(parts.where));
        for (ParseNode* node : nodes) {
          int cls = -1;
          const int premarked = cmpParkPremarked(node, &cls, params, nullptr);
          // The marker is read right after the call that may set it, before the next node or the
          // repeated call can play a part.
          seen.push_back({premarked, cls, static_cast<int16_t>(node->marker)});
        }
        // The first node already carries its marker from the loop, and that makes this second
        // attempt return 0 and add nothing.
        again = cmpRecordFieldList(nodes[0], params, nullptr);
        count = params->firstCount;
        return -1;
      },
      true);
  // The checks below index three entries, so the test stops here if the compile callback left
  // early.
  ASSERT_EQ(seen.size(), 3u);
  // 1 + 2 is parked as parameter 1; num + 1 needs the record; the
  // sub-select is pre-marked with class 0.
  EXPECT_EQ(seen[0].premarked, 1);
  EXPECT_EQ(seen[0].cls, kParkParked);
  EXPECT_EQ(seen[0].marker, -1);
  // The constant 1 inside num + 1 does not make the whole expression constant, and the class is
  // not checked because nothing was pre-marked.
  EXPECT_EQ(seen[1].premarked, 0);
  EXPECT_EQ(seen[2].premarked, 1);
  EXPECT_EQ(seen[2].cls, kParkSubSelect);
  EXPECT_EQ(again, 0) << "a parked subtree is not parked twice";
  // Still 1 after three nodes and a repeat: neither num + 1 nor the sub-select added to this
  // count.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{});
}

}  // namespace
}  // namespace dvztest::sort_spec_tests
