// DELETE, RELEASE and VALIDATE of one record buffer, and the compile of
// expressions kept as text in the schema.
#include "devevoza/compiler/sql/buffer_statements.h"

#include <cstring>
#include <string>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

// The table's own buffer, or one named for it (a DEFINE BUFFER, the buffer
// of a SQL statement's table).
bool cmpDatabaseBuffer(const BufferEntry* buffer) {
  // A buffer without a named entry passes the second test; one with an entry fails it only when
  // kNamedDefinition is set. Both tests must hold, so a temp-table's buffer is refused whatever
  // its entry says.
  return buffer->tempTableId == -1 && (!buffer->namedEntry || !(buffer->namedEntry->flags & kNamedDefinition));
}

namespace {

constexpr uint8_t kTableModeBits = 0x03;
constexpr uint16_t kTableEntryNoDeleteMark = 0x2000;
constexpr int16_t kRootSearchCondition = 20039;
constexpr int16_t kRootCondition = 20042;

const char* bufferName(const BufferEntry* buffer) { return buffer->name ? buffer->name : ""; }

// Null code becomes handle 0, which phraseValidation tests to detect a failed compile.
SegHandle ecodeOf(void* code) { return code ? rcEcodeHandle(code) : 0; }

// Field names of a validation text written without a table name read the
// validated record: each gets the buffer's name as its table.
void qualifyFields(ParseNode* node, BufferEntry* buffer) {
  // Walks the tree depth first; null children and leaves end the recursion.
  if (!node || !isInteriorNode(node)) return;
  if (node->code == kNodeFieldReference) {
    // A reference that already names its table keeps it, and its children are not visited.
    if (cmpChild(node, kRefTable) || !buffer->table) return;
    const char* name = cmpLeafText(cmpChild(node, kRefField));
    FieldInfo info{};
    // A name that is not a field of the buffer's table stays unqualified and is left for smidnm to
    // resolve.
    if (!buffer->table->schema || scFieldRead(buffer->table->schema, name, buffer->table->recordId, &info, 0) != 0)
      return;
    // The node may have been built without a table slot, so it is grown before that slot is
    // written.
    if (node->count <= kRefTable) cmpResizeNode(kRefTable + 1, node);
    node->children[kRefTable] = cmpNewLeaf(kTokWord, bufferName(buffer), nullptr);
    return;
  }
  for (int16_t i = 0; i < node->count; ++i) qualifyFields(node->children[i], buffer);
}

// The schema's delete validation of a database table: condition at +6 and
// message at +10 of the action; 0 or -1.
int schemaValidation(DeleteAction* action, BufferEntry* buffer) {
  const char* condition = "";
  const char* message = "";
  const int database = buffer->table->schema ? buffer->table->schema->slot : 0;
  scFileFieldsRead(buffer->table->recordId, database, cmpTreePool(), &condition, &message);
  // Without a condition the message is ignored too, and the delete goes ahead with no validation.
  if (!*condition) return 0;
  CompileContext* context = cmpContext();
  // The mode is forced on because cmpCompileTextFragment picks its grammar root from it. Mode and
  // flag are put back before the result is tested, so a failed compile does not leave them set for
  // the rest of the procedure.
  const uint8_t sqlMode = context->sqlMode;
  context->sqlMode = 1;
  context->flagWord |= kFlagSqlValidation;
  void* code = cmpCompileTextFragment(condition, kTypeLogical, buffer, kExprToEcode);
  context->flagWord &= static_cast<uint16_t>(~kFlagSqlValidation);
  context->sqlMode = sqlMode;
  if (!code) {
    msgn(kMsgDeleteValidationBad, {bufferName(buffer)});
    return -1;
  }
  action->validation = ecodeOf(code);
  if (!*message) return 0;
  // The schema's message is wrapped as a string literal, not parsed, unlike the message of a
  // VALIDATE phrase, which may be an expression.
  void* text = cmpGenExprCode(cmpNewLeaf(kTokString, message, nullptr), kTypeCharacter, nullptr, kExprToEcode);
  if (!text) return -1;
  action->message = ecodeOf(text);
  return 0;
}

// The statement's own VALIDATE phrase: condition and message.
int phraseValidation(DeleteAction* action, ParseNode* phrase, BufferEntry* buffer) {
  ParseNode* condition = cmpChild(phrase, 0);
  ParseNode* message = cmpChild(phrase, 1);
  // Qualifying must come before smidnm, which resolves the names as they then stand.
  qualifyFields(condition, buffer);
  qualifyFields(message, buffer);
  if (smidnm(condition, nullptr, 1) != 0 || smidnm(message, nullptr, 1) != 0) return -1;
  action->validation = ecodeOf(cmpGenExprCode(condition, kTypeLogical, nullptr, kExprToEcode));
  if (!action->validation) return -1;
  action->message = ecodeOf(cmpGenExprCode(message, kTypeCharacter, nullptr, kExprToEcode));
  // A phrase must yield both handles; a schema validation may do without a message.
  return action->message ? 0 : -1;
}

int deleteRecord(ParseNode* statement, BufferEntry* buffer, int noError) {
  if (buffer->tableEntry) buffer->tableEntry->flags &= static_cast<int16_t>(~kTableEntryNoDeleteMark);
  // Deleting a database record makes the innermost undoable block a transaction; other buffers
  // leave the block as it is.
  if (cmpDatabaseBuffer(buffer))
    if (BlockRecord* block = cmpInnermostUndoable()) block->transaction = 1;
  // Outside SQL mode a buffer with no table record is refused just like one lacking kPermDelete,
  // before any action is allocated.
  if (!cmpContext()->sqlMode && !(buffer->table && (buffer->table->permissions & kPermDelete))) {
    msgn(kMsgTableNotReadable, {bufferName(buffer)});
    return -1;
  }
  auto* action = static_cast<DeleteAction*>(rcAcodeAlloc(sizeof(DeleteAction)));
  action->head.code = kActDelete;
  action->head.flags = static_cast<uint8_t>((noError ? kBufferActionNoError : 0) |
                                            (cmpContext()->sqlMode ? kBufferActionSql : 0));
  action->buffer = sqlsmBufferNumber(buffer);
  // The action joins the chain first; the validation handles are filled in through the same
  // pointer afterwards.
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  // The statement's own phrase replaces the schema's validation; the two are not combined.
  if (ParseNode* phrase = cmpChild(statement, 1)) return phraseValidation(action, phrase, buffer);
  return cmpDatabaseBuffer(buffer) && buffer->table ? schemaValidation(action, buffer) : 0;
}

}  // namespace

