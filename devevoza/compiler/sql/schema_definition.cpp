// The schema statements' shared building blocks (see schema_definition.h).
#include "devevoza/compiler/sql/schema_definition.h"

#include <cstring>
#include <string>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/block_headers.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/record_creation.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/text.h"

namespace {

// Compiles SQL schema statements by generating 4GL parse trees that find, create, assign and
// delete records of _file, _field, _Index and _Index-Field, and passing them to the ordinary
// statement compiler. The schema is therefore changed when the resulting actions run, while
// ownership and naming are checked during compilation. Generated statements depend on each other
// through the record buffers: RECID(_file), RECID(_field) and RECID(_Index) refer to the record
// last found or created, so the order of emission matters. Names and database qualifiers are
// copied into new leaves for each tree.
constexpr size_t kSqlNameMax = 32;
constexpr SqlStateCode kSqlStateS0012 = 47029286;  // index not found
constexpr uint32_t kDictdbMain = 0x04;
constexpr uint32_t kDictdbClosedToChanges = 0x08 | 0x10;
constexpr int16_t kNodeFind = 20009;
constexpr int16_t kNodeFindKeyword = 20073;
constexpr int16_t kNodeNotLevel = kNodeExprLevel3;
constexpr int16_t kRuntimeNotMandatory = 1024;

// Column definition slots.
constexpr int kColName = 0, kColType = 1, kColNotNull = 2, kColUnique = 3, kColFormat = 4, kColLabel = 5,
              kColColumnLabel = 6, kColDefault = 7, kColCase = 8;
// Type node slots: the type keyword, the precision (or length), the scale.
constexpr int kTypeKeyword = 0, kTypePrecision = 1, kTypeScale = 2;

// SQL type keywords.
constexpr int16_t kSqlTypeWordInteger = 1055, kSqlTypeWordSmallint = 3660, kSqlTypeWordDecimal = 1104,
                  kSqlTypeWordNumeric = 3657, kSqlTypeWordReal = 3656, kSqlTypeWordFloat = 3659,
                  kSqlTypeWordDouble = 3658, kSqlTypeWordCharacter = 1199, kSqlTypeWordDate = 1061;

// Meta-schema fields read by the owner check.
constexpr int kFieldIndexFile = 2;
constexpr int kFieldFileDbLang = 22;
constexpr int kFieldFileFrozen = 24;
constexpr int kFieldFileOwner = 12;
constexpr int kFieldViewOwner = 8;
constexpr int kSqlDbLang = 1;

// The digits of a REAL, FLOAT or DOUBLE PRECISION column's format.
constexpr int kFloatingDigits = 10;

ParseNode* schemaLeaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
ParseNode* wordLeaf(const char* text) { return schemaLeaf(kTokWord, text); }

// database.table.field as a field reference.
ParseNode* fieldRef(const char* table, const char* field, ParseNode* databaseLeaf) {
  // The database slot is the highest one written, so the node is sized to reach it.
  ParseNode* reference = cmpNewNode(kRefDatabase + 1, kNodeFieldReference);
  reference->children[kRefField] = wordLeaf(field);
  reference->children[kRefTable] = wordLeaf(table);
  reference->children[kRefDatabase] = sqlsmDbLeaf(databaseLeaf);
  return reference;
}

ParseNode* schemaEquality(ParseNode* left, ParseNode* right) {
  ParseNode* comparison = cmpNewNode(3, kNodeComparison);
  comparison->children[0] = left;
  comparison->children[1] = schemaLeaf(kTokEq, "=");
  comparison->children[2] = right;
  return comparison;
}

ParseNode* conjunction(ParseNode* left, ParseNode* right) {
  ParseNode* both = cmpNewNode(3, kNodeAndLevel);
  both->children[0] = left;
  both->children[1] = schemaLeaf(kTokAnd, "and");
  both->children[2] = right;
  return both;
}

// FIND [keyword] database.table [WHERE condition] under its record
// statement node.
ParseNode* findTree(const char* table, ParseNode* databaseLeaf, ParseNode* condition, int16_t keyword) {
  // Slot 1 is for the keyword and slot 2 for the options, so a condition needs all three slots
  // even when there is no keyword.
  const int16_t slots = condition ? 3 : 2;
  ParseNode* find = cmpNewNode(slots, keyword ? kNodeFindKeyword : kNodeFind);
  find->children[0] = sqlsmRecordRef(table, databaseLeaf);
  if (keyword) find->children[1] = schemaLeaf(keyword, keyword == kFindLast ? "LAST" : "FIRST");
  if (condition) {
    // One slot suffices because the WHERE option is the only one set, which holds only while
    // kOptionWhere is 0.
    ParseNode* options = cmpNewNode(1, kDefaultNodeCode);
    options->children[kOptionWhere] = condition;
    find->children[2] = options;
  }
  ParseNode* statement = cmpNewNode(1, kNodeRecordStatement);
  statement->children[0] = find;
  return statement;
}

// The owner text of a meta-schema record up to its first blank or comma,
// without a leading "#".
std::string ownerName(const char* text) {
  // The text is cut first and the "#" removed afterwards: "#dba,ops" becomes "dba". A null text,
  // or one that starts with a blank or comma, gives an empty owner.
  std::string owner = text ? text : "";
  if (const size_t end = owner.find_first_of(" ,"); end != std::string::npos) owner.resize(end);
  if (!owner.empty() && owner[0] == '#') owner.erase(0, 1);
  return owner;
}

// The record of the _file an _Index record belongs to; null when it
// cannot be read.
MetaQuery* indexTableRecord(MetaQuery* index, int database) {
  // Follows the index record's stored recid to its table. The returned query belongs to the
  // caller, who must close it; the index query stays open here and is also the caller's to close.
  const int64_t fileRecid = bufGetRecidField(index, kFieldIndexFile);
  MetaQuery* file = bufOpenRecidBuffer(kMetaTableFile, database);
  if (file && scdbk(file, fileRecid, 0) == 0) return file;
  if (file) bufCloseQuery(file);
  return nullptr;
}

// The owner decision over a found record (of _file, or of _View).
int ownerOf(MetaQuery* record, bool view, const char* name, int database) {
  // The SQL and frozen tests read _file fields, so a view skips them. The SQL test comes first: a
  // frozen table that is not an SQL table yields kOwnerNotSql without the frozen message.
  if (!view) {
    if (bufGetIntField(record, kFieldFileDbLang) != kSqlDbLang) return kOwnerNotSql;
    if (bufGetLogicalField(record, kFieldFileFrozen)) {
      msgn(kMsgTableFrozen, {name});
      return kOwnerFailed;
    }
  }
  const std::string owner = ownerName(bufGetStringField(record, view ? kFieldViewOwner : kFieldFileOwner));
  const char* user = dbdUserName(database);
  // Without this test an empty user would equal an empty owner text and be taken for the owner.
  if (!user || !*user) return kOwnerOther;
  return utStrCmpNoCaseTrim(owner.c_str(), user) == 0 ? kOwnerUser : kOwnerOther;
}

// The column's type keyword, or 0.
int16_t typeKeyword(const ParseNode* column) {
  const ParseNode* type = cmpChild(column, kColType);
  // The type is a bare keyword leaf when it has no arguments, and otherwise a node with the
  // keyword in its first slot.
  const ParseNode* keyword = isInteriorNode(type) ? cmpChild(type, kTypeKeyword) : type;
  return keyword ? keyword->code : 0;
}

int leafNumber(const ParseNode* node, int fallback) {
  // Depends on cmpLeafText giving an empty string, not null, for an absent leaf, since the
  // precision and scale are optional.
  const char* text = cmpLeafText(node);
  return *text ? std::atoi(text) : fallback;
}

// What a column's SQL type stores: the type name, the default format and
// the decimals (-1: none).
struct ColumnType {
  std::string dataType;
  std::string format;
  // Stays -1 for types such as integer and date, and sqlsmDefineColumn then leaves _decimals
  // unassigned. Character columns use it for their length.
  int decimals = -1;
  bool character = false;
};

ColumnType columnType(const ParseNode* column) {
  const ParseNode* type = cmpChild(column, kColType);
  const ParseNode* precision = cmpChild(type, kTypePrecision);
  const ParseNode* scale = cmpChild(type, kTypeScale);
  ColumnType out;
  switch (typeKeyword(column)) {
    case kSqlTypeWordInteger:
    case kSqlTypeWordSmallint: out.dataType = "integer"; out.format = "->,>>>,>>>,>>9"; return out;
    case kSqlTypeWordDecimal:
    case kSqlTypeWordNumeric: {
      // The precision counts all digits, so the scale is taken off to get the integer part.
      // DECIMAL(12,2) passes 10 and 2 and gives "->,>>>,>>>,>>9.99"; without arguments it is 10
      // digits and no decimals.
      const int digits = leafNumber(precision, 10);
      const int decimals = leafNumber(scale, 0);
      out.dataType = "decimal";
      out.format = sqlsmDecimalFormat(digits - decimals, decimals, false);
      out.decimals = decimals;
      return out;
    }
    case kSqlTypeWordReal:
    case kSqlTypeWordFloat:
    case kSqlTypeWordDouble:
      out.dataType = "decimal";
      out.format = sqlsmDecimalFormat(kFloatingDigits, 0, true);
      out.decimals = kFloatingDigits;
      return out;
    case kSqlTypeWordCharacter: {
      // A missing length counts as 1. The format is capped at 255 while the decimals keep the
      // declared length: CHARACTER(300) gives "X(255)" and 300, CHARACTER(20) gives "X(20)" and
      // 20.
      const char* length = *cmpLeafText(precision) ? cmpLeafText(precision) : "1";
      out.dataType = "character";
      out.format = std::string("X(") + (std::atoi(length) >= 256 ? "255" : length) + ")";
      out.decimals = std::atoi(length);
      out.character = true;
      return out;
    }
    default: {
      // DATE and LOGICAL keep the keyword as written.
      const ParseNode* keyword = isInteriorNode(type) ? cmpChild(type, kTypeKeyword) : type;
      out.dataType = cmpLeafText(keyword);
      out.format = typeKeyword(column) == kSqlTypeWordDate ? "99/99/99" : "yes/no";
      return out;
    }
  }
}

// Whether a column is case-sensitive: its clause decides (NOT
// CASE-SENSITIVE holds a NOT), else the SQL compliance level. The clause
// on another type is ignored after message 1022.
bool columnCaseSensitive(const ParseNode* column, bool character) {
  const ParseNode* clause = cmpChild(column, kColCase);
  if (clause && !character) {
    // The message does not stop the column: the result is merely false, so the definition goes on
    // without the case setting.
    msgn(kMsgCaseOnNonCharacter);
    return false;
  }
  if (!character) return false;
  if (clause) return cmpChild(clause, 0) == nullptr;
  return drargs().sqlCompliance != 0;
}

}  // namespace

