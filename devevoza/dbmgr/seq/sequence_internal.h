// What the sequence manager's files share: the cache's chain routines,
// which run under latch 10 held by their caller, and the messages.
#pragma once

#include "devevoza/dbmgr/seq/sequence_manager.h"

inline constexpr int kMsgSeqRecord = 3839;
inline constexpr int kMsgSeqTooMany = 3840;
inline constexpr int kMsgSeqWalk = 3841;
inline constexpr int kMsgSeqAddState = 3842;
inline constexpr int kMsgSeqNoteKind = 3843;
inline constexpr int kMsgSeqUndoType = 3844;
inline constexpr int kMsgSeqNotInChain = 3838;

// The entry of a number (segments and name buffers made with `create`).
SeqEntry* seqEntryInSegment(DsmContext* context, int number, bool create);
// The defined or reserved entry of a name in its segments.
SeqEntry* seqLookupName(DsmContext* context, const char* name);
void seqHashInsert(DsmContext* context, SeqEntry* entry);
// Takes the entry out of its chain and marks it free.
void seqHashRemove(DsmContext* context, SeqEntry* entry);
// The first free entry of segment 0, or of the "$" segments (made on
// demand); null when there is none.
SeqEntry* seqFirstFree(DsmContext* context, bool system);
