// Message numbers of the transaction manager, the backout and the logical
// undo, and the helpers their files share.
#pragma once

#include <cstdint>

struct DsmContext;
struct BufferControl;

inline constexpr int kMsgTableFull = 207;
inline constexpr int kMsgBackoutWithout = 289;
inline constexpr int kMsgTransactionOpen = 434;
inline constexpr int kMsgRecoveryCacheExists = 767;
inline constexpr int kMsgIndexUndoInsert = 808;
inline constexpr int kMsgIndexUndoDelete = 810;
inline constexpr int kMsgFragmentOrder = 815;
inline constexpr int kMsgFragmentLast = 819;
inline constexpr int kMsgFragmentState = 820;
inline constexpr int kMsgInmemCounter = 859;
inline constexpr int kMsgInmemLastTransaction = 860;
inline constexpr int kMsgInmemLive = 863;
inline constexpr int kMsgInmemEntry = 864;
inline constexpr int kMsgIndexUndoLock = 1066;
inline constexpr int kMsgPreparedBackout = 2032;
inline constexpr int kMsgPreparedPending = 2035;
inline constexpr int kMsgReadyTableCorrupt = 2037;
inline constexpr int kMsgInDoubt = 2038;
inline constexpr int kMsgInDoubtAsk = 2039;
inline constexpr int kMsgInDoubtCommit = 2040;
inline constexpr int kMsgInDoubtAbort = 2041;
inline constexpr int kMsgInDoubtDatabase = 2042;
inline constexpr int kMsgInDoubtResolve = 2043;
inline constexpr int kMsgBackoutHoldingTxe = 2255;
inline constexpr int kMsgSlotStillHeld = 2668;
inline constexpr int kMsgReadyCountDiffers = 3809;
inline constexpr int kMsgReadyEntryDiffers = 3810;
inline constexpr int kMsgChangeUndoLength = 3835;
inline constexpr int kMsgChangeUndoList = 3836;
inline constexpr int kMsgBackoutNumber = 4557;
inline constexpr int kMsgBackoutAddress = 4558;
inline constexpr int kMsgKeyAlreadyBack = 5021;
inline constexpr int kMsgKeyAlreadyGone = 5022;
inline constexpr int kMsgObjectUndoType = 7144;
inline constexpr int kMsgInmemPartLive = 7146;
inline constexpr int kMsgInmemParts = 7147;
inline constexpr int kMsgInmemTlBlock = 7148;
inline constexpr int kMsgInmemTlOffset = 7149;
inline constexpr int kMsgForceHoldingLatch = 7156;
inline constexpr int kMsgUndoType = 10420;
inline constexpr int kMsgUndoCreateLock = 10564;
inline constexpr int kMsgUndoCreate = 10565;
inline constexpr int kMsgUndoRewrite = 10566;

// The master block locked exclusively, and its last transaction number;
// tmMasterUnlock gives it back. While a change to the master block itself
// is being logged (its caller holds the buffer), that buffer is used and
// not locked a second time.
uint32_t tmMasterLastTransaction(DsmContext* context, BufferControl** held);
void tmMasterUnlock(DsmContext* context, BufferControl* master);
void tmMasterHeld(BufferControl* master);
// The last transaction number read from the master block's resident
// buffer, without a lock (the log's checkpoint writer may run while a
// change to the master block holds it).
uint32_t tmMasterLastTransactionRead(DsmContext* context);
// Seconds since 1970; 0 in the session's temporary database.
uint32_t tmNow(DsmContext* context);
// The undo of a note type that this engine cannot take back yet ends the
// call rather than pass the note over.
[[noreturn]] void rlUndoNotAvailable(DsmContext* context, int type);
