// The segment manager at compile time: every r-code segment under
// construction (Acode, Ecode, Initial Value, A Frame, Debugger, Text) is a
// chain of SegBlocks, and compiled code refers to its items only through
// SegHandles (the r-code contract's 16-bit handles, decoded by
// rcHandleSegment/rcHandleOffset). The allocators hand out 4-aligned space
// against the per-segment limits, the converters turn addresses into
// handles and back by walking the blocks, and the chain operations link
// items through the handle in their first u16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/rcode/rcode_layout.h"

// Messages.
inline constexpr int kMsgHandleOutside = 3305;
inline constexpr int kMsgAddressOutside = 3306;
inline constexpr int kMsgSegLimitInFile = 3307;
inline constexpr int kMsgSegLimit = 3308;

// Per-segment limits (bytes; handle units for Text).
inline constexpr uint32_t kSegLimit = kRcSegmentLimit;  // 63488
inline constexpr uint32_t kFrameSegLimit = 32767;
inline constexpr uint32_t kAcodeMainLimit = 4 * kRcSegmentLimit;  // 253952, over four lists
// The smallest block of a segment under construction.
inline constexpr uint32_t kSegBlockMin = 4096;
// The r-code version a main procedure with more than one Acode list needs.
inline constexpr int kRcodeVersionManyAcode = 909;

// A block of a segment under construction; its bytes follow the header.
struct SegBlock {
  SegBlock* next;
  int32_t byteBase;     // offset of the block's first byte in the segment
  uint32_t bytesUsed;
  uint32_t unitBase;    // handle of the block's first unit
  uint32_t unitsUsed;
  uint32_t bytesFree;
  uint32_t lastHandle;  // of the most recent allocation
  void* lastAddress;
  uint32_t capacity;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(SegBlock) % 8 == 0);

struct SegDesc {
  SegBlock* first;
  uint32_t units;  // handle units used
  int32_t bytes;   // bytes used
};

// A segment under construction with the block the next allocation goes to.
struct SegList {
  SegDesc desc;
  SegBlock* last;
};

struct AcodeList {
  AcodeList* next;
  SegList seg;
  int16_t owner;   // 0 the main procedure, else the internal procedure's number
  int16_t number;  // 0-3, the low 2 bits of the list's handles
};

struct FrameList {
  FrameList* next;
  SegList seg;
  uint16_t frameNumber;  // 1, 2, ... in order of creation
};

enum class SegKind : uint8_t { Text, Acode, Ecode, InitVal, Frame, Debug };

// Set while a compile runs: handles are resolved through the lists.
extern bool rcCompiling;

// The compiler's current input for the limit messages: the file name (none
// when it has none) and the position.
struct RcCompileInput {
  const char* fileName;
  int64_t position;
};
extern RcCompileInput rcCompileInput;

// ---- Blocks ------------------------------------------------------------------

void* segBlockAlloc(uint32_t n, uint32_t units, SegDesc& desc, SegBlock*& last);
uint16_t segAddrToOffset(const void* address, const SegDesc& desc, const SegBlock* last, bool report);
void* segOffsetToAddr(uint32_t handle, const SegDesc& desc, SegBlock* last);
// Concatenates the used bytes of the blocks, at most desc.bytes; the count.
size_t segCopy(const SegDesc& desc, uint8_t* destination);

// ---- Lists -------------------------------------------------------------------

void rcSegPoolsInit();
// Releases every block (the compile's storage) and forgets the lists.
void rcSegPoolsRelease();
void rcAcodeListSelect(int16_t owner);
int16_t segListSelect(int16_t owner);
int segListIsFirst();
SegDesc* segListNew();
int segListCount();
int rcSegListAdd(SegKind kind);

// The lists, for the binder and the tests.
AcodeList* rcAcodeLists();
AcodeList* rcAcodeCurrent();
AcodeList* rcEcodeLists();
AcodeList* rcEcodeCurrent();
FrameList* rcFrameLists();
SegList* rcInitValList();
SegList* rcDebugList();
SegList* rcTextList();
// Whether the main procedure needs the r-code version of many Acode lists.
bool rcNeedsVersion909();

// ---- Allocators --------------------------------------------------------------

void* rcAcodeAlloc(size_t size);
void* rcEcodeAlloc(size_t size);
void* rcInitValAlloc(size_t size);
void* rcFrameAlloc(size_t size);
void* rcDebugAlloc(size_t size);

// ---- Handles at compile time ----------------------------------------------------

uint16_t rcAcodeHandle(const void* address);
uint16_t rcInitValHandle(const void* address);
uint16_t rcFrameHandle(const void* address);
uint16_t rcDebugHandle(const void* address);
void* rcInitValPtr(uint16_t handle);
void* rcFramePtrCompile(uint16_t handle);
void* rcDebugPtr(uint16_t handle);
// rcEcodeHandle, rcAcodePtrCompile and rcEcodePtrCompile are declared in
// devevoza/runtime/procedures.h.

// ---- Chains ------------------------------------------------------------------

void rcAcodeChainAppend(SegHandle* head, void* item);
void rcAcodeChainInsert(SegHandle* head, void* item);
void rcInitValChainAppend(SegHandle* head, void* item);
void rcDebugChainInsert(SegHandle* head, void* item);

// ---- Limits ------------------------------------------------------------------

void rcSegOverflow(const char* segmentName, uint32_t limit);
void rcSegLimitSet(bool on);
void rcDebugLimitSet(bool on);
bool rcSegLimitHit();
bool rcDebugLimitHit();
