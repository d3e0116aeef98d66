// Generated variables and the accumulators of aggregates: one accumulator
// per enclosing undoable level, reset when the block one level in is
// entered, updated for every row at the innermost level and folded into the
// next level out when the inner block ends.
#include "devevoza/compiler/expr/aggregates.h"

#include <cstring>
#include <cctype>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kTokIntegerConst = 990;
constexpr int16_t kTokStringConst = 980;
constexpr int16_t kTokUnknown = 63;
constexpr int16_t kTokBelowEverything = 978;
constexpr int16_t kTokAboveEverything = 979;
constexpr int kOpDivide = 3;
constexpr int kSqlOpMaximum = 118, kSqlOpMinimum = 119, kSqlOpAccumulate = 120;
constexpr int kOpMaximum = 7, kOpMinimum = 6, kOpPlus = 0;

struct AggregateLabelName {
  int16_t kind;
  const char* label;
};
constexpr AggregateLabelName kAggregateLabels[] = {
    {kAggTotal, "TOTAL"}, {kAggCount, "COUNT"}, {kAggMaximum, "MAX"}, {kAggMinimum, "MIN"}, {kAggAverage, "AVG"}};

// Matches plain kinds only; cgAggregate takes the SUB- offset off before a label is asked for, so
// TOTAL and SUB-TOTAL both yield "TOTAL". An unlisted kind gives an empty label, not null.
const char* labelOf(int kind) {
  for (const AggregateLabelName& row : kAggregateLabels)
    if (row.kind == kind) return row.label;
  return "";
}

VariableEntry* addGenerated(int dataType, const char* name, bool second) {
  BlockContext* routine = cmpBlockContext();
  BufferEntry* buffer = cmpGetScopeRecord(second);
  // The record, the counter and the flags must follow the same choice, because a position numbers
  // a field within that one record. The counter is a reference so that the increment below lands
  // in the routine and the next variable gets the following position.
  int16_t& counter = second ? routine->noUndoFieldCounter : routine->undoFieldCounter;
  auto* entry = static_cast<VariableEntry*>(sessAllocCompile(sizeof(VariableEntry)));
  entry->variableBuffer = buffer;
  entry->scopeId = buffer->tableId;
  entry->position = counter++;
  entry->flags = second ? kVarGenerated2 : kVarGenerated;
  entry->dataType = static_cast<int16_t>(dataType);
  entry->format.text = fmDefaultFormat(dataType);
  entry->name = sessCopyCompile(name ? name : "");
  entry->routineId = routine->routineId;
  entry->next = routine->variables;
  routine->variables = entry;
  return entry;
}

// The cell that reads a generated variable.
int variableCell(const VariableEntry* variable) {
  FieldRefRecord record{};
  record.dataType = variable->dataType;
  record.bufferNumber = variable->scopeId;
  record.position = variable->position;
  record.keyLength = 2;
  record.queryNumber = -1;
  record.entry = const_cast<VariableEntry*>(variable);
  return cmpCheckFieldType(&record, 0);
}

int constantLeafCell(int16_t token, const char* text) {
  return cgConstCell(cmpNewLeaf(token, text, nullptr), 1);
}

// The value an accumulator starts from (and restarts from after a group).
int startValueCell(const Accumulator& accumulator, int dataType) {
  const size_t cell = cgCodeTop();
  int status;
  // In a SQL compile all kinds but COUNT start unknown, so a SUM over no rows stays unknown while
  // COUNT gives 0. Otherwise the MAX and MIN tests must come before the type tests: a MAX that
  // started at 0 would report 0 for the rows -5 and -3.
  if (cmpSqlCompile() && accumulator.kind != kAggCount)
    status = constantLeafCell(kTokUnknown, "?");
  else if (accumulator.kind == kAggMaximum)
    status = constantLeafCell(kTokBelowEverything, "");
  else if (accumulator.kind == kAggMinimum)
    status = constantLeafCell(kTokAboveEverything, "");
  else if (dataType == kTypeCharacter)
    status = constantLeafCell(kTokStringConst, "");
  else
    status = constantLeafCell(kTokIntegerConst, "0");
  if (status != 0) return -1;
  // The start value takes the accumulator's type, so the store and the
  // first comparison see one type.
  if (accumulator.kind == kAggMaximum || accumulator.kind == kAggMinimum) {
    uint8_t* bytes = cgCodeAt(cell);
    if (bytes[0] == kCellUnknownCode) {
      bytes[0] = static_cast<uint8_t>(dataType);
      // Byte 7 is written only when the cell is at least eight bytes long, so that a shorter cell
      // is not overrun.
      if (cgCodeTop() - cell >= 8) bytes[7] = static_cast<uint8_t>(dataType);
    }
  }
  return 0;
}

