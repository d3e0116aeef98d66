/*
 * Builds, wraps, copies and prints parse trees, and holds the tree pool, the two arenas and the
 * generated-number counter behind them. Interior nodes and token leaves share one pointer type, so
 * a walk must test isInteriorNode before it reads any field. Nodes and leaves made here come from
 * the tree pool, except in cmpCopyTree, which takes the caller's pool. The accessors initialise
 * the pools on first use, so no separate start-up call has to come first.
 */
#include "devevoza/compiler/front/parse_tree.h"

#include <algorithm>
#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/release.h"
#include "devevoza/support/text.h"

namespace {

Pool treePool;
Pool compileArena;
Pool runtimeArena;
bool arenasReady = false;
uint16_t generatedCounter = 0;

void initArenas() {
  // Initialises all three pools together once; the flag keeps later calls from initialising pools
  // that already hold data.
  if (arenasReady) return;
  poolInit(&treePool, kPoolZeroed);
  poolInit(&compileArena, kPoolZeroed);
  poolInit(&runtimeArena, kPoolZeroed);
  arenasReady = true;
}

void* treeAlloc(size_t n) { return poolAllocZ(cmpTreePool(), n); }

constexpr uint16_t kCounterLimit = 32767;
struct SkippedRange {
  uint16_t first, last;
};
// Reserved keyword numbers and statement node codes are never generated.
constexpr SkippedRange kSkippedRanges[] = {{6001, 6999}, {20001, 20582}};

// Result types of an aggregate and the constant leaf that stands for each.
struct TypeConstant {
  int type;
  int16_t code;
  const char* text;
};
constexpr TypeConstant kTypeConstants[] = {
    {1, kTokString, "A"},          {2, 984, "01/01/2000"}, {3, 981, "yes"},
    {4, kTokInteger, "1"},         {5, kTokDecimal, "1.0"}, {6, kTokDecimal, "1.0"},
    {7, kTokInteger, "1"},         {10, kTokInteger, "1"},  {14, kTokInteger, "1"},
};

const GeneratedLeaf* generatedLeaf(const ParseNode* node) {
  return reinterpret_cast<const GeneratedLeaf*>(node);
}

// Writes an empty slot as "-", a leaf as code:text and a node as its code and children in
// parentheses. A node 20012 with an empty slot and a FORMAT leaf of code 6075 gives "(20012 -
// 6075:FORMAT)".
void printTree(const ParseNode* node, std::string& out) {
  if (node == nullptr) {
    out += '-';
    return;
  }
  if (!isInteriorNode(node)) {
    const SourceToken* token = leafToken(node);
    out += std::to_string(token->code);
    out += ':';
    if (token->text != nullptr) out += token->text;
    return;
  }
  out += '(';
  out += std::to_string(node->code);
  for (int i = 0; i < node->count; ++i) {
    out += ' ';
    printTree(node->children[i], out);
  }
  out += ')';
}

// Keeps the leaf text with the highest address, which means the furthest in the source only while
// the texts lie in one input buffer. Codes below 900 are passed over, such as a period token,
// whose code is its character, 46.
void furthestText(const ParseNode* node, const char*& best) {
  if (node == nullptr) return;
  if (!isInteriorNode(node)) {
    const SourceToken* token = leafToken(node);
    if (token->code >= 900 && token->text != nullptr && (best == nullptr || token->text > best))
      best = token->text;
    return;
  }
  for (int i = 0; i < node->count; ++i) furthestText(node->children[i], best);
}

// Carries over code, text and source position; the attributes start afresh and a generated number
// is not kept.
ParseNode* copyLeaf(const ParseNode* node) {
  const SourceToken* token = leafToken(node);
  ParseNode* copy = cmpNewLeaf(token->code, token->text, nullptr);
  SourceToken* leaf = leafToken(copy);
  leaf->line = token->line;
  leaf->column = token->column;
  leaf->offset = token->offset;
  return copy;
}

// Copies into the tree pool, putting a typed constant in place of each aggregate. A failure in any
// child ends the whole copy with -1, and *out is set only once a subtree is complete.
int copyForTyping(ParseNode* node, ParseNode** out, AggregateTyper typer, void* context) {
  if (node == nullptr) {
    *out = nullptr;
    return 0;
  }
  if (!isInteriorNode(node)) {
    *out = copyLeaf(node);
    return 0;
  }
  if (node->code == kNodeAggregate) {
    int type = typer != nullptr ? typer(node, context) : -1;
    // Type 5, for example, becomes a decimal leaf "1.0". A type with no row, such as 8, or the -1
    // used when there is no typer, fails the copy.
    for (const TypeConstant& constant : kTypeConstants) {
      if (constant.type == type) {
        *out = cmpNewLeaf(constant.code, constant.text, nullptr);
        return 0;
      }
    }
    return -1;
  }
  if (node->code == kNodeFieldReference && node->count > 0 && node->children[0] == nullptr) {
    cmpStopNotBuilt("Field name resolution");
    return -1;
  }
  ParseNode* copy = cmpNewNode(node->count, node->code);
  copy->start = node->start;
  for (int i = 0; i < node->count; ++i) {
    // The resolved field record of a field reference is copied whole.
    if (node->code == kNodeFieldReference && i == 0) {
      // The pointer is shared by both trees; descending into the record would misread it as a
      // node.
      copy->children[0] = node->children[0];
      continue;
    }
    if (copyForTyping(node->children[i], &copy->children[i], typer, context) != 0) return -1;
  }
  *out = copy;
  return 0;
}

// One wrapping level: a node of `slots` slots whose first holds the child
// and whose count is 1.
ParseNode* wrap(int16_t code, int16_t slots, ParseNode* child) {
  ParseNode* node = cmpNewNode(slots, code);
  node->children[0] = child;
  // cmpNewNode set the count to the number of slots. Lowering it to 1 hides the spare empty slots
  // from walks that go by count.
  node->count = 1;
  return node;
}

}  // namespace

