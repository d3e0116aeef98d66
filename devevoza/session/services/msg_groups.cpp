// The message groups behind the ERROR-STATUS handle: a stack of groups that
// collect the lines statements raise, written out in blocks when a group
// ends; and the set-up of a table's record buffer descriptor.
#include "devevoza/session/msg_groups.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/records.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr uint8_t kGroupOpen = 1;
constexpr int kFieldTrackSchema = 2;  // the field-tracking kind of a table buffer
constexpr uint16_t kGroupError = 0x01;

// The pool of groups and lines, made with the first group.
Pool g_pool;
bool g_poolReady = false;

// The flag alone tells whether poolInit has run. Groups and lines are allocated and freed through
// this function, so both meet the same pool.
Pool* messagePool() {
  if (!g_poolReady) {
    poolInit(&g_pool, 0);
    g_poolReady = true;
  }
  return &g_pool;
}

MsgGroup*& stackTop() { return reinterpret_cast<MsgGroup*&>(rtSession->messageGroup); }
MsgGroup*& errorStatus() { return reinterpret_cast<MsgGroup*&>(rtSession->errorStatusGroup); }

bool batchMode() {
  return drargs().batch || drargsHas(StartupKey::BatchNoInput) || drargsHas(StartupKey::BatchYes);
}

// The group is not linked anywhere yet: the caller pushes it or puts it in the ERROR-STATUS place.
// With autoOpened 1 msgGroupEnd writes it out, with 0 it leaves it alone.
MsgGroup* groupAlloc(uint8_t autoOpened) {
  auto* group = static_cast<MsgGroup*>(poolAllocBlkZ(messagePool(), sizeof(MsgGroup)));
  *group = MsgGroup{};
  group->flags = kGroupOpen;
  group->autoOpened = autoOpened;
  return group;
}

void push(MsgGroup* group) {
  group->next = stackTop();
  stackTop() = group;
}

// Nothing is unlinked here, so the caller must clear whatever still refers to the group. Each next
// pointer is read before its line is freed.
void release(MsgGroup* group) {
  for (MsgLine* line = group->lines; line;) {
    MsgLine* next = line->next;
    poolFree(messagePool(), line);
    line = next;
  }
  poolFree(messagePool(), group);
}

bool onStack(const MsgGroup* group) {
  for (MsgGroup* g = stackTop(); g; g = g->next)
    if (g == group) return true;
  return false;
}

// Frees the groups above the given one, which becomes the top; false when
// it is not on the stack (nothing is freed then).
bool freeAbove(MsgGroup* group) {
  if (!onStack(group)) return false;
  while (stackTop() != group) {
    MsgGroup* above = stackTop();
    stackTop() = above->next;
    release(above);
  }
  return true;
}

// Takes the group off the stack (or out of the ERROR-STATUS place), so that
// nothing refers to it once it is freed.
void unlink(MsgGroup* group) {
  // Groups above the given one are freed with their unwritten lines. With C, B, A from the top,
  // unlinking B frees C and leaves A on top; B itself stays allocated for the caller.
  if (freeAbove(group)) stackTop() = group->next;
  if (errorStatus() == group) errorStatus() = nullptr;
}

// The n-th line (from 1), or null.
const MsgLine* lineAt(const MsgGroup* group, int32_t n) {
  if (!group || n < 1 || n > group->lineCount) return nullptr;
  const MsgLine* line = group->lines;
  for (int32_t i = 1; i < n && line; ++i) line = line->next;
  return line;
}

void storeUnknown(ValueCell* cell) { cell->flags = kCellUnknown; }

bool isLineAttribute(int attribute) {
  return attribute == kAttrGetMessage || attribute == kAttrGetNumber;
}

}  // namespace

MsgGroup* msgGroupNew() {
  MsgGroup* group = groupAlloc(0);
  push(group);
  return group;
}

// Batch mode yields null, which msgGroupEnd accepts. An open top group is shared instead of
// stacking a second one, and clearing autoOpened means that msgGroupEnd no longer writes it out.
MsgGroup* msgGroupBegin() {
  if (batchMode()) return nullptr;
  if (MsgGroup* top = stackTop(); top && top->flags) {
    top->autoOpened = 0;
    return top;
  }
  MsgGroup* group = groupAlloc(1);
  push(group);
  return group;
}

void msgGroupEnd(MsgGroup* group) {
  if (group && group->autoOpened == 1) msgGroupFlush(group);
}

