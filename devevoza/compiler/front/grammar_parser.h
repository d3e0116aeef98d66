// The grammar-table parser: the tokens of one statement become a parse tree
// by an ordered-choice walk over the grammar table that backtracks over
// alternatives. Which rows keep their token or subtree, in which child slot,
// and which subtrees are spliced into their parent is decided by the table.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/sql89_grammar.h"

struct Pool;

inline constexpr int kMaxParseFrames = 500;
inline constexpr int kMsgSyntaxError = 247;
inline constexpr int kMsgSlotTaken = 277;
inline constexpr int kMsgParseTooDeep = 4384;
inline constexpr int16_t kRootDataManipulation = 20012;
inline constexpr int16_t kRootStatement = 20016;
inline constexpr int16_t kRootExpression = 20039;
inline constexpr int16_t kRootFromClause = 20058;
inline constexpr int16_t kTokFormat = 6075;

// An open nonterminal: its node code, the token it began at and its child
// slots (null: empty).
struct NodeBuilder {
  int16_t code = 0;
  int start = 0;
  std::vector<ParseNode*> children;
};

// Makes the SQL-89 table current; called before every compile.
void cmpLoadGrammar();
// The current table and its row count.
const GrammarRow* cmpGrammarRows();
int cmpGrammarRowCount();

// Parses tokens[0..lastIndex] under the root code into the tree pool: the
// root node (its FORMAT strings flagged), or null after the error was reported (message 247 with the
// text near the error, then the recorded message; or 277, or 4384).
ParseNode* cmpParse(SourceToken* tokens, int16_t rootCode, int lastIndex, Pool* pool);
// Places a matched token or a finished subtree as the row says: 0, or 2
// after message 277 (the slot is taken).
int cmpAttachChild(const GrammarRow& row, NodeBuilder& builder, ParseNode* item);
// The finished node, from the pool: the children in order and a null slot.
ParseNode* cmpBuildNode(const NodeBuilder& builder, SourceToken* tokens, Pool* pool);
// Flags every string constant that follows FORMAT as a format string.
void cmpMarkFormatStrings(SourceToken* first, ParseNode* root);