struct Compiled {
  uint8_t* code = nullptr;
  int32_t length = 0;
  int dataType = 0;
};

// The expression compiled stable into the compile arena.
int compileStable(ParseNode* expression, Compiled* out) {
  // Compiles at the top of the shared code buffer, copies the bytes out and releases back to the
  // mark, so the buffer is as before on success and on failure alike. The copy goes to the arena
  // because accumulators keep the pointer and later lookups compare against it.
  const size_t mark = cgCodeTop();
  const int status = cgExpr(expression, 1);
  const bool empty = cgCodeTop() == mark;
  if (status != 0 || empty) {
    cgCodeRelease(mark);
    // An expression that compiles to nothing cannot be accumulated.
    if (status == 0) msgn(kMsgExprNodeUnknown, {expression ? static_cast<int>(expression->code) : 0});
    return -1;
  }
  out->length = static_cast<int32_t>(cgCodeTop() - mark);
  out->code = static_cast<uint8_t*>(sessAllocCompile(static_cast<size_t>(out->length)));
  std::memcpy(out->code, cgCodeAt(mark), static_cast<size_t>(out->length));
  // The first byte of compiled code is its data type; the numeric check and the accumulator's own
  // type come from here.
  out->dataType = out->code[0];
  cgCodeRelease(mark);
  return 0;
}

BlockRecord* innermostUndoable(ScopeRecord** scope) {
  // Starts at the current scope itself and skips scopes that have no block or one that is not
  // undoable. The scope is handed back only on success; on null the caller's variable is left
  // untouched.
  for (ScopeRecord* s = cmpBlockContext()->currentScope; s; s = s->outerScope)
    if (s->block && s->block->undoable) {
      *scope = s;
      return s->block;
    }
  return nullptr;
}

ScopeRecord* nextUndoableOut(ScopeRecord* scope) {
  for (ScopeRecord* s = scope ? scope->outerScope : nullptr; s; s = s->outerScope)
    if (s->block && s->block->undoable) return s;
  return nullptr;
}

// One aggregate in making: what every level shares.
struct AggregateRequest {
  const Compiled* compiled;
  ParseNode* expression;
  int kind;
  int accumulatorType;
  int32_t extra;
};

// Two uses of the same expression, kind and extra word at one level share one accumulator. The
// makeLevel code relies on this: it then finds the existing store and does not add the row a
// second time.
VariableEntry* findOrMake(const AggregateRequest& request, int level) {
  if (VariableEntry* found =
          cgFindAccumulator(request.compiled->code, request.kind, request.compiled->length, level, request.extra))
    return found;
  VariableEntry* variable = cgAddVariable(request.accumulatorType, labelOf(request.kind));
  auto* accumulator = static_cast<Accumulator*>(sessAllocCompile(sizeof(Accumulator)));
  accumulator->kind = static_cast<int16_t>(request.kind);
  accumulator->level = static_cast<int16_t>(level);
  accumulator->length = request.compiled->length;
  accumulator->extra = request.extra;
  // Shares the arena copy made by compileStable instead of duplicating it.
  accumulator->code = request.compiled->code;
  accumulator->block = cmpBlockContext()->currentBlock;
  variable->accumulator = accumulator;
  return variable;
}

// Appends (or, with `inFront`, puts in front) "value expression; store".
int emitUpdate(SegHandle* chain, const VariableEntry* target, bool inFront, int (*cells)(const void*), const void* arg) {
  // The callback appends its cells to the code buffer. They are either moved into an expression
  // action or dropped here, so a failed update leaves no half-built cell behind.
  const size_t mark = cgCodeTop();
  if (cells(arg) != 0) {
    cgCodeRelease(mark);
    return -1;
  }
  if (!inFront) {
    cgEmitExprStore(chain, mark);
    cgEmitStore(chain, target);
    return 0;
  }
  // Build the pair on a chain of its own, then splice it in front.
  SegHandle pair = 0;
  cgEmitExprStore(&pair, mark);
  cgEmitStore(&pair, target);
  auto* first = static_cast<StatementHead*>(rcAcodePtrCompile(pair));
  auto* second = first ? static_cast<StatementHead*>(rcAcodePtrCompile(first->next)) : nullptr;
  if (!first || !second) return -1;
  // With a chain A, B the result is expression, store, A, B. The old head must be hung behind the
  // store before the chain is pointed at the pair, or the existing actions would be lost. The
  // expression has to stay directly in front of its store, which takes its value.
  second->next = *chain;
  *chain = pair;
  return 0;
}

