#include "devevoza/compiler/front/grammar_parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

inline bool placeInSlot(NodeBuilder& builder, size_t slot, ParseNode* item) {
  if (builder.children.size() == slot) {
    builder.children.push_back(item);
    return true;
  }
  if (builder.children.size() < slot) builder.children.resize(slot + 1, nullptr);
  if (builder.children[slot] != nullptr) return false;
  builder.children[slot] = item;
  return true;
}

// What a nonterminal can begin with, worked out once per table so that the
// walk need not enter a nonterminal that cannot match the next token: most
// choice lists (statement kinds, operators, clause keywords) are decided by
// their first token, and entering each one only to fail costs most of the
// parse. A skipped entry leaves exactly the error record the failing walk
// would have left, so trees and messages do not change.
//
// Token codes are grouped by what rows they can match: every code a row
// names has its own group, every other code falls into the group of the
// token classes that contain it.
struct GrammarFirstSets {
  const GrammarRow* rows = nullptr;
  int rowCount = 0;
  std::vector<int16_t> codeGroup;    // token code -> group, -1 out of range
  size_t words = 0;                  // 64-bit words per first set
  std::vector<uint64_t> firstBits;   // per row: groups its walk can match first
  std::vector<uint8_t> nullable;     // per row: its walk can end without a token
  // Per row entered as a nonterminal: whether the entry may be skipped, the
  // frames its failing walk stacks up, and the first non-zero and the last
  // message that walk records.
  std::vector<uint8_t> skippable;
  std::vector<int16_t> failDepth;
  std::vector<int16_t> failFirstMessage;
  std::vector<int16_t> failLastMessage;

  bool tokenClassContains(int16_t symbol, int code) const;
  void build(const GrammarRow* table, int count);
  void buildGroups();
  void buildFirstSets();
  void simulateFailure(int startRow);
  bool mayStart(int startRow, int16_t code) const {
    if (code < 0 || static_cast<size_t>(code) >= codeGroup.size()) return true;
    int group = codeGroup[static_cast<size_t>(code)];
    return (firstBits[static_cast<size_t>(startRow) * words + static_cast<size_t>(group) / 64] >>
            (group % 64)) & 1U;
  }
};

constexpr int kTokenCodeLimit = 10000;
constexpr int kFailureWalkStepLimit = 1000000;

bool GrammarFirstSets::tokenClassContains(int16_t symbol, int code) const {
  return grammarRowMatches(symbol, static_cast<int16_t>(code));
}

void GrammarFirstSets::buildGroups() {
  codeGroup.assign(kTokenCodeLimit, -1);
  int groups = 0;
  for (int r = 1; r < rowCount; ++r) {
    int16_t symbol = rows[r].symbol;
    bool isClass = false;
    for (const TokenClass& tokenClass : kTokenClasses) isClass |= tokenClass.symbol == symbol;
    if (symbol <= 0 || symbol >= kTokenCodeLimit || isClass || symbol == kSymNeverMatches) continue;
    if (codeGroup[static_cast<size_t>(symbol)] < 0) codeGroup[static_cast<size_t>(symbol)] = static_cast<int16_t>(groups++);
  }
  // The remaining codes: one group per combination of classes containing it.
  int16_t classGroups[1 << std::size(kTokenClasses)];
  std::fill(std::begin(classGroups), std::end(classGroups), int16_t{-1});
  for (int code = 0; code < kTokenCodeLimit; ++code) {
    if (codeGroup[static_cast<size_t>(code)] >= 0) continue;
    unsigned mask = 0;
    for (size_t k = 0; k < std::size(kTokenClasses); ++k) {
      if (tokenClassContains(kTokenClasses[k].symbol, code)) mask |= 1U << k;
    }
    if (classGroups[mask] < 0) classGroups[mask] = static_cast<int16_t>(groups++);
    codeGroup[static_cast<size_t>(code)] = classGroups[mask];
  }
  words = (static_cast<size_t>(groups) + 63) / 64;
}

