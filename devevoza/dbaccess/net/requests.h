// The requests a remote DEVEVOZA database is served by: transactions and
// the deferred notices that ride on other requests, locks, sequences,
// storage objects, the schema stamp, server time, log lines, the index
// information of a table; and the record and key requests with their wire
// forms of keys, record images split over several messages and the value
// cells of a query. Every function addresses connection n; a request
// without a reply gives kNcNoReply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devevoza/dbaccess/net/ncs.h"

struct CpTable;
struct KeyValue;
struct ValueCell;

inline constexpr int kNcNoReply = -1218;

// ---- Versions, offsets and the lock-flag encoding -----------------------------

// Record and key requests carry their data from this wire offset.
inline constexpr int kNcDataOffset = 68;
inline constexpr int kNcDataOffsetOld = 60;  // servers below protocol 40
constexpr int ncDataOffset(int version) { return version >= 40 ? kNcDataOffset : kNcDataOffsetOld; }
// The buffer size (local part included) of a request that ends at `wire`.
constexpr int ncBufferSize(int wireLength) { return wireLength + kNcsLocalSize; }

// Servers below protocol 900 take the runtime's lock flags re-encoded: the
// low five bits as a lock kind, two option bits moved. One table serves the
// client and the stand-in server that decodes them back.
inline constexpr int kNcNewLockFlagsVersion = 900;
struct NcLockFlagRow {
  uint8_t runtime;  // the runtime's bits (the kind is the low five bits)
  uint8_t old;      // the old encoding
  bool kind;        // a value of the low five bits, else a single bit
};
inline constexpr NcLockFlagRow kNcLockFlagRows[] = {
    {0x04, 0x01, true}, {0x10, 0x02, true}, {0x20, 0x10, false}, {0x40, 0x20, false}};

constexpr uint8_t ncLockFlagsFor(int version, uint8_t flags) {
  if (version >= kNcNewLockFlagsVersion) return flags;
  uint8_t out = 0;
  for (const NcLockFlagRow& row : kNcLockFlagRows) {
    const bool match = row.kind ? (flags & 0x1F) == row.runtime : (flags & row.runtime) != 0;
    if (match) out = static_cast<uint8_t>(out | row.old);
  }
  return out;
}
constexpr uint8_t ncLockFlagsFromOld(uint8_t old) {
  uint8_t out = 0;
  for (const NcLockFlagRow& row : kNcLockFlagRows)
    if (old & row.old) out = static_cast<uint8_t>(out | row.runtime);
  return out;
}
static_assert(ncLockFlagsFor(800, 0x24) == 0x11 && ncLockFlagsFor(905, 0x24) == 0x24);
static_assert(ncLockFlagsFromOld(0x11) == 0x24);

// ---- Deferred notices -----------------------------------------------------------

// The 20-byte deferred-notice block of NcsNetState: the begin flag, the
// count of deferred record releases, their record ids and their values,
// big-endian as they travel in bytes 20-39 of the next large request.
inline constexpr int kNcDeferBegin = 0;
inline constexpr int kNcDeferCount = 1;
inline constexpr int kNcDeferIds = 4;
inline constexpr int kNcDeferValues = 12;
inline constexpr int kNcDeferMax = 2;

// ---- Request codes ----------------------------------------------------------------

enum NcRequestCode : uint8_t {
  kNcrMandatoryFields = 1,
  kNcrTransactionEnd = 3,
  kNcrEndNotice = 4,
  kNcrReleaseWait = 5,
  kNcrReleaseWait2 = 6,
  kNcrRelease = 7,
  kNcrRelease2 = 8,
  kNcrObjectCreateOld1 = 10,
  kNcrRecordLockOld = 11,
  kNcrProbe = 14,
  kNcrLogLine = 20,
  kNcrEndNotice26 = 26,
  kNcrDeferredRelease = 34,
  kNcrSetUserId = 39,
  kNcrKeyDelete = 40,
  kNcrCursorRelease = 41,
  kNcrObjectCreateOld2 = 42,
  kNcrFindId = 43,
  kNcrObjectDeleteOld = 44,
  kNcrBracket = 45,
  kNcrKeyCreate = 46,
  kNcrFind = 47,
  kNcrNameKey = 48,
  kNcrBracket2 = 49,
  kNcrBracket3 = 50,
  kNcrBracket4 = 51,
  kNcrQueryNext = 56,
  kNcrServerTime = 67,
  kNcrSchemaStamp = 69,
  kNcrFetch = 70,
  kNcrCreate = 71,
  kNcrDelete = 72,
  kNcrUpdate = 73,
  kNcrIndexInfo = 90,
  kNcrSequenceTouch = 100,
  kNcrSequenceDefine = 101,
  kNcrSequenceByName = 102,
  kNcrTransactionInfo = 110,
  kNcrObjectCreate = 113,
  kNcrObjectDelete = 114,
  kNcrRecordLock = 115,
  kNcrObjectUpdate = 117,
};

