// Dynamic SQL: the operations the large-client back end runs every
// statement through. A text is prepared into a request; its result columns
// and ? parameters are described into descriptor areas; it is opened (or
// executed) with parameter values from an input area, its rows fetched
// into an output area until status 100, and it is closed or freed. Every
// operation follows the entry protocol (status word, SQLSTATE, message
// queue, busy mark, recovery point).
#pragma once

#include <cstdint>

#include "devevoza/esql/sqlda.h"

struct EsqlRequest;

// Messages of the dynamic-SQL operations.
inline constexpr int kMsgDynNotOfSession = 1253;
inline constexpr int kMsgDynPosUpdateNoDeclare = 1264;
inline constexpr int kMsgDynPosDeleteNoDeclare = 1267;
inline constexpr int kMsgDynCursorOpen = 1270;
inline constexpr int kMsgDynInputHostType = 1281;
inline constexpr int kMsgDynFetchHostType = 1287;
inline constexpr int kMsgDynCannotFreePrevious = 1692;
inline constexpr int kMsgDynNoSqlda = 1694;
inline constexpr int kMsgDynNotPrepared = 1696;
inline constexpr int kMsgDynUsedAboveCount = 1697;
inline constexpr int kMsgDynFetchNoData = 1698;
inline constexpr int kMsgDynDescribedHostType = 1699;
inline constexpr int kMsgDynNotAPreparedQuery = 1708;
inline constexpr int kMsgDynNoOpenCursor = 1954;
inline constexpr int kMsgDynOpenUnprepared = 2585;
inline constexpr int kMsgDynParamsUnprepared = 2615;
inline constexpr int kMsgSqldaEntryCount = 2630;
inline constexpr int kMsgDynFetchMismatch = 2927;
inline constexpr int kMsgDynCloseSeveralItems = 2934;
inline constexpr int kMsgDynFewerInputs = 2935;
inline constexpr int kMsgDynNoText = 4361;
inline constexpr int kMsgDynNoInputSqlda = 4792;
inline constexpr int kMsgDynInputNoData = 6038;

// esqlCloseRequest modes.
inline constexpr int kEsqlCloseFree = 1;
inline constexpr int kEsqlCloseKeep = 2;

// ---- Descriptor areas ----------------------------------------------------------

// Copies what a describe fills (length to described type), leaving the
// target's data and indicator pointers alone.
void esqlCopyDescription(SqldaEntry* to, const SqldaEntry* from);
// Whether an entry may carry the host type (-2, -1, 1 to 8).
bool esqlHostTypeListed(int type);
// The host storage in bytes of an entry of that type (character:
// length + 1; numeric text: precision + 3); -1 for an unlisted type.
int esqlHostStorage(int type, int length, int precision);

// A new area of `count` entries from the process heap (used count 0), or
// null: message 2630 (status -1, 07009) outside 1 to 512; without a session
// status -1 and 50000; an exhausted heap gives null without a message.
Sqlda* sqldynalloc(int count);
// Releases an area from sqldynalloc (null is allowed): 0; -2 without a
// session (status -1, 50000).
int sqldynfree(Sqlda* sqlda);
