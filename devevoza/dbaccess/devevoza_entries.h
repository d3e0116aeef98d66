// The DEVEVOZA type's entries built so far. Each runs for the current
// database: the dispatch wrapper has made the slot's connection current. A
// remote connection's requests go to the network client.
#pragma once

#include <cstdint>

#include "devevoza/dbaccess/db_types.h"

inline constexpr int kMsgCommitFailed = 7993;
inline constexpr int kMsgRecordMessage = 1037;
inline constexpr int kDbServerTooOld = -1238;

namespace dvzentry {

int dbTypeInit();
int dbBeginTransaction();
int dbPhase1Send(int32_t* transaction);
int dbPhase1Finish(int32_t* transaction);
int dbPhase2Send();
int dbPhase2Finish();
int dbEndTransaction(int final, int partial);
int dbFlushPending();
int dbLogLine(const char* text, int kind);
uint8_t* dbRecordBody(uint8_t* image, int* out);
int dbRecordMessage(const char* a, const char* b, const char* c, const char* d);
const char* dbUserName();
int dbDatabaseState(DbOptionBlock* options);
int dbFieldToHost(void* unused, uint8_t* data, int dataType, int width);
int dbClearPending();
int dbAlwaysOne();
int dbTransactionInfo(DbTransactionRecord* record);
// Remote forms only; the local ones end in the not-built stand-in.
int dbCursorDelete(int cursorId);
int dbSequenceTouch();
int dbSchemaStamp(int64_t* stamp);
// The _Field records whose name begins with the request's name (of its
// table, or of every table), a FieldNameKeyRequest: their number, which
// may pass the request's room (only that many pairs are written); -1218
// when the lookup failed or the user must stop. Local connections only.
int dbFindByNameKey(int slot, void* request);

}  // namespace dvzentry
