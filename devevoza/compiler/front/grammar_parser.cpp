#include "devevoza/compiler/front/grammar_parser.h"

#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"

namespace {

const GrammarRow* grammarRows = nullptr;
int grammarRowCount = 0;

// The token range each token class accepts, both ends included.
struct TokenClass {
  int16_t symbol;
  int16_t low;
  int16_t high;
};
constexpr TokenClass kTokenClasses[] = {
    {kSymClassName, 1000, 6000},   {kSymClassConstant, 500, 999}, {kSymClassNumber, 985, 995},
    {kSymClassAny, 1, 9999},       {kSymClassNameOrConst, 500, 7000},
};

bool grammarRowMatches(int16_t symbol, int16_t code) {
  if (symbol == kSymNeverMatches) return false;
  for (const TokenClass& tokenClass : kTokenClasses) {
    if (tokenClass.symbol == symbol) return code >= tokenClass.low && code <= tokenClass.high;
  }
  return symbol == code;
}

// The first row of the start nonterminal's choice list, or 0.
int grammarStartRow(int16_t rootCode) {
  if (rootCode <= 20000) return rootCode - kFirstNonterminal;
  for (int i = 1; i < grammarRowCount; ++i) {
    if (grammarRows[i].nodeCode == rootCode && grammarRows[i].symbol >= kFirstNonterminal) {
      return grammarRows[i].symbol - kFirstNonterminal;
    }
  }
  return 0;
}

bool placeInSlot(NodeBuilder& builder, size_t slot, ParseNode* item) {
  if (builder.children.size() <= slot) builder.children.resize(slot + 1, nullptr);
  if (builder.children[slot] != nullptr) return false;
  builder.children[slot] = item;
  return true;
}

struct ParseFrame {
  int row;
  NodeBuilder builder;
};

// The parse's error record: the last event's token and message.
struct ParseError {
  int position = -1;
  int message = 0;
};

// Message 247 with the text from a token some 15 bytes before the error
// position up to the token before it, then the recorded message.
void reportSyntaxError(SourceToken* tokens, const ParseError& error) {
  if (error.position >= 0) {
    SourceToken& at = tokens[error.position];
    cmpMarkErrorToken(at.line, at.column, at.offset);
    int start = 0;
    for (int i = error.position - 1; i >= 0; --i) {
      if (at.text - tokens[i].text > 15) {
        start = i;
        break;
      }
    }
    if (error.position - 1 > start) cmpJoinTokenTexts(&tokens[start], &tokens[error.position - 1]);
    msgn(kMsgSyntaxError, {tokens[start].text});
  }
  if (error.message > 1) msgn(error.message);
}

}  // namespace

void cmpLoadGrammar() {
  grammarRows = sql89GrammarRows();
  grammarRowCount = sql89GrammarRowCount();
}
const GrammarRow* cmpGrammarRows() { return grammarRows; }
int cmpGrammarRowCount() { return grammarRowCount; }

int cmpAttachChild(const GrammarRow& row, NodeBuilder& builder, ParseNode* item) {
  size_t slot = row.slot < 0 ? builder.children.size() : static_cast<size_t>(row.slot);
  bool isToken = row.symbol < kFirstNonterminal;
  if (row.splice == 0) {
    if (placeInSlot(builder, slot, item)) return 0;
  } else if (isToken) {
    return 0;
  } else {
    bool fits = true;
    if (builder.children.size() < slot + static_cast<size_t>(item->count)) {
      builder.children.resize(slot + static_cast<size_t>(item->count), nullptr);
    }
    for (int i = 0; i < item->count && fits; ++i) {
      if (item->children[i] != nullptr) fits = placeInSlot(builder, slot + static_cast<size_t>(i), item->children[i]);
    }
    if (fits) return 0;
  }
  msgn(kMsgSlotTaken);
  return 2;
}

