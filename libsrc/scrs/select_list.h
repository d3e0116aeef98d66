// The select list of a forward-only SELECT whose application asked for the
// key columns (private statement option 0x3203041E): its columns are tied
// to their table columns, the missing key columns appended and a
// "table.*" spelled out; and the column attributes the cursor library
// gives a back end's describe of such a statement.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "scrs/varray.h"

struct CursorContext;
struct ColumnAttrValue;

// Ties every plain column of the select-column list to the table column of
// the same name (and table, with more than one table): its table, owner,
// qualifier and column texts become the catalog's.
int scs_p_SelectCol_ColDescComplete(CursorContext* context);
// Rewrites the analysis's statement when key columns are missing from the
// select list or a "table.*" must be spelled out; *rewritten tells whether
// it did (the new text is the analysis's). 15 when the rebuilt text has no
// splice marker.
int scs_p_SelListAddKeysnXpandWC(CursorContext* context, const VArray* selectItems,
                                 bool* rewritten);
// For the describe of a statement whose key columns were added: flags 1, 2,
// 4 and 8 replace the description's column, table, owner and qualifier
// texts by the select column's; among count attribute entries from the
// column's own, step apart, -1053 becomes 1053 with 1 for a key column and
// -1055 becomes 1055 with 1 for an expression.
int scs_ColTableAttribsGet(CursorContext* context, int32_t column, ColumnDesc* desc, uint32_t flags,
                           int32_t step, int32_t count, ColumnAttrValue* entries);