void GrammarFirstSets::buildFirstSets() {
  // The groups each token row matches.
  size_t groupCount = words * 64;
  std::vector<uint64_t> matchBits(static_cast<size_t>(rowCount) * words, 0);
  std::vector<int> representative(groupCount, -1);
  for (int code = 0; code < kTokenCodeLimit; ++code) {
    int group = codeGroup[static_cast<size_t>(code)];
    if (representative[static_cast<size_t>(group)] < 0) representative[static_cast<size_t>(group)] = code;
  }
  for (int r = 1; r < rowCount; ++r) {
    if (rows[r].symbol >= kFirstNonterminal) continue;
    for (size_t g = 0; g < groupCount; ++g) {
      int code = representative[g];
      if (code >= 0 && grammarRowMatches(rows[r].symbol, static_cast<int16_t>(code)))
        matchBits[static_cast<size_t>(r) * words + g / 64] |= uint64_t{1} << (g % 64);
    }
  }
  firstBits.assign(static_cast<size_t>(rowCount) * words, 0);
  nullable.assign(static_cast<size_t>(rowCount), 0);
  nullable[0] = 1;  // row 0 ends the production
  auto merge = [&](int into, int from, bool& changed) {
    for (size_t w = 0; w < words; ++w) {
      uint64_t& bits = firstBits[static_cast<size_t>(into) * words + w];
      uint64_t next = bits | firstBits[static_cast<size_t>(from) * words + w];
      changed |= next != bits;
      bits = next;
    }
  };
  auto validRow = [&](int r) { return r >= 0 && r < rowCount; };
  // Both sets only grow: iterate to the fixed point.
  for (bool changed = true; changed;) {
    changed = false;
    for (int r = 1; r < rowCount; ++r) {
      const GrammarRow& row = rows[r];
      bool canBeEmpty = false;
      if (row.symbol >= kFirstNonterminal) {
        int start = row.symbol - kFirstNonterminal;
        if (!validRow(start) || !validRow(row.successor)) continue;
        merge(r, start, changed);
        if (nullable[static_cast<size_t>(start)]) {
          merge(r, row.successor, changed);
          canBeEmpty = nullable[static_cast<size_t>(row.successor)] != 0;
        }
      } else {
        merge(r, r, changed);
        for (size_t w = 0; w < words; ++w) {
          uint64_t& bits = firstBits[static_cast<size_t>(r) * words + w];
          uint64_t next = bits | matchBits[static_cast<size_t>(r) * words + w];
          changed |= next != bits;
          bits = next;
        }
      }
      if (row.last == 0 && validRow(row.alternative)) {
        merge(r, row.alternative, changed);
        canBeEmpty |= nullable[static_cast<size_t>(row.alternative)] != 0;
      }
      if (canBeEmpty && !nullable[static_cast<size_t>(r)]) {
        nullable[static_cast<size_t>(r)] = 1;
        changed = true;
      }
    }
  }
}

// Walks the nonterminal at startRow as the parser would when no token
// matches, recording the messages of the choice lists that fail. An entry
// whose walk reaches a completed production, loops or runs off the table is
// never skipped.
void GrammarFirstSets::simulateFailure(int startRow) {
  size_t at = static_cast<size_t>(startRow);
  std::vector<int> stack{startRow};
  int16_t firstMessage = 0;
  int16_t lastMessage = 0;
  size_t deepest = 1;
  for (int steps = 0; steps < kFailureWalkStepLimit; ++steps) {
    int current = stack.back();
    if (current <= 0 || current >= rowCount) return;
    const GrammarRow& row = rows[current];
    if (row.symbol >= kFirstNonterminal) {
      stack.push_back(row.symbol - kFirstNonterminal);
      deepest = std::max(deepest, stack.size());
      if (deepest > static_cast<size_t>(kMaxParseFrames)) return;
      continue;
    }
    for (;;) {
      const GrammarRow& failing = rows[stack.back()];
      if (failing.last == 0) {
        stack.back() = failing.alternative;
        break;
      }
      if (firstMessage == 0) firstMessage = failing.alternative;
      lastMessage = failing.alternative;
      if (stack.size() == 1) {
        skippable[at] = 1;
        failDepth[at] = static_cast<int16_t>(deepest);
        failFirstMessage[at] = firstMessage;
        failLastMessage[at] = lastMessage;
        return;
      }
      stack.pop_back();
    }
  }
}

