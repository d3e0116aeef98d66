// Classification of a record's condition: which nodes need the record (and
// whether the database type evaluates them) and which are compiled once as
// expression parameters; their result types; the free terms parked after
// AND and OR levels are flattened; the type-only mode of the select lists.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/keyword_table.h"
#include "fake_calls.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

// Feeds hand-built parse trees to cmpCompileExpression and checks the class, the result type, the
// messages and the subtrees handed to the parking service. The fixture swaps that service for
// parkForTest, which logs into parked() and compiles interior subtrees, and puts the saved one
// back afterwards. Trees are built inside the compile callback, and their field references carry
// ready-made records in place of a name resolution. The log outlives a test, so it has to be
// cleared before a step whose parking is compared.
ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
// The leaf's code is looked up in the keyword table at run time, so the text must be a spelling
// that table holds.
ParseNode* kw(const char* keyword) {
  return leaf(static_cast<int16_t>(kwTableCode(keyword, kKeywordTable.rows, kKeywordTable.count)), keyword);
}
ParseNode* num(const char* text) { return leaf(kTokInteger, text); }
// The slot count is the length of the list and a null child still takes its slot; the NEXT-VALUE
// and keyword constant cases rely on that.
ParseNode* node(int16_t code, std::initializer_list<ParseNode*> children) {
  ParseNode* made = cmpNewNode(static_cast<int16_t>(children.size()), code);
  int k = 0;
  for (ParseNode* child : children) made->children[k++] = child;
  return made;
}
// The operator sits in the middle slot, as a leaf whose code is the character '=' itself.
ParseNode* compare(ParseNode* left, ParseNode* right) { return node(kNodeComparison, {left, leaf('=', "="), right}); }

// What the parking double saw: each parked leaf as printed, each parked
// subtree by its node code (its field references hold records, not nodes).
std::vector<std::string>& parked() {
  // One static list serves the whole program, so entries stay until someone clears them; SetUp
  // does so for each test.
  static std::vector<std::string> trees;
  return trees;
}
// Parked subtrees are compiled into the arena as the parameter lists keep
// them; the node then refers to its code.
int parkForTest(ParseNode* subtree, ExprParams*, JoinList*) {
  // The constant 5 is logged as "990:5", a sum chain as "(20039" with no closing bracket. Logging
  // comes before the early return, so leaves count towards the size the marker is made from.
  parked().push_back(isInteriorNode(subtree) ? "(" + std::to_string(subtree->code) : cmpPrintTree(subtree));
  if (!isInteriorNode(subtree)) return 0;
  auto* code = static_cast<uint8_t*>(cmpGenExprCode(subtree, 0, nullptr, kExprToArena));
  if (!code) return -1;
  // Minus the number of trees parked so far, this one included: the first gives -1, which the
  // unsigned field holds as 65535.
  subtree->marker = static_cast<uint16_t>(-static_cast<int16_t>(parked().size()));
  subtree->start = reinterpret_cast<SourceToken*>(code);
  // The first code byte is the data type. Copying it keeps the node's type in step with the code
  // that now replaces the subtree.
  subtree->dataType = code[0];
  return 0;
}