struct AverageCells {
  const VariableEntry* total;
  const VariableEntry* count;
};
int averageCells(const void* arg) {
  const auto* average = static_cast<const AverageCells*>(arg);
  // A six-byte divide cell followed by its two operands, with the length of the first at offset 2
  // and of the second at offset 4. The mark is taken anew before each operand so that a length
  // covers that operand alone. The cell is kept as an offset and turned into a pointer at the very
  // end.
  const size_t cell = cgTakeCell(6, 0, kOpDivide);
  size_t mark = cgCodeTop();
  if (variableCell(average->total) != 0 || !cgStoreLength(cell + 2, mark)) return -1;
  mark = cgCodeTop();
  if (variableCell(average->count) != 0 || !cgStoreLength(cell + 4, mark)) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

// For a row update the expression is set and inner is null; for a fold into an outer level it is
// the other way round.
struct AccumulateArgs {
  int kind;
  VariableEntry* accumulator;
  VariableEntry* inner;
  ParseNode* expression;
};
int accumulateCells(const void* arg) {
  const auto* a = static_cast<const AccumulateArgs*>(arg);
  return cgAccumulateCell(a->kind, a->accumulator, a->inner, a->expression);
}

struct StartArgs {
  const Accumulator* accumulator;
  int dataType;
};
int startCells(const void* arg) {
  const auto* s = static_cast<const StartArgs*>(arg);
  return startValueCell(*s->accumulator, s->dataType);
}

// The update of an AVERAGE at its level: TOTAL / COUNT of the same level.
int emitAverage(SegHandle* chain, const AggregateRequest& request, VariableEntry* average, int level, bool inFront) {
  // Needs the TOTAL and COUNT of the same expression, level and extra word to exist already;
  // cgAggregate makes them before it starts on the average itself.
  AverageCells cells{cgFindAccumulator(request.compiled->code, kAggTotal, request.compiled->length, level, request.extra),
                     cgFindAccumulator(request.compiled->code, kAggCount, request.compiled->length, level, request.extra)};
  if (!cells.total || !cells.count) return -1;
  return emitUpdate(chain, average, inFront, averageCells, &cells);
}

struct Level {
  int number;            // block number, or the group's id
  BlockRecord* inner;    // the block one level in, reset on its entry
  SegHandle* outerChain; // where the inner level is folded into this one
  bool innermost;
  bool outerInFront;     // fold before the inner level's restart in that chain
  SegHandle* groupChain; // a group level's restart chain
};

VariableEntry* makeLevel(const AggregateRequest& request, const Level& level, VariableEntry* inner) {
  VariableEntry* accumulator = findOrMake(request, level.number);
  BlockContext* routine = cmpBlockContext();
  if (level.innermost) {
    SegHandle* chain = routine->currentChain;
    // The chain is searched first because the same aggregate may be written twice in one statement
    // list. A second update would count the row twice: a TOTAL of the single value 5 would become
    // 10.
    if (chain && cgIsStored(*chain, accumulator->position) == 0) {
      int status = 0;
      if (request.kind == kAggAverage) {
        status = emitAverage(chain, request, accumulator, level.number, false);
      } else {
        AccumulateArgs args{request.kind, accumulator, nullptr, request.expression};
        status = emitUpdate(chain, accumulator, false, accumulateCells, &args);
      }
      if (status != 0) return nullptr;
    }
  }
  StartArgs start{accumulator->accumulator, request.accumulatorType};
  // The start value goes on the entry of the block one level in, so an accumulator numbered for an
  // outer block begins afresh when its inner block is entered.
  if (level.inner && emitUpdate(&level.inner->initChain, accumulator, false, startCells, &start) != 0) return nullptr;
  if (!level.innermost && level.outerChain && cgIsStored(*level.outerChain, accumulator->position) == 0) {
    int status;
    if (request.kind == kAggAverage) {
      // The average reads this level's TOTAL and COUNT, so it goes after
      // their folds; nothing in the chain restarts them.
      status = emitAverage(level.outerChain, request, accumulator, level.number, false);
    } else {
      // The lower accumulator is the operand here, not the expression, so finished results are
      // combined: inner counts of 3 and 2 fold to 5.
      AccumulateArgs args{request.kind, accumulator, inner, nullptr};
      status = emitUpdate(level.outerChain, accumulator, level.outerInFront, accumulateCells, &args);
    }
    if (status != 0) return nullptr;
  }
  // Put at the end, while a later fold into the outer level goes in front. For group values 5 and
  // 7 the outer total first takes 12, then the group returns to 0; in the reverse order the outer
  // total would gain nothing.
  if (level.groupChain && emitUpdate(level.groupChain, accumulator, false, startCells, &start) != 0) return nullptr;
  return accumulator;
}

bool numeric(int type) { return type == kTypeInteger || type == kTypeDecimal; }

}  // namespace

