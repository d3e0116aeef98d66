// The parse tree's construction, walks, text rebuild and the growable
// array the queries fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scrs/sql_tree.h"
#include "scrs/varray.h"

namespace {

// "[n]" in a readable template becomes the placeholder bytes.
std::string tmpl(const std::string& readable) {
  std::string out;
  for (size_t i = 0; i < readable.size(); ++i) {
    if (readable[i] == '[' && i + 2 < readable.size() && readable[i + 2] == ']') {
      out += "\xFF\x01";
      out += static_cast<char>(readable[i + 1] - '0');
      i += 2;
    } else {
      out += readable[i];
    }
  }
  return out;
}

// (a + b) with a trailing sibling: 23 "[1] + [2]" over leaves 10 "a", 10 "b".
struct SmallTree {
  SqlTreeNode* root;
  SmallTree() {
    SqlTreeNode* a = tree_Leaf(10, "a");
    SqlTreeNode* b = tree_Leaf(10, "b");
    root = tree_Node(23, tmpl("([1] + [2])").c_str(), {a, b});
  }
  ~SmallTree() { tree_Free(&root); }
};

TEST(SqlTree, RebuildExpandsTemplates) {
  SmallTree t;
  EXPECT_EQ(SCR_TreeTextBuild(t.root), 1);
  EXPECT_STREQ(t.root->text, "(a + b)");
  // Inner nodes' texts are made on demand and follow later edits.
  EXPECT_STREQ(tree_Text(t.root->firstChild), "a");
  ASSERT_EQ(tree_SetText(t.root->firstChild, "x"), 0);
  ASSERT_EQ(tree_SetTemplate(t.root, tmpl("[2] - [1]\x01\x01\x01").c_str()), 0);
  EXPECT_EQ(SCR_TreeTextBuild(t.root), 1);
  EXPECT_STREQ(t.root->text, "b - x\x01\x01\x01");
}

TEST(SqlTree, RebuildEdgeCases) {
  EXPECT_EQ(SCR_TreeTextBuild(nullptr), 0);
  SqlTreeNode* leaf = tree_Leaf(10, "col");
  EXPECT_EQ(SCR_TreeTextBuild(leaf), 1);
  EXPECT_STREQ(leaf->text, "col");
  tree_Free(&leaf);
  EXPECT_EQ(leaf, nullptr);

  SqlTreeNode* empty = tree_Node(47, "", {tree_Leaf(10, "a")});
  EXPECT_EQ(SCR_TreeTextBuild(empty), 1);
  EXPECT_STREQ(empty->text, "");
  tree_Free(&empty);

  // A placeholder beyond the children reads NULL; a lone 0xFF is text.
  SqlTreeNode* node = tree_Node(3, tmpl("[1], [3] \xFF").c_str(), {tree_Leaf(10, "a")});
  EXPECT_EQ(SCR_TreeTextBuild(node), 1);
  EXPECT_STREQ(node->text, "a, NULL \xFF");
  tree_Free(&node);
}

TEST(SqlTree, FindKindSearchesDescendantsAndFollowingSiblings) {
  SqlTreeNode* first = tree_Node(59, tmpl("[1]").c_str(), {tree_Leaf(10, "x")});
  SqlTreeNode* second = tree_Node(60, tmpl("[1]").c_str(), {tree_Leaf(11, "y")});
  first->nextSibling = second;
  SqlTreeNode* root = tree_Node(68, tmpl("[1] [2]").c_str(), {first, second});
  EXPECT_STREQ(tree_FindKind(first, 11)->text, "y");
  EXPECT_EQ(tree_FindKind(first, 11), second->firstChild);
  EXPECT_EQ(tree_FindKind(root, 99), nullptr);
  EXPECT_EQ(tree_FindKindBarrier(first, 11, 60), nullptr);

  VArray* nodes = VArray_New(sizeof(SqlTreeNode*));
  EXPECT_EQ(tree_CollectKind(first, nodes, 11), 0);  // not among first's siblings
  EXPECT_EQ(nodes->count, 0);
  EXPECT_EQ(tree_CollectKind(root, nodes, 11), 0);
  EXPECT_EQ(nodes->count, 1);
  VArray_Free(&nodes, nullptr);
  tree_Free(&root);
}

// A visitor's 0 ends the walk of its chain; the parent's chain goes on.
TEST(SqlTree, WalkStopsOneChain) {
  SqlTreeNode* a = tree_Leaf(1, "a");
  SqlTreeNode* b = tree_Leaf(2, "b");
  SqlTreeNode* inner = tree_Node(3, "", {a, b});
  SqlTreeNode* c = tree_Leaf(4, "c");
  SqlTreeNode* root = tree_Node(5, "", {inner, c});
  std::string seen;
  tree_Walk(
      root,
      [](SqlTreeNode* n, void* context) {
        *static_cast<std::string*>(context) += std::to_string(n->kind);
        return n->kind == 1 ? 0 : 1;
      },
      &seen);
  EXPECT_EQ(seen, "5314");
  tree_Free(&root);
}

// Lists are left-deep: a chain a million nodes deep is rebuilt, searched
// and freed without recursion.
TEST(SqlTree, DeepChain) {
  const std::string pair = tmpl("[1],[2]");
  SqlTreeNode* list = tree_Leaf(98, "0");
  for (int i = 1; i < 1000000; ++i) list = tree_Node(99, pair.c_str(), {list, tree_Leaf(98, "1")});
  ASSERT_EQ(SCR_TreeTextBuild(list), 1);
  EXPECT_EQ(std::strlen(list->text), 1999999u);
  EXPECT_STREQ(tree_FindKind(list, 98)->text, "0");
  VArray* nodes = VArray_New(sizeof(SqlTreeNode*));
  EXPECT_EQ(tree_CollectKind(list, nodes, 98), 0);
  EXPECT_EQ(nodes->count, 1000000);
  VArray_Free(&nodes, nullptr);
  tree_Free(&list);
}

struct Owned {
  char* text;
};
void free_owned(void* item) {
  std::free(static_cast<Owned*>(item)->text);
}

TEST(VArray, AppendRemoveAndFree) {
  VArray* array = VArray_New(sizeof(Owned));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->capacity, 10);
  for (int i = 0; i < 25; ++i) {
    Owned item{strdup(std::to_string(i).c_str())};
    ASSERT_EQ(VArray_Append(array, &item), 0);
  }
  EXPECT_EQ(array->count, 25);
  EXPECT_EQ(VArray_Remove(array, 25, free_owned), 15);
  EXPECT_EQ(VArray_Remove(array, -1, free_owned), 15);
  EXPECT_EQ(VArray_Remove(array, 0, free_owned), 0);
  EXPECT_EQ(array->count, 24);
  EXPECT_STREQ(VArray_Item<Owned>(array, 0).text, "1");
  EXPECT_STREQ(VArray_Item<Owned>(array, 23).text, "24");

  VArray* other = VArray_New(sizeof(int));
  EXPECT_EQ(VArray_AppendAll(array, other), 15);  // item sizes differ
  VArray_Free(&other, nullptr);
  VArray* more = VArray_New(sizeof(Owned));
  Owned extra{strdup("x")};
  VArray_Append(more, &extra);
  EXPECT_EQ(VArray_AppendAll(array, more), 0);
  EXPECT_STREQ(VArray_Item<Owned>(array, 24).text, "x");
  VArray_Free(&more, nullptr);  // the text now belongs to array
  VArray_Free(&array, free_owned);
  EXPECT_EQ(array, nullptr);
}

}  // namespace