// A buffer b (table id 3) over a table of a database whose type evaluates
// the operators the test's capability string names; b.x an integer field,
// b.a an array field of extent 3, v an integer variable.
class ClassifyTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    // The copy must be taken before the next line overwrites the park entry, or TearDown would put
    // the double back.
    services_ = cmpExprClassifyServices();
    cmpExprClassifyServices().park = parkForTest;
    parked().clear();
    // Only the address of this storage serves as the type record; the capability answers are
    // scripted in classify().
    db_.type = reinterpret_cast<DbTypeRecord*>(&typeStorage_);
    table_.schema = &db_;
    buffer_.table = &table_;
    buffer_.tableId = 3;
    field_ = {};
    field_.dataType = kTypeInteger;
    field_.fieldNumber = 5;
    // Equal to buffer_.tableId, which ties the field to the record whose condition is classified.
    // The variable below carries another number and no table.
    field_.bufferNumber = 3;
    field_.position = 2;
    field_.table = &table_;
    // Copied once field_ is complete, so the array differs from it by the subscript record alone.
    array_ = field_;
    whole_.count = 3;
    array_.subscript = &whole_;
    variable_ = {};
    variable_.dataType = kTypeInteger;
    variable_.fieldNumber = -1;
    variable_.bufferNumber = 1;
  }
  void TearDown() override {
    // The services are shared state reached through a reference, so a double left in place would
    // also serve the tests that follow.
    cmpExprClassifyServices() = services_;
    CompileTest::TearDown();
  }
  static ParseNode* reference(FieldRefRecord* record) {
    ParseNode* made = cmpNewNode(7, kNodeFieldReference);
    // This slot holds a FieldRefRecord behind a ParseNode pointer. Code that walks children must
    // not treat it as a node.
    made->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
    made->children[kRefField] = leaf(kTokWord, "f");
    return made;
  }
  // Classifies the tree the builder makes; its printed form and the class
  // and type bytes of its root come back.
  struct Outcome {
    // Stays -99 if the callback never gets as far as the classification.
    int cls = -99;
    int rootClass = 0;
    int rootType = 0;
    std::vector<int64_t> messages;
  };
  Outcome classify(const std::function<ParseNode*()>& build, int mode = kExprClassify,
                   const char* capabilities = "") {
    Outcome out;
    // Reset comes before the scripting, so the capability text set next belongs to this run and
    // messages of an earlier run do not count.
    dvzfake::reset();
    dvzfake::script_text("dbtypeCapability", capabilities);
    compile([&] {
      ParseNode* tree = build();
      out.cls = cmpCompileExpression(tree, &buffer_, reinterpret_cast<ExprParams*>(&paramsStorage_), nullptr, mode);
      // The root's bytes are copied out while still inside the callback that built the tree.
      out.rootClass = tree->evalClass;
      out.rootType = tree->dataType;
      return 0;
    });
    out.messages = messages();
    return out;
  }
  // Capabilities 15 (EQ) and 34 (a field of the current buffer).
  static std::string capable(std::initializer_list<int> indexes) {
    // One character per capability, '0' for absent. capable({15, 34}) gives 260 characters with
    // '1' at those two positions; an index must stay below 260.
    std::string text(260, '0');
    for (int index : indexes) text[static_cast<size_t>(index)] = '1';
    return text;
  }

  ExprClassifyServices services_{};
  int typeStorage_ = 0;
  int paramsStorage_ = 0;
  DbCacheEntry db_{};
  TableCacheEntry table_{};
  BufferEntry buffer_{};
  FieldRefRecord field_{};
  FieldRefRecord array_{};
  FieldRefRecord variable_{};
  SubscriptRecord whole_{};
};

TEST_F(ClassifyTest, AFieldOfTheRecordComparedWithAConstantDependsOnTheRecordAndParksTheConstant) {
  struct Case {
    const char* capabilities;
    int expected;
  };
  // A null entry stands for capable({15, 34}). With both capabilities the comparison moves from
  // the client class to the server class, while the constant is parked either way.
  const std::vector<Case> cases = {{"", kExprClassClient}, {nullptr, kExprClassServer}};
  for (const Case& c : cases) {
    const std::string text = c.capabilities ? c.capabilities : capable({15, 34});
    Outcome out = classify([&] { return compare(reference(&field_), num("5")); }, kExprClassify, text.c_str());
    EXPECT_EQ(out.cls, c.expected) << text.size();
    EXPECT_EQ(out.rootClass, c.expected);
    EXPECT_EQ(out.rootType, kTypeLogical);
    EXPECT_EQ(parked(), std::vector<std::string>{"990:5"});
    // Without this the second case would find "990:5" twice in the log.
    parked().clear();
  }
}