// ---- Transactions, locks and the small requests --------------------------------

inline constexpr int kNcEndPrepare = 22;  // the first phase of a two-phase commit
inline constexpr int kNcEndUndo = 82;
inline constexpr int kMsgNcLockCheck = 1425;
inline constexpr int kNcDatabaseUnusable = 64;

// Marks a transaction begun: nothing is sent until the next large request.
void ncrBegin(int n);
// Code 3. `waitFlag`: the database waits for its end replies (the cache's
// version-5 mark). `globalId` and `name` go with end kind 22.
int ncrTransactionEnd(int n, int kind, uint8_t callerByte, bool waitFlag, int32_t globalId,
                      const char* name);
// The reply of a phase sent without waiting; phase 1 takes the global id
// when *globalId is still -1.
int ncrPhaseCollect(int n, int phase, bool waitFlag, int32_t* globalId);
// Code 4, or 26 when asked; nothing while the begin is still pending.
void ncrEndNotice(int n, bool code26);
// Codes 5-8 by the caller's kind. `serverByte` takes reply byte 4 of kind
// 9; `connectionProblem` is the dispatch layer's check, asked when no
// reply came.
int ncrReleaseLocks(int n, int kind, uint8_t* serverByte, bool (*connectionProblem)(int n));
// A released record lock: queued, sent with code 34 at once outside a
// transaction, or when two are already queued.
void ncrObjectUnlock(int n, uint32_t recordId, uint16_t value);
// Code 115 (11 below version 901).
int ncrRecordLock(int n, int table, uint32_t recordId, int32_t lockArgument, uint8_t flags);
// Code 14: the status (statusForm) or 0; 1 without a reply.
int ncrProbe(int n, bool statusForm);
// Code 67: six 16-bit values in the order received.
int ncrServerTime(int n, int16_t out[6]);
// Code 69: the stamp is sent and replaced by the server's.
int ncrSchemaStamp(int n, uint32_t* stamp);
int ncrSequenceTouch(int n);
struct NcSequenceDefinition {
  uint8_t callerByte;
  int32_t values[5];
  int16_t value16;
  uint8_t byte;
  uint8_t text[129];  // the name and text fields as the caller holds them
};
int ncrSequenceDefine(int n, const NcSequenceDefinition& definition);
// Code 102: 1 current, 2 next, 3 set. *value takes reply bytes 45-48.
int ncrSequenceByName(int n, int operation, const char* name, int32_t* value);
// Code 110: reply bytes 40-43 is the result; out takes the four values after.
int ncrTransactionInfo(int n, int32_t out[4]);
struct NcStorageObject {
  int32_t number;
  int16_t value;  // in/out
  int32_t kind;
  int32_t a;      // in/out
  int32_t b;      // in/out
  uint8_t byte;
  int16_t value2;
  int32_t value3;
};
int ncrObjectCreate(int n, NcStorageObject& object);
int ncrObjectUpdate(int n, NcStorageObject& object);
void ncrObjectDelete(int n, const NcStorageObject& object);
// Code 39: message 701 without a buffer.
int ncrSetUserId(int n, const char* user);
// Code 20; nothing when the connection is not remote.
int ncrLogLine(int n, const char* text);
// The pending work: the deferred notices dropped and the shutdown exchange
// drained. 1 when the connection proved unusable.
int ncrFlushPending(int n);
// Marks the connection lost and sends the shutdown notice, once.
void ncrReset(int n, int status);

inline constexpr int kMsgNcNoUserBuffer = 701;

// ---- Index information ----------------------------------------------------------