void GrammarFirstSets::build(const GrammarRow* table, int count) {
  rows = table;
  rowCount = count;
  buildGroups();
  buildFirstSets();
  skippable.assign(static_cast<size_t>(rowCount), 0);
  failDepth.assign(static_cast<size_t>(rowCount), 0);
  failFirstMessage.assign(static_cast<size_t>(rowCount), 0);
  failLastMessage.assign(static_cast<size_t>(rowCount), 0);
  std::vector<uint8_t> entered(static_cast<size_t>(rowCount), 0);
  for (int r = 1; r < rowCount; ++r) {
    int start = rows[r].symbol - kFirstNonterminal;
    if (rows[r].symbol < kFirstNonterminal || start <= 0 || start >= rowCount) continue;
    if (entered[static_cast<size_t>(start)] || nullable[static_cast<size_t>(start)]) continue;
    entered[static_cast<size_t>(start)] = 1;
    simulateFailure(start);
  }
}

GrammarFirstSets firstSets;

struct ParseFrame {
  int row;
  NodeBuilder builder;
  int entryRow;       // the first row of the nonterminal's choice list
  size_t baseDepth;   // frames below this one
  size_t firstEvent;  // the error-record events logged since its push
  size_t peak;        // the most frames its walk needed (see ParseMemo)
};

// One change of the parse's error record: a token matched at `position`,
// or a choice list failed there with `message`.
struct ParseEvent {
  int position;
  int16_t message;
  bool matched;
};

// A nonterminal that consumed tokens from `start` to `end`, kept so that
// an alternative entering it again at the same token (predicates and
// operand lists share their first operand) takes the node instead of
// walking it again. The walk depends only on the rows and the tokens, so
// the same entry gives the same node; what the walk did to the error
// record is replayed from the events it logged, and the entry is taken
// only where its walk fits under the frame limit as it did before.
struct ParseMemoEntry {
  int entryRow;
  int16_t code;
  int start;
  int end;
  ParseNode* node;
  size_t firstEvent;
  size_t lastEvent;
  size_t peakAbove;  // frames the walk needed above the caller's
  int next;          // the next entry in the same bucket, or -1
};

// The parse's working vectors, kept from one parse to the next.
struct ParseScratch {
  std::vector<ParseFrame> frames;
  std::vector<ParseEvent> events;
  std::vector<ParseMemoEntry> memo;
  std::vector<int> memoBuckets;  // first entry per start token and hash of row and code
};

// The parse's error record: the last event's token and message.
struct ParseError {
  int position = -1;
  int message = 0;
};

// A choice list failed at `position`: its message is kept unless an error
// further on is already recorded.
void noteFailure(ParseError& error, int message, int position, int lastIndex) {
  if (error.message == 0 || position > error.position) {
    error.message = message;
    if (position <= lastIndex) error.position = position;
  }
}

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
  if (firstSets.rows != grammarRows) firstSets.build(grammarRows, grammarRowCount);
}
const GrammarRow* cmpGrammarRows() { return grammarRows; }
int cmpGrammarRowCount() { return grammarRowCount; }