// ---- Names, databases and owners ----------------------------------------------------

int sqlsmCheckSqlName(char* name) {
  // The length is tested before folding, so this message shows the name as it was written.
  if (std::strlen(name) > kSqlNameMax) {
    msgn(kMsgBadSqlName, {name});
    return -1;
  }
  // Folds the caller's own buffer, and the callers then store that folded text. It has to come
  // before the loop, which accepts only capital letters: "cust_no" passes as "CUST_NO".
  cmpFoldCaseInPlace(name);
  for (size_t i = 0; name[i]; ++i) {
    const char c = name[i];
    const bool letter = c >= 'A' && c <= 'Z';
    // Digits and underscores are allowed from the second character on, so "A1" passes and "1A"
    // fails.
    const bool follower = i > 0 && (c == '_' || (c >= '0' && c <= '9'));
    if (letter || follower) continue;
    // Shows the name from the first bad character on: for "AB-C" the message carries "-C".
    msgn(kMsgBadSqlName, {name + i});
    return -1;
  }
  return 0;
}

// The leaf is both input and output: a null one is replaced by a leaf with the logical name behind
// "dictdb", even if a later test refuses the database. The name is handed out only on success. A
// missing dictdb returns 3, the other refusals -1, so callers can tell them apart.
int sqlsmDictDb(ParseNode** databaseLeaf, const char** databaseName, bool noMatchCheck) {
  DbCacheEntry* dictdb = dbFindNameGlobal("dictdb");
  if (!dictdb) {
    msgn(kMsgNoDictdb);
    return 3;
  }
  const char* name = dictdb->logicalName;
  if (*databaseLeaf) {
    name = cmpLeafText(*databaseLeaf);
    const DbCacheEntry* named = dbFindNameGlobal(name);
    // Slots are compared, not names, so a different name that leads to the same connection is
    // accepted. With noMatchCheck another database passes here, but the flag tests below still
    // apply to dictdb.
    if (!noMatchCheck && (!named || named->slot != dictdb->slot)) {
      msgn(kMsgNotDictdb, {name});
      return -1;
    }
  } else {
    *databaseLeaf = wordLeaf(name);
  }
  if (dictdb->flags & kDictdbClosedToChanges) {
    msgn(kMsgDictdbNoChanges, {dictdb->logicalName});
    return -1;
  }
  if (!(dictdb->flags & kDictdbMain)) {
    msgn(kMsgDictdbNotMain, {dictdb->logicalName});
    return -1;
  }
  *databaseName = name;
  return 0;
}

