// Builds procedures for runtime tests the way the compiler writes them:
// every record goes through the segment allocators of a compile into its
// lists, laid out only by the r-code contract's structs, and the finished
// lists are bound into a procedure descriptor with rcProcBindSegments.
// Each procedure can be copied out as an r-code image for the disassembler
// and the invariant checker.
//
// Records refer to one another by handle, so a record's parts are built
// before it: Stmt::If(Stmt::Probe(...), chain({...}), 0). Expressions are
// byte cells (Expr::Const, Expr::Op) placed into the expression segment by
// the statement that uses them.
//
// A test's segment lists must be open (rcSegPoolsInit with rcCompiling
// set) from the builder's construction to bind().
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_check.h"
#include "devevoza/rcode/rcode_dump.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"

namespace rcb {

// ---- Expressions -------------------------------------------------------------------

// An expression cell before it is placed: its bytes, operands inline.
struct Cell {
  std::vector<uint8_t> bytes;
};

namespace detail {
inline void putU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}
// The 16-byte value cell image of a constant: length, attributes, type,
// capacity, flags, then the value bytes.
constexpr size_t kValueImage = 16;
constexpr size_t kImageType = 3;
constexpr size_t kImageFlags = 6;
constexpr size_t kImageValue = 8;
constexpr uint16_t kImageUnknown = 0x0002;

template <typename T>
T* place(size_t size, void* (*alloc)(size_t)) {
  void* p = alloc(size);
  std::memset(p, 0, size);
  return static_cast<T*>(p);
}
}  // namespace detail

namespace Expr {

// A constant of a 32-bit type (integer, logical, date).
inline Cell Const(int32_t value, uint8_t type = kTypeInteger) {
  Cell cell;
  const uint32_t head = rcCellHeadSize(1);
  cell.bytes.assign(head + detail::kValueImage, 0);
  cell.bytes[0] = type;
  cell.bytes[1] = static_cast<uint8_t>(kOpConstant);
  detail::putU16(cell.bytes, 2, static_cast<uint16_t>(detail::kValueImage));
  uint8_t* image = cell.bytes.data() + head;
  detail::putU16(cell.bytes, head, sizeof value);
  image[detail::kImageType] = type;
  std::memcpy(image + detail::kImageValue, &value, sizeof value);
  return cell;
}
// A character constant with its text in the cell.
inline Cell Text(const char* text) {
  const size_t length = std::strlen(text);
  const size_t capacity = length + 1 > 8 ? length + 1 - 8 : 0;
  Cell cell;
  const uint32_t head = rcCellHeadSize(1);
  cell.bytes.assign(head + detail::kValueImage + capacity, 0);
  cell.bytes[0] = kTypeCharacter;
  cell.bytes[1] = static_cast<uint8_t>(kOpConstant);
  detail::putU16(cell.bytes, 2, static_cast<uint16_t>(detail::kValueImage + capacity));
  uint8_t* image = cell.bytes.data() + head;
  detail::putU16(cell.bytes, head, static_cast<uint16_t>(length));
  image[detail::kImageType] = kTypeCharacter;
  detail::putU16(cell.bytes, head + 4, static_cast<uint16_t>(capacity));
  std::memcpy(image + detail::kImageValue, text, length);
  return cell;
}
inline Cell Logical(bool value) { return Const(value ? 1 : 0, kTypeLogical); }
inline Cell Unknown(uint8_t type = kTypeInteger) {
  Cell cell = Const(0, type);
  detail::putU16(cell.bytes, rcCellHeadSize(1) + detail::kImageFlags, detail::kImageUnknown);
  return cell;
}
// An operator over two operand cells; the result type as the compiler
// would have settled it.
inline Cell Op(int op, const Cell& a, const Cell& b, uint8_t resultType = kTypeLogical) {
  Cell cell;
  const uint32_t head = rcCellHeadSize(2);
  cell.bytes.assign(head, 0);
  cell.bytes[0] = resultType;
  cell.bytes[1] = static_cast<uint8_t>(op);
  detail::putU16(cell.bytes, 2, static_cast<uint16_t>(a.bytes.size()));
  detail::putU16(cell.bytes, 4, static_cast<uint16_t>(b.bytes.size()));
  cell.bytes.insert(cell.bytes.end(), a.bytes.begin(), a.bytes.end());
  cell.bytes.insert(cell.bytes.end(), b.bytes.begin(), b.bytes.end());
  return cell;
}

}  // namespace Expr

