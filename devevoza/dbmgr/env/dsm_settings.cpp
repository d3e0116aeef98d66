// The integer settings of a context: one table of tags for the setter and
// one for the reader, each entry naming where the value is kept (the
// environment, its control record, the user's slot) and the rule that
// stores or reads it.
#include <algorithm>
#include <type_traits>

#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"

namespace {

constexpr int32_t kLargestBufferCount = 125000000;
// Matched as whole values, not as a mask, so 3 is refused although 1 and 2 are allowed.
constexpr int kKindsAllowed[] = {1, 2, 4, 16};
constexpr uint16_t kProcessReplicationAgent = 0xA00;

// Neither helper tests for null. The setters and readers rely on dsmContextSetLong and
// dsmContextGetLong having found an environment first.
DbSharedControl* tagControl(DsmContext* context) { return context->environment->control; }
DbEnvironment* tagEnvironment(DsmContext* context) { return context->environment; }

using Setter = int (*)(DsmContext* context, int32_t value);
using Getter = int32_t (*)(DsmContext* context);

// A plain store of the value into a field of the control, the environment or
// the user's slot, narrowed to the field's width.
template <auto Field>
int storeShared(DsmContext* context, int32_t value) {
  auto& field = tagControl(context)->*Field;
  field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  return 0;
}
template <auto Field>
int storeEnvironment(DsmContext* context, int32_t value) {
  auto& field = tagEnvironment(context)->*Field;
  field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  return 0;
}
template <auto Field>
int storeUser(DsmContext* context, int32_t value) {
  auto& field = context->user->*Field;
  field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  return 0;
}
// A flag: 1 when the value is nonzero.
template <auto Field>
int flagShared(DsmContext* context, int32_t value) {
  tagControl(context)->*Field = value != 0 ? 1 : 0;
  return 0;
}
template <auto Field>
int flagUser(DsmContext* context, int32_t value) {
  context->user->*Field = value != 0 ? 1 : 0;
  return 0;
}
// A flag set by the tag whatever its value.
template <auto Field>
int markShared(DsmContext* context, int32_t) {
  tagControl(context)->*Field = 1;
  return 0;
}
// One index runs over two arrays: 0 to 2 are tags 32 to 34 in the control, 3 to 6 are tags 15 to
// 18 in the environment. Tag 18 uses index 6 and so lands in tag15to18[3].
template <int Index>
int storeArray16(DsmContext* context, int32_t value) {
  if constexpr (Index < 3) {
    tagControl(context)->tag32to34[Index] = static_cast<int16_t>(value);
  } else {
    tagEnvironment(context)->tag15to18[Index - 3] = static_cast<int16_t>(value);
  }
  return 0;
}
template <int Index>
int storeStatsRange(DsmContext* context, int32_t value) {
  tagControl(context)->statsRanges[Index] = value;
  return 0;
}
// Writes one column of the row belonging to the context's user: tag 1000006 for user 5 stores to
// perUserTable[5][1]. Without a table the value is dropped and the call still returns 0.
template <int Index>
int storePerUser(DsmContext* context, int32_t value) {
  DbEnvironment* environment = tagEnvironment(context);
  if (environment->perUserTable) {
    environment->perUserTable[context->user->userNumber][Index] = value;
  }
  return 0;
}

// The kind steers other paths: 1 makes dsmErrorReport silent, 16 keeps the user at shutdown in
// dsmEntryCheck, and 2 enables the dump in dsmThrowFatal.
int setEnvironmentKind(DsmContext* context, int32_t value) {
  if (std::find(std::begin(kKindsAllowed), std::end(kKindsAllowed), value) ==
      std::end(kKindsAllowed)) {
    return kDsmBadValue;
  }
  tagEnvironment(context)->environmentKind = value;
  return 0;
}

// Translates a code of 1 to 4 into processKind, replacing all its bits, plus the settings that go
// with it. singleUser and privateMemory are set by code 3 and not cleared by the others, so 3
// followed by 4 leaves both true.
int setAccessKind(DsmContext* context, int32_t value) {
  DbEnvironment* environment = tagEnvironment(context);
  switch (value) {
    case 1:
      environment->processKind = kProcessBroker;
      return 0;
    case 2:
      environment->processKind = kProcessSelfService;
      tagControl(context)->biThreshold = 0;
      tagControl(context)->biStall = 0;
      return 0;
    case 3:
      environment->processKind = 0;
      environment->singleUser = true;
      environment->privateMemory = true;
      // Only the stall is cleared: setBiThreshold still accepts a value from a single-user
      // process, while setBiStall ignores one unless it is a broker.
      tagControl(context)->biStall = 0;
      return 0;
    case 4:
      environment->processKind = kProcessServer;
      return 0;
    default:
      return kDsmBadValue;
  }
}

// Keeps totalSlots equal to the sum of both counts, whichever one changes: with 20 user slots and
// 4 server slots the total is 24, and raising the servers to 6 makes it 26. setReplication walks
// the user table up to this total.
int setSlots(DsmContext* context, int32_t value, int32_t DbSharedControl::*slots) {
  DbSharedControl* control = tagControl(context);
  control->*slots = value;
  control->totalSlots = control->userSlots + control->serverSlots;
  return 0;
}
int setServerSlots(DsmContext* context, int32_t value) {
  return setSlots(context, value, &DbSharedControl::serverSlots);
}
int setUserSlots(DsmContext* context, int32_t value) {
  return setSlots(context, value, &DbSharedControl::userSlots);
}

// The sense is inverted: 0 asks for reliable writes, nonzero turns them off. The request needs
// integrity on at that moment; sent while integrity is off it stores 0, and turning integrity on
// later does not bring it back.
int setReliableWrite(DsmContext* context, int32_t value) {
  DbSharedControl* control = tagControl(context);
  control->reliableWrite = value == 0 && control->integrity ? 1 : 0;
  return 0;
}

int setBufferCount(DsmContext* context, int32_t value) {
  if (value > kLargestBufferCount) return -1;
  tagControl(context)->bufferCount = value;
  return 0;
}

// Turning integrity off also clears the settings that depend on it. Turning it on restores none of
// them, so they must be sent again afterwards.
int setIntegrity(DsmContext* context, int32_t value) {
  DbSharedControl* control = tagControl(context);
  if (value != 0) {
    control->integrity = 1;
    return 0;
  }
  control->integrity = 0;
  control->reliableWrite = 0;
  control->biThreshold = 0;
  control->biStall = 0;
  return 0;
}

int setShutdownState(DsmContext* context, int32_t value) {
  // Checked before the cast to a byte, which would otherwise turn 256 into 0. State 2 is the one
  // at which dsmEntryCheck refuses operations.
  if (value < 0 || value > 2) return kDsmBadValue;
  tagControl(context)->shutdownState = static_cast<uint8_t>(value);
  return 0;
}

bool brokerProcess(const DbEnvironment* environment) {
  return (environment->processKind & 0xFF) == kProcessBroker;
}

// The threshold of the log's growth: only where crash recovery is on and
// the process owns the log (single user or broker); anything else is
// accepted and ignored.
int setBiThreshold(DsmContext* context, int32_t value) {
  DbEnvironment* environment = tagEnvironment(context);
  DbSharedControl* control = tagControl(context);
  if (!control->integrity || !(environment->singleUser || brokerProcess(environment))) return 0;
  // Nonzero values below 4 become 3: 1 gives 3, 4 stays 4. 0 stays 0, which setBiStall treats as
  // no threshold.
  control->biThreshold = value != 0 && value < 4 ? 3 : value;
  return 0;
}

int setBiStall(DsmContext* context, int32_t value) {
  DbEnvironment* environment = tagEnvironment(context);
  DbSharedControl* control = tagControl(context);
  // The stall needs a threshold, so the threshold has to be set first. The second test drops the
  // request for a single-user process that is not a broker. Both cases return 0, so the status
  // does not show that nothing was stored.
  if (control->biThreshold == 0 || !(!environment->singleUser || brokerProcess(environment))) {
    return 0;
  }
  control->biStall = value != 0 ? 1 : 0;
  return 0;
}

int setReplication(DsmContext* context, int32_t value) {
  DbEnvironment* environment = tagEnvironment(context);
  // Two ways in: a bit shared with kProcessBroker, or a high byte equal to the agent's, as in
  // 0xA05, where masking with 0xFF00 leaves 0xA00.
  if (!(environment->processKind & kProcessBroker) &&
      (environment->processKind & 0xFF00) != kProcessReplicationAgent) {
    return kDsmWrongProcessKind;
  }
  const auto enabled = static_cast<uint8_t>(value);
  tagControl(context)->replicationEnabled = enabled;
  // The control holds the setting and each slot a copy, so both are written together. The loop
  // relies on userTable having totalSlots entries; before the table exists only the control is
  // set.
  if (environment->userTable) {
    for (int32_t slot = 0; slot < tagControl(context)->totalSlots; ++slot) {
      environment->userTable[slot].replicationCopy = enabled;
    }
  }
  return 0;
}

int setTag31(DsmContext* context, int32_t) {
  tagEnvironment(context)->tag31 = true;
  return 0;
}
int setPrivateMemory(DsmContext* context, int32_t) {
  tagEnvironment(context)->privateMemory = true;
  return 0;
}
int setTag58(DsmContext* context, int32_t value) {
  tagEnvironment(context)->tag58 = value != 0 ? 1 : 0;
  return 0;
}
// Stored inverted: 0 gives 1 and anything else 0. dbEnvironmentNew starts tag59 at 1, the same as
// having sent 0.
int setTag59(DsmContext* context, int32_t value) {
  tagEnvironment(context)->tag59 = value == 0 ? 1 : 0;
  return 0;
}
int setLockWaitTimeout(DsmContext* context, int32_t value) {
  // Negative timeouts are raised to 0: -5 is stored as 0, 30 as 30.
  context->user->lockWaitTimeout = std::max(value, 0);
  return 0;
}
int setPrivateBuffers(DsmContext* context, int32_t value) {
  DbEnvironment* environment = tagEnvironment(context);
  // An installed hook takes over entirely: its result is the setter's status, and the slot's field
  // is not written here.
  if (environment->privateBuffersSet) return environment->privateBuffersSet(context, value);
  context->user->privateBuffers = value;
  return 0;
}

struct SetTag {
  int tag;
  Setter set;
};

// Tags absent here are refused with kDsmUnknownTag. Tag 81 stores processKind as given, without
// the checks and side effects of setAccessKind. Row order is free, but a tag listed twice would
// reach only its first row.
constexpr SetTag kSetTags[] = {
    {kTagEnvironmentKind, setEnvironmentKind},
    {kTagAccessKind, setAccessKind},
    {4, storeEnvironment<&DbEnvironment::tag4>},
    {12, storeShared<&DbSharedControl::tag12>},
    {13, setServerSlots},
    {14, storeEnvironment<&DbEnvironment::tag14>},
    {15, storeArray16<3>},
    {16, storeArray16<4>},
    {17, storeArray16<5>},
    {18, storeArray16<6>},
    {19, storeShared<&DbSharedControl::tag19>},
    {20, storeShared<&DbSharedControl::aiBuffers>},
    {21, markShared<&DbSharedControl::tag21>},
    {kTagBiBuffers, storeShared<&DbSharedControl::biBuffers>},
    {23, setReliableWrite},
    {24, storeShared<&DbSharedControl::tag24>},
    {25, storeShared<&DbSharedControl::delayedCommit>},
    {kTagBufferCount, setBufferCount},
    {kTagIntegrity, setIntegrity},
    {28, storeShared<&DbSharedControl::unbufferedIo>},
    {29, storeShared<&DbSharedControl::lockEntries>},
    {30, storeShared<&DbSharedControl::bufferHash>},
    {31, setTag31},
    {32, storeArray16<0>},
    {33, storeArray16<1>},
    {34, storeArray16<2>},
    {35, storeShared<&DbSharedControl::tag35>},
    {36, storeShared<&DbSharedControl::tag36>},
    {37, storeShared<&DbSharedControl::fixedPoolSize>},
    {38, storeShared<&DbSharedControl::spinCount>},
    {39, storeShared<&DbSharedControl::lockHashGrouping>},
    {40, storeShared<&DbSharedControl::firstNap>},
    {41, storeShared<&DbSharedControl::maxNap>},
    {kTagShutdownState, setShutdownState},
    {46, setPrivateMemory},
    {47, setUserSlots},
    {48, storeShared<&DbSharedControl::semSetFactor>},
    {51, storeShared<&DbSharedControl::tag51>},
    {52, storeShared<&DbSharedControl::tag52>},
    {53, storeStatsRange<0>},
    {54, storeStatsRange<1>},
    {55, storeStatsRange<2>},
    {56, storeStatsRange<3>},
    {57, storeEnvironment<&DbEnvironment::serverNumber>},
    {58, setTag58},
    {59, setTag59},
    {kTagBiThreshold, setBiThreshold},
    {kTagBiStall, setBiStall},
    {65, storeEnvironment<&DbEnvironment::wordBreakTable>},
    {kTagReplication, setReplication},
    {77, flagShared<&DbSharedControl::tag77>},
    {78, flagShared<&DbSharedControl::tag78>},
    {79, flagShared<&DbSharedControl::tag79>},
    {80, storeShared<&DbSharedControl::tag80>},
    {81, storeEnvironment<&DbEnvironment::processKind>},
    {82, storeShared<&DbSharedControl::tag82>},
    {1000001, setLockWaitTimeout},
    {1000004, storeUser<&UserControl::setting1000004>},
    {1000005, storePerUser<0>},
    {1000006, storePerUser<1>},
    {1000007, storePerUser<2>},
    {1000008, setPrivateBuffers},
    {1000009, flagUser<&UserControl::waitsForLocks>},
    {1000012, flagUser<&UserControl::noUpdate>},
};

template <auto Field>
int32_t readShared(DsmContext* context) {
  return static_cast<int32_t>(tagControl(context)->*Field);
}
template <auto Field>
int32_t readEnvironment(DsmContext* context) {
  return static_cast<int32_t>(tagEnvironment(context)->*Field);
}
template <auto Field>
int32_t readUserFlag(DsmContext* context) {
  return context->user->*Field != 0 ? 1 : 0;
}
template <int Index>
int32_t readOpenValue(DsmContext* context) {
  return tagEnvironment(context)->openValues[Index];
}
template <int Index>
int32_t readAreaValue(DsmContext* context) {
  return tagEnvironment(context)->areaValues[Index];
}
// After-image logging is not built in this engine: never enabled.
int32_t readAiEnabled(DsmContext*) { return 0; }
int32_t readValue83(DsmContext* context) { return tagControl(context)->value83; }
int32_t readUserNumber(DsmContext* context) { return context->user->userNumber; }
int32_t readLockWaitTimeout(DsmContext* context) { return context->user->lockWaitTimeout; }

struct GetTag {
  int tag;
  Getter get;
};

// Not a mirror of kSetTags: the buffer count, for one, can be set but not read, and the user
// number can be read but not set. kTagAccessKind returns processKind rather than the code that was
// sent, so after code 3 it reads 0.
constexpr GetTag kGetTags[] = {
    {kTagEnvironmentKind, readEnvironment<&DbEnvironment::environmentKind>},
    {kTagAccessKind, readEnvironment<&DbEnvironment::processKind>},
    {4, readEnvironment<&DbEnvironment::tag4>},
    {kTagShutdownState, readShared<&DbSharedControl::shutdownState>},
    {49, readShared<&DbSharedControl::value49>},
    {50, readShared<&DbSharedControl::value50>},
    {51, readShared<&DbSharedControl::tag51>},
    {52, readShared<&DbSharedControl::tag52>},
    {62, readShared<&DbSharedControl::indexCheck>},
    {64, readEnvironment<&DbEnvironment::callsInDvz>},
    {67, readOpenValue<0>},
    {68, readOpenValue<1>},
    {69, readOpenValue<2>},
    {70, readOpenValue<3>},
    {71, readOpenValue<4>},
    {72, readOpenValue<5>},
    {kTagReplication, readShared<&DbSharedControl::replicationEnabled>},
    {83, readValue83},
    {84, readShared<&DbSharedControl::totalSlots>},
    {85, readEnvironment<&DbEnvironment::masterByte198>},
    {86, readAreaValue<0>},
    {87, readAreaValue<1>},
    {88, readAiEnabled},
    {1000001, readLockWaitTimeout},
    {1000009, readUserFlag<&UserControl::waitsForLocks>},
    {1000012, readUserFlag<&UserControl::noUpdate>},
    {kTagUserNumber, readUserNumber},
    {1000011, readUserFlag<&UserControl::toldToLeave>},
};

// Scans either table from the top; the bound N is deduced, so adding a row needs no change here.
template <typename Row, size_t N>
const Row* findTag(const Row (&rows)[N], int tag) {
  for (const Row& row : rows) {
    if (row.tag == tag) return &row;
  }
  return nullptr;
}

}  // namespace

int dsmContextSetLong(DsmContext* context, int tag, int32_t value) {
  if (tag == kTagNothing) return 0;
  if (!context) return kDsmNoContext;
  if (!dsmContextEnvironment(context)) return kDsmNoMemory;
  // Tested before the lookup, so an unknown tag in the user range gives kDsmNoUser, not
  // kDsmUnknownTag, when there is no user.
  if (tag >= kTagFirstUserTag && !context->user) return kDsmNoUser;
  const SetTag* row = findTag(kSetTags, tag);
  if (!row) return kDsmUnknownTag;
  return row->set(context, value);
}

int dsmContextGetLong(DsmContext* context, int tag, int32_t* value) {
  // Unlike in the setter, a missing environment is an error here and is reported as kDsmNoContext.
  if (!context || !context->environment) return kDsmNoContext;
  if (tag >= kTagFirstUserTag && !context->user) return kDsmNoUser;
  const GetTag* row = findTag(kGetTags, tag);
  if (!row) return kDsmUnknownTag;
  // Tested after the lookup: with a null value an unknown tag still gives kDsmUnknownTag and a
  // known one kDsmBadValue. On every refusal the caller's variable is left untouched.
  if (!value) return kDsmBadValue;
  *value = row->get(context);
  return 0;
}