ParseNode* cmpBuildNode(const NodeBuilder& builder, SourceToken* tokens, Pool* pool) {
  size_t count = builder.children.size();
  auto* node = static_cast<ParseNode*>(poolAllocZ(pool, sizeof(ParseNode) + sizeof(ParseNode*) * (count + 1)));
  node->code = builder.code;
  node->count = static_cast<int16_t>(count);
  node->start = &tokens[builder.start];
  node->children = reinterpret_cast<ParseNode**>(node + 1);
  if (count != 0) std::memcpy(node->children, builder.children.data(), sizeof(ParseNode*) * count);
  return node;
}

ParseNode* cmpParse(SourceToken* tokens, int16_t rootCode, int lastIndex, Pool* pool) {
  if (grammarRows == nullptr) cmpLoadGrammar();
  ParseError error;
  int startRow = grammarStartRow(rootCode);
  if (startRow <= 0 || startRow >= grammarRowCount || lastIndex < 0) {
    // No production carries the root (or there is nothing to parse): a
    // syntax error at the first token.
    if (lastIndex >= 0) error.position = 0;
    reportSyntaxError(tokens, error);
    return nullptr;
  }
  // The parse stack lives on the heap: nothing recurses per token. Popped
  // frames stay in the vector (depth counts the live ones), so a frame
  // pushed again reuses its builder's slots instead of allocating them.
  std::vector<ParseFrame> frames;
  frames.reserve(32);
  size_t depth = 0;
  auto push = [&](int row, int16_t code, int start) {
    if (depth == frames.size()) frames.emplace_back();
    ParseFrame& frame = frames[depth++];
    frame.row = row;
    frame.builder.code = code;
    frame.builder.start = start;
    frame.builder.children.clear();
  };
  push(startRow, rootCode, 0);
  int position = 0;

  for (;;) {
    ParseFrame* frame = &frames[depth - 1];
    if (frame->row == 0) {
      ParseNode* node = cmpBuildNode(frame->builder, tokens, pool);
      if (depth == 1) {
        if (position <= lastIndex) break;
        cmpMarkFormatStrings(tokens, node);
        return node;
      }
      --depth;
      ParseFrame& parent = frames[depth - 1];
      const GrammarRow& row = grammarRows[parent.row];
      if (cmpAttachChild(row, parent.builder, node) != 0) return nullptr;
      parent.row = row.successor;
      continue;
    }
    const GrammarRow& row = grammarRows[frame->row];
    if (row.symbol >= kFirstNonterminal) {
      if (depth >= kMaxParseFrames) {
        msgn(kMsgParseTooDeep);
        return nullptr;
      }
      push(row.symbol - kFirstNonterminal, row.nodeCode, position);
      continue;
    }
    if (position <= lastIndex && grammarRowMatches(row.symbol, tokens[position].code)) {
      if (cmpAttachChild(row, frame->builder, asNode(&tokens[position])) != 0) return nullptr;
      error.position = position++;
      frame->row = row.successor;
      continue;
    }
    // No match: fall back through the choice lists until an alternative.
    bool failed = false;
    for (;;) {
      frame = &frames[depth - 1];
      const GrammarRow& failing = grammarRows[frame->row];
      if (failing.last == 0) {
        frame->row = failing.alternative;
        break;
      }
      if (error.message == 0 || position > error.position) {
        error.message = failing.alternative;
        if (position <= lastIndex) error.position = position;
      }
      if (depth == 1) {
        failed = true;
        break;
      }
      position = frame->builder.start;
      --depth;
    }
    if (failed) break;
  }
  reportSyntaxError(tokens, error);
  return nullptr;
}

void cmpMarkFormatStrings(SourceToken* first, ParseNode* root) {
  std::vector<ParseNode*> work{root};
  while (!work.empty()) {
    ParseNode* node = work.back();
    work.pop_back();
    if (node == nullptr) continue;
    if (isInteriorNode(node)) {
      for (int i = 0; i < node->count; ++i) work.push_back(node->children[i]);
      continue;
    }
    SourceToken* token = leafToken(node);
    if (token->code != kTokString && token->code != kTokUntranslatable) continue;
    if (token == first || token - 1 == first || token->text == nullptr || token->text[0] == 0) continue;
    if ((token - 1)->code == kTokFormat && token->attr != nullptr) token->attr->flags |= kAttrFormatString;
  }
}