// Places a cell in the expression segment; its handle.
inline SegHandle place(const Cell& cell) {
  void* p = rcEcodeAlloc(cell.bytes.size());
  std::memcpy(p, cell.bytes.data(), cell.bytes.size());
  return rcEcodeHandle(p);
}

// ---- Statements ---------------------------------------------------------------------

template <typename T>
T* acode(SegHandle handle) {
  return static_cast<T*>(rcAcodePtrCompile(handle));
}

namespace detail {
template <typename T>
T* newAction(uint8_t code, int16_t lineTag, SegHandle* handle) {
  auto* action = place<T>(sizeof(T), rcAcodeAlloc);
  action->head.code = code;
  action->head.lineTag = lineTag;
  *handle = rcAcodeHandle(action);
  return action;
}
}  // namespace detail

// Links statements into a chain in the order given; the first's handle
// (0 for none).
inline SegHandle chain(std::initializer_list<SegHandle> statements) {
  SegHandle first = 0;
  StatementHead* previous = nullptr;
  for (SegHandle statement : statements) {
    if (previous) previous->next = statement;
    else first = statement;
    previous = acode<StatementHead>(statement);
  }
  return first;
}

namespace Stmt {

// A statement of `code` with one expression operand (the 8-byte form of
// codes 50-53 and 135), told apart by its line tag.
inline SegHandle Expression(uint8_t code, int16_t lineTag, const Cell& value = Expr::Const(0)) {
  SegHandle handle = 0;
  SegHandle operand = place(value);
  detail::newAction<OperandAction>(code, lineTag, &handle)->operand = operand;
  return handle;
}
// A statement with nothing but its head (codes whose operands no test reads).
inline SegHandle Bare(uint8_t code, int16_t lineTag) {
  SegHandle handle = 0;
  auto* head = detail::place<StatementHead>(8, rcAcodeAlloc);
  head->code = code;
  head->lineTag = lineTag;
  handle = rcAcodeHandle(head);
  return handle;
}
// CREATE (57), RELEASE (56) or VALIDATE (61) of the buffer at `buffer`;
// head flag 1 gives the statement a transaction level of its own.
inline SegHandle OnBuffer(uint8_t code, int16_t buffer, int16_t lineTag, uint8_t flags = 0) {
  SegHandle handle = 0;
  auto* action = detail::newAction<OperandAction>(code, lineTag, &handle);
  action->head.flags = flags;
  action->operand = static_cast<uint16_t>(buffer);
  return handle;
}
// DELETE (58) of the buffer at `buffer` with the table's validation
// expression and message (none when null).
inline SegHandle Delete(int16_t buffer, int16_t lineTag, const Cell* validation = nullptr,
                        const Cell* message = nullptr, uint8_t flags = 0) {
  SegHandle handle = 0;
  SegHandle check = validation ? place(*validation) : 0;
  SegHandle text = message ? place(*message) : 0;
  auto* action = detail::newAction<DeleteAction>(kActDelete, lineTag, &handle);
  action->head.flags = flags;
  action->buffer = buffer;
  action->validation = check;
  action->message = text;
  return handle;
}
// BUFFER-COPY (132) from buffer `source` to buffer `target` over the pair
// table; head flag 1 gives it a transaction level of its own.
inline SegHandle BufferCopy(int16_t source, int16_t target, const std::vector<BufferCopyPair>& pairs,
                            int16_t lineTag, uint8_t flags = 0, SegHandle assignChain = 0) {
  SegHandle table = 0;
  if (!pairs.empty()) {
    void* bytes = rcAcodeAlloc(sizeof(BufferCopyPair) * pairs.size());
    std::memcpy(bytes, pairs.data(), sizeof(BufferCopyPair) * pairs.size());
    table = rcAcodeHandle(bytes);
  }
  SegHandle handle = 0;
  auto* action = detail::newAction<BufferCopyAction>(kActBufferCopy, lineTag, &handle);
  action->head.flags = flags;
  action->source = source;
  action->target = target;
  action->assignChain = assignChain;
  action->pairs = table;
  action->pairCount = static_cast<int16_t>(pairs.size());
  return handle;
}
// BUFFER-COMPARE (133) of the pairs, each with its field name; the
// result (flag kCompareSaveResult) goes to field `resultField` of buffer
// `resultBuffer`; each clause is {WHEN condition, statement chain}.
struct BufferCompareShape {
  int16_t source = 0;
  int16_t target = 1;
  std::vector<BufferComparePair> pairs = {};
  std::vector<const char*> names = {};
  uint8_t flags = 0;
  int16_t resultBuffer = 0;
  int16_t resultField = 0;
  SegHandle afterSave = 0;
  std::vector<std::pair<Cell, SegHandle>> compares = {};
  int16_t lineTag = 0;
};
inline SegHandle BufferCompare(const BufferCompareShape& shape) {
  SegHandle pairs = 0;
  SegHandle names = 0;
  if (!shape.pairs.empty()) {
    void* bytes = rcAcodeAlloc(sizeof(BufferComparePair) * shape.pairs.size());
    std::memcpy(bytes, shape.pairs.data(), sizeof(BufferComparePair) * shape.pairs.size());
    pairs = rcAcodeHandle(bytes);
    std::vector<uint16_t> texts;
    for (const char* name : shape.names) texts.push_back(rcTextHandle(rcTextAdd(nullptr, name)));
    void* list = rcAcodeAlloc(sizeof(uint16_t) * texts.size());
    std::memcpy(list, texts.data(), sizeof(uint16_t) * texts.size());
    names = rcAcodeHandle(list);
  }
  SegHandle compares = 0;
  if (!shape.compares.empty()) {
    std::vector<ComparesClause> clauses;
    for (const auto& [when, block] : shape.compares) clauses.push_back({place(when), block});
    void* bytes = rcAcodeAlloc(sizeof(ComparesClause) * clauses.size());
    std::memcpy(bytes, clauses.data(), sizeof(ComparesClause) * clauses.size());
    compares = rcAcodeHandle(bytes);
  }
  SegHandle handle = 0;
  auto* action = detail::newAction<BufferCompareAction>(kActBufferCompare, shape.lineTag, &handle);
  action->head.flags = shape.flags;
  action->source = shape.source;
  action->target = shape.target;
  action->afterSave = shape.afterSave;
  action->resultBuffer = shape.resultBuffer;
  action->resultField = shape.resultField;
  action->pairs = pairs;
  action->pairCount = static_cast<int16_t>(shape.pairs.size());
  action->names = names;
  action->comparesCount = static_cast<int16_t>(shape.compares.size());
  action->compares = compares;
  action->lineTag = shape.lineTag;
  return handle;
}
// A FIND by RECID (60) or FIND CURRENT (70) of the buffer at `buffer`;
// error mode 0 collects its messages in a group.
struct FindShape {
  uint8_t code = kActDirectFetch;
  int16_t buffer = 0;
  int16_t errorMode = 0;
  int16_t lock = 0;
  const Cell* recid = nullptr;
  const Cell* where = nullptr;
  int16_t lineTag = 0;
  uint8_t findFlags = 0;  // FetchSpec::findFlags
  uint8_t walkFlags = 0;  // FetchSpec::walkFlags
  const Cell* second = nullptr;
  int16_t index = -1;  // FetchSpec::indexRef
};
inline SegHandle Find(const FindShape& shape) {
  SegHandle handle = 0;
  SegHandle recid = shape.recid ? place(*shape.recid) : 0;
  SegHandle where = shape.where ? place(*shape.where) : 0;
  auto* node = detail::newAction<FetchSpec>(shape.code, shape.lineTag, &handle);
  node->head.flags = shape.errorMode == 0 ? 1 : 0;
  node->buffer = shape.buffer;
  node->errorMode = shape.errorMode;
  node->lock = shape.lock;
  node->indexRef = shape.index;
  node->recordPhraseSlot = -1;
  node->recidExpr = recid;
  node->whereExpr = where;
  node->findFlags = shape.findFlags;
  node->walkFlags = shape.walkFlags;
  node->outerWhere = shape.second ? place(*shape.second) : 0;
  return handle;
}
inline SegHandle If(SegHandle condition, SegHandle thenChain, SegHandle elseChain, int16_t lineTag = 0) {
  SegHandle handle = 0;
  auto* action = detail::newAction<IfAction>(kActIf, lineTag, &handle);
  action->condition = condition;
  action->thenChain = thenChain;
  action->elseChain = elseChain;
  return handle;
}
inline SegHandle Do(SegHandle block, int16_t lineTag = 0) {
  SegHandle handle = 0;
  detail::newAction<OpenBlockAction>(kActOpenBlock, lineTag, &handle)->block = block;
  return handle;
}
struct When {
  std::vector<Cell> values;
  SegHandle branch;
};
inline SegHandle Case(const Cell& selector, const std::vector<When>& whens, SegHandle otherwise, int16_t lineTag = 0) {
  const SegHandle selectorHandle = place(selector);
  SegHandle lists = 0;
  CaseWhenList* previous = nullptr;
  for (const When& when : whens) {
    std::vector<SegHandle> values;
    for (const Cell& value : when.values) values.push_back(place(value));
    const size_t size = sizeof(CaseWhenList) + 2 * values.size();
    auto* list = detail::place<CaseWhenList>(size, rcAcodeAlloc);
    list->branch = when.branch;
    list->count = static_cast<uint8_t>(values.size());
    std::memcpy(reinterpret_cast<uint8_t*>(list) + sizeof(CaseWhenList), values.data(), 2 * values.size());
    if (previous) previous->next = rcAcodeHandle(list);
    else lists = rcAcodeHandle(list);
    previous = list;
  }
  SegHandle handle = 0;
  auto* action = detail::newAction<CaseAction>(kActCase, lineTag, &handle);
  action->selector = selectorHandle;
  action->whenLists = lists;
  action->otherwise = otherwise;
  return handle;
}
// RETURN-shaped: UNDO, LEAVE, NEXT, RETRY and the ON phrases.
inline SegHandle Return(int16_t conditionCode, int16_t undoTarget, int16_t actionTarget,
                        const std::optional<Cell>& value = std::nullopt, int16_t lineTag = 0) {
  const SegHandle valueHandle = value ? place(*value) : 0;
  SegHandle handle = 0;
  auto* action = detail::newAction<UndoAction>(kActUndo, lineTag, &handle);
  action->conditionCode = conditionCode;
  action->undoTarget = undoTarget;
  action->actionTarget = actionTarget;
  action->value = valueHandle;
  return handle;
}
// RUN (47) of the first text with the others as run-time arguments.
struct RunShape {
  std::vector<Cell> names;
  uint8_t flags = 0;       // kRunTransactionLevel, kRunPersistent, kRunOnServer, ...
  uint8_t secondary = 0;   // kRunSuper, kRunRemote
  std::optional<Cell> server = std::nullopt;
  int16_t lineTag = 0;
};
inline SegHandle Run(const RunShape& shape) {
  SegHandle first = 0;
  RunNameElement* previous = nullptr;
  for (const Cell& name : shape.names) {
    const SegHandle value = place(name);
    auto* element = detail::place<RunNameElement>(sizeof(RunNameElement), rcAcodeAlloc);
    element->value = value;
    if (previous) previous->next = rcAcodeHandle(element);
    else first = rcAcodeHandle(element);
    previous = element;
  }
  const SegHandle server = shape.server ? place(*shape.server) : 0;
  SegHandle handle = 0;
  auto* action = detail::newAction<RunAction>(kActRun, shape.lineTag, &handle);
  action->head.flags = shape.flags;
  action->names = first;
  action->nameCount = static_cast<int16_t>(shape.names.size());
  action->server = server;
  action->secondary = shape.secondary;
  return handle;
}
// A RELEASE of a buffer slot (the block's release list).
inline SegHandle Release(int16_t slot) {
  SegHandle handle = 0;
  detail::newAction<OperandAction>(kActBuffer, 0, &handle)->operand = static_cast<uint16_t>(slot);
  return handle;
}

}  // namespace Stmt