int sqlsmTableOwner(const char* name, int table, int index, const char* databaseName) {
  const DbCacheEntry* db = dbFindNameGlobal(databaseName);
  if (!db) {
    msgn(kMsgSchemaDbNotConnected, {databaseName});
    return kOwnerFailed;
  }
  // Equality on the first key component of the given index. Only the first record that matches is
  // looked at.
  const MetaKeyPart byName{0, name};
  MetaQuery* record = bufOpenEqualQuery(table, index, db->slot, &byName, 1);
  if (!record) return kOwnerMissing;
  const int status = bufNextRecord(record);
  if (status != 0) {
    bufCloseQuery(record);
    // A read failure is kept apart from an absent record, because sqlsmOwnerRefusal answers only
    // the latter with a "missing" message.
    return status == kStatusFailed ? kOwnerFailed : kOwnerMissing;
  }
  // An index has no owner field that is read here, so the decision moves to its table's record.
  // The index query can be closed once the recid has been followed, and record then stands for the
  // table.
  if (table == kMetaTableIndex) {
    MetaQuery* file = indexTableRecord(record, db->slot);
    bufCloseQuery(record);
    if (!file) return kOwnerMissing;
    record = file;
  }
  // The decision reads fields of the open record, so the query is closed only afterwards.
  const int owner = ownerOf(record, table == kMetaTableView, name, db->slot);
  bufCloseQuery(record);
  return owner;
}

