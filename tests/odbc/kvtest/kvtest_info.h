// The test back end's answers about a connection: SQLGetInfo items from a
// fixed table (some deliberately unanswered), connection attributes kept
// by the back end, the type table, and how it takes an option (accept,
// refuse with 43 or substitute with 75), all steered by the data source:
//   InfoLog            each information read and option set appends a line
//                      "get <id>" or "set <id> <value>" (ids in hexadecimal)
//   RefuseOptions      OptionIds (hexadecimal, comma-separated) refused with 43
//   SubstituteOptions  "<id>=<value>" pairs: the value is kept in place of
//                      the one asked for and the set answers 75
//   TypeRows           the type table as "<C type>:<conversion mask>" pairs;
//                      "none": no type table (absent: the back end's default)
//   UpdatableCursors   1: every fetch direction (SQL_FETCH_DIRECTION) and
//                      bookmarks (SQL_BOOKMARK_PERSISTENCE)
#pragma once

#include <cstdint>
#include <memory>

#include "odbc/driver_ops.h"
#include "odbc/records.h"

namespace kvtest {

struct InfoState;

// The state of one back-end connection, read from its data source.
std::shared_ptr<InfoState> info_open(const char* dsn, const char* user);

// DRV_GetInfo for what the rest of the back end does not answer: SQLGetInfo
// items, connection attributes, the current database. 0 or a DrvError code
// (1 for an item it does not know, 43 for other ids).
int info_get(const InfoState& state, OptionId option, void* value, int32_t bufferLength,
             int16_t* outLength);

// DRV_SetOption for any OptionId: 0 and the value kept, 43, or 75 with the
// data source's substitute kept.
int info_set(InfoState& state, OptionId option, const void* value);

// GetOpTable type 1: 0 with the rows, 43 when the data source withholds the
// table, -1 when it gives no rows of its own.
int info_type_table(const InfoState& state, TypeTable* table);

}  // namespace kvtest