// ---- Blocks ------------------------------------------------------------------------------

struct BlockShape {
  int16_t id = 0;
  int16_t depth = 0;
  int16_t lastNested = -1;  // -1: the block's own id
  SegHandle init = 0;       // run once at block start
  SegHandle step = 0;       // TO step and WHILE test of each pass
  SegHandle body = 0;       // the statements of each pass
  SegHandle end = 0;        // after each pass
  SegHandle release = 0;    // RELEASE statements of an undone pass
  SegHandle endkey = 0, error = 0, stop = 0, quit = 0;  // ON phrases
  SegHandle atEnd = 0;      // once, at the block's end
  bool iterates = false;
  bool undoable = false;
  bool transaction = false;
  uint8_t options = 0;      // kBlockEndNoError, kBlockSimpleInit
  int16_t startLine = 0;
  int16_t endLine = 0;
  std::vector<BufferPairElement> scopes = {};  // {0, table id, index number}
};

inline SegHandle Block(const BlockShape& shape) {
  SegHandle scopes = 0;
  BufferPairElement* previous = nullptr;
  for (const BufferPairElement& element : shape.scopes) {
    auto* copy = detail::place<BufferPairElement>(sizeof(BufferPairElement), rcAcodeAlloc);
    copy->tableId = element.tableId;
    copy->number = element.number;
    if (previous) previous->next = rcAcodeHandle(copy);
    else scopes = rcAcodeHandle(copy);
    previous = copy;
  }
  auto* block = detail::place<BlockRecord>(sizeof(BlockRecord), rcAcodeAlloc);
  block->blockId = shape.id;
  block->depth = shape.depth;
  block->initChain = shape.init;
  block->iterChain = shape.step;
  block->bodyChain = shape.body;
  block->endChain = shape.end;
  block->releaseChain = shape.release;
  block->endkeyChain = shape.endkey;
  block->errorChain = shape.error;
  block->stopChain = shape.stop;
  block->quitChain = shape.quit;
  block->iterReleaseChain = shape.atEnd;
  block->bufferScopes = scopes;
  block->singlePass = shape.iterates ? 0 : 1;
  block->undoable = shape.undoable ? 1 : 0;
  block->transaction = shape.transaction ? 1 : 0;
  block->optionFlags = static_cast<uint8_t>(shape.options | (shape.iterates ? kBlockNextAllowed | kBlockRepeats : 0));
  block->startLine = shape.startLine;
  block->endLine = shape.endLine;
  block->lastNestedId = shape.lastNested < 0 ? shape.id : shape.lastNested;
  return rcAcodeHandle(block);
}

