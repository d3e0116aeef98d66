// The field-assignment check on meta-schema records: a table of rules by
// table and position, applied in two phases (before and after the
// schema-change hold), and the routines of the rules that need their own.
#include <algorithm>
#include <cstring>
#include <string>

#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/meta_checks_impl.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/ident_check.h"
#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

namespace metacheck {
namespace {

// The largest int16_t, used as the open upper end of a position range. A rule from 59 to kAll
// covers 59 and everything above it.
constexpr int16_t kAll = 32767;

// ---- The value assigned ------------------------------------------------------------------

bool valueUnknown(const ValueCell* value) { return !value || (value->flags & 0x7f) != 0; }

// An unknown value reads as 0, so a rule that must tell "unknown" from 0 has to call valueUnknown
// first, as fieldOrder does before its range test.
int32_t valueInteger(const ValueCell* value) { return valueUnknown(value) ? 0 : cellGet<int32_t>(value); }

// Unknown and empty values both give an empty string, so a caller cannot tell them apart from the
// result.
std::string valueText(const ValueCell* value) {
  if (valueUnknown(value) || value->length <= 0) return {};
  // Copies by length, so the cell's bytes need no terminating zero; the string supplies one for
  // the callers that use c_str().
  return std::string(reinterpret_cast<const char*>(value->value), static_cast<size_t>(value->length));
}

// Packs the message and answers kCheckRefuse in one step, so a routine can return the call
// directly and a refusal carries one message.
int refuse(int message, std::initializer_list<MsgArg> args = {}) {
  msgnPack(message, MsgArgs(args));
  return kCheckRefuse;
}

// Finds the text the message names from the context, so that rules in the table need only a
// RuleArg. Routines with their own arguments call refuse directly.
int argRefuse(FieldCheckContext& c, int message, RuleArg arg) {
  switch (arg) {
    case RuleArg::kBufferName: return refuse(message, {bufferName(c.buffer)});
    case RuleArg::kTableName: return refuse(message, {tableEntryName(c.buffer)});
    case RuleArg::kFieldLabel: {
      Record record(c.buffer);
      // The label string is a temporary that lives until refuse has returned, which is long enough
      // for its characters to be passed by pointer.
      return refuse(message, {record.text(kFieldLabel).c_str()});
    }
    case RuleArg::kNone: break;
  }
  return refuse(message);
}

// Success is kRuleNext and not kRuleAccept, so a caller can add tests of its own or let later
// rules run. identValue turns the same result into a final accept.
int checkIdent(const std::string& text) { return utCheckIdent(text.c_str(), kIdentUnderscoreFirst) == 0 ? kRuleNext : kCheckRefuse; }

// The type information of the record's table's database type.
const DbTypeInfo* typeInfoOf(FieldCheckContext& c, int64_t fileRecid) {
  // The last argument says that the record id belongs to a _File. componentCapability15 passes
  // false because it starts from a _Field.
  return fieldDbTypeInfo(c.database, fileRecid, true);
}

// The type name of the _Db of the _File ("" when unknown).
std::string dbTypeOfFile(int database, int64_t fileRecid) {
  // Two steps by record id: the _File gives its _Db, and the _Db gives the type name. A missing
  // record and a failed read both end in the empty string.
  Other file(kMetaFile, database);
  if (file.read(fileRecid) != 0) return {};
  Other db(kMetaDbTableNum, database);
  if (db.read(file.recid(kFileDbRecid)) != 0) return {};
  return db.text(kDbTypeName);
}

// ---- Shared rule routines --------------------------------------------------------------

int frozenAndSql92(FieldCheckContext& c) {
  // A _File record carries the frozen mark itself; the other tables have to look it up through the
  // _File that owns them.
  const int frozen = c.table == kMetaFile ? frozenTable(c.buffer, c.position)
                                          : frozenOwner(c.buffer, c.position);
  if (frozen != kCheckAccept) return frozen;
  const int sql92 = sql92Table(c.buffer, c.position, 1);
  // The shared checks answer kCheckAccept, which must become kRuleNext here. Passed on as it is,
  // the 0 would end phase 1 and make fieldCheck answer "accepted" without the hold, the second
  // phase or a log record.
  return sql92 == kCheckAccept ? kRuleNext : sql92;
}

int sql92Only(FieldCheckContext& c) {
  // Leaves out the frozen test that frozenAndSql92 makes first; the rules use it for _Index-Field.
  const int sql92 = sql92Table(c.buffer, c.position, 1);
  return sql92 == kCheckAccept ? kRuleNext : sql92;
}

// A permission list may be changed only by a user it admits.
int canDoList(FieldCheckContext& c, int message, RuleArg arg) {
  Record record(c.buffer);
  // The list tested is the one the record holds at this position, not the one being assigned. A
  // user therefore cannot get in by assigning a list that names him.
  const std::string list = record.text(c.position);
  // This runs in phase 1, so the accept ends the whole check: no hold is taken and no change is
  // logged for a permission list.
  if (canDoCheck(list.c_str(), dbdUserId(c.database))) return kRuleAccept;
  return argRefuse(c, message, arg);
}

// The owning _File's records may not change (position 24).
int ownerNotLocked(FieldCheckContext& c) {
  Record record(c.buffer);
  Other file(kMetaFile, c.database);
  const int status = file.read(record.recid(kOwnerFile));
  if (status == kStatusFailed) return kCheckStop;
  // A missing owner stops a _Field with message 488. For the other tables the check goes on, so a
  // new _Index can still reach the rule that accepts its table.
  if (status != 0) return c.table == kMetaField ? refuse(488) : kRuleNext;
  return file.logical(kFileLocked) ? refuse(486) : kRuleNext;
}

int attrText(FieldCheckContext& c) {
  // Runs after the hold, so accepting still leads to logRecord with whatever kind the earlier
  // rules chose.
  if (attrTextValid(valueText(c.value).c_str())) return kRuleAccept;
  return argRefuse(c, 3287, RuleArg::kFieldLabel);
}

// For names that need no test beyond the identifier check. Accepting here also keeps the catch-all
// refusal at the end of the _Index rules from being reached.
int identValue(FieldCheckContext& c) { return checkIdent(valueText(c.value)) == kRuleNext ? kRuleAccept : kCheckRefuse; }

// ---- _File -------------------------------------------------------------------------------

int fileCanDo(FieldCheckContext& c) { return canDoList(c, 499, RuleArg::kTableName); }

int fileNotLocked(FieldCheckContext& c) {
  // Reads the lock from the _File record itself. Position 24, the lock, is accepted in phase 1, so
  // it can be cleared without meeting this test.
  Record record(c.buffer);
  return record.logical(kFileLocked) ? refuse(486) : kRuleNext;
}

// Tests the new name in order of cost: identifier form, then length, then a lookup among the
// views. The old name goes to the change record only when all three pass.
int fileName(FieldCheckContext& c) {
  const std::string name = valueText(c.value);
  if (checkIdent(name) != kRuleNext) return kCheckRefuse;
  // The limit counts bytes: a name of 32 passes and one of 33 is refused.
  if (name.size() > 32) return refuse(158, {name.c_str()});
  MetaQuery* view = nullptr;
  const int found = bufCreateQuery(&view, kMetaView, kIxViewByName, name.c_str(), nullptr, c.database, 0, 0);
  // The query serves only to learn whether a view has the name. It is closed before the result is
  // examined, so none of the returns below leaves it open.
  bufCloseQuery(view);
  if (found == kStatusFailed) return kCheckStop;
  // Tables and views share one set of names, so a name that a view already has is refused for a
  // table.
  if (found == 0 || found == 2) return refuse(1623, {name.c_str()});
  Record record(c.buffer);
  // The record still holds the old name while the new one is in the value, so this is the last
  // point at which the old name can be saved for the log.
  putText(changeTableName(c.record), kChangeTableNameSize, record.text(kFileName));
  c.record.tableNameFlag = 1;
  return kRuleAccept;
}

int filePrimary(FieldCheckContext& c) {
  if (valueUnknown(c.value)) return refuse(159);
  // A new table gets no primary-index change of its own; the kind chosen earlier stays. For an
  // existing one the new index's record id is logged, cut to 32 bits.
  if (!c.isNew) {
    c.record.kind = kChangeTablePrimary;
    c.record.relatedId = static_cast<int32_t>(valueUnknown(c.value) ? 0 : cellGet<int64_t>(c.value));
  }
  return kRuleAccept;
}

// The _Db that gives the table's type: the database's own, or a foreign
// schema holder of the same type as the one it replaces.
int fileDb(FieldCheckContext& c) {
  // An unknown value is accepted at once, before any _Db is read.
  if (valueUnknown(c.value)) return kRuleAccept;
  Other db(kMetaDbTableNum, c.database);
  int status = db.read(cellGet<int64_t>(c.value));
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuse(1191);
  // The database's own _Db needs no type comparison. The tests below apply to foreign schema
  // holders.
  if (db.logical(kDbOwn)) return kRuleAccept;
  const std::string type = db.text(kDbTypeName);
  if (!db.logical(kDbForeign) || type.empty() || utStrCmpNoCaseTrim(type.c_str(), "DEVEVOZA") == 0)
    return refuse(1221);
  // The record still gives the _Db being replaced. With none set there is no earlier type to
  // match, so the new holder is accepted as it stands.
  Record record(c.buffer);
  const int64_t current = record.recid(kFileDbRecid);
  if (current == 0) return kRuleAccept;
  Other old(kMetaDbTableNum, c.database);
  status = old.read(current);
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuse(1191);
  const std::string oldType = old.text(kDbTypeName);
  // Types are compared without regard to case or surrounding blanks. A table may move between two
  // holders of one type but not to a holder of another type.
  if (oldType.empty() || utStrCmpNoCaseTrim(oldType.c_str(), type.c_str()) != 0) return refuse(2319);
  return kRuleAccept;
}

// ---- _Field ------------------------------------------------------------------------------

int fieldCanDo(FieldCheckContext& c) { return canDoList(c, 500, RuleArg::kFieldLabel); }

// Has three outcomes: an unchanged value logs nothing, a database type with the byte-15 capability
// may change freely, and otherwise the field must not be a component of an index.
int fieldCaseSensitive(FieldCheckContext& c) {
  Record record(c.buffer);
  if (!valueUnknown(c.value) && record.logical(27) == (valueInteger(c.value) != 0)) {
    // Kind 0 means there is nothing to log. The check still goes on to phase 2, where the lock on
    // the owner's records is tested before position 27 is accepted.
    c.record.kind = 0;
    return kRuleNext;
  }
  c.record.kind = kChangeFieldRename;
  const DbTypeInfo* info = typeInfoOf(c, record.recid(kOwnerFile));
  if (info && dbtypeInfoByte15(info)) return kRuleNext;
  const int component = lookupFinds(kIxIndexFieldByField, bfDesc(c.buffer)->recordId, c.database);
  // The failure code is not zero, so it must be tested before the next line, which would otherwise
  // take it for "found" and refuse with the wrong message.
  if (component == kStatusFailed) return kCheckStop;
  return component ? refuse(3283, {record.text(kFieldLabel).c_str()}) : kRuleNext;
}

// Runs in phase 1 and chooses the kind itself. The later rule for position 11 in phase 2 merely
// accepts, so what is set here is what gets logged.
int fieldOrder(FieldCheckContext& c) {
  if (valueUnknown(c.value)) return refuse(7998);
  // The lowest position allowed is 2: a value of 1 is refused with 7999 and 2 passes.
  if (valueInteger(c.value) < 2) return refuse(7999, {valueInteger(c.value)});
  Record record(c.buffer);
  c.record.kind = kChangeFieldOrder;
  // The old position goes into the log record, with 0 standing for unknown. Moving a field from 3
  // to 7 logs 3; the new position is not put in here.
  changeSetSmall(c.record, static_cast<int16_t>(record.unknown(kFieldOrder11) ? 0 : record.integer(kFieldOrder11)));
  return kRuleNext;
}

int fieldName(FieldCheckContext& c) {
  if (checkIdent(valueText(c.value)) != kRuleNext) return kCheckRefuse;
  Record record(c.buffer);
  // Saves the name the record holds now, before the assignment replaces it. The kind was already
  // set to kChangeFieldRename by a phase 1 rule.
  putText(changeFieldName(c.record), kChangeFieldNameSize, record.text(kFieldName));
  c.record.fieldNameFlag = 1;
  return kRuleAccept;
}

// Stores a dependent field of the record; the store itself is not checked.
template <class Store>
void storeUnchecked(Store store) {
  // The earlier state is saved and put back instead of being set to 0, so a call made while a
  // replay is running does not end that replay's mode.
  const int replay = scReplayActive;
  // fieldCheck answers kCheckAccept at once while this is set. Without it dependent positions such
  // as _Field 5 or _File 29 would reach the catch-all refusal of their table.
  scReplayActive = 1;
  store();
  scReplayActive = replay;
}

// Turns the type name into a code, refuses what cannot be stored, and then fills the fields that
// follow from the type. All refusals come before the first store, so a refused assignment leaves
// the record as it was.
int fieldDataType(FieldCheckContext& c) {
  const std::string name = valueText(c.value);
  // The code drives the rest of the routine; the name is kept for the messages and is not compared
  // again.
  const int code = dtCodeOfValue(c.value);
  static constexpr struct { int code; int message; } kRefused[] = {{13, 1845}, {10, 3288}, {11, 3288}, {14, 3288}};
  for (const auto& r : kRefused)
    if (code == r.code) return refuse(r.message, {name.c_str()});
  Record record(c.buffer);
  // A new field may take any type that passes the code tests. An existing one is tested against
  // the type of the database that holds its table.
  if (!c.isNew) {
    const std::string type = dbTypeOfFile(c.database, record.recid(kOwnerFile));
    // Only a foreign schema holder may change the type of an existing field.
    if (!type.empty() && utStrCmpNoCaseTrim(type.c_str(), "DEVEVOZA") == 0) return refuse(171);
  }
  // Codes below 1 stand for no usable type and must be stopped here, because the code is used
  // below to choose a default format and initial value.
  if (code < 1) return refuse(188);
  dtNameToValue(c.value, code);
  storeUnchecked([&] {
    record.setInteger(kFieldType, code);
    // The format is replaced whenever the type is assigned, because one written for the old type
    // may not suit the new one. The initial value is replaced only when the type has a default.
    record.setText(kFieldFormat, fmDefaultFormat(code));
    if (const char* initial = fmDefaultInitial(code)) record.setText(kFieldInitial, initial);
    // Type 5 is the one that fieldDecimals limits. It gets 2 decimals when none are set; a number
    // already there is kept, so a field with 4 decimals stays at 4.
    if (code == 5 && record.unknown(kFieldDecimals)) record.setInteger(kFieldDecimals, 2);
  });
  return kRuleAccept;
}

int fieldInitial(FieldCheckContext& c) {
  // Existing fields log a format change. For a new field the kind is left as it was.
  if (!c.isNew) c.record.kind = kChangeFieldFormat;
  return kRuleAccept;
}

int fieldMandatory(FieldCheckContext& c) {
  // An unknown value reads as 0 and so is logged as kChangeFieldOptional.
  c.record.kind = valueInteger(c.value) != 0 ? kChangeFieldMandatory : kChangeFieldOptional;
  return kRuleAccept;
}

int fieldFormat(FieldCheckContext& c) {
  if (valueUnknown(c.value)) return refuse(190);
  Record record(c.buffer);
  // A format may be assigned before the type. With no type yet there is no format change to log,
  // so the kind goes back to 0.
  if (record.unknown(kFieldType)) {
    c.record.kind = 0;
    return kRuleAccept;
  }
  c.record.kind = kChangeFieldFormat;
  return kRuleAccept;
}

int fieldDecimals(FieldCheckContext& c) {
  Record record(c.buffer);
  // The limit concerns type 5 alone: 10 decimals pass and 11 are refused with 179. An unknown
  // value passes.
  if (record.integer(kFieldType) == 5 && !valueUnknown(c.value) && valueInteger(c.value) > kMaxDecimals)
    return refuse(179);
  // Replaces kChangeFieldRename, which a phase 1 rule set for positions 12 and 13. The last kind
  // set is the one that is logged.
  c.record.kind = kChangeFieldFormat;
  return kRuleAccept;
}

int fieldExtent(FieldCheckContext& c) {
  // The extent is free while the field is new. Afterwards it depends on the database type's
  // byte-16 capability, and the kind logged is the one from phase 1.
  if (c.isNew) return kRuleAccept;
  Record record(c.buffer);
  const DbTypeInfo* info = typeInfoOf(c, record.recid(kOwnerFile));
  if (info && dbtypeInfoByte16(info)) return kRuleAccept;
  return refuse(178);
}

// ---- _Index ------------------------------------------------------------------------------

int indexActive(FieldCheckContext& c) {
  // An index can be switched off here but not on. Assigning the state it already has goes on, and
  // an unknown value counts as switching it off.
  Record record(c.buffer);
  const bool wanted = valueInteger(c.value) != 0;
  if (!valueUnknown(c.value) && record.logical(kIndexActive) == wanted) return kRuleNext;
  if (wanted) return refuse(999, {"", ""});
  Other file(kMetaFile, c.database);
  const int status = file.read(record.recid(kOwnerFile));
  if (status == kStatusFailed) return kCheckStop;
  // Meta-schema tables have negative numbers, so this keeps their indexes active. An index whose
  // _File is not found goes on.
  if (status == 0 && file.integer(kFileNumber) < 0)
    return refuse(998, {record.text(kIndexName).c_str(), file.text(kFileName).c_str()});
  return kRuleNext;
}

int indexTable(FieldCheckContext& c) {
  if (!c.isNew) return argRefuse(c, 180, RuleArg::kBufferName);
  // The table is loaded from the value because the record does not hold its owner yet. An unknown
  // value passes record id 0.
  tableLoadByRecid(c.buffer, valueUnknown(c.value) ? 0 : cellGet<int64_t>(c.value));
  return kRuleAccept;
}

int indexUnique(FieldCheckContext& c) {
  Record record(c.buffer);
  const DbTypeInfo* info = typeInfoOf(c, record.recid(kOwnerFile));
  if (info && dbtypeInfoByte15(info)) return kRuleAccept;
  return indexTable(c);
}

int indexRebuild(FieldCheckContext& c) {
  Record record(c.buffer);
  c.record.kind = kChangeIndexRebuild;
  // Here the owner comes from the record, since the value assigned is a flag and not a record id.
  tableLoadByRecid(c.buffer, record.recid(kOwnerFile));
  return kRuleAccept;
}

// ---- _Index-Field ------------------------------------------------------------------------

int componentField(FieldCheckContext& c) {
  // An unknown value becomes record id 0, and any id that names no _Field is refused with 5064 and
  // the id itself.
  const int64_t fieldRecid = valueUnknown(c.value) ? 0 : cellGet<int64_t>(c.value);
  Other field(kMetaField, c.database);
  const int status = field.read(fieldRecid);
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuse(5064, {fieldRecid});
  if (field.integer(kFieldType) == 8) return refuse(5063);
  // Going on leads to the rule for positions 2 to 4, which refuses an existing record and accepts
  // a new one. A bad field is therefore reported before the refusal to change an existing
  // component.
  return kRuleNext;
}

bool componentCapability15(FieldCheckContext& c) {
  Record record(c.buffer);
  // Goes from the component's field to that field's table and its database type; no type
  // information counts as not having the capability.
  const DbTypeInfo* info = fieldDbTypeInfo(c.database, record.recid(kComponentField), false);
  return info && dbtypeInfoByte15(info);
}

int componentKind(FieldCheckContext& c) {
  if (c.isNew || componentCapability15(c)) return kRuleAccept;
  return argRefuse(c, 180, RuleArg::kBufferName);
}

int componentAbbreviate(FieldCheckContext& c) {
  if (c.isNew || componentCapability15(c)) return kRuleAccept;
  // Switching the flag on logs kChangeIndexAbbreviate; switching it off keeps the kind the phase 1
  // rule chose for positions 5 to 7.
  if (valueInteger(c.value) != 0) {
    Record record(c.buffer);
    c.record.kind = kChangeIndexAbbreviate;
    // The change is logged against the record's owner at position 2 instead of the component
    // record itself.
    c.record.recordId = static_cast<int32_t>(record.recid(kOwnerFile));
  }
  return kRuleAccept;
}

// ---- _User -------------------------------------------------------------------------------

int userName(FieldCheckContext& c) {
  // Existing records never get this far, because the rule before this one refuses them with 712.
  return utCheckNameChars(valueText(c.value).c_str()) == 0 ? kRuleAccept : kCheckRefuse;
}

int userPassword(FieldCheckContext& c) {
  if (c.isNew) return kRuleAccept;
  Record record(c.buffer);
  const std::string user = record.text(2);
  // A user may change his own password and no other. The names are compared without regard to case
  // or surrounding blanks.
  if (utStrCmpNoCaseTrim(user.c_str(), dbdUserId(c.database)) != 0) return refuse(711);
  return kRuleAccept;
}

// ---- _Sequence ---------------------------------------------------------------------------

int sequenceName(FieldCheckContext& c) { return checkIdent(valueText(c.value)); }

const char* schemaName(FieldCheckContext& c) {
  // Used for message arguments, so a missing cache entry or schema gives an empty name instead of
  // a null pointer.
  const TableCacheEntry* table = tableEntry(c.buffer);
  return table && table->schema ? table->schema->logicalName : "";
}

int sequenceDb(FieldCheckContext& c) {
  if (!c.isNew) return refuse(3284, {schemaName(c)});
  const int64_t dbRecid = valueUnknown(c.value) ? 0 : cellGet<int64_t>(c.value);
  Other db(kMetaDbTableNum, c.database);
  const int status = db.read(dbRecid);
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuse(3285, {dbRecid, schemaName(c)});
  const std::string type = db.text(kDbTypeName);
  // This rule logs a record during phase 1, so it must take the hold itself. fieldCheck asks for
  // it again later, which does no harm because it is taken once per transaction.
  if (const int hold = takeHold(c.buffer); hold != kCheckAccept) return hold;
  // Works on a copy, since sequenceChange also matches position 10 and fills c.record for the log
  // call at the end of fieldCheck. The two changes are thus logged separately.
  SchemaChangeRecord record = c.record;
  int64_t tableRecid = 0;
  findSequenceTableRecid(tableEntry(c.buffer) ? tableEntry(c.buffer)->schema : nullptr, &tableRecid);
  record.relatedId = static_cast<int32_t>(tableRecid);
  if (!dbtypeInfoFlag17(dbtypeInfoByName(type.c_str()))) {
    msgn(3286);
    record.kind = kChangeSequenceDelete;
    logRecord(record);
    return kRuleNext;
  }
  // The sequence manager's probe of a new sequence comes with the sequence
  // definitions; until then the status says "not probed".
  record.kind = kChangeSequenceCreate;
  changeSetSmall(record, -1);
  if (logRecord(record) != kCheckAccept) return kCheckRefuse;
  return kRuleNext;
}

// Applies to nearly all _Sequence positions, and comes after the rules for name, number and
// database so that their refusals win.
int sequenceChange(FieldCheckContext& c) {
  int64_t tableRecid = 0;
  const TableCacheEntry* table = tableEntry(c.buffer);
  if (findSequenceTableRecid(table ? table->schema : nullptr, &tableRecid) != kCheckAccept)
    return refuse(kMsgCannotChange, {bufferName(c.buffer)});
  c.record.kind = kChangeSequenceChange;
  c.record.relatedId = static_cast<int32_t>(tableRecid);
  changeSetSmall(c.record, 0);
  // Tells the log which position changed: assigning position 5 stores 5 here.
  changeSetSmall14(c.record, static_cast<int16_t>(c.position));
  return kRuleNext;
}

// ---- _Db ---------------------------------------------------------------------------------

bool isOwnType(const std::string& type) { return utStrCmpNoCaseTrim(type.c_str(), "DEVEVOZA") == 0; }

int dbTypeName(FieldCheckContext& c) {
  Record record(c.buffer);
  // The type name and the foreign flag constrain each other but are assigned one at a time. The
  // first of them is accepted because the other is still unknown, and the second is tested against
  // it.
  if (record.unknown(kDbForeign)) return kRuleAccept;
  const bool foreign = record.logical(kDbForeign);
  const bool own = isOwnType(valueText(c.value));
  // Equal means a contradiction: foreign with the own type (both true), or not foreign with
  // another type (both false). The two valid pairs have one true and one false.
  return foreign == own ? refuse(1224) : kRuleAccept;
}

int dbForeign(FieldCheckContext& c) {
  Record record(c.buffer);
  // The mirror of dbTypeName: here the flag is new and the type name comes from the record, so the
  // order in which the two are assigned does not matter.
  if (record.unknown(kDbTypeName)) return kRuleAccept;
  const bool foreign = valueInteger(c.value) != 0;
  const bool own = isOwnType(record.text(kDbTypeName));
  return foreign == own ? refuse(1224) : kRuleAccept;
}

int dbStamp(FieldCheckContext& c) {
  Record record(c.buffer);
  return isOwnType(record.text(kDbTypeName)) ? kRuleAccept : refuse(1989);
}

int dbMarker(FieldCheckContext& c) {
  int64_t tableRecid = 0;
  const TableCacheEntry* table = tableEntry(c.buffer);
  findNamedTableRecid(table ? table->schema : nullptr, "_Db", &tableRecid);
  // The rules send positions 14 and 16 here, so whatever is not 14 is the collation.
  c.record.kind = c.position == 14 ? kChangeDbCharset : kChangeDbCollation;
  c.record.relatedId = static_cast<int32_t>(tableRecid);
  return kRuleAccept;
}

int dbArray(FieldCheckContext& c) {
  if (c.index > 5) return refuse(486);
  if (c.index == 1 || c.index == 2 || c.index == 5) {
    msgt("%BFatal: the master block's flags are not built yet.", {});
    return kCheckRefuse;
  }
  return kRuleAccept;
}

// ---- Triggers ----------------------------------------------------------------------------

struct TriggerEvent {
  // Compared without regard to case or surrounding blanks.
  const char* name;
  // The event's bit in the first byte of the table's _Cache.
  uint8_t bit;
};
// The seven bits here and kMaskFieldTrigger, 0x10, fill the byte without overlap: 0x0F and 0xE0
// from the events and 0x10 between them. A further event would need room elsewhere.
constexpr TriggerEvent kTableEvents[] = {
    {"CREATE", 0x01}, {"DELETE", 0x02}, {"FIND", 0x04}, {"WRITE", 0x08},
    {"REPLICATION-CREATE", 0x20}, {"REPLICATION-DELETE", 0x40}, {"REPLICATION-WRITE", 0x80}};
constexpr uint8_t kMaskFieldTrigger = 0x10;
// The same bit as FIND in the table above, but in a different byte: this one marks a field's own
// byte, while byte 0 holds the table's events.
constexpr uint8_t kFieldByteAssign = 0x04;

const TriggerEvent* tableEvent(const std::string& name) {
  // Scans the list in order and gives null for a name that is not in it, which the callers turn
  // into message 3295.
  for (const TriggerEvent& e : kTableEvents)
    if (utStrCmpNoCaseTrim(name.c_str(), e.name) == 0) return &e;
  return nullptr;
}

bool isAssign(const std::string& name) { return utStrCmpNoCaseTrim(name.c_str(), "ASSIGN") == 0; }

// Covers all built-in trigger positions ahead of the more specific rules, so those see new records
// only.
int triggerNew(FieldCheckContext& c) { return c.isNew ? kRuleNext : refuse(3290); }

// The _Cache bytes of the table (a single 0 byte when empty).
std::string cacheBytes(Other& file) {
  std::string bytes = file.bytes(kFileCache);
  // Callers read and write bytes[0] without testing the size, so there must be at least one byte.
  if (bytes.empty()) bytes.assign(1, '\0');
  return bytes;
}

// Records the new trigger in its table's _Cache mask. The owner positions must be assigned before
// the event, because the routine reads them from the record to find the _File and, for a field
// trigger, the _Field.
int triggerEvent(FieldCheckContext& c) {
  Record record(c.buffer);
  const bool field = c.table == kMetaFieldTrigger;
  // The two trigger tables keep the table's record id in different places: position 3 for a field
  // trigger, whose position 2 is the field, and position 2 for a table trigger.
  const int64_t fileRecid = record.recid(field ? 3 : 2);
  const int64_t fieldRecid = field ? record.recid(2) : 0;
  if (fileRecid == 0 || (field && fieldRecid == 0)) return refuse(3292);
  Other file(kMetaFile, c.database);
  int status = file.read(fileRecid);
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuse(3293, {fileRecid});
  // Negative table numbers are meta-schema tables, which take no triggers.
  if (file.integer(kFileNumber) < 0) return refuse(kMsgMetaTrigger);
  std::string bytes = cacheBytes(file);
  const std::string event = valueText(c.value);
  if (field) {
    Other target(kMetaField, c.database);
    status = target.read(fieldRecid);
    if (status == kStatusFailed) return kCheckStop;
    if (status != 0) return refuse(3293, {fieldRecid});
    if (!isAssign(event)) return refuse(3295, {event.c_str()});
    // A field with an extent takes no ASSIGN trigger.
    if (target.integer(kFieldExtent) != 0) return refuse(3296);
    bytes[0] = static_cast<char>(static_cast<uint8_t>(bytes[0]) | kMaskFieldTrigger);
    c.record.kind = kChangeTriggerCreate;
    c.record.relatedId = static_cast<int32_t>(fieldRecid);
  } else {
    const TriggerEvent* e = tableEvent(event);
    if (!e) return refuse(3295, {event.c_str()});
    // Setting the bit keeps the other events: with CREATE already there, adding WRITE turns 0x01
    // into 0x09.
    bytes[0] = static_cast<char>(static_cast<uint8_t>(bytes[0]) | e->bit);
  }
  // Position 29 of _File is in no accepting rule after the hold, so this store has to go around
  // the check.
  storeUnchecked([&] { file.setBytes(kFileCache, bytes); });
  return kRuleAccept;
}

// ---- The rules ---------------------------------------------------------------------------

using A = RuleAction;
using G = RuleArg;
// Short names for the table column of the rules below, to keep each rule on one line.
constexpr int16_t F = kMetaFile, D = kMetaField, X = kMetaIndexTable, C = kMetaIndexField,
                  U = kMetaUser, B = kMetaDbTableNum, S = kMetaSequenceTable, TT = kMetaTableTrigger,
                  FT = kMetaFieldTrigger;

// Order matters. Within a phase, wide tests such as the frozen check stand before the rules for
// single positions, and each catch-all refusal stands last. A kKind rule ends nothing, so it needs
// a later rule to accept. Freezing shows this: _File 22 gets its kind in phase 1; in phase 2 the
// value 1 is accepted, while any other value falls through to refusal 177. A new position of
// _File, _Field or _Index needs its rule above the catch-all.
constexpr MetaFieldRule kRules[] = {
    // _File, before the hold.
    {F, 59, kAll, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File beyond the built-in positions"},
    {F, 0, 58, 1, A::kCheck, 0, G::kNone, 0, 0, frozenAndSql92, "_File frozen or SQL-92"},
    {F, 2, 2, 1, A::kKind, 0, G::kNone, kChangeTableRename, 0, nullptr, "_File name"},
    {F, 22, 22, 1, A::kKind, 0, G::kNone, kChangeTableRename, 0, nullptr, "_File kind"},
    {F, 4, 4, 1, A::kRefuseExisting, 7981, G::kNone, 0, 0, nullptr, "_File number"},
    {F, 11, 14, 1, A::kCheck, 499, G::kTableName, 0, 0, fileCanDo, "_File permissions"},
    {F, 42, 43, 1, A::kCheck, 499, G::kTableName, 0, 0, fileCanDo, "_File permissions"},
    {F, 15, 15, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File 15"},
    {F, 21, 21, 1, A::kAcceptValue, 0, G::kNone, 0, kNeverStored, nullptr, "_File 21 never stored"},
    {F, 26, 26, 1, A::kAcceptValue, 0, G::kNone, 0, kNeverStored, nullptr, "_File 26 never stored"},
    {F, 23, 25, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File 23 to 25"},
    {F, 46, 46, 1, A::kRefuseExisting, 7979, G::kNone, 0, 0, nullptr, "_File area"},
    // _File, after the hold.
    {F, 0, kAll, 2, A::kCheck, 486, G::kNone, 0, 0, fileNotLocked, "_File records locked"},
    {F, 2, 2, 2, A::kCheck, 0, G::kNone, 0, 0, fileName, "_File name"},
    {F, 3, 3, 2, A::kCheck, 159, G::kNone, 0, 0, filePrimary, "_File primary index"},
    {F, 4, 4, 2, A::kRefuseExisting, 7981, G::kNone, 0, 0, nullptr, "_File number"},
    {F, 5, 5, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File 5"},
    {F, 15, 15, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File 15"},
    {F, 16, 16, 2, A::kCheck, 0, G::kNone, 0, 0, fileDb, "_File type's _Db"},
    {F, 17, 20, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File 17 to 20"},
    {F, 22, 22, 2, A::kAcceptValue, 0, G::kNone, 0, 1, nullptr, "_File frozen"},
    {F, 30, 41, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_File 30 to 41"},
    {F, 44, 45, 2, A::kCheck, 3287, G::kFieldLabel, 0, 0, attrText, "_File display attributes"},
    {F, 46, 46, 2, A::kRefuseExisting, 7979, G::kNone, 0, 0, nullptr, "_File area"},
    {F, 0, kAll, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_File other positions"},
    // _Field, before the hold.
    {D, 55, kAll, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field beyond the built-in positions"},
    {D, 0, 54, 1, A::kCheck, 0, G::kNone, 0, 0, frozenAndSql92, "_Field frozen or SQL-92"},
    {D, 20, 20, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field 20"},
    {D, 3, 5, 1, A::kKind, 0, G::kNone, kChangeFieldRename, 0, nullptr, "_Field name and type"},
    {D, 10, 10, 1, A::kKind, 0, G::kNone, kChangeFieldRename, 0, nullptr, "_Field 10"},
    {D, 12, 13, 1, A::kKind, 0, G::kNone, kChangeFieldRename, 0, nullptr, "_Field 12 and 13"},
    {D, 16, 16, 1, A::kKind, 0, G::kNone, kChangeFieldRename, 0, nullptr, "_Field extent"},
    {D, 22, 24, 1, A::kKind, 0, G::kNone, kChangeFieldRename, 0, nullptr, "_Field 22 to 24"},
    {D, 53, 53, 1, A::kKind, 0, G::kNone, kChangeFieldRename, 0, nullptr, "_Field physical position"},
    {D, 27, 27, 1, A::kCheck, 3283, G::kFieldLabel, 0, 0, fieldCaseSensitive, "_Field case-sensitive"},
    {D, 11, 11, 1, A::kCheck, 7999, G::kNone, 0, 0, fieldOrder, "_Field record position"},
    {D, 14, 15, 1, A::kCheck, 500, G::kFieldLabel, 0, 0, fieldCanDo, "_Field permissions"},
    // _Field, after the hold.
    {D, 0, kAll, 2, A::kCheck, 486, G::kNone, 0, 0, ownerNotLocked, "_Field table's records locked"},
    {D, 2, 2, 2, A::kRefuseExisting, 189, G::kNone, 0, 0, nullptr, "_Field table"},
    {D, 3, 3, 2, A::kCheck, 0, G::kNone, 0, 0, fieldName, "_Field name"},
    {D, 4, 4, 2, A::kCheck, 188, G::kNone, 0, 0, fieldDataType, "_Field data type"},
    {D, 6, 6, 2, A::kCheck, 0, G::kNone, 0, 0, fieldInitial, "_Field initial value"},
    {D, 7, 7, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field 7"},
    {D, 11, 11, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field record position"},
    {D, 8, 8, 2, A::kCheck, 0, G::kNone, 0, 0, fieldMandatory, "_Field mandatory"},
    {D, 9, 9, 2, A::kCheck, 190, G::kNone, 0, 0, fieldFormat, "_Field format"},
    {D, 12, 12, 2, A::kCheck, 179, G::kNone, 0, 0, fieldDecimals, "_Field decimals"},
    {D, 16, 16, 2, A::kCheck, 178, G::kNone, 0, 0, fieldExtent, "_Field extent"},
    {D, 13, 13, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field order"},
    {D, 17, 21, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field 17 to 21"},
    {D, 27, 27, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field case-sensitive"},
    {D, 39, 42, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field 39 to 42"},
    {D, 22, 26, 2, A::kKind, 0, G::kNone, kChangeFieldFormat, 0, nullptr, "_Field 22 to 26"},
    {D, 22, 26, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field 22 to 26"},
    {D, 30, 38, 2, A::kKind, 0, G::kNone, kChangeFieldFormat, 0, nullptr, "_Field 30 to 38"},
    {D, 30, 38, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field 30 to 38"},
    {D, 43, 48, 2, A::kCheck, 3287, G::kFieldLabel, 0, 0, attrText, "_Field display attributes"},
    {D, 52, 52, 2, A::kKind, 0, G::kNone, kChangeFieldWidth, 0, nullptr, "_Field width"},
    {D, 52, 52, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Field width"},
    {D, 0, kAll, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Field other positions"},
    // _Index, before the hold.
    {X, 21, kAll, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Index beyond the built-in positions"},
    {X, 0, 5, 1, A::kCheck, 0, G::kNone, 0, 0, frozenAndSql92, "_Index frozen or SQL-92"},
    {X, 7, 20, 1, A::kCheck, 0, G::kNone, 0, 0, frozenAndSql92, "_Index frozen or SQL-92"},
    {X, 16, 16, 1, A::kRefuseExisting, 7977, G::kNone, 0, 0, nullptr, "_Index area"},
    {X, 9, 9, 1, A::kCheck, 999, G::kNone, 0, 0, indexActive, "_Index active"},
    {X, 3, 5, 1, A::kKind, 0, G::kNone, kChangeIndexChanged, 0, nullptr, "_Index name, unique, count"},
    // _Index, after the hold.
    {X, 0, kAll, 2, A::kCheck, 486, G::kNone, 0, 0, ownerNotLocked, "_Index table's records locked"},
    {X, 2, 2, 2, A::kCheck, 180, G::kBufferName, 0, 0, indexTable, "_Index table"},
    {X, 3, 3, 2, A::kCheck, 0, G::kNone, 0, 0, identValue, "_Index name"},
    {X, 4, 4, 2, A::kCheck, 180, G::kBufferName, 0, 0, indexUnique, "_Index unique"},
    {X, 5, 5, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Index component count"},
    {X, 11, 11, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Index 11"},
    {X, 6, 6, 2, A::kRefuseExisting, 1223, G::kNone, 0, 0, nullptr, "_Index number"},
    {X, 9, 9, 2, A::kCheck, 0, G::kNone, 0, 0, indexRebuild, "_Index active"},
    {X, 10, 10, 2, A::kRefuseExisting, 3289, G::kBufferName, 0, 0, nullptr, "_Index 10"},
    {X, 12, 12, 2, A::kRefuseExisting, 3289, G::kBufferName, 0, 0, nullptr, "_Index word"},
    {X, 16, 16, 2, A::kRefuseExisting, 7977, G::kNone, 0, 0, nullptr, "_Index area"},
    {X, 7, 8, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Index 7 and 8"},
    {X, 13, 15, 2, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Index 13 to 15"},
    {X, 0, kAll, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Index other positions"},
    // _Index-Field.
    {C, 0, kAll, 1, A::kCheck, 0, G::kNone, 0, 0, sql92Only, "_Index-Field SQL-92"},
    {C, 13, kAll, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Index-Field beyond the built-in positions"},
    {C, 5, 7, 1, A::kKind, 0, G::kNone, kChangeComponentChanged, 0, nullptr, "_Index-Field attributes"},
    {C, 0, 1, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Index-Field 1"},
    {C, 10, kAll, 2, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Index-Field 10 up"},
    {C, 4, 4, 2, A::kCheck, 5064, G::kNone, 0, 0, componentField, "_Index-Field field"},
    {C, 2, 4, 2, A::kRefuseExisting, 180, G::kBufferName, 0, 0, nullptr, "_Index-Field keys"},
    {C, 7, 7, 2, A::kRefuseExisting, 180, G::kBufferName, 0, 0, nullptr, "_Index-Field 7"},
    {C, 5, 5, 2, A::kCheck, 180, G::kBufferName, 0, 0, componentKind, "_Index-Field ascending"},
    {C, 6, 6, 2, A::kCheck, 0, G::kNone, 0, 0, componentAbbreviate, "_Index-Field abbreviate"},
    // _User: no hold, nothing logged.
    {U, 2, 2, 1, A::kRefuseExisting, 712, G::kNone, 0, 0, nullptr, "_User id"},
    {U, 2, 2, 1, A::kCheck, 0, G::kNone, 0, 0, userName, "_User id"},
    {U, 3, 3, 1, A::kCheck, 711, G::kNone, 0, 0, userPassword, "_User password"},
    {U, 0, kAll, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_User other positions"},
    // Storage areas and objects are never changed here.
    {kMetaArea, 0, kAll, 1, A::kRefuse, 7985, G::kNone, 0, 0, nullptr, "_Area"},
    {kMetaStorageObject, 0, kAll, 1, A::kRefuse, 7973, G::kTableName, 0, 0, nullptr, "_StorageObject"},
    {kMetaAreaExtent, 0, kAll, 1, A::kRefuse, 7973, G::kTableName, 0, 0, nullptr, "_AreaExtent"},
    // _Sequence.
    {S, 3, 3, 1, A::kRefuse, kMsgCannotChange, G::kBufferName, 0, 0, nullptr, "_Sequence number"},
    {S, 2, 2, 1, A::kCheck, 0, G::kNone, 0, 0, sequenceName, "_Sequence name"},
    {S, 10, 10, 1, A::kCheck, 3284, G::kNone, 0, 0, sequenceDb, "_Sequence database"},
    {S, 0, 8, 1, A::kCheck, 0, G::kNone, 0, 0, sequenceChange, "_Sequence change"},
    {S, 10, kAll, 1, A::kCheck, 0, G::kNone, 0, 0, sequenceChange, "_Sequence change"},
    // _Db.
    {B, 3, 3, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Db 3"},
    {B, 5, 5, 1, A::kAccept, 0, G::kNone, 0, 0, nullptr, "_Db 5"},
    {B, 4, 4, 1, A::kRefuseExisting, 1099, G::kNone, 0, 0, nullptr, "_Db type"},
    {B, 9, 9, 1, A::kRefuseExisting, 1099, G::kNone, 0, 0, nullptr, "_Db foreign"},
    {B, 10, 10, 1, A::kRefuse, 1099, G::kNone, 0, 0, nullptr, "_Db own"},
    {B, 15, 15, 1, A::kCheck, 486, G::kNone, 0, 0, dbArray, "_Db 15"},
    {B, 2, 2, 2, A::kCheck, 0, G::kNone, 0, 0, identValue, "_Db name"},
    {B, 4, 4, 2, A::kCheck, 1224, G::kNone, 0, 0, dbTypeName, "_Db type"},
    {B, 9, 9, 2, A::kCheck, 1224, G::kNone, 0, 0, dbForeign, "_Db foreign"},
    {B, 6, 6, 2, A::kCheck, 1989, G::kNone, 0, 0, dbStamp, "_Db 6"},
    {B, 14, 14, 2, A::kCheck, 0, G::kNone, 0, 0, dbMarker, "_Db character set"},
    {B, 16, 16, 2, A::kCheck, 0, G::kNone, 0, 0, dbMarker, "_Db collation"},
    // Table and field triggers.
    {TT, 0, 6, 2, A::kCheck, 3290, G::kNone, 0, 0, triggerNew, "table trigger on an existing record"},
    {FT, 0, 8, 2, A::kCheck, 3290, G::kNone, 0, 0, triggerNew, "field trigger on an existing record"},
    {FT, 4, 4, 2, A::kRefuse, 3291, G::kNone, 0, 0, nullptr, "field trigger position"},
    {TT, 3, 3, 2, A::kCheck, 0, G::kNone, 0, 0, triggerEvent, "table trigger event"},
    {FT, 5, 5, 2, A::kCheck, 0, G::kNone, 0, 0, triggerEvent, "field trigger event"},
};

// One rule: kRuleNext, kRuleAccept, kCheckRefuse or kCheckStop.
int applyRule(const MetaFieldRule& rule, FieldCheckContext& c) {
  // Carries out the plain actions here and leaves the rest to the rule's routine. The message and
  // argument columns of a kCheck rule are not used here, as the routine issues its own.
  switch (rule.action) {
    case A::kAccept: return kRuleAccept;
    case A::kRefuse: return argRefuse(c, rule.message, rule.arg);
    case A::kRefuseExisting:
      // Before the hold a new record must go on, or it would skip the hold and the log. After the
      // hold it is accepted, which also keeps it from the catch-all refusal.
      if (!c.isNew) return argRefuse(c, rule.message, rule.arg);
      return rule.phase == 1 ? kRuleNext : kRuleAccept;
    case A::kKind:
      // Overwrites any kind chosen earlier, so a later rule can make the choice more exact: _Field
      // 22 starts as a rename and is logged as a format change.
      c.record.kind = rule.kind;
      return kRuleNext;
    case A::kAcceptValue:
      // The unknown test comes first because an unknown value reads as 0 and would match a rule
      // for 0.
      return !valueUnknown(c.value) && valueInteger(c.value) == rule.value ? kRuleAccept : kRuleNext;
    case A::kCheck: return rule.check(c);
  }
  return kRuleNext;
}

// Applies the matching rules in table order until one decides. For _Field 12 with the value 3,
// phase 1 passes the frozen test and sets the rename kind; phase 2 passes the lock test, and
// fieldDecimals changes the kind to a format change and accepts.
int applyPhase(int phase, FieldCheckContext& c) {
  for (const MetaFieldRule& rule : kRules) {
    if (rule.table != c.table || rule.phase != phase || c.position < rule.first || c.position > rule.last)
      continue;
    const int result = applyRule(rule, c);
    if (result != kRuleNext) return result;
  }
  // No rule decided. In phase 1 this leads on to the hold; in phase 2 fieldCheck treats it as
  // accepted and logs the record.
  return kRuleNext;
}

}  // namespace

int fieldCheck(RecordBuffer* buffer, int position, ValueCell* value, int index) {
  // Changes being replayed were checked when they were first made. storeUnchecked relies on this
  // line as well.
  if (scReplayActive) return kCheckAccept;
  // Comes before the rules, so a schema that may not change refuses even the positions that phase
  // 1 would accept.
  if (const int status = schemaMayChange(buffer); status != kCheckAccept) return status;
  // One context serves both phases, so a kind or an old name set in phase 1 is still there when
  // the record is logged.
  FieldCheckContext c{buffer, bfDesc(buffer)->table, position, value, index, isNewRecord(buffer),
                      bfDesc(buffer)->database, newRecord(buffer)};
  int result = applyPhase(1, c);
  if (result == kRuleAccept) return kCheckAccept;  // nothing logged before the hold
  // What is left here is a refusal or a stop, and neither may take the hold.
  if (result != kRuleNext) return result;
  // Tables -7 to -64 need neither hold nor log once phase 1 has let them through. _Sequence, at
  // -67, lies outside the range and goes on.
  if (c.table <= -7 && c.table >= -64) return kCheckAccept;
  // The hold must be taken before phase 2, whose routines read other schema records and store
  // dependent fields.
  if (const int hold = takeHold(buffer); hold != kCheckAccept) return hold;
  result = applyPhase(2, c);
  // kRuleNext and kRuleAccept mean the same from here on: the change stands and is logged.
  if (result == kCheckRefuse || result == kCheckStop) return result;
  return logRecord(c.record);
}

// Deleting a trigger clears its bit in the table's trigger mask, or the
// field's ASSIGN mark, and the mask's field-trigger bit once no field has one.
int removeTrigger(RecordBuffer* buffer, SchemaChangeRecord& record) {
  // Undoes what triggerEvent put in the mask. It fills the caller's change record but does not log
  // it.
  Record trigger(buffer);
  const int database = bfDesc(buffer)->database;
  const bool field = bfDesc(buffer)->table == kMetaFieldTrigger;
  record.kind = kChangeTriggerDelete;
  // Position 2 is the field for a field trigger and the table for a table trigger.
  record.relatedId = static_cast<int32_t>(trigger.recid(2));
  Other file(kMetaFile, database);
  const int64_t fileRecid = trigger.recid(field ? 3 : 2);
  const int status = file.read(fileRecid);
  if (status == kStatusFailed) return kCheckStop;
  if (status != 0) return refuse(3293, {fileRecid});
  const std::string event = trigger.text(field ? 5 : 3);
  std::string bytes = cacheBytes(file);
  if (field) {
    if (!isAssign(event)) return refuse(3295, {event.c_str()});
    const size_t at = static_cast<size_t>(std::max(trigger.integer(4), 0));
    if (at < bytes.size()) bytes[at] = static_cast<char>(static_cast<uint8_t>(bytes[at]) & ~kFieldByteAssign);
    bool anyAssign = false;
    // Starts at 1 because byte 0 is the table's mask, where the same bit means FIND. The removed
    // trigger's mark must be cleared first, or it would count here.
    for (size_t i = 1; i < bytes.size(); ++i) anyAssign |= (static_cast<uint8_t>(bytes[i]) & kFieldByteAssign) != 0;
    // The bit stands for all field triggers of the table together, so it stays while another field
    // still has its ASSIGN mark.
    if (!anyAssign) bytes[0] = static_cast<char>(static_cast<uint8_t>(bytes[0]) & ~kMaskFieldTrigger);
  } else {
    const TriggerEvent* e = tableEvent(event);
    if (!e) return refuse(3295, {event.c_str()});
    // Clears this event alone: removing CREATE from 0x09 leaves 0x08, so WRITE stays.
    bytes[0] = static_cast<char>(static_cast<uint8_t>(bytes[0]) & ~e->bit);
  }
  // Reached after the event name has been recognised, so a refused deletion leaves the stored mask
  // unchanged.
  storeUnchecked([&] { file.setBytes(kFileCache, bytes); });
  return kCheckAccept;
}

}  // namespace metacheck

// The span refers to the constant table itself, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const MetaFieldRule> scMetaFieldRules() { return metacheck::kRules; }

int scMetaFieldCheck(RecordBuffer* buffer, int position, ValueCell* value, int index) {
  // The index is the array element being assigned; among the rules, dbArray alone reads it.
  return metacheck::fieldCheck(buffer, position, value, index);
}
