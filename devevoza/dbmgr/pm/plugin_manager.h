// The plug-in manager: separate programs (the replication server and agent
// among them) register in a database's shared memory, exchange short
// messages with the database's processes, own a block of private shared
// memory and name the libraries the database's processes load. The shared
// records (a fixed catalogue of known plug-ins, the slot table, the message
// area and the user queues) link only by ShmPtr, so that every process of
// the database follows them; their byte layouts are fixed below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shm_ptr.h"

// ---- Status codes and messages ----------------------------------------------------

inline constexpr int kPmMustPreRegister = -1000;
inline constexpr int kPmNoFreeSlot = -1001;
inline constexpr int kPmAlreadyRegistered = -1002;
inline constexpr int kPmNoMessage = -1003;
inline constexpr int kPmNoFreeMessage = -1005;
inline constexpr int kPmNoProperties = -1007;
inline constexpr int kPmNotInCatalogue = -1009;
inline constexpr int kPmNoInstallPath = -1010;
inline constexpr int kPmNoPrivateMemory = -1011;
inline constexpr int kPmBadTarget = -1012;
inline constexpr int kPmNotRegistered = -1013;
inline constexpr int kPmProcessGone = -1015;
inline constexpr int kPmNoContext = -1016;
inline constexpr int kPmNotAccepting = -1017;
inline constexpr int kPmMissingEntryPoint = -30021;

inline constexpr int kMsgPmNoMemory = 10216;         // step, -1
inline constexpr int kMsgPmNotInCatalogue = 9868;    // name
inline constexpr int kMsgPmNoProperties = 9869;      // name, properties file
inline constexpr int kMsgPmMustPreRegister = 9870;   // name
inline constexpr int kMsgPmNoSlot = 9871;            // name

// ---- Shared records ----------------------------------------------------------------

inline constexpr int kPmCatalogueRows = 7;
inline constexpr int kPmUserQueues = 10;
inline constexpr int kPmBodyBytes = 40;
inline constexpr int32_t kPmHandleBit = 0x10000;
inline constexpr int32_t kPmPreRegistered = 0x10001;
inline constexpr int32_t kPmRegistered = 0x10002;
inline constexpr int32_t kPmRunning = 0x10004;
inline constexpr int kPmShutdownKind = 255;
inline constexpr int kPmTargetSlot = 1;
inline constexpr int kPmTargetQueue = 2;
inline constexpr int kPmLibraryVst = 1;
inline constexpr int kPmLibraryMonitor = 2;

// Flag bytes of a catalogue row (row offsets 12 to 19).
inline constexpr int kPmFlagMustPreRegister = 16;
inline constexpr int kPmFlagConnectionsWait = 18;
// The bit of a slot's property flag word that lets connections go on while
// the plug-in has not started.
inline constexpr uint32_t kPmFlagWordNoWait = 0x1;

struct PmCatalogueRow {
  int32_t id;               // 0
  int32_t second;           // 4
  int32_t memorySize;       // 8: the plug-in's private memory
  uint8_t flags[8];         // 12 to 19
  uint16_t kind;            // 20: its process kind (high byte)
  uint8_t reserved22[2];
  char executable[32];      // 24
  char name[32];            // 56
  char monitorLibrary[32];  // 88
  char vstLibrary[32];      // 120
  char description[64];     // 152
  bool flag(int byte) const { return flags[byte - 12] != 0; }
};
static_assert(sizeof(PmCatalogueRow) == 216);
static_assert(offsetof(PmCatalogueRow, kind) == 20);
static_assert(offsetof(PmCatalogueRow, name) == 56);
static_assert(offsetof(PmCatalogueRow, description) == 152);

// The catalogue every database starts from ("*NONE" marks an absent name).
extern const PmCatalogueRow kPmCatalogue[kPmCatalogueRows];

struct PmControl {
  LatchEntry latch;         // 0
  int32_t registered;       // 128: registered (and pre-registered) plug-ins
  int32_t waiting;          // 132: started plug-ins that connections wait for
  ShmPtr catalogue;         // 136
  ShmPtr queueTable;        // 140
  ShmPtr messageArea;       // 144
  ShmPtr slotTable;         // 148
  uint8_t reserved152[4];
};
static_assert(sizeof(PmControl) == 156);

struct PmMessage {
  ShmPtr next;              // 0
  ShmPtr self;              // 4
  int32_t sequence;         // 8
  int16_t kind;             // 12
  int16_t value;            // 14
  uint8_t body[kPmBodyBytes];  // 16
};
static_assert(sizeof(PmMessage) == 56);

// The message area's header; its message slots follow it.
struct PmMessageArea {
  LatchEntry latch;         // 0
  int32_t total;            // 128: bytes of message slots (M + 4096)
  int32_t freeCount;        // 132
  int32_t usedCount;        // 136
  int32_t slotCount;        // 140
  ShmPtr freeHead;          // 144
  ShmPtr freeTail;          // 148
  uint8_t reserved152[8];
  PmMessage* messages() { return reinterpret_cast<PmMessage*>(this + 1); }
};
static_assert(sizeof(PmMessageArea) == 160);

// What a message target (a plug-in slot or a user queue) holds of its queue.
struct PmQueueHead {
  ShmPtr head;
  ShmPtr tail;
  int32_t sequence;         // the last sequence number given
  int32_t queued;
  uint8_t accepts;
  uint8_t reserved[3];
};
static_assert(sizeof(PmQueueHead) == 20);