TEST_F(ClassifyTest, AFreeSideOfAComparisonIsParkedWhole) {
  ParseNode* condition = nullptr;
  compile([&] {
    ParseNode* left = node(kNodeSumChain, {reference(&variable_), leaf('+', "+"), num("1")});
    condition = compare(left, reference(&field_));
    EXPECT_EQ(cmpCompileExpression(condition, &buffer_, nullptr, nullptr, kExprClassify), kExprClassClient);
    EXPECT_EQ(left->evalClass, kExprClassParameter);
    // Whatever the classification parked itself is dropped here, so the list below shows the work
    // of cmpParkFreeTerms alone.
    parked().clear();
    EXPECT_EQ(cmpParkFreeTerms(condition, nullptr, nullptr), 0);
    // One entry for the sum chain: the variable and the 1 are not parked one by one, because the
    // whole left side is free of the record.
    EXPECT_EQ(parked(), std::vector<std::string>{"(20039"});
    return 0;
  });
}

TEST_F(ClassifyTest, AndLevelsAreFlattenedBeforeTheirTermsAreParked) {
  compile([&] {
    // Together with the outer level this reads x = 1 AND (x = 2 AND v = 3); just the last term is
    // free of the record.
    ParseNode* inner = node(kNodeAndChain, {compare(reference(&field_), num("2")), kw("AND"),
                                            compare(reference(&variable_), num("3"))});
    ParseNode* outer = node(kNodeAndChain, {compare(reference(&field_), num("1")), kw("AND"), inner});
    EXPECT_EQ(cmpCompileExpression(outer, &buffer_, nullptr, nullptr, kExprClassify), kExprClassClient);
    parked().clear();
    EXPECT_EQ(cmpParkFreeTerms(outer, nullptr, nullptr), 0);
    // The inner level's slot is replaced by its three children: 3 - 1 + 3 = 5.
    EXPECT_EQ(outer->count, 5) << "three terms and two operators in one level";
    EXPECT_EQ(parked(), std::vector<std::string>{"(20045"}) << "the term on the variable alone";
    return 0;
  });
}

// The result is kept per case because the refusals differ: the DATE case expects a plain -1 where
// the others expect kExprClassFailed.
struct RefusalCase {
  const char* name;
  int mode;
  int result;
  int message;
};

TEST_F(ClassifyTest, ConditionsTheClassificationRefusesGiveTheirMessage) {
  const std::vector<std::pair<RefusalCase, std::function<ParseNode*()>>> cases = {
      {{"an array compared without a subscript", kExprClassify, kExprClassFailed, kMsgExprWholeArray},
       [this] { return compare(reference(&array_), num("1")); }},
      {{"NEXT-VALUE in a condition", kExprClassify, kExprClassFailed, kMsgExprSequenceInCondition},
       [] { return node(kNodeSequenceFunction, {kw("NEXT-VALUE"), leaf(kTokWord, "s"), nullptr}); }},
      {{"DATE with two arguments", kExprClassify, -1, kMsgExprDateCount},
       [] { return node(kNodeFunctionCall, {kw("DATE"), num("1"), num("2")}); }},
      {{"a keyword constant compared", kExprClassify, kExprClassFailed, kMsgExprKeywordCompared},
       [this] {
         return compare(reference(&field_), node(kNodeKeywordConstant, {nullptr, kw("NO-LOCK")}));
       }},
      {{"WHEN as an operator", kExprClassify, kExprClassFailed, kMsgExprWhen},
       [] { return node(kNodeSumChain, {num("1"), kw("WHEN"), num("2")}); }},
      {{"types that do not fit", kExprClassify, kExprClassFailed, kMsgExprTypeMismatch},
       [this] { return compare(reference(&field_), leaf(kTokString, "a")); }},
  };
  for (const auto& [c, build] : cases) {
    Outcome out = classify(build, c.mode);
    EXPECT_EQ(out.cls, c.result) << c.name;
    // The message has to be among those given, so further messages beside it do not fail the case.
    EXPECT_NE(std::find(out.messages.begin(), out.messages.end(), c.message), out.messages.end()) << c.name;
  }
}

