// Parse trees: builders and wrap helpers printed as S-expressions, scanner
// tokens as leaves, resizing, generated names and the typing copy.
#include <gtest/gtest.h>

#include "front_fixture.h"

namespace dvztest {
namespace {

using ParseTreeTest = FrontTest;

// Builds trees by hand or from scanned tokens and compares them in the printed form of
// cmpPrintTree, where a leaf shows as code:text, an interior node as its code and children in
// parentheses, and a null child as a dash. Later tests check resizing, the numbering of generated
// names and the copy made for typing, which asks a callback for the type of an aggregate. Code 0
// asks for the default, so the leaf made here prints as 1000.
ParseNode* word(const char* text) { return cmpNewLeaf(0, text, nullptr); }

TEST_F(ParseTreeTest, BuildersAndWrapsPrintAsSExpressions) {
  // Code 0 gives 10001 for a node and 1000 for a leaf. A null first text makes the second one
  // irrelevant, and field number 0 adds no digits. The operand wrap puts one level, 20045, above
  // the term wrap, and the IF builder supplies its own keyword leaf.
  struct Case {
    ParseNode* tree;
    const char* printed;
  } cases[] = {
      {cmpNewNode(2, 0), "(10001 - -)"},
      {cmpNewLeaf(0, "a", "b"), "1000:ab"},
      {cmpNewLeaf(990, nullptr, "ignored"), "990:"},
      {cmpNewSqlFieldLeaf(0), "1000:sqlfld"},
      {cmpNewSqlFieldLeaf(3), "1000:sqlfld3"},
      {cmpWrapExpression(word("x")), "(20039 (20043 (20044 1000:x)))"},
      {cmpWrapTerm(word("x")), "(20046 (20047 (20048 1000:x)))"},
      {cmpWrapOperand(word("x")), "(20045 (20046 (20047 (20048 1000:x))))"},
      {cmpMakeIfExpr(word("c"), cmpNewLeaf(990, "1", nullptr), nullptr), "(20049 6012:if 1000:c 990:1 -)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cmpPrintTree(c.tree), c.printed);
  ParseNode* plain = cmpNewLeaf(990, nullptr, "x");
  EXPECT_EQ(leafToken(plain)->text, nullptr);
  // Even a leaf without text has an attribute record, so its attr can be read without a null test.
  ASSERT_NE(leafToken(plain)->attr, nullptr);
  EXPECT_EQ(leafToken(plain)->attr->extra, nullptr);
}

TEST_F(ParseTreeTest, ScannerTokensAreLeavesOfATree) {
  Scan out = scan("a = 1");
  ASSERT_EQ(out.tokens.size(), 3u);
  ParseNode* node = cmpNewNode(3, kNodeOperand);
  for (int i = 0; i < 3; ++i) node->children[i] = asNode(&tokens_[i]);
  EXPECT_EQ(cmpPrintTree(node), "(20045 1000:a 61:= 990:1)");
  // The text found is that of the last token, 1, and not of the first, a.
  EXPECT_STREQ(cmpNodeTokenText(cmpWrapExpression(node)), "1");
  EXPECT_EQ(cmpGeneratedNumber(node->children[0]), 0);
}

TEST_F(ParseTreeTest, ResizingKeepsTheFirstSlots) {
  ParseNode* node = cmpNewNode(3, 20016);
  for (int i = 0; i < 3; ++i) node->children[i] = cmpNewLeaf(990, std::to_string(i).c_str(), nullptr);
  cmpResizeNode(2, node);
  EXPECT_EQ(cmpPrintTree(node), "(20016 990:0 990:1)");
  // Growing again does not bring back the third child lost by shrinking: the new slots are null.
  cmpResizeNode(4, node);
  EXPECT_EQ(cmpPrintTree(node), "(20016 990:0 990:1 - -)");
}

TEST_F(ParseTreeTest, TheGeneratedNameCounterSkipsReservedNumbersAndWraps) {
  // The counter steps over blocks: 6000 and 6500 both lead to 7000, and 20000 to 20583. After
  // 32767 it restarts at 1, so 0 is not handed out there.
  struct Case {
    uint16_t before;
    uint16_t next;
  } cases[] = {{0, 1}, {6000, 7000}, {6500, 7000}, {20000, 20583}, {32767, 1}, {7000, 7001}};
  for (const Case& c : cases) {
    cmpGeneratedCounter() = c.before;
    EXPECT_EQ(cmpNextGeneratedNumber(), c.next) << c.before;
  }
  cmpGeneratedCounter() = 16;
  EXPECT_EQ(cmpPrintTree(cmpNewTempNameLeaf("_sqlvar")), "1000:_sqlvar17");
}

// The number lives in its own field: however far the counter runs, a
// generated leaf stays a word leaf, never an apparent interior node.
TEST_F(ParseTreeTest, TwentyThousandGeneratedNamesStayLeaves) {
  // Starting from 0, the numbers pass 10001, the code of a plain interior node, which would show
  // up if number and code shared a field.
  cmpGeneratedCounter() = 0;
  for (int i = 0; i < 20000; ++i) {
    ParseNode* leaf = cmpNewTempNameLeaf("t");
    ASSERT_FALSE(isInteriorNode(leaf)) << i;
    ASSERT_EQ(leaf->code, kTokWord) << i;
    ASSERT_EQ(std::string("t") + std::to_string(cmpGeneratedNumber(leaf)), leafToken(leaf)->text) << i;
    // Empties the pool after 4000 leaves; the current leaf has been checked by then and is not
    // used again.
    if (i % 4000 == 3999) cmpTreePoolReset();
  }
  EXPECT_GT(cmpGeneratedCounter(), 20000);
}

// Typing callback that returns the type a test has planted in the node's marker.
int typeOfAggregate(ParseNode* aggregate, void*) { return aggregate->marker; }

TEST_F(ParseTreeTest, TheTypingCopyReplacesAggregatesByConstants) {
  // Each type is replaced by a sample constant of that type: 4 and 7 share the integer 1, and 5
  // and 6 share the decimal 1.0.
  struct Case {
    int type;
    const char* printed;
  } cases[] = {{1, "980:A"}, {3, "981:yes"}, {2, "984:01/01/2000"}, {4, "990:1"},
               {7, "990:1"}, {5, "991:1.0"}, {6, "991:1.0"}};
  for (const Case& c : cases) {
    ParseNode* aggregate = cmpNewNode(1, kNodeAggregate);
    aggregate->marker = static_cast<uint16_t>(c.type);
    ParseNode* tree = cmpWrapExpression(aggregate);
    ParseNode* copy = nullptr;
    ASSERT_EQ(cmpCopyForTyping(tree, &copy, typeOfAggregate, nullptr), 0);
    EXPECT_EQ(cmpPrintTree(copy), std::string("(20039 (20043 (20044 ") + c.printed + ")))");
    EXPECT_NE(copy, tree);
  }
  ParseNode* untyped = cmpNewNode(1, kNodeAggregate);
  // Type 8 has no constant, so the whole copy fails even though the aggregate lies below a wrap.
  untyped->marker = 8;
  ParseNode* copy = nullptr;
  EXPECT_EQ(cmpCopyForTyping(cmpWrapTerm(untyped), &copy, typeOfAggregate, nullptr), -1);
}

TEST_F(ParseTreeTest, AnUnresolvedFieldReferenceStopsTheTypingCopyAsNotBuilt) {
  ParseNode* field = cmpNewNode(3, kNodeFieldReference);
  field->children[2] = word("name");
  ParseNode* copy = nullptr;
  EXPECT_EQ(cmpCopyForTyping(field, &copy, typeOfAggregate, nullptr), -1);
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

TEST_F(ParseTreeTest, CaseFoldsInPlaceAndArenasHandOutZeroedMemory) {
  // An array and not a pointer to a literal, because the folding writes into it.
  char text[] = "abc-Def";
  cmpFoldCaseInPlace(text);
  EXPECT_STREQ(text, "ABC-DEF");
  auto* bytes = static_cast<unsigned char*>(sessAllocCompile(64));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0);
  EXPECT_NE(sessAllocRuntime(8), nullptr);
}

}  // namespace
}  // namespace dvztest