// ---- Procedures ------------------------------------------------------------------------------

// The segments of a finished procedure, copied out of the lists.
struct ProcImage {
  std::vector<uint8_t> acode[kRcCodeSegments];
  std::vector<uint8_t> ecode[kRcCodeSegments];
  std::vector<uint8_t> initVal;
  std::vector<uint8_t> text;

  RcodeImage image() const {
    RcodeImage out;
    for (int i = 0; i < kRcCodeSegments; ++i) {
      out.acode[i] = acode[i];
      out.ecode[i] = ecode[i];
    }
    out.initVal = initVal;
    out.text = text;
    return out;
  }
  std::string listing() const { return rcDisassemble(image()); }
  std::string findings() const {
    std::string out;
    for (const RcFinding& finding : rcCheck(image())) out += rcFindingText(finding) + "\n";
    return out;
  }
};

class Proc {
 public:
  // The header comes first in the initial-value segment.
  Proc() : header_(detail::place<ProcedureHeader>(sizeof(ProcedureHeader), rcInitValAlloc)) {}

  // The main block; also the statement that opens it, which a test runs.
  SegHandle main(SegHandle block) {
    header_->mainBlock = block;
    entry_ = Stmt::Do(block);
    return entry_;
  }
  SegHandle entry() const { return entry_; }
  // The number of buffer slots (table ids below it name the procedure's
  // buffers).
  void tables(int16_t count) { header_->tableCount = count; }
  // The header itself, for the words no builder call writes.
  ProcedureHeader& header() { return *header_; }