inline constexpr int kNcIndexInfoLimit = 31968;
struct NcIndexInfoRequest {
  int32_t value1;
  int32_t value2;
  int indexes;     // A
  int fields;      // B
  int components;  // K
  uint8_t flags;
};
struct NcIndexEntry {
  uint32_t componentsAt;  // in component entries
  std::string name;
  int16_t number;
  uint16_t value1;
  uint16_t value2;
  uint8_t flags;
  uint8_t current;
  std::vector<uint16_t> fields;  // the field positions of its components
};
struct NcFieldEntry {
  uint32_t value;
  uint32_t value16;  // widened
  uint16_t position;
  uint8_t flags;
  uint8_t flags2;    // byte 11: 0x04 in a 0x08-flagged index, 0x08 in another
};
struct NcIndexInfo {
  bool local = false;            // too large to ask: load through the schema tables
  bool needsAttention = false;   // an index lacks flag 0x04
  std::vector<NcIndexEntry> indexes;
  std::vector<NcFieldEntry> fields;
};
inline constexpr int kNcIndexEntrySize = 20;
inline constexpr int kNcFieldEntrySize = 12;
inline constexpr int kNcComponentEntrySize = 4;
// Whether the request would be asked for at all.
constexpr bool ncIndexInfoFits(const NcIndexInfoRequest& r) {
  return int64_t{r.fields} * 12 + int64_t{r.components} * 4 + int64_t{r.indexes} * 32 <= kNcIndexInfoLimit;
}
// Code 90: 0 (out.local when not asked), the negative status, or kNcNoReply.
int ncrIndexInfo(int n, const NcIndexInfoRequest& request, NcIndexInfo& out);
// The reply's data decoded: false when it does not fit its counts.
bool ncDecodeIndexInfo(std::span<const uint8_t> data, int indexes, int fields, NcIndexInfo& out);

// ---- Record and key requests --------------------------------------------------------

// The option flags of byte 44.
inline constexpr uint8_t kNcOptCaller = 0x01;
inline constexpr uint8_t kNcOptCursorOpen = 0x02;
inline constexpr uint8_t kNcOptExtraValues = 0x04;
inline constexpr uint8_t kNcOptPrefetchVariant = 0x08;
inline constexpr uint8_t kNcOptPrefetch = 0x40;
inline constexpr uint8_t kNcReplyLocked = 0x10;
inline constexpr uint8_t kNcReplyMore = 0x80;
inline constexpr uint8_t kNcRequestMark = 0x02;  // byte 65 of every record request

inline constexpr int kMsgNcNoChain = 1148;
inline constexpr int kNcNameKeyCap = 101;

// The wire form of a key: index, component count, lead byte, then the key
// bytes (L of them, L their first byte). 4 + L bytes; 0 when the key's
// length byte is outside its buffer.
int ncKeyWireSize(const KeyValue& key);
int nclPutKey(uint8_t* destination, const KeyValue& key);

// A chain of large messages carrying the message's bytes up to `offset`
// and then the data; null (every piece released) without buffers.
NcsMessage* nclPutRecord(const NcsMessage& message, int offset, std::span<const uint8_t> data);
// Copies the data of a reply chain from `offset` of the first piece and
// byte 20 of every later one into `destination`; releases every piece
// but the first and cuts the first to `offset`. The bytes copied, or -1
// when the chain holds more than the destination takes.
int nclGetRecord(NcsMessage* reply, int offset, std::span<uint8_t> destination);
// The number of data bytes a chain holds from `offset`.
int ncChainData(const NcsMessage* reply, int offset);

// Marks a value wire-ready (once): a logical's 16 bits widened to 32.
void ncValueToHost(ValueCell* value);
// The value block: count, base, (count + base) offsets within the payload,
// then the values padded to 4 bytes. Appended to `payload` from `offset`
// (its current end when -1); the block's length.
// Character values are converted with `conversion` (the connection's
// table into the database's code page; null: none) before they are copied.
int ncgdittm(std::vector<uint8_t>& payload, int offset, const ValueCell* const* values, int count,
             int base, const CpTable* conversion = nullptr);

// The payload of a query find: its bracket's keys, the expression block
// and the value block, each block 4-byte aligned; `offsets` takes the
// blocks' offsets within it (0 when absent).
struct NcQuery {
  const KeyValue* low = nullptr;
  const KeyValue* high = nullptr;
  std::span<const uint8_t> bracket;     // a cursor's compiled bracket block, in place of the keys
  std::span<const uint8_t> expression;  // the compiled selection, as long as its prefix says
  int requiredLevel = 0;                // the server's byte 40 must reach it
  bool sessionQueryFlag = false;        // a session query record with flags 0x02
  const ValueCell* const* values = nullptr;
  int count = 0;
  int base = 0;
  const CpTable* conversion = nullptr;  // into the database's code page
};
// The expression a server below the level gets: its length prefix, no
// condition; every record of the bracket qualifies.
inline constexpr uint8_t kNcPlaceholderExpression[] = {0x00, 0x08, 0, 0, 0, 0, 0, 0};
std::vector<uint8_t> ncQueryPayload(int n, const NcQuery& query, uint16_t offsets[2]);

