// The view records of the meta-schema read by name (see view_meta.h).
#include "devevoza/compiler/sql/view_meta.h"

#include <cstring>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sql/schema_lookup.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/support/text.h"

namespace {

// A text field copied into the compile arena; null when unknown or empty.
const char* viewFieldText(MetaQuery* query, int position) {
  const char* text = bufGetStringField(query, position);
  return text && *text ? sessCopyCompile(text) : nullptr;
}

// Fields 2 to 5 go to the same members for both tables. From field 6 on the layouts differ, so
// `table` must be the one the query was opened on.
void describeViewRec(int table, MetaQuery* query, SchemaRecDescr* descr) {
  *descr = SchemaRecDescr{};
  descr->recordId = bufRecordId(query);
  descr->text2 = viewFieldText(query, 2);
  descr->text3 = viewFieldText(query, 3);
  descr->text4 = viewFieldText(query, 4);
  descr->text5 = viewFieldText(query, 5);
  if (table == kMetaView) {
    descr->text6 = viewFieldText(query, kViewFieldGroupBy);
    descr->text7 = viewFieldText(query, kViewFieldDefinition);
    descr->int12 = bufGetLogicalField(query, kViewFieldUpdatable) ? 1 : 0;
    // The order read, write, create, delete is what sqlsmCheckTablePrivilege indexes by: i = 2
    // reads field 10, the create list.
    for (int i = 0; i < 4; ++i) descr->lists[i] = viewFieldText(query, kViewFieldCanRead + i);
  } else {
    // Field 6 here, but kept in slot 1 so that the write list has the same index as a view's; the
    // other slots stay null from the reset.
    descr->lists[1] = viewFieldText(query, kViewColFieldCanWrite);
  }
}

// The database of the lookup: the one named, else the one holding a view
// of the key's name.
int viewLookupDb(const char* key, const char** database) {
  if (*database && **database) {
    DbCacheEntry* db = dbFindNameGlobal(*database);
    return db ? db->slot : -1;
  }
  return smResolveSchemaDb(kMetaView, key, database);
}

}  // namespace

int smReadSchemaRec(int table, const char* key, const char* secondKey, SchemaRecDescr* descr,
                    const char** database) {
  if (!key || !*key) return -1;
  const int db = viewLookupDb(key, database);
  // -2 passes through unchanged, so findNamedView can tell an ambiguous name from an absent one
  // and stop the search.
  if (db < 0) return db;
  // Column records are fetched by view name alone; the column name is compared in the loop below.
  const int index = table == kMetaView ? kIxViewByName : kIxViewColByView;
  const MetaKeyPart part{0, key};
  MetaQuery* query = bufOpenEqualQuery(table, index, db, &part, 1);
  if (!query) return -1;
  // Both result and loop flag: the first match ends the loop, while running out of records or a
  // failed read leaves -1.
  int found = -1;
  while (found != 0 && bufNextRecord(query) == 0) {
    const char* name = bufGetStringField(query, table == kMetaView ? kViewFieldName : kViewColFieldView);
    if (!name || utStrCmpNoCaseTrim(name, key) != 0) continue;
    if (secondKey) {
      const char* column = bufGetStringField(query, kViewColFieldName);
      if (!column || utStrCmpNoCaseTrim(column, secondKey) != 0) continue;
    }
    describeViewRec(table, query, descr);
    found = 0;
  }
  bufCloseQuery(query);
  return found;
}

// Records are appended without clearing `columns`, and a read that fails midway leaves the earlier
// ones in it. Unlike smReadSchemaRec, a null database is refused, not looked up.
int sqlsmViewColumns(const char* view, const char* database, std::vector<SchemaRecDescr>& columns) {
  DbCacheEntry* db = database ? dbFindNameGlobal(database) : nullptr;
  if (!db || !view) return -1;
  const MetaKeyPart part{0, view};
  MetaQuery* query = bufOpenEqualQuery(kMetaViewColTable, kIxViewColByView, db->slot, &part, 1);
  if (!query) return -1;
  int status;
  while ((status = bufNextRecord(query)) == 0) {
    const char* name = bufGetStringField(query, kViewColFieldView);
    if (!name || utStrCmpNoCaseTrim(name, view) != 0) continue;
    SchemaRecDescr column{};
    describeViewRec(kMetaViewColTable, query, &column);
    columns.push_back(column);
  }
  bufCloseQuery(query);
  // The loop ends on any nonzero status, so only this test separates a failed read from the normal
  // end; a view without column records gives 0.
  return status == kStatusFailed ? -1 : 0;
}