int cqDelete(ParseNode* statement, int noError) {
  if (!cmpChild(statement, 0)) {
    // A statement without its record reference is no statement this
    // compiler knows.
    msgn(kMsgStatementUnknown);
    return -1;
  }
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, cmpChild(statement, 0), kFindFree);
  if (!buffer) return -1;
  const int16_t code = statement->code;
  // Either mode bit blocks DELETE and VALIDATE, while RELEASE is exempt. The test stands before
  // the dispatch so that it covers both.
  if (code != kNodeReleaseRecord && buffer->tableEntry && (buffer->tableEntry->attributes & kTableModeBits)) {
    msgn(kMsgTableRefusesCreate, {bufferName(buffer)});
    return -1;
  }
  if (code == kNodeDeleteRecord) return deleteRecord(statement, buffer, noError);
  if (code == kNodeValidateRecord && !cmpDatabaseBuffer(buffer) && cmpBufferWithoutIndexes(buffer)) {
    msgn(kMsgValidateWorkTable);
    return -1;
  }
  // DELETE has already returned, so any code here other than RELEASE is emitted as VALIDATE.
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(sizeof(OperandAction)));
  action->head.code = code == kNodeReleaseRecord ? kBufferRelease : kBufferValidate;
  action->head.flags = static_cast<uint8_t>((noError ? kBufferActionNoError : 0) |
                                            (code == kNodeReleaseRecord ? kBufferActionRelease : 0));
  action->operand = static_cast<uint16_t>(sqlsmBufferNumber(buffer));
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}

void* cmpCompileTextFragment(const char* text, int wantedType, BufferEntry* buffer, int destination) {
  std::string fragment = text;
  // The text must end in a spaced period: "a > 1" becomes "a > 1 . ", while text already ending
  // that way is unchanged. The size test comes first because size() - 3 would wrap around on
  // shorter text and make compare throw.
  if (fragment.size() < 3 || fragment.compare(fragment.size() - 3, 3, " . ") != 0) fragment += " . ";
  TokenRecord record{};
  char* input = nullptr;
  const int16_t root = cmpContext()->sqlMode ? kRootSearchCondition : kRootCondition;
  ParseNode* tree = cmpParseText(fragment.c_str(), root, false, &input, &record, false);
  // Stays null when parsing, name resolution or code generation fails, which is how callers learn
  // of it.
  void* code = nullptr;
  if (tree) {
    qualifyFields(tree, buffer);
    if (smidnm(tree, nullptr, 1) == 0) code = cmpGenExprCode(tree, wantedType, nullptr, destination);
    // The parser's buffers are released whether or not the names resolved, but only once code
    // generation is done with the tree.
    utHeapFree(input);
    utHeapFree(record.tokens);
    utHeapFree(record.attrs);
  }
  return code;
}
