// GRANT and REVOKE (one privilege action the runtime carries out against
// the permission lists) and DROP TABLE, VIEW and INDEX (generated FOR EACH
// and DELETE over the meta-schema records of the object).
#include <string>

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/sql/block_headers.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/schema_definition.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/privileges.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {

constexpr int16_t kTokGrant = 6414;
constexpr int16_t kTokTable = 6406;
constexpr int16_t kTokView = 6077;
constexpr int16_t kNodeForBlock = 20007;

// ALL PRIVILEGES sets the whole word: the four privilege bits and the ALL
// bit (79).
constexpr uint16_t kPrivilegeWordAll = 79;
struct PrivilegeWord {
  int16_t token;
  uint16_t bit;
};
constexpr PrivilegeWord kPrivilegeWords[] = {{6062, kPrivUpdate}, {6020, kPrivDelete}, {6054, kPrivInsert},
                                             {6370, kPrivSelect}};
constexpr int16_t kTokAllPrivileges = 6392;

const char* objectNameOf(const ParseNode* reference) { return cmpLeafText(cmpChild(reference, 0)); }

// The names of a list separated by one blank (PUBLIC written as "*"), each
// entry a leaf or a node over one.
std::string blankList(const ParseNode* list, bool grantees) {
  std::string text;
  for (int i = 0; list && i < list->count; ++i) {
    const ParseNode* entry = list->children[i];
    if (!entry) continue;
    const char* name = isInteriorNode(entry) ? cmpLeafText(cmpChild(entry, 0)) : cmpLeafText(entry);
    if (!text.empty() || grantees) text += ' ';
    text += grantees && utStrCmpNoCaseTrim(name, "PUBLIC") == 0 ? "*" : name;
  }
  return text;
}

// The privilege bits of the list; the UPDATE columns go to `columns`.
uint16_t privilegeBits(const ParseNode* list, std::string* columns) {
  uint16_t bits = 0;
  for (int i = 0; list && i < list->count; ++i) {
    const ParseNode* entry = list->children[i];
    if (!entry) continue;
    if (isInteriorNode(entry)) {
      *columns = blankList(entry, false);
      continue;
    }
    if (entry->code == kTokAllPrivileges) bits = kPrivilegeWordAll;
    for (const PrivilegeWord& word : kPrivilegeWords)
      if (entry->code == word.token) bits |= word.bit;
  }
  return bits;
}

void appendPrivilegeAction(uint16_t bits, const std::string& object, const std::string& grantees,
                           const std::string& columns) {
  const SegHandle objectText = sqlsmAcodeText(object);
  const SegHandle granteeText = sqlsmAcodeText(grantees);
  const SegHandle columnText = columns.empty() ? 0 : sqlsmAcodeText(columns);
  auto* action = static_cast<PrivilegeAction*>(rcAcodeAlloc(sizeof(PrivilegeAction)));
  action->head.code = kActGrant;
  action->privileges = bits;
  action->table = objectText;
  action->grantee = granteeText;
  action->columns = columnText;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
}

// The meta-schema table a DROP looks its object up in.
struct DropKind {
  int table;
  int index;
  const char* metaTable;
  const char* nameField;
};
DropKind dropKind(int16_t keyword) {
  if (keyword == kTokTable) return {kMetaTableFile, kIndexFileName, "_file", "_file-name"};
  if (keyword == kTokView) return {kMetaTableView, kIndexViewName, "_view", "_view-name"};
  return {kMetaTableIndex, kIndexIndexName, "_Index", "_Index-Name"};
}

// The name of a view that refers to the view, or empty.
std::string referringView(const char* view, const char* databaseName) {
  const DbCacheEntry* db = dbFindNameGlobal(databaseName);
  if (!db) return "";
  const MetaKeyPart byName{0, view};
  MetaQuery* query = bufOpenEqualQuery(kMetaTableViewRef, kIndexViewRef, db->slot, &byName, 1);
  if (!query) return "";
  std::string referring;
  if (bufNextRecord(query) == 0) {
    const char* text = bufGetStringField(query, kFieldViewRefView);
    referring = text && *text ? text : "?";
  }
  bufCloseQuery(query);
  return referring;
}

// FOR EACH table OF parent: the block is opened; its body follows.
int forEachOf(const char* table, const char* parent, ParseNode* databaseLeaf) {
  ParseNode* options = cmpNewNode(kOptionOf + 1, kDefaultNodeCode);
  options->children[kOptionOf] = sqlsmRecordRef(parent, databaseLeaf);
  ParseNode* record = cmpNewNode(kRecordOptions + 1, kDefaultNodeCode);
  record->children[kRecordReference] = sqlsmRecordRef(table, databaseLeaf);
  record->children[kRecordKeyword] = cmpNewLeaf(kTokEach, "EACH", nullptr);
  record->children[kRecordOptions] = options;
  ParseNode* records = cmpNewNode(1, kDefaultNodeCode);
  records->children[0] = record;
  ParseNode* block = cmpNewNode(2, kNodeForBlock);
  block->children[0] = records;
  ParseNode* statement = cmpNewNode(1, kDefaultNodeCode);
  statement->children[0] = block;
  return sqlsmCompileBlock(statement);
}

// FOR EACH table OF parent: DELETE table. END.
int deleteEachOf(const char* table, const char* parent, ParseNode* databaseLeaf) {
  if (forEachOf(table, parent, databaseLeaf) != 0 || sqlsmDeleteRecord(table, databaseLeaf) != 0) return -1;
  cmpEndBlock();
  return 0;
}

// The index fields of the current _Index, then the _Index itself.
int deleteIndexRecords(ParseNode* databaseLeaf) {
  if (deleteEachOf("_Index-Field", "_Index", databaseLeaf) != 0) return -1;
  return sqlsmDeleteRecord("_Index", databaseLeaf);
}

int dropRecords(int16_t keyword, ParseNode* databaseLeaf) {
  if (keyword == kTokTable) {
    if (forEachOf("_Index", "_file", databaseLeaf) != 0 || deleteIndexRecords(databaseLeaf) != 0) return -1;
    cmpEndBlock();
    if (deleteEachOf("_field", "_file", databaseLeaf) != 0) return -1;
    return sqlsmDeleteRecord("_file", databaseLeaf);
  }
  if (keyword == kTokView) {
    // The runtime learns of the dropped view from the DELETE itself: no
    // alias action is written.
    if (deleteEachOf("_view-col", "_view", databaseLeaf) != 0) return -1;
    if (deleteEachOf("_view-ref", "_view", databaseLeaf) != 0) return -1;
    return sqlsmDeleteRecord("_view", databaseLeaf);
  }
  return deleteIndexRecords(databaseLeaf);
}

}  // namespace

