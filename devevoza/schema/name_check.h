// Whether a name is taken in a meta-schema table: the check the SQL
// statements that create an object make first.
#pragma once

// 1 when a record of the meta-schema table has the name under the index's
// first component, 0 when none has, -1218 when the lookup failed.
int scSchemaNameTaken(int database, int table, int index, const char* name);