int sqlsmOwnerRefusal(int owner, const char* name, const char* databaseName, bool index) {
  // Only the missing-object case depends on this flag: with it set, an index gets S0012 and a
  // table S0002; without it, both get 42000.
  const bool styled = (cmpScanSettings().sqlCompileFlags & kSqlFlagSyntax37000) != 0;
  switch (owner) {
    case kOwnerUser: return 0;
    case kOwnerMissing:
      msgn(index ? kMsgIndexMissing : kMsgTableMissing, {name});
      sqlSetState(styled ? (index ? kSqlStateS0012 : kSqlStateS0002) : kSqlState42000, 0);
      return -1;
    case kOwnerNotSql:
      msgn(kMsgNotSqlTable, {name});
      sqlSetState(kSqlState42000, 0);
      return -1;
    case kOwnerOther: {
      const DbCacheEntry* db = dbFindNameGlobal(databaseName);
      const char* user = db ? dbdUserName(db->slot) : nullptr;
      msgn(kMsgNotOwner, {user ? user : "", name});
      sqlSetState(kSqlState42000, 0);
      return -1;
    }
    // kOwnerFailed lands here and adds neither a message nor an SQLSTATE.
    default: return -1;
  }
}

const char* sqlsmDatabaseUser(const char* databaseName) {
  const DbCacheEntry* db = dbFindNameGlobal(databaseName);
  if (!db) {
    msgn(kMsgSchemaDbNotConnected, {databaseName});
    return nullptr;
  }
  // Null and empty user names are treated alike, so a non-null result is a usable name. Both null
  // results come with a message, and callers need not add one.
  const char* user = dbdUserName(db->slot);
  if (!user || !*user) {
    msgn(kMsgNoUserId);
    return nullptr;
  }
  return user;
}

