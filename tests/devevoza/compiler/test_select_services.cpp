// The aggregates collected from a select list and the generated labels
// with their label actions.
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/select_services.h"

namespace dvztest::select_services_tests {
namespace {

using SelectServicesTest = CompileTest;

// These codes go into the function leaf of the aggregates built below and are expected back,
// unchanged, in the collected entries.
constexpr int16_t kSum = 1160, kCount = 1161, kMax = 1162;

ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
// Just the field name is filled in and no table is declared in this fixture, so the collection
// tests work on the shape of the tree, not on resolved fields.
ParseNode* column(const char* name) {
  ParseNode* node = cmpNewNode(7, kNodeFieldReference);
  node->children[1] = leaf(kTokWord, name);
  return node;
}
// An aggregate node: 0 the argument, 2 the function, 3 DISTINCT.
ParseNode* aggregate(int16_t function, ParseNode* argument, bool distinct = false) {
  // Child 1 is left empty on purpose: collecting the aggregate is expected to fill it from child
  // 2.
  ParseNode* node = cmpNewNode(4, kNodeAggregate);
  node->children[0] = argument;
  node->children[2] = leaf(function, "f");
  if (distinct) node->children[3] = leaf(6375, "distinct");
  return node;
}
// An operator node holds left operand, operator and right operand, so nested calls group to the
// left.
ParseNode* sum(ParseNode* left, ParseNode* right) {
  ParseNode* node = cmpNewNode(3, 20044);
  node->children[0] = left;
  node->children[1] = leaf('+', "+");
  node->children[2] = right;
  return node;
}

// The walk goes left to right and keeps tree order: a + SUM(b) + MAX(c) gives SUM, then MAX, with
// count 2. It does not enter a sub-select. COUNT takes "*" or a DISTINCT argument, and an
// aggregate inside another is refused with -1.
TEST_F(SelectServicesTest, AggregatesAreCollectedOrRefused) {
  struct Case {
    const char* what;
    // Held as a function so that the nodes are built inside compile(), not when the table of cases
    // is set up.
    std::function<ParseNode*()> expression;
    int result;
    std::vector<int16_t> functions;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"COUNT(*)", [] { return aggregate(kCount, leaf(42, "*")); }, 0, {kCount}, {}},
      {"COUNT(DISTINCT x)", [] { return aggregate(kCount, column("x"), true); }, 0, {kCount}, {}},
      {"COUNT(x)", [] { return aggregate(kCount, column("x")); }, -1, {}, {kMsgCountNeedsDistinct}},
      {"SUM(MAX(x))", [] { return aggregate(kSum, aggregate(kMax, column("x"))); }, -1, {}, {kMsgAggregateInAggregate}},
      {"a + SUM(b) + MAX(c), in order", [] { return sum(sum(column("a"), aggregate(kSum, column("b"))), aggregate(kMax, column("c"))); },
       0, {kSum, kMax}, {}},
      {"none inside a sub-select", [] {
         ParseNode* sub = cmpNewNode(2, kNodeSubSelect);
         sub->children[0] = aggregate(kSum, column("b"));
         return sum(column("a"), sub);
       }, 0, {}, {}},
      {"a plain column", [] { return column("a"); }, 0, {}, {}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // The result starts at a value no case expects, so a callback that did not run is noticed.
    int result = 1, count = 0;
    std::vector<int16_t> functions;
    bool functionMoved = true;
    compile([&] {
      SelectAggregate* list = nullptr;
      result = cqCollectExprs(c.expression(), &count, &list);
      for (const SelectAggregate* entry = list; entry; entry = entry->next) {
        functions.push_back(entry->function);
        // Compares node pointers, so child 1 must be the very same leaf as child 2, not an equal
        // one. With an empty list the flag stays true.
        functionMoved = functionMoved && cmpChild(entry->aggregate, 1) == cmpChild(entry->aggregate, 2);
      }
      return -1;
    }, true);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(functions, c.functions) << c.what;
    // After a refusal both the list and the count must be empty, even where an aggregate had been
    // seen.
    EXPECT_EQ(count, static_cast<int>(c.functions.size())) << c.what;
    EXPECT_TRUE(functionMoved) << c.what << ": the function token is copied to child 1";
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
  }
}

// Label numbers follow the generated-name counter, do not skip the ranges
// generated names skip, and start again at 1 after 32767.
TEST_F(SelectServicesTest, LabelNumbersWrapAfter32767) {
  struct Case {
    uint16_t counter;
    int16_t label;
  };
  // The last two cases sit on either side of the wrap: 32766 still gives 32767, the largest
  // int16_t, and 32767 gives 1, so neither 0 nor a negative label comes out.
  const std::vector<Case> cases = {{0, 1}, {6000, 6001}, {32766, 32767}, {32767, 1}};
  for (const Case& c : cases) {
    cmpGeneratedCounter() = c.counter;
    EXPECT_EQ(cmpNextLabelNo(), c.label) << c.counter;
    // The label is written back to the counter, so after a wrap the counting goes on from 1.
    EXPECT_EQ(cmpGeneratedCounter(), static_cast<uint16_t>(c.label)) << c.counter;
  }
  // The counter is shared state that outlives the test, so it is put back to 0 for whatever runs
  // next.
  cmpGeneratedCounter() = 0;
}

TEST_F(SelectServicesTest, ALabelActionCarriesItsNumber) {
  const CompiledProcedure p = compile([] {
    cmpEmitLabelAction(12);
    return 0;
  }, true);
  // The listing is read only once a procedure is known to exist; the golden comparison then fixes
  // how the label number 12 is written.
  ASSERT_TRUE(p.produced());
  expectGolden("label_action", p.listing());
}

}  // namespace
}  // namespace dvztest::select_services_tests
