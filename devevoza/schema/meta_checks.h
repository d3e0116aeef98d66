// The write checks on meta-schema records: creating, deleting and
// validating a record and assigning one of its fields. Each refuses what
// the schema does not allow with one numbered message, fills the fields that
// depend on the one assigned, and logs each accepted change to the
// schema-change log for the fix-up at commit.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/schema/schema.h"

struct RecordBuffer;
struct ValueCell;
struct DbCacheEntry;
struct DbTypeInfo;

// Results of the checks.
inline constexpr int kCheckAccept = 0;
inline constexpr int kCheckRefuse = 1;
inline constexpr int kCheckStop = -1218;

// Meta-schema tables the checks know besides those of meta_query.h.
inline constexpr int kMetaUser = -5;
inline constexpr int kMetaSequenceTable = -67;
inline constexpr int kMetaStorageObject = -70;
inline constexpr int kMetaArea = -71;
inline constexpr int kMetaAreaExtent = -72;
inline constexpr int kMetaSql92First = -119;  // the SQL-92 catalogue tables
inline constexpr int kMetaSql92Last = -80;

// _File position 21 and 26 value that means "never stored".
inline constexpr int32_t kNeverStored = 2146431;
// The most decimals a decimal field may have.
inline constexpr int kMaxDecimals = 10;

// Messages.
inline constexpr int kMsgSchemaOld = 1033;
inline constexpr int kMsgSchemaNoSql92 = 7997;
inline constexpr int kMsgSql92Catalogue = 6546;
inline constexpr int kMsgFrozen = 1011;
inline constexpr int kMsgNoPermission = 234;
inline constexpr int kMsgCannotChange = 177;
inline constexpr int kMsgMetaTrigger = 3294;

// ---- The field-assignment rules -----------------------------------------------------

// What a rule does when the table and position match.
enum class RuleAction : uint8_t {
  kAccept,          // accepted: nothing logged before the hold, the chosen kind after it
  kRefuse,          // message, refused
  kRefuseExisting,  // on an existing record message, refused; a new record goes on
                    // before the hold and is accepted after it
  kKind,            // chooses the kind to log and goes on
  kAcceptValue,     // accepted with nothing logged when the value is `value`; else goes on
  kCheck,           // a routine of its own
};
// The argument of a rule's message.
enum class RuleArg : uint8_t { kNone, kBufferName, kTableName, kFieldLabel };

struct FieldCheckContext;
// A rule's own routine: kRuleNext to go on, kRuleAccept, kCheckRefuse or
// kCheckStop.
using RuleCheck = int (*)(FieldCheckContext& context);
inline constexpr int kRuleNext = 2;
inline constexpr int kRuleAccept = 3;

struct MetaFieldRule {
  int16_t table;
  int16_t first;  // positions first to last
  int16_t last;
  uint8_t phase;  // 1 before the schema-change hold, 2 after it
  RuleAction action;
  int16_t message;
  RuleArg arg;
  int16_t kind;    // the kind a kKind rule chooses
  int32_t value;   // the value a kAcceptValue rule accepts
  RuleCheck check;
  const char* what;  // what the rule stands for, in messages of the tests
};

// The rules in the order they apply.
std::span<const MetaFieldRule> scMetaFieldRules();

// ---- Entries ----------------------------------------------------------------------------

// Every check answers kCheckAccept, kCheckRefuse (after one message) or
// kCheckStop; none runs while the log is replayed.
int scMetaValidateCheck(RecordBuffer* buffer);

// Shared checks: kCheckAccept or kCheckRefuse after a message.
int scCheckFrozenTable(RecordBuffer* buffer, int position);
int scCheckFrozenOwner(RecordBuffer* buffer, int position);
// Mode 1 for field assignment, 2 for deletion.
int scCheckSql92Table(RecordBuffer* buffer, int position, int mode);
// Digit runs with at most one of C, L, R, T and at most one U (either
// case); a digit run may not follow a letter that itself followed digits.
bool scCheckAttrText(const char* text);
// The record id of the _File of that name (0 when none).
int scFindNamedTableRecid(const DbCacheEntry* entry, const char* name, int64_t* recordId);
int scFindSequenceTableRecid(const DbCacheEntry* entry, int64_t* recordId);
// Adds delta to position 24 of every _Field of the table above `from`.
int scShiftFieldOrders(int64_t fileRecid, RecordBuffer* buffer, int delta, int from);
// Loads the table's mandatory-field list through its database type
// (number 0: read from the field's _File).
int scLoadMandatoryList(RecordBuffer* buffer, int tableNumber);
int scTableLoadByRecid(RecordBuffer* buffer, int64_t fileRecid);
// The type information of the database type of a _Field's (or a _File's)
// table, or null.
const DbTypeInfo* scFieldDbTypeInfo(int database, int64_t recordId, bool isFile);

// The interpreter's option word bit that lets frozen tables change.
extern uint32_t scInterpreterOptions;
inline constexpr uint32_t kOptionFrozenWrites = 0x02;
