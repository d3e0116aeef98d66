// The record phrase: the records of a FOR EACH block, of a FIND, and of the
// record loops the SQL compilers generate. For each record the buffer is
// resolved, the keyword, lock and conditions read, the index chosen, the BY
// phrase served by index order or sorted, and the actions written. The
// server-join analysis decides first whether the database would run the
// whole join itself.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

struct BufferEntry;
struct QueryEntry;

// Record keywords.
inline constexpr int16_t kTokEach = 6003;
inline constexpr int16_t kTokFirst = 6222;
inline constexpr int16_t kTokLast = 6223;
// Lock keywords (the options node's slot 4, or handed back from WHERE).
inline constexpr int16_t kTokNoWait = 6090;
inline constexpr int16_t kTokExclusiveLock = 6207;
inline constexpr int16_t kTokShareLock = 6208;
inline constexpr int16_t kTokNoLock = 6209;
inline constexpr int16_t kLockExclusive = 16;
inline constexpr int16_t kLockShare = 4;
inline constexpr int16_t kLockNone = 0;

// Slots of the record node and of its options node the phrase reads
// beside the conditions.
inline constexpr int kRecordReference = 0, kRecordKeyword = 1, kRecordFields = 4;
inline constexpr int kOptionUseIndex = 1, kOptionLock = 4, kOptionNoWait = 5;

// Table attribute bits of a procedure's table entry.
inline constexpr uint8_t kTableNoRecordPhrase = 0x01;
inline constexpr uint8_t kTableEachOnly = 0x02;

// Messages.
inline constexpr int kMsgByTooLong = 1624;
inline constexpr int kMsgQueryKeyword = 3322;
inline constexpr int kMsgTableMode = 2142;
inline constexpr int kMsgTableNeedsEach = 2150;
inline constexpr int kMsgTableNoBy = 2151;
inline constexpr int kMsgJoinKindOutsideQuery = 2833;
inline constexpr int kMsgNoWaitInWhere = 7373;
inline constexpr int kMsgUniqueFindNeedsKey = 173;

// Bits of cmpRecordPhraseFlags.
inline constexpr int kPhraseSingleIndex = 1;
inline constexpr int kPhraseLoopFlag = 2;
inline constexpr int kPhraseIdentifier = 4;

// Compiles the records of the list (a BY list, a buffer list and a query
// entry when given): 0, or -1 after a reported error.
int cmpRecordPhrase(ParseNode* records, ParseNode* byList, ParseNode* bufferList, QueryEntry* query,
                    ParseNode* tuning);
// The bits of a record that depend on its database type.
int cmpRecordPhraseFlags(const BufferEntry* buffer, const QueryEntry* query);

// ---- Server join ----------------------------------------------------------------------

// Join modes of a record phrase.
inline constexpr int kJoinOff = 0, kJoinForced = 1, kJoinAutomatic = 2;
inline constexpr int kJoinTablesMax = 7;

// The join work area: one per session, prepared for every record phrase.
struct JoinWorkArea {
  int16_t count;  // tables joined by the database, 0 none
  uint8_t outerJoin;
  uint8_t notJoinable;
  uint8_t recordFlags[10];  // 8 FIRST, 16 LAST, 1 outer, 2 left outer, 4 right outer
  void* arenaHead;   // 16 bytes
  void* arenaBlock;  // 4096 bytes
};
JoinWorkArea* cmpJoinAreaInit();
void cmpJoinAreaClear();
void cmpJoinAreaReset();

// The join mode of a phrase from its tuning options and what the
// eligibility scan found (the count of joinable tables): the mode, with
// the area's count set (0 when off).
int cmpJoinModeDecision(uint32_t tuningOptions, int eligibleCount, JoinWorkArea* area);
// The eligibility scan: how many of the phrase's records the database could
// join itself. Nothing is eligible while SQL is compiled.
int cmpJoinEligibleCount(ParseNode* records, bool sqlMode);