// Gives 0 for null, for an interior node and for a leaf without a number; generated numbers start
// at 1, so 0 is unambiguous.
uint16_t cmpGeneratedNumber(const ParseNode* leaf) {
  if (leaf == nullptr || isInteriorNode(leaf)) return 0;
  const SourceToken* token = leafToken(leaf);
  // Only builder leaves carry the number: their text lies inline after it.
  const auto* generated = generatedLeaf(leaf);
  // This only forms an address to compare. The number is read after the match shows that the token
  // really sits inside a GeneratedLeaf.
  const char* inlineText = reinterpret_cast<const char*>(generated + 1);
  return token->text == inlineText ? generated->generatedNumber : 0;
}

Pool* cmpTreePool() {
  initArenas();
  return &treePool;
}
// Pointers to nodes and leaves in the tree pool must not be used after this; a tree that has to
// outlive it needs copying into another pool first.
void cmpTreePoolReset() {
  initArenas();
  poolReset(&treePool);
}
void* sessAllocCompile(size_t n) {
  initArenas();
  return poolAllocZ(&compileArena, n);
}
char* sessCopyCompile(const char* text) {
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(sessAllocCompile(n));
  std::memcpy(copy, text, n);
  return copy;
}
Pool* sessCompileArena() {
  initArenas();
  return &compileArena;
}
void* sessAllocRuntime(size_t n) {
  initArenas();
  return poolAllocZ(&runtimeArena, n);
}
void sessCompileArenaReset() {
  initArenas();
  poolReset(&compileArena);
}
bool sessCompileArenaEmpty() {
  initArenas();
  return !compileArena.openFirst && !compileArena.exactFirst;
}

// Node and slots form one block, with children pointing just behind the node. A negative count is
// taken as 0, and the slots start out null.
ParseNode* cmpNewNode(int16_t count, int16_t code) {
  int16_t slots = std::max<int16_t>(count, 0);
  auto* node = static_cast<ParseNode*>(treeAlloc(sizeof(ParseNode) + sizeof(ParseNode*) * slots));
  node->code = code != 0 ? code : kDefaultNodeCode;
  node->count = slots;
  node->children = reinterpret_cast<ParseNode**>(node + 1);
  return node;
}

// Going from 2 to 4 slots keeps both children and adds two null slots; going from 4 to 2 drops the
// last two. The new array comes from the tree pool whichever pool holds the node, so it lasts no
// longer than that pool's contents.
void cmpResizeNode(int16_t count, ParseNode* node) {
  int16_t slots = std::max<int16_t>(count, 0);
  auto** children = static_cast<ParseNode**>(treeAlloc(sizeof(ParseNode*) * std::max<int16_t>(slots, 1)));
  std::copy_n(node->children, std::min(node->count, slots), children);
  node->children = children;
  node->count = slots;
}

// Joins the two texts directly behind the leaf, the placement by which cmpGeneratedNumber
// recognises it. text2 is ignored when text1 is null, and the token then has no text.
ParseNode* cmpNewLeaf(int16_t code, const char* text1, const char* text2) {
  size_t length1 = text1 != nullptr ? std::strlen(text1) : 0;
  size_t length2 = text1 != nullptr && text2 != nullptr ? std::strlen(text2) : 0;
  size_t textBytes = text1 != nullptr ? length1 + length2 + 1 : 0;
  auto* leaf = static_cast<GeneratedLeaf*>(treeAlloc(sizeof(GeneratedLeaf) + textBytes));
  leaf->token.code = code != 0 ? code : kDefaultLeafCode;
  leaf->token.attr = &leaf->attr;
  if (text1 != nullptr) {
    char* text = reinterpret_cast<char*>(leaf + 1);
    std::memcpy(text, text1, length1);
    if (length2 > 0) std::memcpy(text + length1, text2, length2);
    text[length1 + length2] = 0;
    leaf->token.text = text;
  }
  return reinterpret_cast<ParseNode*>(leaf);
}

uint16_t& cmpGeneratedCounter() { return generatedCounter; }

