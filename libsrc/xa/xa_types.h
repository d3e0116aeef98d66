// The records and codes of the X/Open XA interface that the back ends'
// XA operations, the enlistment and the XA switch share.
#pragma once

#include <cstdint>

// A transaction branch identifier: format id (-1: null XID), then the
// global transaction id and the branch qualifier, back to back in data.
struct XID {
  long formatID;
  long gtrid_length;  // 1 to 64
  long bqual_length;  // 1 to 64
  char data[128];
};
static_assert(sizeof(XID) == 152);

inline constexpr long XA_MAXGTRIDSIZE = 64;
inline constexpr long XA_MAXBQUALSIZE = 64;

// Flags.
inline constexpr long TMNOFLAGS = 0x00000000L;
inline constexpr long TMJOIN = 0x00200000L;
inline constexpr long TMENDRSCAN = 0x00800000L;
inline constexpr long TMSTARTRSCAN = 0x01000000L;
inline constexpr long TMSUSPEND = 0x02000000L;
inline constexpr long TMSUCCESS = 0x04000000L;
inline constexpr long TMRESUME = 0x08000000L;
inline constexpr long TMFAIL = 0x20000000L;
inline constexpr long TMONEPHASE = 0x40000000L;

// Results.
inline constexpr int XA_RBROLLBACK = 100;
inline constexpr int XA_RBCOMMFAIL = 101;
inline constexpr int XA_RBDEADLOCK = 102;
inline constexpr int XA_RBINTEGRITY = 103;
inline constexpr int XA_RBOTHER = 104;
inline constexpr int XA_RBPROTO = 105;
inline constexpr int XA_RBTIMEOUT = 106;
inline constexpr int XA_RBTRANSIENT = 107;
inline constexpr int XA_NOMIGRATE = 9;
inline constexpr int XA_HEURHAZ = 8;
inline constexpr int XA_HEURCOM = 7;
inline constexpr int XA_HEURRB = 6;
inline constexpr int XA_HEURMIX = 5;
inline constexpr int XA_RETRY = 4;
inline constexpr int XA_RDONLY = 3;
inline constexpr int XA_OK = 0;
inline constexpr int XAER_ASYNC = -2;
inline constexpr int XAER_RMERR = -3;
inline constexpr int XAER_NOTA = -4;
inline constexpr int XAER_INVAL = -5;
inline constexpr int XAER_PROTO = -6;
inline constexpr int XAER_RMFAIL = -7;
inline constexpr int XAER_DUPID = -8;
inline constexpr int XAER_OUTSIDE = -9;