  ProcImage image() const {
    ProcImage out;
    for (AcodeList* list = rcAcodeLists(); list; list = list->next)
      if (list->owner == 0) out.acode[list->number] = copy(list->seg.desc);
    for (AcodeList* list = rcEcodeLists(); list; list = list->next) out.ecode[list->number] = copy(list->seg.desc);
    out.initVal = copy(rcInitValList()->desc);
    out.text.assign(txtSegSize(), '\0');
    txtSegTranslate(reinterpret_cast<char*>(out.text.data()), "?", nullptr);
    return out;
  }

  // Moves the lists into a registered descriptor, made current and resident.
  ProcDesc* bind(const char* name) {
    ProcDesc* proc = rcProcNew();
    crEntrySetNames(proc, name, "builder.r");
    rcProcBindSegments(proc, nullptr, 0);
    rcProcRegister(proc);
    rcSegTableLoad(proc, 0);
    return proc;
  }

 private:
  static std::vector<uint8_t> copy(const SegDesc& desc) {
    std::vector<uint8_t> bytes(static_cast<size_t>(desc.bytes > 0 ? desc.bytes : 0));
    if (!bytes.empty()) bytes.resize(segCopy(desc, bytes.data()));
    return bytes;
  }

  ProcedureHeader* header_;
  SegHandle entry_ = 0;
};

}  // namespace rcb