int sqlsmGrant(ParseNode* statement) {
  std::string columns;
  uint16_t bits = privilegeBits(cmpChild(statement, 1), &columns);
  const ParseNode* verb = cmpChild(statement, 0);
  if (verb && verb->code == kTokGrant) bits |= kPrivGrant;
  if (cmpChild(statement, 4)) bits |= kPrivGrantOption;
  ParseNode* reference = cmpChild(statement, 2);
  const std::string table = objectNameOf(reference);
  // The privileges may be those of a database other than "dictdb".
  ParseNode* databaseLeaf = cmpChild(reference, 1);
  const char* databaseName = nullptr;
  if (sqlsmDictDb(&databaseLeaf, &databaseName, true) != 0 || sqlsmUserCheck(databaseName) != 0) return -1;
  const int owner = sqlsmTableOwner(table.c_str(), kMetaTableFile, kIndexFileName, databaseName);
  if (owner == kOwnerFailed) return -1;
  if (owner == kOwnerMissing || owner == kOwnerNotSql) {
    const int view = sqlsmTableOwner(table.c_str(), kMetaTableView, kIndexViewName, databaseName);
    if (view == kOwnerMissing || view == kOwnerNotSql || view == kOwnerFailed) {
      sqlsmOwnerRefusal(view, table.c_str(), databaseName, false);
      return -1;
    }
  }
  appendPrivilegeAction(bits, table + "." + databaseName, blankList(cmpChild(statement, 3), true), columns);
  return 0;
}

int sqlsmDrop(ParseNode* statement) {
  const ParseNode* kindLeaf = cmpChild(statement, 0);
  const int16_t keyword = kindLeaf ? kindLeaf->code : 0;
  ParseNode* reference = cmpChild(statement, 1);
  ParseNode* databaseLeaf = cmpChild(reference, 1);
  const char* databaseName = nullptr;
  if (sqlsmDictDb(&databaseLeaf, &databaseName, false) != 0 || sqlsmUserCheck(databaseName) != 0) return -1;
  const char* name = objectNameOf(reference);
  const DropKind kind = dropKind(keyword);
  const int owner = sqlsmTableOwner(name, kind.table, kind.index, databaseName);
  if (sqlsmOwnerRefusal(owner, name, databaseName, kind.table == kMetaTableIndex) != 0) return -1;
  if (kind.table == kMetaTableIndex && sqlsmGeneratedIndexName(name, "sql-uniq") && std::string(name).size() > 8) {
    msgn(kMsgUniqueIndexDrop);
    return -1;
  }
  if (kind.table == kMetaTableView) {
    if (const std::string referring = referringView(name, databaseName); !referring.empty()) {
      msgn(kMsgViewReferenced, {name, referring.c_str()});
      return -1;
    }
  }
  if (sqlsmFindStmt(nullptr, kind.metaTable, databaseLeaf, kind.nameField, name, kFindFirst) != 0) return -1;
  return dropRecords(keyword, databaseLeaf);
}