VariableEntry* cgAddVariable(int dataType, const char* name) { return addGenerated(dataType, name, false); }
VariableEntry* cgAddVariable2(int dataType, const char* name) { return addGenerated(dataType, name, true); }

bool cgSameCodeCaseBlind(const uint8_t* a, const uint8_t* b, size_t length) {
  // Bytes are unsigned, so tolower gets a value from 0 to 255, which its contract demands.
  for (size_t i = 0; i < length; ++i)
    if (a[i] != b[i] && std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

VariableEntry* cgFindAccumulator(const uint8_t* code, int kind, int32_t length, int level, int32_t extra) {
  for (VariableEntry* v = cmpBlockContext()->variables; v; v = v->next) {
    const Accumulator* a = v->accumulator;
    // Generated variables that are not accumulators are skipped. The length test must precede the
    // byte comparison, which reads that many bytes from both sides.
    if (a && a->extra == extra && a->kind == kind && a->level == level && a->length == length &&
        cgSameCodeCaseBlind(a->code, code, static_cast<size_t>(length)))
      return v;
  }
  return nullptr;
}

int cgAccumulateCell(int kind, VariableEntry* accumulator, VariableEntry* inner, ParseNode* expression) {
  const bool sql = cmpSqlCompile();
  // TOTAL and COUNT share the adding opcode and differ in their second operand. An AVERAGE is not
  // folded through here; makeLevel sends it to emitAverage. SQL compiles use opcodes of their own,
  // matching their different start values.
  const int opcode = kind == kAggMaximum   ? (sql ? kSqlOpMaximum : kOpMaximum)
                     : kind == kAggMinimum ? (sql ? kSqlOpMinimum : kOpMinimum)
                                           : (sql ? kSqlOpAccumulate : kOpPlus);
  const size_t cell = cgTakeCell(6, 0, opcode);
  size_t mark = cgCodeTop();
  if (variableCell(accumulator) != 0 || !cgStoreLength(cell + 2, mark)) return -1;
  mark = cgCodeTop();
  int status;
  // This test comes before the one for an expression because a row update of COUNT does pass its
  // expression, yet has to add 1 and not the value. With an inner accumulator COUNT falls through
  // and adds the inner count.
  if (kind == kAggCount && !inner)
    cgIntegerConstant(1), status = 0;
  else if (expression)
    status = cgExpr(expression, 1);
  else if (inner)
    status = variableCell(inner);
  else
    status = -1;
  if (status != 0 || !cgStoreLength(cell + 4, mark)) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

void cgEmitExprStore(SegHandle* chain, size_t mark) {
  const size_t length = cgCodeTop() - mark;
  // The cells are copied before the release below, which gives up their place in the code buffer.
  // With no cells, or no room for them, the action gets operand 0.
  void* code = length ? rcEcodeAlloc(length) : nullptr;
  if (code) std::memcpy(code, cgCodeAt(mark), length);
  cgCodeRelease(mark);
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(sizeof(OperandAction)));
  // A failed allocation appends nothing and is not reported; emitUpdate notices it in its front
  // form by looking for both actions.
  if (!action) return;
  action->head.code = kActExpr;
  action->operand = code ? rcEcodeHandle(code) : 0;
  rcAcodeChainAppend(chain, action);
}

void cgEmitStore(SegHandle* chain, const VariableEntry* accumulator) {
  auto* action = static_cast<StoreAction*>(rcAcodeAlloc(sizeof(StoreAction)));
  if (!action) return;
  action->head.code = kActStore;
  action->bufferNumber = accumulator->scopeId;
  action->variableNumber = accumulator->position;
  rcAcodeChainAppend(chain, action);
}

int cgIsStored(SegHandle chain, int variableNumber) {
  // Positions are numbered separately in the undoable and the NO-UNDO record, so the record number
  // is compared along with the position. Without an undoable record no such store can exist.
  const BufferEntry* buffer = cmpBlockContext()->undoBuffer;
  if (!buffer) return 0;
  for (SegHandle at = chain; at;) {
    const auto* head = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
    if (!head) break;
    if (head->code == kActStore) {
      // The action's code tells its layout, and a store action begins with the common head, so the
      // cast follows the check.
      const auto* store = reinterpret_cast<const StoreAction*>(head);
      if (store->bufferNumber == buffer->tableId && store->variableNumber == variableNumber) return -1;
    }
    at = head->next;
  }
  return 0;
}

VariableEntry* cgAggregate(ParseNode* expression, int kind, GroupNode* group, int keepGoing, int32_t extra) {
  BlockContext* routine = cmpBlockContext();
  if (!routine->currentBlock || routine->currentBlock->blockId == 0) {
    msgn(kMsgAggregateOutsideBlock);
    return nullptr;
  }
  const bool subForm = kind > 3000;
  // Folding SUB- forms onto the plain kind lets SUB-TOTAL and TOTAL of one expression share an
  // accumulator; subForm remembers the difference for the early return below.
  if (subForm) kind -= kAggSubOffset;

  Compiled compiled;
  // COUNT is compiled too, though it adds 1 per row: the code is also the key by which
  // accumulators are found.
  if (compileStable(expression, &compiled) != 0) return nullptr;
  if ((kind == kAggTotal || kind == kAggAverage) && !numeric(compiled.dataType)) {
    msgn(kMsgAggregateNotNumeric);
    return nullptr;
  }
  int type = kind == kAggCount ? kTypeInteger : kind == kAggAverage ? kTypeDecimal : compiled.dataType;
  if (kind == kAggAverage) {
    // The offset is put back so that the nested calls stop at the group level exactly when this
    // one does.
    const int total = subForm ? kAggTotal + kAggSubOffset : kAggTotal;
    const int count = subForm ? kAggCount + kAggSubOffset : kAggCount;
    // TOTAL and COUNT come first so that their updates precede the average's in the chain. After
    // values 4 and 8 the average then reads 12 and 2 and gives 6; placed earlier it would still
    // divide the previous row's figures.
    if (!cgAggregate(expression, total, group, keepGoing, extra) ||
        !cgAggregate(expression, count, group, keepGoing, extra))
      return nullptr;
  }

  ScopeRecord* aggregateScope = nullptr;
  // The current block need not be undoable, so the block found here can be a different one and its
  // number is tested again.
  BlockRecord* aggregateBlock = innermostUndoable(&aggregateScope);
  if (!aggregateBlock || aggregateBlock->blockId == 0) {
    msgn(kMsgAggregateOutsideBlock);
    return nullptr;
  }
  // Points at the local Compiled, so the request must not outlive this call; the code bytes
  // themselves stay in the arena.
  const AggregateRequest request{&compiled, expression, kind, type, extra};

  VariableEntry* innermost = nullptr;
  VariableEntry* below = nullptr;
  SegHandle* belowChain = nullptr;
  bool belowIsGroup = false;
  if (group) {
    auto* test = group->testAction;
    // The group acts as the innermost level: rows update it directly, and its restart goes into
    // the THEN branch of the group's test. Its negative id keeps it apart from levels numbered by
    // block.
    Level level{group->groupId, aggregateBlock, nullptr, true, false, test ? &test->thenChain : nullptr};
    below = innermost = makeLevel(request, level, nullptr);
    if (!innermost) return nullptr;
    // The nested calls for an AVERAGE set this as well, but the average is made last and so is
    // what remains.
    group->latest = innermost;
    if (subForm && !keepGoing) return innermost;
    belowChain = level.groupChain;
    belowIsGroup = true;
  }
  BlockRecord* inner = aggregateBlock;
  for (ScopeRecord* scope = nextUndoableOut(aggregateScope); scope; scope = nextUndoableOut(scope)) {
    // With undoable blocks 3 inside 2 inside 1 and no group, the first pass makes level 2, updated
    // per row and reset on entry to 3. The second makes level 1, reset on entry to 2 and fed from
    // level 2 when 3 releases. With a group, no block level is innermost and the first one is fed
    // from the group's restart chain.
    Level level{scope->block->blockId, inner, belowChain, below == nullptr, belowIsGroup, nullptr};
    VariableEntry* made = makeLevel(request, level, below);
    if (!made) return nullptr;
    if (!innermost) innermost = made;
    below = made;
    // Taken before inner moves outward: the level just made is reset on entry to this block, so
    // its result must be folded out in the same block's release chain.
    belowChain = &inner->iterReleaseChain;
    belowIsGroup = false;
    inner = scope->block;
  }
  return innermost;
}