uint16_t cmpNextGeneratedNumber() {
  // Wraps from 32767 to 1, so 0 is never handed out.
  uint16_t next = generatedCounter < kCounterLimit ? static_cast<uint16_t>(generatedCounter + 1) : 1;
  // The 9.0B release did not skip the ranges.
  if (std::strcmp(rtRelease().version, "9.0B") != 0) {
    for (const SkippedRange& range : kSkippedRanges)
      if (next >= range.first && next <= range.last) next = static_cast<uint16_t>(range.last + 1);
  }
  generatedCounter = next;
  return next;
}

// Prefix "t" with number 12 gives the text "t12". The prefix must not be null, or cmpNewLeaf would
// drop the digits too.
ParseNode* cmpNewTempNameLeaf(const char* prefix) {
  uint16_t number = cmpNextGeneratedNumber();
  std::string digits = std::to_string(number);
  ParseNode* leaf = cmpNewLeaf(kTokWord, prefix, digits.c_str());
  reinterpret_cast<GeneratedLeaf*>(leaf)->generatedNumber = number;
  return leaf;
}

// Deep copy into the given pool. A leaf without text comes back as null, leaving its parent's slot
// empty, and start stays zero unless kCopyKeepResolved is set.
ParseNode* cmpCopyTree(const ParseNode* tree, Pool* pool, int flags) {
  if (tree == nullptr) return nullptr;
  if (!isInteriorNode(tree)) {
    const SourceToken* token = leafToken(tree);
    if (token->text == nullptr) return nullptr;
    const size_t length = std::strlen(token->text);
    auto* leaf = static_cast<GeneratedLeaf*>(poolAllocZ(pool, sizeof(GeneratedLeaf) + length + 1));
    leaf->token = *token;
    if (token->attr) leaf->attr = *token->attr;
    // The token assignment brought along the source's attr pointer; it is redirected to the copy's
    // own attributes, as the text is below, so the leaf does not depend on the source's storage.
    leaf->token.attr = &leaf->attr;
    leaf->generatedNumber = cmpGeneratedNumber(tree);
    char* text = reinterpret_cast<char*>(leaf + 1);
    std::memcpy(text, token->text, length + 1);
    leaf->token.text = text;
    return reinterpret_cast<ParseNode*>(leaf);
  }
  auto* node = static_cast<ParseNode*>(poolAllocZ(pool, sizeof(ParseNode)));
  node->code = tree->code;
  node->count = tree->count;
  if (flags & kCopyKeepResolved) node->start = tree->start;
  if (tree->count > 0)
    node->children = static_cast<ParseNode**>(poolAllocZ(pool, sizeof(ParseNode*) * static_cast<size_t>(tree->count)));
  int first = 0;
  // A field reference's first slot holds its resolved record, not a tree:
  // shared when asked, else left empty to be resolved again.
  if (tree->code == kNodeFieldReference && tree->count > 0) {
    if (flags & kCopyKeepResolved) node->children[0] = tree->children[0];
    first = 1;
  }
  for (int i = first; i < tree->count; ++i) node->children[i] = cmpCopyTree(tree->children[i], pool, flags);
  return node;
}

// 3 gives "sqlfld3", while 0 gives plain "sqlfld".
ParseNode* cmpNewSqlFieldLeaf(int n) {
  std::string digits = n != 0 ? std::to_string(n) : std::string();
  return cmpNewLeaf(kTokWord, "sqlfld", digits.c_str());
}

void cmpFoldCaseInPlace(char* text) {
  if (text != nullptr) utStrUpperMb(text);
}

// Returns a pointer into the leaf's own text, not a copy, or null when no leaf qualifies.
const char* cmpNodeTokenText(const ParseNode* node) {
  const char* best = nullptr;
  furthestText(node, best);
  return best;
}

// Nests from the inside out: the subtree goes into level 3, that into level 2, and that into the
// term. cmpWrapOperand adds a fourth level on top.
ParseNode* cmpWrapTerm(ParseNode* subtree) {
  return wrap(kNodeTerm, 1, wrap(kNodeTermLevel2, 3, wrap(kNodeTermLevel3, 3, subtree)));
}

ParseNode* cmpWrapOperand(ParseNode* subtree) { return wrap(kNodeOperand, 3, cmpWrapTerm(subtree)); }

ParseNode* cmpWrapExpression(ParseNode* subtree) {
  return wrap(kNodeExpression, 3, wrap(kNodeExprLevel2, 3, wrap(kNodeExprLevel3, 1, subtree)));
}

// The three subtrees are linked in, not copied, so later changes to them show in this node; a null
// one leaves its slot empty.
ParseNode* cmpMakeIfExpr(ParseNode* condition, ParseNode* thenValue, ParseNode* elseValue) {
  ParseNode* node = cmpNewNode(4, kNodeIfExpression);
  node->children[0] = cmpNewLeaf(kTokIf, "if", nullptr);
  node->children[1] = condition;
  node->children[2] = thenValue;
  node->children[3] = elseValue;
  return node;
}

int cmpCopyForTyping(ParseNode* expression, ParseNode** out, AggregateTyper typer, void* context) {
  *out = nullptr;
  return copyForTyping(expression, out, typer, context);
}

std::string cmpPrintTree(const ParseNode* node) {
  std::string out;
  printTree(node, out);
  return out;
}