SegHandle sqlsmAcodeText(const std::string& text) {
  // The extra byte is for the terminating zero, which the copy below includes.
  auto* bytes = static_cast<char*>(rcAcodeAlloc(text.size() + 1));
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  return rcAcodeHandle(bytes);
}

int sqlsmUserCheck(const char* databaseName) {
  const char* user = sqlsmDatabaseUser(databaseName);
  if (!user) return -1;
  // The action carries the user name as it stands at compile time, written into the action segment
  // beside the database name.
  const SegHandle userText = sqlsmAcodeText(user);
  const SegHandle databaseText = sqlsmAcodeText(databaseName);
  auto* action = static_cast<UserCheckAction*>(rcAcodeAlloc(sizeof(UserCheckAction)));
  action->head.code = kActUserCheck;
  action->userText = userText;
  action->databaseText = databaseText;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}

// The run-time reader splits the text at its first period: the database
// before it, the object after it (an object name has no period).
void sqlsmNameCheck(const char* name, const char* databaseName, int16_t table, int16_t index) {
  // For database "sports" and object "CUST" the text is "sports.CUST". Names passed by
  // sqlsmCheckSqlName hold only letters, digits and underscores, so they cannot add a second
  // period.
  const SegHandle text = sqlsmAcodeText(std::string(databaseName) + "." + name);
  auto* action = static_cast<NameCheckAction*>(rcAcodeAlloc(sizeof(NameCheckAction)));
  action->head.code = kActNameCheck;
  action->name = text;
  action->table = table;
  action->index = index;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
}

// ---- Generated 4GL ------------------------------------------------------------------

ParseNode* sqlsmDbLeaf(ParseNode* databaseLeaf) {
  // Each caller gets its own leaf, so one database leaf can qualify many trees without being
  // shared between them. Null stays null and leaves the reference unqualified.
  return databaseLeaf ? wordLeaf(cmpLeafText(databaseLeaf)) : nullptr;
}

ParseNode* sqlsmRecordRef(const char* table, ParseNode* databaseLeaf) {
  // This two-slot shape, name then database, is what cmpCompileRecordStmt expects as its
  // reference; the FIND, DELETE and RECID trees use it too.
  ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
  reference->children[0] = wordLeaf(table);
  reference->children[1] = sqlsmDbLeaf(databaseLeaf);
  return reference;
}

ParseNode* sqlsmRecidCall(const char* table, ParseNode* databaseLeaf) {
  // The call is evaluated when the generated code runs, so a record of the table must be in its
  // buffer by then, through an earlier find or create.
  ParseNode* call = cmpNewNode(2, kNodeFunctionCall);
  call->children[0] = schemaLeaf(kTokRecid, "RECID");
  call->children[1] = sqlsmRecordRef(table, databaseLeaf);
  return call;
}

ParseNode* sqlsmStringLeaf(const char* text) { return schemaLeaf(kTokString, text); }

int sqlsmAssign(const char* table, const char* field, ParseNode* databaseLeaf, ParseNode* value) {
  return cqAssignField(field, table, sqlsmDbLeaf(databaseLeaf), value, false);
}

int sqlsmCompileStatement(ParseNode* statement) {
  // The statement compiler is given the statement below a one-child wrapper. Its nonzero results
  // are all reduced to -1.
  ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
  wrapper->children[0] = statement;
  return smstmt(wrapper, nullptr, 0) == 0 ? 0 : -1;
}