namespace {

// The body of cmpAttachChild, inlined into the parse loop.
inline int attachChild(const GrammarRow& row, NodeBuilder& builder, ParseNode* item) {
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

}  // namespace

int cmpAttachChild(const GrammarRow& row, NodeBuilder& builder, ParseNode* item) {
  return attachChild(row, builder, item);
}

namespace {

size_t nodeBytes(const NodeBuilder& builder) {
  return sizeof(ParseNode) + sizeof(ParseNode*) * (builder.children.size() + 1);
}

// Fills zeroed node memory from the builder.
ParseNode* fillNode(void* memory, const NodeBuilder& builder, SourceToken* tokens) {
  size_t count = builder.children.size();
  auto* node = static_cast<ParseNode*>(memory);
  node->code = builder.code;
  node->count = static_cast<int16_t>(count);
  node->start = &tokens[builder.start];
  node->children = reinterpret_cast<ParseNode**>(node + 1);
  if (count != 0) std::memcpy(node->children, builder.children.data(), sizeof(ParseNode*) * count);
  return node;
}

// Node memory for one parse, cut from zeroed slabs of the tree pool: one
// pool request per slab instead of one per node. The slabs grow with the
// statement and go with the pool's reset, like the nodes did.
class NodeSlabs {
 public:
  explicit NodeSlabs(Pool* pool) : pool_(pool) {}
  void* take(size_t bytes) {
    bytes = (bytes + 7) & ~size_t{7};
    if (bytes > left_) {
      size_t slab = std::max(nextSlab_, bytes);
      next_ = static_cast<uint8_t*>(poolAllocZ(pool_, slab));
      if (next_ == nullptr) {
        left_ = 0;
        return nullptr;
      }
      left_ = slab;
      nextSlab_ = std::min(nextSlab_ * 2, kLargestSlab);
    }
    void* memory = next_;
    next_ += bytes;
    left_ -= bytes;
    return memory;
  }

