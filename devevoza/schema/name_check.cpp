// The meta-schema name check of the SQL statements that create an object.
#include "devevoza/schema/name_check.h"

#include "devevoza/schema/meta_query.h"

int scSchemaNameTaken(int database, int table, int index, const char* name) {
  const MetaKeyPart byName{0, name};
  MetaQuery* query = bufOpenEqualQuery(table, index, database, &byName, 1);
  if (!query || !query->buffer) {
    bufCloseStatus(query);
    return kStatusFailed;
  }
  const int found = bfQueryNext(query->buffer, 0);
  bufCloseStatus(query);
  if (found == kStatusFailed) return kStatusFailed;
  return found == 0 ? 1 : 0;
}