// Without a group on the stack the line is dropped. The text is copied, and lastLine allows an
// append without a walk while keeping the lines in the order raised.
void msgGroupAddLine(const char* text, int length, int number, int flags) {
  MsgGroup* group = stackTop();
  if (!group || length < 0) return;
  // The text lies in the same block as the line: a length of 5 takes the offset of text plus 6
  // bytes, the last for the NUL.
  auto* line = static_cast<MsgLine*>(
      poolAllocBlkZ(messagePool(), offsetof(MsgLine, text) + static_cast<size_t>(length) + 1));
  line->next = nullptr;
  line->number = number;
  line->flags = flags;
  if (length > 0) std::memcpy(line->text, text, static_cast<size_t>(length));
  line->text[length] = '\0';
  if (group->lastLine)
    group->lastLine->next = line;
  else
    group->lines = line;
  group->lastLine = line;
  ++group->lineCount;
}

// Returns 0 when the group had lines and 1 when it was null or empty. The group is freed, so the
// caller must not use its pointer afterwards.
int msgGroupFlush(MsgGroup* group) {
  if (!group) return 1;
  unlink(group);
  bool hadLines = group->lines != nullptr;
  std::string block;
  int inBlock = 0;
  for (const MsgLine* line = group->lines; line; line = line->next) {
    block += line->text;
    block += '\n';
    // A full block or the last line triggers the write, so one line more than kMsgGroupBlockLines
    // gives two writes, the second with a single line.
    if (++inBlock == kMsgGroupBlockLines || !line->next) {
      osWriteStdout(block.data(), block.size());
      block.clear();
      inBlock = 0;
    }
  }
  release(group);
  return hadLines ? 0 : 1;
}

void msgGroupPopTo(bool keep, MsgGroup* group) {
  if (!group) return;
  // Read before unlink, which empties the place when the group is already there; the comparison
  // below then keeps that group from being freed.
  MsgGroup* previous = errorStatus();
  unlink(group);
  if (previous && previous != group) release(previous);
  errorStatus() = group;
  group->next = nullptr;
  if (keep) group->errorWord |= kGroupError;
}

void msgGroupFree(MsgGroup* group) {
  if (!group) return;
  unlink(group);
  release(group);
}

void msgGroupFreeAll() {
  if (errorStatus()) release(errorStatus());
  errorStatus() = nullptr;
  while (MsgGroup* group = stackTop()) {
    stackTop() = group->next;
    release(group);
  }
}

// An occupied place also empties the whole stack; with the place empty, stacked groups stay. The
// new group is not pushed, so msgGroupAddLine does not reach it.
void msgGroupResetErrorStatus() {
  if (errorStatus()) msgGroupFreeAll();
  errorStatus() = groupAlloc(0);
}

int msgGroupGetAttr(int attribute, ValueCell* result, const ValueCell* const* args,
                    bool checkOnly) {
  bool known = attribute == kAttrError || attribute == kAttrNumMessages ||
               isLineAttribute(attribute);
  if (checkOnly) return known ? kAttrKnown : kAttrNotKnown;
  const MsgGroup* group = errorStatus();
  if (attribute == kAttrError) {
    cellSetScalar(result, kTypeLogical, group && (group->errorWord & kGroupError) ? 1 : 0);
    return 0;
  }
  if (attribute == kAttrNumMessages) {
    cellSetScalar(result, kTypeInteger, group ? group->lineCount : 0);
    return 0;
  }
  if (!known) {
    storeUnknown(result);
    return kAttrUnknown;
  }
  const ValueCell* index = args ? args[0] : nullptr;
  if (!index) return kAttrNoArgument;
  bool message = attribute == kAttrGetMessage;
  if (index->flags & kCellUnknown) {
    result->type = message ? kTypeCharacter : kTypeInteger;
    storeUnknown(result);
    return 0;
  }
  // An index outside 1 to lineCount finds no line: with three lines, index 4 returns an empty text
  // or the number 0, not an unknown value.
  const MsgLine* line = lineAt(group, cellGet<int32_t>(index));
  if (message)
    txtSlotSet(result, line ? line->text : "");
  else
    cellSetScalar(result, kTypeInteger, line ? line->number : 0);
  return 0;
}

void bfInitTableBuffer(BufferDesc* buffer, void* tableEntry, int table, int database) {
  *buffer = BufferDesc{};
  buffer->table = static_cast<int16_t>(table);
  buffer->database = static_cast<int16_t>(database);
  buffer->scope = kBufferScopeNone;
  buffer->tableEntry = tableEntry;
  bfBindSchema(buffer, tableEntry);
}

void bfBindSchema(BufferDesc* buffer, void* tableEntry) {
  buffer->tableEntry = tableEntry;
  // The descriptor is the record buffer the record runtime knows.
  rnFieldTrackAlloc(reinterpret_cast<RecordBuffer*>(buffer), kFieldTrackSchema);
}