 private:
  static constexpr size_t kLargestSlab = 64 * 1024;
  Pool* pool_;
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
  size_t nextSlab_ = 8192;
};

}  // namespace

ParseNode* cmpBuildNode(const NodeBuilder& builder, SourceToken* tokens, Pool* pool) {
  return fillNode(poolAllocZ(pool, nodeBytes(builder)), builder, tokens);
}

ParseNode* cmpParse(SourceToken* tokens, int16_t rootCode, int lastIndex, Pool* pool) {
  if (grammarRows == nullptr || firstSets.rows != grammarRows) cmpLoadGrammar();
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
  // pushed again reuses its builder's slots instead of allocating them; the
  // stack is kept from one parse to the next for the same reason.
  thread_local ParseScratch scratch;
  std::vector<ParseFrame>& frames = scratch.frames;
  std::vector<ParseEvent>& events = scratch.events;
  std::vector<ParseMemoEntry>& memo = scratch.memo;
  std::vector<int>& memoBuckets = scratch.memoBuckets;
  events.clear();
  memo.clear();
  // A few buckets per start token keeps the entries of one token together.
  constexpr size_t kBucketsPerToken = 8;
  memoBuckets.assign(kBucketsPerToken * (static_cast<size_t>(lastIndex) + 2), -1);
  auto bucketOf = [&](int entryRow, int16_t code, int start) -> int& {
    uint32_t hash = static_cast<uint32_t>(entryRow) * 0x9E3779B1U ^ static_cast<uint32_t>(static_cast<uint16_t>(code));
    return memoBuckets[static_cast<size_t>(start) * kBucketsPerToken + ((hash >> 16) & (kBucketsPerToken - 1))];
  };
  size_t depth = 0;
  auto push = [&](int row, int16_t code, int start) {
    if (depth == frames.size()) frames.emplace_back();
    ParseFrame& frame = frames[depth];
    frame.row = row;
    frame.builder.code = code;
    frame.builder.start = start;
    frame.builder.children.clear();
    frame.entryRow = row;
    frame.baseDepth = depth;
    frame.firstEvent = events.size();
    frame.peak = ++depth;
  };
  auto fail = [&](int message, int at) {
    noteFailure(error, message, at, lastIndex);
    events.push_back(ParseEvent{at, static_cast<int16_t>(message), false});
  };
  auto match = [&](int at) {
    error.position = at;
    events.push_back(ParseEvent{at, 0, true});
  };
  auto findMemo = [&](int entryRow, int16_t code, int start) -> const ParseMemoEntry* {
    for (int i = bucketOf(entryRow, code, start); i >= 0; i = memo[static_cast<size_t>(i)].next) {
      const ParseMemoEntry& entry = memo[static_cast<size_t>(i)];
      if (entry.start == start && entry.entryRow == entryRow && entry.code == code) return &entry;
    }
    return nullptr;
  };
  push(startRow, rootCode, 0);
  NodeSlabs slabs(pool);
  int position = 0;

  for (;;) {
    ParseFrame* frame = &frames[depth - 1];
    if (frame->row == 0) {
      ParseNode* node = fillNode(slabs.take(nodeBytes(frame->builder)), frame->builder, tokens);
      if (depth == 1) {
        if (position <= lastIndex) break;
        // Only a statement with FORMAT in it has strings to flag.
        if (std::any_of(tokens, tokens + lastIndex + 1, [](const SourceToken& t) { return t.code == kTokFormat; }))
          cmpMarkFormatStrings(tokens, node);
        return node;
      }
      if (position > frame->builder.start && findMemo(frame->entryRow, frame->builder.code, frame->builder.start) == nullptr) {
        int& bucket = bucketOf(frame->entryRow, frame->builder.code, frame->builder.start);
        memo.push_back(ParseMemoEntry{frame->entryRow, frame->builder.code, frame->builder.start, position, node,
                                      frame->firstEvent, events.size(), frame->peak - frame->baseDepth, bucket});
        bucket = static_cast<int>(memo.size() - 1);
      }
      size_t peak = frame->peak;
      --depth;
      ParseFrame& parent = frames[depth - 1];
      parent.peak = std::max(parent.peak, peak);
      const GrammarRow& row = grammarRows[parent.row];
      if (attachChild(row, parent.builder, node) != 0) return nullptr;
      parent.row = row.successor;
      continue;
    }
    const GrammarRow& row = grammarRows[frame->row];
    if (row.symbol >= kFirstNonterminal) {
      if (depth >= kMaxParseFrames) {
        msgn(kMsgParseTooDeep);
        return nullptr;
      }
      int start = row.symbol - kFirstNonterminal;
      size_t at = static_cast<size_t>(start);
      bool cannotMatch = start > 0 && start < grammarRowCount && firstSets.skippable[at] &&
                         depth + static_cast<size_t>(firstSets.failDepth[at]) <= kMaxParseFrames &&
                         (position > lastIndex || !firstSets.mayStart(start, tokens[position].code));
      if (!cannotMatch) {
        const ParseMemoEntry* known = position <= lastIndex ? findMemo(start, row.nodeCode, position) : nullptr;
        if (known == nullptr || depth + known->peakAbove > kMaxParseFrames) {
          push(start, row.nodeCode, position);
          continue;
        }
        // Walked before from this token: replay its effect on the error
        // record (logging it again for the frames around) and take its node.
        ParseMemoEntry entry = *known;
        events.reserve(events.size() + (entry.lastEvent - entry.firstEvent));
        for (size_t i = entry.firstEvent; i < entry.lastEvent; ++i) {
          ParseEvent event = events[i];
          if (event.matched)
            match(event.position);
          else
            fail(event.message, event.position);
        }
        frame = &frames[depth - 1];
        frame->peak = std::max(frame->peak, depth + entry.peakAbove);
        if (attachChild(row, frame->builder, entry.node) != 0) return nullptr;
        position = entry.end;
        frame->row = row.successor;
        continue;
      }
      // The nonterminal fails on this token: record what its walk would
      // have recorded and fail the row that called it. All its failures
      // lie at this token, so of their messages only the first non-zero
      // one (before the end of the tokens) or the last one (at the end)
      // can remain: replaying those two leaves the same record.
      frame->peak = std::max(frame->peak, depth + static_cast<size_t>(firstSets.failDepth[at]));
      fail(firstSets.failFirstMessage[at], position);
      fail(firstSets.failLastMessage[at], position);
    } else if (position <= lastIndex && grammarRowMatches(row.symbol, tokens[position].code)) {
      if (attachChild(row, frame->builder, asNode(&tokens[position])) != 0) return nullptr;
      match(position++);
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
      fail(failing.alternative, position);
      if (depth == 1) {
        failed = true;
        break;
      }
      position = frame->builder.start;
      size_t peak = frame->peak;
      --depth;
      frames[depth - 1].peak = std::max(frames[depth - 1].peak, peak);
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
