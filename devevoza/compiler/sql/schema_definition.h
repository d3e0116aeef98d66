// The building blocks of the SQL schema statements (CREATE TABLE, CREATE
// INDEX, ALTER TABLE, DROP, GRANT and REVOKE): name checks, the "dictdb"
// database and its owner checks, the run-time user and name checks, and the
// generated 4GL that finds, creates and assigns the meta-schema records
// (_file, _field, _Index, _Index-Field) the statement changes at run time.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/compiler/sql/view_messages.h"
#include "devevoza/rcode/rcode_layout.h"

struct ParseNode;

// Messages.
inline constexpr int kMsgBadSqlName = 955;
inline constexpr int kMsgNoDictdb = 1648;
inline constexpr int kMsgNotDictdb = 1649;
inline constexpr int kMsgDictdbNotMain = 1032;
inline constexpr int kMsgDictdbNoChanges = 1033;
inline constexpr int kMsgSchemaDbNotConnected = 1021;
inline constexpr int kMsgNoUserId = 957;
inline constexpr int kMsgTableFrozen = 486;
inline constexpr int kMsgNotSqlTable = 970;
inline constexpr int kMsgNotOwner = 946;
inline constexpr int kMsgCaseOnNonCharacter = 1022;
inline constexpr int kMsgSchemaInternal = 8005;
inline constexpr int kMsgIndexMissing = 1986;
inline constexpr int kMsgUniqueIndexDrop = 959;
inline constexpr int kMsgViewReferenced = 960;
inline constexpr int kMsgNotNullWithoutDefault = 947;
inline constexpr int kMsgColumnInView = 948;
inline constexpr int kMsgConditionCompile = 198;

// Meta-schema tables and the by-name indexes of the owner lookup.
inline constexpr int kMetaTableFile = -1;
inline constexpr int kMetaTableField = -2;
inline constexpr int kMetaTableIndex = -3;
inline constexpr int kMetaTableView = -30;
inline constexpr int kMetaTableViewRef = -32;
inline constexpr int kIndexFileName = 1;
inline constexpr int kIndexFieldTable = 4;
inline constexpr int kIndexViewName = 994;
inline constexpr int kIndexViewRef = 997;
inline constexpr int kIndexIndexName = 999;

// Answers of sqlsmTableOwner.
inline constexpr int kOwnerMissing = -1;
inline constexpr int kOwnerNotSql = 0;
inline constexpr int kOwnerOther = 1;
inline constexpr int kOwnerUser = 2;
inline constexpr int kOwnerFailed = 3;

// The referring view's name in a _View-Ref record.
inline constexpr int kFieldViewRefView = 2;

// FIND keywords of the generated FINDs.
inline constexpr int16_t kFindFirst = 6222;
inline constexpr int16_t kFindLast = 6223;

// The SQL-89 name rule: at most 32 characters, a letter first, then
// letters, digits and "_". The name is upper-cased in place. 0, or -1 after
// message 955.
int sqlsmCheckSqlName(char* name);

// The database a schema statement changes: the one "dictdb" names. A given
// leaf must name that database unless `noMatchCheck`; without one a leaf
// of its logical name is made. 0 with the leaf and name out; -1 after a
// message; 3 when "dictdb" is not connected (message 1648).
int sqlsmDictDb(ParseNode** databaseLeaf, const char** databaseName, bool noMatchCheck);

// Looks the named meta-schema record up (table and index: -1 and 1 _file,
// -30 and 994 _View, -3 and 999 _Index, whose _file is then read) in the
// database: kOwnerMissing, kOwnerNotSql (a table not defined through SQL),
// kOwnerOther, kOwnerUser, or kOwnerFailed after its message.
int sqlsmTableOwner(const char* name, int table, int index, const char* databaseName);

// Reports an owner answer that refuses the statement (missing: 962, or
// 1986 for an index; not SQL: 970; another owner: 946), with its SQLSTATE.
// 0 when the user owns the object, else -1.
int sqlsmOwnerRefusal(int owner, const char* name, const char* databaseName, bool index);