int sqlsmDeleteRecord(const char* table, ParseNode* databaseLeaf) {
  // The tree names no condition: it deletes the record the buffer holds, so a find has to come
  // before it.
  ParseNode* deletion = cmpNewNode(1, kNodeDeleteRecord);
  deletion->children[0] = sqlsmRecordRef(table, databaseLeaf);
  ParseNode* statement = cmpNewNode(1, kNodeRecordStatement);
  statement->children[0] = deletion;
  return sqlsmCompileStatement(statement);
}

int sqlsmFindStmt(ParseNode** statement, const char* table, ParseNode* databaseLeaf, const char* field,
                  const char* value, int16_t findKeyword) {
  // Without a field the FIND has no WHERE part. A field with a null value is compared with the
  // empty string.
  ParseNode* condition =
      field ? schemaEquality(fieldRef(table, field, databaseLeaf), sqlsmStringLeaf(value ? value : "")) : nullptr;
  ParseNode* find = findTree(table, databaseLeaf, condition, findKeyword);
  // Set before compiling, so the caller has the tree even when the compilation fails.
  if (statement) *statement = find;
  return sqlsmCompileStatement(find);
}

int sqlsmFindField(const char* fieldName, ParseNode* databaseLeaf) {
  // Field names repeat across tables, so the name alone would not do; the recid test limits the
  // search to the table whose _file record is in the buffer.
  ParseNode* ofTable =
      schemaEquality(fieldRef("_field", "_file-recid", databaseLeaf), sqlsmRecidCall("_file", databaseLeaf));
  ParseNode* named = schemaEquality(fieldRef("_field", "_field-name", databaseLeaf), sqlsmStringLeaf(fieldName));
  ParseNode* condition = conjunction(ofTable, named);
  return sqlsmCompileStatement(findTree("_field", databaseLeaf, condition, 0));
}

int bldwhere_phantom(ParseNode* databaseLeaf) {
  ParseNode* condition = schemaEquality(fieldRef("_field", "_file-recid", databaseLeaf), schemaLeaf(kTokInteger, "0"));
  // Names are resolved here, ahead of the statement compiler, on the same condition tree that goes
  // into the FIND. Each step has its own text in the internal-error message, which tells which one
  // failed.
  if (smidnm(condition, nullptr, 1) != 0) {
    msgn(kMsgSchemaInternal, {"bldwhere_phantom", "smidnm failure"});
    return -1;
  }
  if (sqlsmCompileStatement(findTree("_field", databaseLeaf, condition, 0)) != 0) {
    msgn(kMsgSchemaInternal, {"bldwhere_phantom", "smstmt failure"});
    return -1;
  }
  return 0;
}

bool sqlsmGeneratedIndexName(const char* name, const char* prefix) {
  // The length test keeps the comparison within a name shorter than the prefix. Case is ignored,
  // so "SQL-uniq1" also matches "sql-".
  const size_t length = std::strlen(prefix);
  return std::strlen(name) >= length && utMemCmpNoCase(name, prefix, length) == 0;
}

// ---- Columns and indexes ------------------------------------------------------------

std::string sqlsmDecimalFormat(int integerDigits, int decimals, bool floating) {
  std::string format = "-";
  // Adds a ">" for each digit above the last and a comma wherever a multiple of three digits
  // remains: 5 digits give "->>,>>9". With 1 digit or fewer the loop does nothing, so DECIMAL(2,2)
  // still shows one integer digit, "-9.99".
  for (int position = integerDigits; position > 1; --position) {
    format += '>';
    if ((position - 1) % 3 == 0) format += ',';
  }
  format += '9';
  // The fraction is fixed for floating types, and the decimals argument is not used.
  if (floating) return format + ".9<<<<<<<<<";
  if (decimals > 0) format += "." + std::string(static_cast<size_t>(decimals), '9');
  return format;
}

