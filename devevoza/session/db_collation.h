// The collation layer as the connection manager reaches it at connect.
#pragma once

#include <cstdint>

struct DbConnectRecord;
struct MetaQuery;

// Sets the database's code-page and collation names from its _Db record
// for a database of the given code-page kind: 0 or -1.
int dblangSetDbCodepage(int kind, MetaQuery* dbRecord, int collationIndex,
                        DbConnectRecord* record);
