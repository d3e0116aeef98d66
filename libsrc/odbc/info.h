// SQLGetInfo: a few information types are answered here, the conversion
// types from fixed masks refined by the connection's type table, and every
// other known type by the back end, whose answer is kept until disconnect.
#pragma once

#include <sql.h>

#include "odbc/records.h"

// How an information type is answered: a text, a 16-bit number, a 32-bit
// number, or not at all ("Information type out of range").
enum class InfoKind { None, Text, Small, Number };

// The kind of an information type and its cache slot: every known type has
// a slot of its own among the texts or among the numbers (16-bit and 32-bit
// share one slot range), so no type can address a slot outside the cache.
struct InfoSlot {
  InfoKind kind;
  int slot;  // -1 for InfoKind::None
};
InfoSlot Info_Slot(int type);
// Slots of each range.
int Info_TextSlots();
int Info_NumberSlots();

// The back end's key for an information type.
inline constexpr OptionId OPT_INFO_TEXT = 0x21040000;
inline constexpr OptionId OPT_INFO_NUMBER = 0x22040000;

// The SQLGetInfo handler. mark: 'A', or 'W' for the wide form (texts in
// UTF-16 into bufferLength / 2 units, lengths in bytes). Returns
// SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (a text was cut; 01004 pending) or
// SQL_ERROR with the pending error (08003 not connected, S1096 unknown
// type, or the back end's code with its texts).
SQLRETURN Conn_GetInfo(Connection* conn, SQLUSMALLINT type, SQLPOINTER value,
                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, int mark);

// Forgets every cached answer (at disconnect).
void Conn_ResetInfoCache(Connection* conn);