int sqlsmDefineColumn(ParseNode* column, ParseNode* databaseLeaf, int position, int* uniqueCount) {
  // The _field record has to be created first, since the assignments below fill it and the later
  // index steps take its recid. The _file record of the table must already be in its buffer.
  if (cmpCompileRecordStmt(sqlsmRecordRef("_field", databaseLeaf), nullptr) != 0) return -1;
  ParseNode* nameLeaf = cmpChild(column, kColName);
  SourceToken* name = nameLeaf && !isInteriorNode(nameLeaf) ? leafToken(nameLeaf) : nullptr;
  if (!name || !name->text) {
    msgn(kMsgBadSqlName, {""});
    return -1;
  }
  // Folds the token's own text, so the name stored in _field-name below is the upper-case form.
  if (sqlsmCheckSqlName(name->text) != 0) return -1;
  auto assign = [databaseLeaf](const char* field, ParseNode* value) {
    return sqlsmAssign("_field", field, databaseLeaf, value);
  };
  if (assign("_field-name", sqlsmStringLeaf(name->text)) != 0) return -1;
  // Positions are spread by tens: position 3 gets order 30.
  if (assign("_order", schemaLeaf(kTokInteger, std::to_string(10 * position).c_str())) != 0) return -1;

  const ColumnType type = columnType(column);
  const ParseNode* format = cmpChild(column, kColFormat);
  if (assign("_data-type", sqlsmStringLeaf(type.dataType.c_str())) != 0) return -1;
  // A FORMAT clause replaces the default derived from the type.
  if (assign("_format", sqlsmStringLeaf(format ? cmpLeafText(format) : type.format.c_str())) != 0) return -1;
  if (type.decimals >= 0 && assign("_decimals", schemaLeaf(kTokInteger, std::to_string(type.decimals).c_str())) != 0)
    return -1;
  if (const ParseNode* label = cmpChild(column, kColLabel);
      label && assign("_label", sqlsmStringLeaf(cmpLeafText(label))) != 0)
    return -1;
  if (const ParseNode* label = cmpChild(column, kColColumnLabel);
      label && assign("_col-label", sqlsmStringLeaf(cmpLeafText(label))) != 0)
    return -1;
  const ParseNode* initial = cmpChild(column, kColDefault);
  // Without a DEFAULT clause the initial value is "?", the 4GL unknown value, rather than the
  // empty string.
  if (assign("_initial", sqlsmStringLeaf(initial ? cmpLeafText(initial) : "?")) != 0) return -1;
  if (columnCaseSensitive(column, type.character) && assign("_fld-case", schemaLeaf(kTokLogicalYes, "yes")) != 0)
    return -1;
  if (assign("_file-recid", sqlsmRecidCall("_file", databaseLeaf)) != 0) return -1;

  if (cmpChild(column, kColNotNull)) {
    if (assign("_mandatory", schemaLeaf(kTokLogicalYes, "yes")) != 0) return -1;
    // UNIQUE is looked at only for a NOT NULL column, which fits the mandatory check that sqlsmcrf
    // compiles for its index field.
    if (cmpChild(column, kColUnique)) {
      // The counter belongs to the caller and runs on across columns, which keeps the names
      // distinct: sql-uniq1, sql-uniq2. The first of them becomes the table's primary index.
      ++*uniqueCount;
      std::string indexName = "sql-uniq" + std::to_string(*uniqueCount);
      if (sqlsmCreateIndex(indexName.data(), databaseLeaf, *uniqueCount == 1, true) != 0) return -1;
      // The index has this column alone, hence sequence 1. It must follow sqlsmCreateIndex,
      // because the link takes the recid of the new _Index record.
      if (sqlsmcrf(1, databaseLeaf, true) != 0) return -1;
    }
  }
  // Stores the current database user in _can-write. When there is none, sqlsmDatabaseUser has
  // already given its message.
  const char* user = sqlsmDatabaseUser(cmpLeafText(databaseLeaf));
  return user && assign("_can-write", sqlsmStringLeaf(user)) == 0 ? 0 : -1;
}