// The user id of the connection to the named database, or null after
// message 1021 (not connected) or 957 (no user id).
const char* sqlsmDatabaseUser(const char* databaseName);

// Appends the run-time user check (action 31) of the database's user: 0,
// or -1 after a message.
int sqlsmUserCheck(const char* databaseName);

// Appends the run-time name check (action 32): the object named in the
// database must not exist in the meta-schema table under that index.
void sqlsmNameCheck(const char* name, const char* databaseName, int16_t table, int16_t index);

// A NUL-ended copy of the text in the action segment: its handle.
SegHandle sqlsmAcodeText(const std::string& text);

// Builds and compiles FIND [keyword] database.table [WHERE
// database.table.field = "value"] (no field: no WHERE). The statement node
// (20008) goes to `statement` when given. 0 or -1.
int sqlsmFindStmt(ParseNode** statement, const char* table, ParseNode* databaseLeaf, const char* field,
                  const char* value, int16_t findKeyword);
// FIND _field WHERE _field._file-recid = RECID(_file) AND _field._field-name
// = "name". 0 or -1.
int sqlsmFindField(const char* fieldName, ParseNode* databaseLeaf);
// FIND _field WHERE _field._file-recid = 0: the field an index without
// columns points at. 0, or -1 after message 8005.
int bldwhere_phantom(ParseNode* databaseLeaf);

// Creates the _field record of one column definition (node: name, type,
// NOT NULL, UNIQUE, FORMAT, LABEL, COLUMN-LABEL, DEFAULT, case clause) at
// the position; a NOT NULL UNIQUE column raises the counter and gets its
// "sql-uniq" index. 0 or -1.
int sqlsmDefineColumn(ParseNode* column, ParseNode* databaseLeaf, int position, int* uniqueCount);
// Creates the _Index record of the current _file. 0 or -1.
int sqlsmCreateIndex(char* name, ParseNode* databaseLeaf, bool primary, bool unique);
// Creates the _Index-Field record joining the current _Index and _field
// at the sequence, after the run-time NOT NULL check when asked. 0 or -1.
int sqlsmcrf(int sequence, ParseNode* databaseLeaf, bool checkMandatory);
// Appends IF NOT _field._mandatory THEN refuse (action 125, value 1024):
// a unique index may only cover NOT NULL columns. 0 or -1.
int sqlsmMandatoryCheck(ParseNode* databaseLeaf);

// The position of a column added to the table: one after the last _order
// (a tenth of it) of the table's _Field records in index order.
int sqlsmNewColumnPosition(const char* table, const char* databaseName);

// Whether the name begins with the prefix (compared without regard to
// case).
bool sqlsmGeneratedIndexName(const char* name, const char* prefix);

// The default display format of a DECIMAL column: integer digits, then
// the floating form or the decimals.
std::string sqlsmDecimalFormat(int integerDigits, int decimals, bool floating);

// ---- Generated 4GL pieces shared by the schema statements -------------------------

// A database leaf's fresh copy (each tree owns its leaves).
ParseNode* sqlsmDbLeaf(ParseNode* databaseLeaf);
// {table, database} as a record reference.
ParseNode* sqlsmRecordRef(const char* table, ParseNode* databaseLeaf);
// RECID(database.table).
ParseNode* sqlsmRecidCall(const char* table, ParseNode* databaseLeaf);
// A string constant.
ParseNode* sqlsmStringLeaf(const char* text);
// Assigns the value to database.table.field. 0 or -1.
int sqlsmAssign(const char* table, const char* field, ParseNode* databaseLeaf, ParseNode* value);
// Compiles one statement node through the statement dispatcher. 0 or -1.
int sqlsmCompileStatement(ParseNode* statement);
// DELETE database.table through the dispatcher. 0 or -1.
int sqlsmDeleteRecord(const char* table, ParseNode* databaseLeaf);