// What a record or key request sends.
struct NcRecordRequest {
  int code = 0;
  uint32_t recordId = 0;
  uint8_t options = 0;
  uint8_t findMode = 0;
  uint8_t lockFlags = 0;       // the runtime's encoding
  int16_t* cursor = nullptr;   // null: no cursor
  uint16_t indexNumber = 0;
  uint16_t maxRecord = 0;
  uint16_t callerValue = 0;
  uint16_t queryValue = 0;
  uint16_t queryFlags = 0;
  const KeyValue* key = nullptr;
  const KeyValue* highKey = nullptr;
  std::span<const uint8_t> data;  // record image or query payload
  uint16_t payloadOffsets[2] = {};  // expression block, value block
};

// One record of a multi-record reply, for the caller's prefetch list.
struct NcPrefetched {
  uint32_t recordId;
  int16_t value;
  bool locked;
  bool fresh;  // flag 0x01 clear
  std::vector<uint8_t> image;
};

// Where a record reply goes.
struct NcRecordTarget {
  std::vector<uint8_t>* image = nullptr;  // the caller's current image
  int limit = 0;
  int16_t lockValue = 0;
  std::vector<NcPrefetched>* prefetch = nullptr;
  // Out.
  uint32_t recordId = 0;
  bool kept = false;     // the status kept the caller's image
  bool locked = false;
  int prefetchStatus = 0;
  int16_t cursorValue = 0;  // request 56: reply bytes 50-51
};

// A query cursor the server walks (request 56).
inline constexpr uint8_t kNcCursorCloseFirst = 0x10;
struct NcQueryCursor {
  int16_t id = -1;          // the server's cursor
  bool open = false;
  uint8_t flags = 0;        // kNcCursorCloseFirst
  uint8_t mode = 0;         // the find mode of its next request
  uint8_t lockFlags = 0;
  uint16_t callerValue = 0;
  NcQuery query;                   // sent while the cursor is not open
  uint16_t queryValue = 0;         // bytes 62-63
  std::span<const uint8_t> extra;  // an extra value list: its first u16 + 2 bytes
  int16_t value = 0;               // reply bytes 50-51 of the last request
};
// The next record of the cursor into the target. `callerFlags` 0x02 is
// the caller's find option; a target with a prefetch list asks for
// further records (`variant`: the list's variant).
int ncrQueryNext(int n, NcQueryCursor& cursor, int callerFlags, bool variant, NcRecordTarget& target);

// Whether a record status leaves the caller's image as it was.
bool ncStatusKeepsImage(int status);

// Builds and sends a record or key request and decodes its record reply
// into the target (null: the status or the record id, as the code has it).
int ncrRecord(int n, const NcRecordRequest& request, NcRecordTarget* target);
// 71: the new record id, or the status.
int ncrCreate(int n, uint16_t callerValue, std::span<const uint8_t> image, uint32_t* recordId);
int ncrUpdate(int n, uint32_t recordId, uint16_t callerValue, std::span<const uint8_t> image);
int ncrDelete(int n, uint32_t recordId, uint16_t callerValue);
// 40 / 46.
int ncrKey(int n, bool create, uint32_t recordId, uint16_t callerValue, const KeyValue& key);
// 41: sent without waiting; the cursor becomes -1.
void ncrCursorRelease(int n, int16_t* cursor, uint16_t callerValue);
// 48: the entries (two u32 each) into `out` (up to 101); the entry count - 1.
int ncrNameKey(int n, const KeyValue& key, uint32_t recordId, uint32_t (*out)[2]);
// 1: (field number, value) pairs, ended by a zero entry.
struct NcMandatoryField {
  uint16_t field;
  uint32_t value;
};
int ncrMandatoryFields(int n, uint32_t table, uint8_t callerByte, uint16_t a, uint16_t b,
                       std::vector<NcMandatoryField>& out, size_t room);

// Ends a connection whose reply is damaged: a transport error for that
// database only. kNcNoReply.
int ncReplyDamaged(int n, NcsMessage* reply);
// Sends a request and awaits its reply; a reply with another code, or one
// addressed to another connection, is damage (null).
NcsMessage* ncRoundTrip(int n, NcsMessage* request);