int sqlsmCreateIndex(char* name, ParseNode* databaseLeaf, bool primary, bool unique) {
  // Generated names contain a hyphen, which sqlsmCheckSqlName would refuse, so they skip both that
  // check and the run-time name check.
  if (!sqlsmGeneratedIndexName(name, "sql-")) {
    if (sqlsmCheckSqlName(name) != 0) return -1;
    // A local copy takes the leaf sqlsmDictDb may fill in, so the trees below keep the qualifier
    // the caller gave, or none. Its result 3 is also turned into -1 here.
    ParseNode* dictdb = databaseLeaf;
    const char* databaseName = nullptr;
    if (sqlsmDictDb(&dictdb, &databaseName, false) != 0) return -1;
    sqlsmNameCheck(name, databaseName, kMetaTableIndex, kIndexIndexName);
  }
  if (cmpCompileRecordStmt(sqlsmRecordRef("_Index", databaseLeaf), nullptr) != 0) return -1;
  if (sqlsmAssign("_Index", "_Index-Name", databaseLeaf, sqlsmStringLeaf(name)) != 0) return -1;
  if (sqlsmAssign("_Index", "_file-recid", databaseLeaf, sqlsmRecidCall("_file", databaseLeaf)) != 0) return -1;
  // Only a non-unique index writes _unique; a unique one keeps the field's initial value.
  if (!unique && sqlsmAssign("_Index", "_unique", databaseLeaf, schemaLeaf(kTokLogicalNo, "no")) != 0) return -1;
  // Comes after the create, since it stores the recid of the new _Index record. It updates _file,
  // so the table's record must be in its buffer.
  if (primary && sqlsmAssign("_file", "_Prime-Index", databaseLeaf, sqlsmRecidCall("_Index", databaseLeaf)) != 0)
    return -1;
  return 0;
}

int sqlsmcrf(int sequence, ParseNode* databaseLeaf, bool checkMandatory) {
  // Compiled before the create, so its IF stands ahead of the _Index-Field record in the chain.
  if (checkMandatory && sqlsmMandatoryCheck(databaseLeaf) != 0) return -1;
  if (cmpCompileRecordStmt(sqlsmRecordRef("_Index-Field", databaseLeaf), nullptr) != 0) return -1;
  auto assign = [databaseLeaf](const char* field, ParseNode* value) {
    return sqlsmAssign("_Index-Field", field, databaseLeaf, value);
  };
  // The link record joins the _field and _Index records now in their buffers; a caller adding
  // several columns must bring in the right _field before each call.
  if (assign("_Field-recid", sqlsmRecidCall("_field", databaseLeaf)) != 0) return -1;
  if (assign("_Index-recid", sqlsmRecidCall("_Index", databaseLeaf)) != 0) return -1;
  return assign("_Index-Seq", schemaLeaf(kTokInteger, std::to_string(sequence).c_str()));
}

int sqlsmMandatoryCheck(ParseNode* databaseLeaf) {
  // Builds NOT _field._mandatory, with the operand in slot 0 and the keyword in slot 1. The flag
  // belongs to a record read at run time, so the test is compiled into an IF instead of being
  // decided here.
  ParseNode* negation = cmpNewNode(2, kNodeNotLevel);
  negation->children[0] = fieldRef("_field", "_mandatory", databaseLeaf);
  negation->children[1] = schemaLeaf(kTokNot, "NOT");
  auto* action = static_cast<IfAction*>(rcAcodeAlloc(sizeof(IfAction)));
  action->head.code = kActIf;
  // The IF's condition chain holds the condition action (52).
  if (smidnm(negation, nullptr, 1) != 0 ||
      !cgEmitExprAction(&action->condition, negation, kExprTargetCondition, -1)) {
    cmpErrorAtToken(kMsgConditionCompile);
    return -1;
  }
  // The action for a column that is not mandatory goes into the THEN chain, so it runs only when
  // the condition holds.
  sqlsmEmitRuntimeAction(&action->thenChain, kRuntimeNotMandatory, 0);
  // The IF joins the block's chain only once it is complete; a condition that fails to compile
  // leaves the chain without it.
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}
