// Parse trees: interior nodes and leaves share one head (the code), so a
// scanner token is itself a leaf and a pointer to either fills any child
// slot. Codes of 10000 or more are interior nodes. Everything is allocated
// zero-filled from the statement tree pool, which is reset as a whole after
// each statement; nothing is freed one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devevoza/compiler/front/scanner.h"

struct Pool;

inline constexpr int16_t kFirstInteriorCode = 10000;
inline constexpr int16_t kDefaultNodeCode = 10001;
inline constexpr int16_t kDefaultLeafCode = kTokWord;

// Statement and clause node codes the builders make.
inline constexpr int16_t kNodeExpression = 20039;
inline constexpr int16_t kNodeExprLevel2 = 20043;
inline constexpr int16_t kNodeExprLevel3 = 20044;
inline constexpr int16_t kNodeOperand = 20045;
inline constexpr int16_t kNodeTerm = 20046;
inline constexpr int16_t kNodeTermLevel2 = 20047;
inline constexpr int16_t kNodeTermLevel3 = 20048;
inline constexpr int16_t kNodeIfExpression = 20049;
inline constexpr int16_t kNodeFieldReference = 20025;
inline constexpr int16_t kNodeAggregate = 20027;
inline constexpr int16_t kTokIf = 6012;

struct ParseNode {
  int16_t code;
  int16_t count;          // child slots
  SourceToken* start;     // where the construct began (parser nodes)
  uint8_t evalClass;      // set by the expression classifier
  uint8_t dataType;
  uint16_t marker;
  ParseNode** children;   // the slots, in the same allocation after the head
};

// A leaf made by the builders: a token head, its attribute block, the
// generated-name number (0 for other leaves; never kept in the code, which
// stays a leaf code) and the inline text.
struct GeneratedLeaf {
  SourceToken token;
  TokenAttr attr;
  uint16_t generatedNumber;
};

inline bool isInteriorNode(const ParseNode* node) { return node->code >= kFirstInteriorCode; }
inline SourceToken* leafToken(ParseNode* node) { return reinterpret_cast<SourceToken*>(node); }
inline const SourceToken* leafToken(const ParseNode* node) {
  return reinterpret_cast<const SourceToken*>(node);
}
inline ParseNode* asNode(SourceToken* token) { return reinterpret_cast<ParseNode*>(token); }
// The generated-name number of a builder's leaf, 0 for any other node.
uint16_t cmpGeneratedNumber(const ParseNode* leaf);

// The statement tree pool and the session's compile and runtime arenas.
Pool* cmpTreePool();
void cmpTreePoolReset();
void* sessAllocCompile(size_t n);
// A copy of the text in the compile arena.
char* sessCopyCompile(const char* text);
// The compile arena itself, for routines that grow their arrays in a pool.
Pool* sessCompileArena();
void* sessAllocRuntime(size_t n);
void sessCompileArenaReset();
// Whether the compile arena holds nothing (after its reset).
bool sessCompileArenaEmpty();

ParseNode* cmpNewNode(int16_t count, int16_t code);
// A new slot array of `count` slots; the first min(old, new) kept.
void cmpResizeNode(int16_t count, ParseNode* node);
// A leaf whose text is text1 followed by text2; no text when text1 is null.
ParseNode* cmpNewLeaf(int16_t code, const char* text1, const char* text2);
// A word leaf named prefix + the next generated number.
ParseNode* cmpNewTempNameLeaf(const char* prefix);
ParseNode* cmpNewSqlFieldLeaf(int n);
// The generated-name counter (shared with generated labels): the next value,
// skipping the reserved keyword numbers and the statement node codes.
uint16_t cmpNextGeneratedNumber();
uint16_t& cmpGeneratedCounter();

// Upper-cases the text in place through the session's code page.
void cmpFoldCaseInPlace(char* text);
// The text of the leaf (code 900 or more) lying furthest on in the token
// buffer under the node, or null.
const char* cmpNodeTokenText(const ParseNode* node);

// Copy flag: keep start-token pointers and share resolved field records.
inline constexpr int kCopyKeepResolved = 0x2;
// A copy of the tree in the pool, so that it can be compiled again or kept
// beyond the statement; a leaf without text is not copied (its slot stays
// empty). Null for a null tree.
ParseNode* cmpCopyTree(const ParseNode* tree, Pool* pool, int flags);

ParseNode* cmpWrapExpression(ParseNode* subtree);
ParseNode* cmpWrapOperand(ParseNode* subtree);
ParseNode* cmpWrapTerm(ParseNode* subtree);
ParseNode* cmpMakeIfExpr(ParseNode* condition, ParseNode* thenValue, ParseNode* elseValue);

// The result data type of an aggregate node, or a negative value when it
// cannot be typed; supplied by the statement compile.
using AggregateTyper = int (*)(ParseNode* aggregate, void* context);
// A copy of the expression in which every aggregate is replaced by a
// constant leaf of its result type; 0, or -1.
int cmpCopyForTyping(ParseNode* expression, ParseNode** out, AggregateTyper typer, void* context);

// The tree as an S-expression: a node "(code child ...)", a null slot "-",
// a leaf code:text.
std::string cmpPrintTree(const ParseNode* node);