TEST_F(ClassifyTest, ContainsAcceptsAnArrayWithoutSubscript) {
  // Character type makes the operands fit, which leaves the missing subscript as the one thing
  // under test; with '=' the same shape is refused.
  array_.dataType = kTypeCharacter;
  Outcome out = classify([&] {
    return node(kNodeComparison, {reference(&array_), kw("CONTAINS"), leaf(kTokString, "word")});
  });
  EXPECT_EQ(out.cls, kExprClassClient);
  EXPECT_TRUE(out.messages.empty());
}

struct TypeCase {
  const char* name;
  std::function<ParseNode*()> build;
  int type;
};

TEST_F(ClassifyTest, TypeOnlyModeGivesEveryNodeItsResultType) {
  const std::vector<TypeCase> cases = {
      {"1 + 2.5", [] { return node(kNodeSumChain, {num("1"), leaf('+', "+"), leaf(kTokDecimal, "2.5")}); },
       kTypeDecimal},
      {"7 / 2", [] { return node(kNodeProductChain, {num("7"), leaf('/', "/"), num("2")}); }, kTypeDecimal},
      {"string + string",
       [] { return node(kNodeSumChain, {leaf(kTokString, "a"), leaf('+', "+"), leaf(kTokString, "b")}); },
       kTypeCharacter},
      {"a comparison", [] { return compare(num("1"), num("2")); }, kTypeLogical},
      {"SUBSTRING", [] { return node(kNodeFunctionCall, {kw("SUBSTRING"), leaf(kTokString, "ab"), num("1")}); },
       kTypeCharacter},
      {"TODAY + 1", [] { return node(kNodeSumChain, {kw("TODAY"), leaf('+', "+"), num("1")}); }, kTypeDate},
  };
  for (const TypeCase& c : cases) {
    Outcome out = classify(c.build, kExprTypeOnly);
    // The class itself is not compared in this mode; a result that is not negative is enough, and
    // the type is what counts. Two integers divided give a decimal, for example.
    EXPECT_GE(out.cls, 0) << c.name;
    EXPECT_EQ(out.rootType, c.type) << c.name;
  }
}

TEST_F(ClassifyTest, AnInlineStringParkedAgainstAFieldIsComparedAsTheFieldsType) {
  struct Case {
    uint16_t flags;
    int cls;
    int codeType;
  };
  // In the text segment "12" is character and cannot meet an integer; kept
  // inline it takes the field's type.
  const std::vector<Case> cases = {{0, kExprClassFailed, kTypeCharacter},
                                   {kCtxInlineConstants, kExprClassClient, kTypeInteger}};
  for (const Case& c : cases) {
    int cls = 0;
    int codeType = -1;
    compile([&] {
      // Set inside the callback and before the classification, which parks the constant and
      // thereby settles its type.
      cmpContext()->flagWord = c.flags;
      ParseNode* constant = node(kDefaultNodeCode, {leaf(kTokString, "12")});
      constant->evalClass = 64;  // marked constant by the name resolution
      cls = cmpCompileExpression(compare(reference(&field_), constant), &buffer_, nullptr, nullptr, kExprClassify);
      // start points at the code parkForTest generated, whose first byte is its type; -1 means
      // nothing was parked. In the refused case the type is still character, so parking happens
      // before the types are compared.
      codeType = constant->start ? reinterpret_cast<const uint8_t*>(constant->start)[0] : -1;
      return 0;
    });
    EXPECT_EQ(cls, c.cls) << c.flags;
    EXPECT_EQ(codeType, c.codeType) << c.flags;
  }
}

}  // namespace KV_TEST_FILE_ID
}  // namespace dvztest