struct PmSlot {
  LatchEntry latch;         // 0
  ShmPtr self;              // 128
  int16_t number;           // 132
  uint8_t free;             // 134
  uint8_t preRegistered;    // 135
  PmQueueHead queue;        // 136
  int32_t pluginId;         // 156
  ShmPtr memoryLatch;       // 160: a LatchEntry and a word (132 bytes)
  ShmPtr memory;            // 164
  ShmPtr catalogueRow;      // 168
  int32_t linkedSlot;       // 172: the slot whose private memory this one shares
  int32_t memoryUses;       // 176
  int32_t memorySize;       // 180
  int32_t pid;              // 184
  int32_t status;           // 188
  char name[20];            // 192
  char description[64];     // 212
  char installPath[256];    // 276
  char arguments[256];      // 532
  char executable[80];      // 788
  char value80[80];         // 868
  char value20[20];         // 948
  int32_t number1;          // 968
  int32_t number2;          // 972
  uint32_t flagWord;        // 976
  char monitorPath[216];    // 980
  char vstPath[216];        // 1196
  uint8_t reserved1412[4];
};
static_assert(sizeof(PmSlot) == 1416);
static_assert(offsetof(PmSlot, status) == 188);
static_assert(offsetof(PmSlot, installPath) == 276);

// The slot table's header; slots 0 to P follow it.
struct PmSlotTable {
  LatchEntry latch;         // 0
  int32_t slotCount;        // 128: P + 1
  uint8_t reserved132[1432];
  PmSlot* slots() { return reinterpret_cast<PmSlot*>(this + 1); }
};
static_assert(sizeof(PmSlotTable) + 1416 == 2980);

struct PmQueue {
  LatchEntry latch;         // 0
  ShmPtr self;              // 128
  int32_t number;           // 132
  int32_t flag;             // 136
  PmQueueHead queue;        // 140
  uint8_t reserved160[8];
};
static_assert(sizeof(PmQueue) == 168);

struct PmQueueTable {
  LatchEntry latch;         // 0
  int32_t count;            // 128
  PmQueue queues[kPmUserQueues];  // 132
  uint8_t reserved1812[184];
};
static_assert(sizeof(PmQueueTable) == 1996);

// What the properties reader fills for one plug-in (the reader is the
// caller's; the plug-in manager only copies these into the slot).
struct PmProperties {
  char installPath[256];
  char arguments[256];
  char executable[80];
  char value80[80];
  char value20[20];
  int32_t number1;
  int32_t number2;
  char flags[33];           // 32 characters "1" and "0", the first is bit 31
  char monitorPath[216];    // configured library paths, empty when not
  char vstPath[216];
};

// The per-context record of the plug-in manager (process memory).
struct PmContext {
  PmControl* control;
  PmMessageArea* messages;
  PmSlotTable* slots;
  PmCatalogueRow* catalogue;
  PmQueueTable* queues;
  PmSlot* ownSlot;
  int32_t handle;
  DsmContext* dsm;
  int (*propertiesReader)(void*, const char*, const char*, int, void*);
  char propertiesPath[512];
};

// ---- Settings ---------------------------------------------------------------------

// The database settings the manager sizes itself by: the comma-separated
// list of plug-ins the broker pre-registers, the message bytes M and the
// slot count P. Set before the open (they are kept in the shared control).
int pmSetSettings(DsmContext* context, const char* pluginList, int32_t messageBytes, int32_t slots);

// ---- Operations -------------------------------------------------------------------

int pmCreateContext(DsmContext* context);
int pmDeleteContext(DsmContext* context);
double pmCalcMemRequired(DsmContext* context, double a, double b);
int32_t pmPreRegister(PmContext* pm, const char* name);
int pmPreRegisterList(PmContext* pm);
int32_t pmRegister(PmContext* pm, int32_t id);
int pmUnregister(PmContext* pm, int slot);
int32_t pmGetPluginHandle(PmContext* pm, int32_t id);
bool pmPluginActive(PmContext* pm, int slot);
int32_t pmPluginStatus(PmContext* pm, int32_t id);
int pmSetPluginStatus(PmContext* pm, int slot, int32_t status);
int pmShutdownPlugin(PmContext* pm, int32_t id);
ShmPtr pmLinkPrivateMemory(PmContext* pm, int slot, int32_t id);
ShmPtr pmGetPrivateMemory(PmContext* pm, int slot);
int pmLockPluginMemory(PmContext* pm, int slot);
int pmUnlockPluginMemory(PmContext* pm, int slot);
void pmAllowConnections(PmContext* pm);
bool pmConnectionsAllowed(PmContext* pm);
bool pmUserTypeAllowedToConnect(PmContext* pm, uint16_t processKind);
int pmSendMsg(PmContext* pm, int32_t target, int kind, int value, const uint8_t* body);
int pmRecvMsg(PmContext* pm, int32_t target, int* kind, int* value, uint8_t* body);
int pmGetDll(PmContext* pm, char* path, size_t capacity, int32_t id, int type);

// The context's plug-in context, or null.
inline PmContext* pmContextOf(const DsmContext* context) {
  return context ? static_cast<PmContext*>(context->pluginContext) : nullptr;
}

// True when the plug-in is counted as enabled: its status is above 0 and
// has the handle bit (-1016 and other failures are not).
bool pmPluginEnabled(PmContext* pm, int32_t id);

// ---- Libraries --------------------------------------------------------------------

struct UtProcName {
  const char* name;
  void** slot;
};
// The library handle; on failure null with the system's error code and
// text (the text in a buffer of `textSize`).
void* utLoadLibrary(const char* file, int* error, char* text, size_t textSize);
void* utGetProcAddress(void* library, const char* name);
// Fills every slot of the list (ended by a null name); -30021 at the first
// name the library lacks, the slots before it filled.
int utGetProcAddresses(void* library, const UtProcName* list);
int utFreeLibrary(void* library);

