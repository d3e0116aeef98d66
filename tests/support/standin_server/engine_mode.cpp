// The stand-in server's engine mode: the requests of a remote database
// answered over a database opened through the storage-manager API.
//
// The meanings the stand-in gives to the values a client only carries:
//   - bytes 56-57 of a record or key request: the table number;
//   - a find's table is the one its index was made for (below);
//   - a cursor id is the storage manager's cursor number;
//   - the connection number is the storage manager's user number;
//   - transaction end kinds: 82 undoes, 22 (a first phase) is answered 0
//     without effect, every other kind commits;
//   - a deferred release's 16-bit value is the record's table;
//   - storage-object create (113): bytes 46-49 the area, byte 58 the kind
//     (1 table, 2 index), 44-45 the number asked for (-1 any), 59-60 the
//     table of an index, 61-64 its attribute
//     word (area 0: an index in its table's area); the new number comes back in bytes 44-45, the object block
//     and root in 50-53 and 54-57; delete (114): 40-43 the number, 46-49
//     the kind;
//   - sequence define (101): byte 40 the cycle byte, bytes 41-56 the
//     initial, minimum, maximum and increment values, 61-62 the number
//     asked for (-1 any), the name in the first 33 bytes from 70; the reply
//     carries the number in bytes 41-44;
//   - server time (67): year, month, day, hour, minute, second;
//   - transaction information (110): bytes 44-47 the transaction number;
//   - a lock conflict sends one wait notice (the holder "user <n>") and
//     polls every 50 ms until granted or cancelled;
//   - a find with a prefetch list (option 0x40) and no lock gets up to 8
//     further records of its bracket in the same reply;
//   - the server's expression level (server information byte 40) stays
//     below any compiled selection: a query find returns every record of
//     its bracket, one per reply, and the client filters.
// Index information (90) and mandatory fields (1) answer with no entries.
#include "tests/support/standin_server/engine_mode.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <map>

#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/db_log.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"
#include "devevoza/support/key_value.h"

// The database lock by type, as the access layer's interface declares it.
int lkReleaseByType(DsmContext* context, int operation);

namespace standin {
namespace {

constexpr int kAccessSelfService = 2;
constexpr int kAccessPrivate = 3;
constexpr int kDataAt = kNcDataOffset;
constexpr int kRecordRoom = 32000;
constexpr int kLockPollMicros = 50'000;
constexpr int kPrefetchMost = 8;
constexpr size_t kMinimumRequest = 256;

DsmContext* g_context = nullptr;
bool g_inTransaction = false;
int g_level = 0;

// A cursor's bracket, kept for the finds that continue it.
struct Bracket {
  DsmKey low{};
  DsmKey high{};
  bool hasLow = false;
  bool hasHigh = false;
  int index = 0;
  int table = 0;
};
std::map<int, Bracket> g_brackets;

int get16(const std::vector<uint8_t>& m, size_t at) { return (m[at] << 8) | m[at + 1]; }
int16_t gets16(const std::vector<uint8_t>& m, size_t at) { return static_cast<int16_t>(get16(m, at)); }
uint32_t get32(const std::vector<uint8_t>& m, size_t at) {
  return (static_cast<uint32_t>(get16(m, at)) << 16) | static_cast<uint32_t>(get16(m, at + 2));
}
void put16(std::vector<uint8_t>& m, size_t at, int v) {
  m[at] = static_cast<uint8_t>(v >> 8);
  m[at + 1] = static_cast<uint8_t>(v);
}
void put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  put16(m, at, static_cast<int>(v >> 16));
  put16(m, at + 2, static_cast<int>(v & 0xFFFF));
}

std::vector<uint8_t> reply(int code, int status, int length) {
  std::vector<uint8_t> m(static_cast<size_t>(length));
  m[5] = static_cast<uint8_t>(code);
  put16(m, 6, length);
  put16(m, 8, status);
  return m;
}

int printMessage(void*, int, const char*, int number, MsgArgs) {
  std::fprintf(stderr, "standin engine: message %d\n", number);
  return 0;
}

// The deferred notices of bytes 20-39: the begin, then the releases.
void actOnDeferred(const std::vector<uint8_t>& request) {
  if (request.size() < 40) return;
  if (request[20] && !g_inTransaction) {
    g_inTransaction = dsmTransaction(g_context, &g_level, kTxnBegin, nullptr, nullptr) == 0;
  }
  const int count = std::min<int>(request[21], kNcDeferMax);
  for (int i = 0; i < count; ++i) {
    const int64_t id = get32(request, 24 + 4 * static_cast<size_t>(i));
    const int table = get16(request, 32 + 2 * static_cast<size_t>(i));
    dsmObjectUnlock(g_context, table, kLockKindRecord, id, 0, "standin");
  }
}

int endTransaction(int code) {
  if (!g_inTransaction) return 0;
  g_inTransaction = false;
  return dsmTransaction(g_context, &g_level, code, nullptr, nullptr);
}

// A record lock of the runtime's flags, waited for with a wait notice:
// 0, the storage manager's refusal, or 1 when the client cancelled.
int lockWithWaits(EngineLink& link, int table, int64_t id, uint8_t flags) {
  const int mode = flags & 0x1F;
  if (mode == 0) return 0;
  const LockKey key{table, id};
  auto ask = [&] {
    return dsmCall(g_context, [&]() -> int {
      return lkLockRequest(g_context, &key, mode | kLockRequestNoWait, kLockKindRecord, "standin", nullptr);
    });
  };
  int status = ask();
  if (status != kLkConflictNoWait) return status;
  auto notice = reply(kNcsWaitNotice, 1, 60);
  std::memcpy(&notice[20], "user", 5);
  std::snprintf(reinterpret_cast<char*>(&notice[33]), 27, "table %d", table);
  if (!link.send(notice)) return 1;
  for (;;) {
    usleep(kLockPollMicros);
    if (link.cancelArrived()) return 1;
    status = ask();
    if (status != kLkConflictNoWait) return status;
  }
}

// A record reply: the record read from the database, or the status.
std::vector<uint8_t> recordReply(int code, int table, int64_t id, int limit, uint8_t options) {
  std::vector<uint8_t> image(kRecordRoom);
  DsmRecordDesc record{id, table, image.data(), 0, static_cast<uint32_t>(image.size())};
  int status = dsmRecordGet(g_context, &record, 0);
  const int length = status == 0 ? static_cast<int>(record.length) : 0;
  if (status == 0) status = length;
  const bool carried = status > 0 && status <= limit;
  auto m = reply(code, status, kDataAt + (carried ? length : 0));
  put32(m, 40, static_cast<uint32_t>(id));
  m[44] = options;
  if (carried) std::memcpy(&m[kDataAt], image.data(), static_cast<size_t>(length));
  return m;
}

// The key of wire form at `at`: false when it does not fit the request.
bool wireKey(const std::vector<uint8_t>& request, size_t at, DsmKey* out, size_t* size) {
  if (at + 5 > request.size()) return false;
  const size_t length = request[at + 4];
  if (length == 0 || length > kKeyValueMax || at + 4 + length > request.size()) return false;
  KeyValue key{};
  key.kind = kKeyValueKind;
  key.capacity = kKeyValueMax;
  key.index = static_cast<uint16_t>(get16(request, at));
  key.componentCount = request[at + 2];
  key.leadByte = request[at + 3];
  std::memcpy(key.key, &request[at + 4], length);
  if (size) *size = 4 + length;
  return utDitemToStruct(&key, out) == 0;
}

// The keys of a find: the payload's (from the data offset) when it
// carries one, else from byte 58.
Bracket findBracket(const std::vector<uint8_t>& request, bool twoKeys) {
  Bracket b;
  const bool payload = get16(request, 54) > 0;
  size_t at = payload ? kDataAt : 58;
  size_t size = 0;
  b.hasLow = wireKey(request, at, &b.low, &size);
  if (b.hasLow && twoKeys) b.hasHigh = wireKey(request, at + size, &b.high, nullptr);
  // A query cursor's index is its keys' (bytes 50-51 carry the payload's
  // length); the table an index belongs to is the one it was made for.
  b.index = request[5] == kNcrQueryNext ? (b.hasLow ? b.low.index : 0) : get16(request, 50);
  int32_t table = 0;
  dsmObjectInfo(g_context, b.index, kOmIndex, nullptr, nullptr, &table, nullptr, nullptr, nullptr);
  b.table = table;
  return b;
}

// A client with a prefetch list gets the bracket's next records (up to
// kPrefetchMost, unlocked) after the first: a count, then for each a flags
// byte, its id and length and its bytes.
void addFurtherRecords(std::vector<uint8_t>& m, int cursor, const Bracket& b) {
  std::vector<uint8_t> more(2);
  int count = 0;
  std::vector<uint8_t> image(kRecordRoom);
  for (; count < kPrefetchMost; ++count) {
    int64_t id = 0;
    int table = 0;
    if (dsmCursorFind(g_context, cursor, b.hasLow ? &b.low : nullptr, b.hasHigh ? &b.high : nullptr, 1,
                      kCxModeNext, 0, &table, &id, nullptr) != 0)
      break;
    DsmRecordDesc record{id, b.table, image.data(), 0, static_cast<uint32_t>(image.size())};
    if (dsmRecordGet(g_context, &record, 0) != 0) break;
    const size_t at = more.size();
    more.resize(at + 7 + record.length);
    more[at] = 0;  // fresh, no value, no lock
    put32(more, at + 1, static_cast<uint32_t>(id));
    put16(more, at + 5, static_cast<int>(record.length));
    std::memcpy(&more[at + 7], image.data(), record.length);
  }
  if (count == 0) return;
  put16(more, 0, count);
  m.insert(m.end(), more.begin(), more.end());
  put16(m, 6, static_cast<int>(std::min<size_t>(m.size(), 0xFFFF)));
  put16(m, 54, gets16(m, 8));  // the first record's length
  m[44] |= kNcReplyMore;
}

// Finds of codes 43, 45, 47, 49-51 and 56.
std::vector<uint8_t> answerFind(EngineLink& link, const std::vector<uint8_t>& request) {
  const int code = request[5];
  int cursor = gets16(request, 48);
  const uint8_t lock = request[46];
  int kind = 1;
  int mode = kCxModeFirst;
  const bool open = cursor >= 0 && g_brackets.count(cursor);
  if ((code == kNcrQueryNext && open) || (open && (code == kNcrBracket3 || code == kNcrBracket4))) {
    mode = code == kNcrBracket4 ? kCxModePrevious : kCxModeNext;
  } else if (code == kNcrFind || code == kNcrFindId) {
    const int flags = (request[45] & 0x7F) | ((request[45] & 0x80) ? 0x100 : 0);
    mode = cxFindFlagsToMode(flags, &kind);
  } else if (code != kNcrQueryNext) {
    static constexpr std::pair<int, int> kCodeBits[] = {
        {kNcrBracket, 0x08}, {kNcrBracket2, 0x10}, {kNcrBracket3, 0x20}, {kNcrBracket4, 0x40}};
    int flags = 0;
    for (const auto& [c, bit] : kCodeBits)
      if (c == code) flags = bit;
    if (request[45] & 0x01) flags |= 0x200;
    if (request[45] & 0x02) flags |= 0x400;
    if (request[45] & 0x04) flags |= 0x1400;
    mode = cxFindFlagsToMode(flags, &kind);
  }
  if (!open) {
    Bracket b = findBracket(request, code != kNcrFind && code != kNcrFindId);
    if (cursor < 0 && dsmCursorCreate(g_context, b.table, b.index, &cursor, 0) != 0) {
      auto m = reply(code, -1, kDataAt);
      put16(m, 48, -1);
      return m;
    }
    g_brackets[cursor] = b;
  }
  const Bracket& b = g_brackets[cursor];
  int64_t id = get32(request, 40);
  int table = 0;
  int status = dsmCursorFind(g_context, cursor, b.hasLow ? &b.low : nullptr, b.hasHigh ? &b.high : nullptr, kind,
                             mode, 0, &table, &id, nullptr);
  if (status == 0) {
    const int locked = lockWithWaits(link, b.table, id, lock);
    if (locked == 1) return reply(kNcsCancel, 0, 20);
    status = locked;
  }
  std::vector<uint8_t> m;
  if (status != 0) {
    m = reply(code, status, kDataAt);
  } else if (code == kNcrFindId) {
    m = reply(code, 0, kDataAt);
    put32(m, 40, static_cast<uint32_t>(id));
  } else {
    m = recordReply(code, b.table, id, get16(request, 52), (lock & 0x10) ? kNcReplyLocked : 0);
    if ((request[44] & kNcOptPrefetch) && !lock && gets16(m, 8) > 0) addFurtherRecords(m, cursor, b);
  }
  put16(m, 48, cursor);
  return m;
}

std::vector<uint8_t> answerRecord(EngineLink& link, const std::vector<uint8_t>& request) {
  const int code = request[5];
  const int table = get16(request, 56);
  int64_t id = get32(request, 40);
  const int length = get16(request, 54);
  std::vector<uint8_t> image;
  if (length > 0 && kDataAt + static_cast<size_t>(length) <= request.size())
    image.assign(request.begin() + kDataAt, request.begin() + kDataAt + length);
  int status = 0;
  switch (code) {
    case kNcrFetch: {
      const int locked = lockWithWaits(link, table, id, request[46]);
      if (locked == 1) return reply(kNcsCancel, 0, 20);
      if (locked != 0) return reply(code, locked, kDataAt);
      return recordReply(code, table, id, get16(request, 52), (request[46] & 0x10) ? kNcReplyLocked : 0);
    }
    case kNcrCreate: {
      DsmRecordDesc record{0, table, image.data(), static_cast<uint32_t>(image.size()), 0};
      status = dsmRecordCreate(g_context, &record, 0);
      id = record.recordId;
      break;
    }
    case kNcrUpdate: {
      DsmRecordDesc record{id, table, image.data(), static_cast<uint32_t>(image.size()), 0};
      status = dsmRecordUpdate(g_context, &record, 0, "standin");
      break;
    }
    case kNcrDelete: {
      DsmRecordDesc record{id, table, nullptr, 0, 0};
      status = dsmRecordDelete(g_context, &record, 0, "standin");
      break;
    }
    default: {  // key create or delete
      DsmKey key{};
      if (!wireKey(request, 58, &key, nullptr)) {
        status = -1;
        break;
      }
      status = code == kNcrKeyCreate ? dsmKeyCreate(g_context, &key, table, id, "standin")
                                     : dsmKeyDelete(g_context, &key, table, id, 0, "standin");
    }
  }
  auto m = reply(code, status, kDataAt);
  put32(m, 40, static_cast<uint32_t>(id));
  return m;
}

std::vector<uint8_t> answerObject(const std::vector<uint8_t>& request) {
  const int code = request[5];
  auto m = reply(code, 0, kDataAt);
  if (code == kNcrObjectCreate) {
    int number = gets16(request, 44);
    const int kind = request[58];
    int64_t block = 0;
    int64_t root = 0;
    // Area 0 asks for an index in its table's area.
    int32_t area = static_cast<int32_t>(get32(request, 46));
    if (area == 0 && kind == 2)
      dsmObjectInfo(g_context, get16(request, 59), kOmTable, &area, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int status = dsmObjectCreate(g_context, area, &number, kind == 2 ? kOmIndex : kOmTable,
                                       static_cast<int>(get32(request, 61)), 0,
                                       get16(request, 59), &block, &root);
    put16(m, 8, status);
    put16(m, 44, number);
    put32(m, 50, static_cast<uint32_t>(block));
    put32(m, 54, static_cast<uint32_t>(root));
  } else {
    put16(m, 8, -1);  // updates are not served
  }
  return m;
}

std::vector<uint8_t> answerSequence(const std::vector<uint8_t>& request) {
  const int code = request[5];
  auto m = reply(code, 0, 52);
  int status = 0;
  if (code == kNcrSequenceDefine) {
    DsmSequence sequence{};
    sequence.cycle = request[40];
    sequence.initial = static_cast<int32_t>(get32(request, 41));
    sequence.minimum = static_cast<int32_t>(get32(request, 45));
    sequence.maximum = static_cast<int32_t>(get32(request, 49));
    sequence.increment = static_cast<int32_t>(get32(request, 53));
    sequence.number = gets16(request, 61);
    std::memcpy(sequence.name, &request[70], sizeof sequence.name - 1);
    status = dsmSeqCreate(g_context, &sequence);
    put32(m, 41, static_cast<uint32_t>(status == 0 ? sequence.number : status));
  } else if (code == kNcrSequenceByName) {
    char name[34] = {};
    std::memcpy(name, &request[51], std::min<size_t>(33, request.size() - 51));
    int64_t value = static_cast<int32_t>(get32(request, 41));
    switch (request[40]) {
      case 1: status = seqCurrentValueByName(g_context, name, &value); break;
      case 2: status = seqNextValueByName(g_context, name, &value); break;
      case 3: status = seqSetValueByName(g_context, name, value); break;
      default: status = -1214;
    }
    put32(m, 41, static_cast<uint32_t>(status));
    put32(m, 45, static_cast<uint32_t>(value));
  }
  return m;
}

std::vector<uint8_t> serverTime() {
  auto m = reply(kNcrServerTime, 0, 52);
  const time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  const int values[] = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  for (size_t i = 0; i < 6; ++i) put16(m, 40 + 2 * i, values[i]);
  return m;
}

}  // namespace

std::vector<uint8_t> integerRecord(int table, const std::vector<int32_t>& values) {
  std::vector<uint8_t> image(64 + 8 * values.size());
  const int capacity = static_cast<int>(image.size());
  int size = 0;
  recRecordInit(table, image.data(), capacity, &size, static_cast<int>(values.size()) + 1);
  for (size_t i = 0; i < values.size(); ++i)
    recPutLONG(image.data(), capacity, &size, static_cast<int>(i) + 2, 0, values[i], 0);
  image.resize(static_cast<size_t>(size));
  return image;
}

bool engineOpen(const std::string& db, bool selfService) {
  if (dsmContextCreate(&g_context) != 0) return false;
  dsmContextSetVoidFunction(g_context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(printMessage));
  dsmContextSetString(g_context, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
  dsmContextSetLong(g_context, kTagEnvironmentKind, 4);
  dsmContextSetLong(g_context, kTagAccessKind, selfService ? kAccessSelfService : kAccessPrivate);
  dsmContextSetLong(g_context, kTagBufferCount, 64);
  if (dsmUserConnect(g_context, "standin", selfService ? kConnectServerless : kConnectSingleUser) != 0) {
    dsmContextDelete(g_context);
    g_context = nullptr;
    return false;
  }
  return true;
}

void engineClose() {
  if (!g_context) return;
  endTransaction(kTxnUndo);
  cxFreeKeyCache(g_context);
  if (g_context->user) dsmUserDisconnect(g_context, 0);
  dsmContextDelete(g_context);
  g_context = nullptr;
}

bool engineAnswer(EngineLink& link, const std::vector<uint8_t>& received) {
  if (!g_context || received.size() < 20) return false;
  // Every field is read at a fixed offset: a short request reads zeros.
  std::vector<uint8_t> request = received;
  if (request.size() < kMinimumRequest) request.resize(kMinimumRequest);
  const int code = request[5];
  actOnDeferred(request);
  switch (code) {
    case kNcrTransactionEnd: {
      const int kind = request[8];
      const int status = kind == kNcEndPrepare ? 0 : endTransaction(kind == kNcEndUndo ? kTxnUndo : kTxnCommit);
      return link.send(reply(code, status, 52));
    }
    case kNcrEndNotice:
    case kNcrEndNotice26:
      endTransaction(kTxnUndo);
      return true;
    case kNcrReleaseWait:
    case kNcrReleaseWait2:
    case kNcrRelease:
    case kNcrRelease2: {
      static constexpr int kOperations[] = {9, 10, 17, 18};
      int operation = kOperations[code - kNcrReleaseWait];
      if (request[8] == 12 || request[8] == 20) operation = request[8];
      const int status = lkReleaseByType(g_context, operation);
      return code >= kNcrRelease || link.send(reply(code, status, 40));
    }
    case kNcrProbe:
      return link.send(reply(code, 0, 40));
    case kNcrLogLine: {
      std::string text(reinterpret_cast<const char*>(&request[40]), strnlen(reinterpret_cast<const char*>(&request[40]), request.size() - 40));
      dbLogWrite(g_context, text.c_str());
      return true;
    }
    case kNcrDeferredRelease:
    case kNcrSetUserId:
    case kNcrObjectDelete:
    case kNcrObjectDeleteOld:
      return true;
    case kNcrCursorRelease:
      g_brackets.erase(gets16(request, 48));
      dsmCursorDelete(g_context, gets16(request, 48), 0);
      return true;
    case kNcrServerTime:
      return link.send(serverTime());
    case kNcrSchemaStamp: {
      int64_t stamp = 0;
      const int status = dsmSchemaGetStamp(g_context, &stamp);
      auto m = reply(code, status, 44);
      put32(m, 40, static_cast<uint32_t>(stamp));
      return link.send(m);
    }
    case kNcrTransactionInfo: {
      auto m = reply(code, 0, 60);
      put32(m, 44, g_context->user ? static_cast<uint32_t>(g_context->user->transaction) : 0);
      return link.send(m);
    }
    case kNcrSequenceTouch:
      return link.send(reply(code, 0, 48));
    case kNcrSequenceDefine:
    case kNcrSequenceByName:
      return link.send(answerSequence(request));
    case kNcrObjectCreate:
    case kNcrObjectUpdate:
      return link.send(answerObject(request));
    case kNcrRecordLock: {
      const int status = lockWithWaits(link, static_cast<int>(get32(request, 40)), get32(request, 44), request[52]);
      return link.send(status == 1 ? reply(kNcsCancel, 0, 20) : reply(code, status, 56));
    }
    case kNcrIndexInfo:
      return link.send(reply(code, -1, 60));
    case kNcrMandatoryFields:
    case kNcrNameKey:
      return link.send(reply(code, 0, kDataAt));
    case kNcrFind:
    case kNcrFindId:
    case kNcrBracket:
    case kNcrBracket2:
    case kNcrBracket3:
    case kNcrBracket4:
    case kNcrQueryNext:
      return link.send(answerFind(link, request));
    case kNcrFetch:
    case kNcrCreate:
    case kNcrUpdate:
    case kNcrDelete:
    case kNcrKeyCreate:
    case kNcrKeyDelete:
      return link.send(answerRecord(link, request));
    default:
      return link.send(reply(code, -1, 20));
  }
}

}  // namespace standin
