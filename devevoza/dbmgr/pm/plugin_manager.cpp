// The plug-in manager's shared records and calls. Every shared record has
// its own latch word; the order is the message area before a target slot or
// queue, and the control record inside a slot's latch. Links between the
// records are ShmPtr values, checked to lie inside their record before they
// are followed.
#include "devevoza/dbmgr/pm/plugin_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/processes.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/support/file_desc.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr int32_t kMinMessageBytes = 65536;
constexpr int32_t kDefaultSlots = 10;
constexpr int kMemoryLatchBytes = 132;
constexpr int kSendAttempts = 10;
constexpr uint32_t kSendNapMs = 100;
constexpr const char* kPropertiesFile = "pmmgr.properties";
constexpr std::string_view kNoName = "*NONE";

// The row starts zeroed and `copy` moves only the characters before the terminator, so the zero
// fill ends each text. A text must therefore be shorter than its field.
constexpr PmCatalogueRow row(int32_t id, int32_t second, int32_t memory, bool starts, uint16_t kind,
                             const char* exe, const char* name, const char* monitor, const char* vst,
                             const char* description) {
  PmCatalogueRow r{};
  r.id = id;
  r.second = second;
  r.memorySize = memory;
  if (starts) {
    // Flag bytes 12, 13, 15, 16, 17 and 18.
    for (const int byte : {12, 13, 15, 16, 17, 18}) r.flags[byte - 12] = 1;
  }
  r.kind = kind;
  auto copy = [](char* to, const char* from) {
    for (int i = 0; from[i]; ++i) to[i] = from[i];
  };
  copy(r.executable, exe);
  copy(r.name, name);
  copy(r.monitorLibrary, monitor);
  copy(r.vstLibrary, vst);
  copy(r.description, description);
  return r;
}

}  // namespace

const PmCatalogueRow kPmCatalogue[kPmCatalogueRows] = {
    row(1, 0, 0, false, 0, "*NONE", "diruzu", "*NONE", "*NONE", "Diruzu Storage Engine"),
    row(2, 0, 0, false, 0, "*NONE", "broker", "*NONE", "*NONE", "Database Broker"),
    row(20, 101, 32767, true, 0x900, "rpserver", "replserv", "rpmon", "rpvst", "Replication Server"),
    row(21, 102, 32767, true, 0xA00, "rpagent", "replagent", "rpmon", "rpvst", "Replication Agent"),
    row(998, 0, 0, false, 0, "PMTEST1_EXE", "pmtest1", "PMTEST1_MONDLL", "PMTEST1_VSTDLL", "Plugin Manager Test 1"),
    row(999, 0, 0, false, 0, "PMTEST1_EXE", "pmtest2", "PMTEST1_MONDLL", "PMTEST1_VSTDLL", "Plugin Manager Test 2"),
    row(40, 0, 0, false, 0, "*NONE", "dbagent", "*NONE", "*NONE", "Zezuru DB Agent"),
};

namespace {

// ---- Catalogue and settings -------------------------------------------------------

const PmCatalogueRow* rowByName(const PmCatalogueRow* rows, std::string_view name) {
  for (int i = 0; i < kPmCatalogueRows; ++i) {
    if (name == rows[i].name) return &rows[i];
  }
  return nullptr;
}

const PmCatalogueRow* rowById(const PmCatalogueRow* rows, int32_t id) {
  for (int i = 0; i < kPmCatalogueRows; ++i) {
    if (rows[i].id == id) return &rows[i];
  }
  return nullptr;
}

// A setting below 65536, zero and negative values included, is raised to that minimum.
int32_t messageBytes(const DbSharedControl* control) { return std::max(control->pluginMessages, kMinMessageBytes); }
// A setting of 0, 1 or less counts as not set and gives 10 slots; 2 and above are taken as they
// are. Slot 0 is not part of this number, setUp adds it.
int32_t slotSetting(const DbSharedControl* control) {
  return control->pluginSlots < 2 ? kDefaultSlots : control->pluginSlots;
}

// Each name of the comma-separated plug-in list, in order.
template <typename Visit>
void forEachListed(const DbSharedControl* control, Visit&& visit) {
  const std::string_view list(control->pluginList, strnlen(control->pluginList, sizeof control->pluginList));
  size_t at = 0;
  // The bound is inclusive so that the last name, which has no comma after it, goes through the
  // same path: `comma` is then the list's size and `at` moves one past it, ending the loop. "a,,b"
  // visits a and b, since empty names are skipped; blanks around a name stay part of it. A visitor
  // that returns false stops the walk.
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view name = list.substr(at, comma - at);
    if (!name.empty() && !visit(name)) return;
    at = comma + 1;
  }
}

template <size_t N>
void copyText(char (&to)[N], std::string_view from) {
  // A longer text is cut to N - 1 bytes. The rest of the field is zeroed, so it stays terminated
  // and keeps nothing of an earlier, longer value.
  const size_t n = std::min(from.size(), N - 1);
  std::memcpy(to, from.data(), n);
  std::memset(to + n, 0, N - n);
}

// ---- Latches ----------------------------------------------------------------------

void latchInit(LatchEntry* latch, int16_t number) {
  latch->kind = kLatchSpin;
  latch->number = number;
  latch->holder = -1;
}

// Holds a record's latch word with the environment's count of calls in the
// engine raised, as every latch of the manager is taken.
class Held {
 public:
  Held(DsmContext* context, LatchEntry* latch) : context_(context), latch_(latch) {
    // The count goes up before the wait for the latch and comes down after the release, so it
    // covers the whole time the latch is wanted or held. Nested holds in one scope unlock in
    // reverse order, which gives the inner latch back first.
    if (context_->environment) ++context_->environment->callsInDvz;
    latchLockWord(context_, latch_);
  }
  ~Held() {
    latchUnlockWord(context_, latch_);
    if (context_->environment) --context_->environment->callsInDvz;
  }
  // A copy would unlock the same latch and lower the count a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  DsmContext* context_;
  LatchEntry* latch_;
};

// ---- Shared records ---------------------------------------------------------------

StoragePool* sharedPool(DsmContext* context) {
  return static_cast<StoragePool*>(stAddress(context, context->environment->control->sharedPool));
}

template <typename T>
T* carve(DsmContext* context, size_t bytes) {
  // The storage comes zeroed, and setUp relies on that: counts, links and queue heads it does not
  // set start at 0.
  return static_cast<T*>(stGetZeroedEx(context, sharedPool(context), bytes, 0));
}

// Builds the list in array order. With three slots the links run 0 to 1 to 2, the last link is 0,
// the head is slot 0 and the tail is slot 2. `self` keeps each message's shared address, so later
// moves between lists copy it without converting a pointer again, and messageAt takes the first
// one as the base of its checks.
void chainFreeMessages(DsmContext* context, PmMessageArea* area) {
  PmMessage* messages = area->messages();
  for (int i = 0; i < area->slotCount; ++i) {
    messages[i].self = stSharedPointer(context, &messages[i]);
    messages[i].next = i + 1 < area->slotCount ? stSharedPointer(context, &messages[i + 1]) : 0;
  }
  area->freeHead = area->slotCount > 0 ? messages[0].self : 0;
  area->freeTail = area->slotCount > 0 ? messages[area->slotCount - 1].self : 0;
  area->freeCount = area->slotCount;
}

// The step in the message tells which allocation failed: 2 the control, 3 the catalogue, 4 the
// message area, 5 the slot table, 6 the queue table. Step 1 is the process's own context in
// pmCreateContext.
int setupFailed(DsmContext* context, int step) {
  dbMessageNumber(context, kMsgPmNoMemory, {{step, -1}});
  return -1;
}

// Makes the manager's shared records (once per database) and links the
// control from the database control.
int setUp(DsmContext* context) {
  DbSharedControl* db = context->environment->control;
  auto* control = carve<PmControl>(context, sizeof(PmControl));
  if (!control) return setupFailed(context, 2);
  latchInit(&control->latch, 0);
  auto* catalogue = carve<PmCatalogueRow>(context, sizeof kPmCatalogue);
  if (!catalogue) return setupFailed(context, 3);
  std::memcpy(catalogue, kPmCatalogue, sizeof kPmCatalogue);
  control->catalogue = stSharedPointer(context, catalogue);

  // The area is 4096 bytes larger than the setting, 69632 at the minimum. The division below
  // rounds down, so a remainder smaller than one message stays unused.
  const int32_t total = messageBytes(db) + 4096;
  auto* area = carve<PmMessageArea>(context, sizeof(PmMessageArea) + static_cast<size_t>(total));
  if (!area) return setupFailed(context, 4);
  latchInit(&area->latch, 1);
  area->total = total;
  area->slotCount = total / static_cast<int32_t>(sizeof(PmMessage));
  chainFreeMessages(context, area);
  control->messageArea = stSharedPointer(context, area);

  // Slot 0 is never handed out, because 0 means "my own slot" to pmUnregister. The default of 10
  // therefore makes 11 entries, of which 1 to 10 can be taken.
  const int32_t slots = slotSetting(db) + 1;
  auto* table = carve<PmSlotTable>(context, sizeof(PmSlotTable) + static_cast<size_t>(slots) * sizeof(PmSlot));
  if (!table) return setupFailed(context, 5);
  latchInit(&table->latch, 2);
  table->slotCount = slots;
  for (int i = 0; i < slots; ++i) {
    PmSlot& s = table->slots()[i];
    latchInit(&s.latch, static_cast<int16_t>(i));
    s.self = stSharedPointer(context, &s);
    s.number = static_cast<int16_t>(i);
    // Zeroed storage would read as a taken slot, so each one has to be marked free.
    s.free = 1;
  }
  control->slotTable = stSharedPointer(context, table);

  auto* queues = carve<PmQueueTable>(context, sizeof(PmQueueTable));
  if (!queues) return setupFailed(context, 6);
  latchInit(&queues->latch, 3);
  queues->count = kPmUserQueues;
  for (int i = 0; i < kPmUserQueues; ++i) {
    PmQueue& q = queues->queues[i];
    latchInit(&q.latch, static_cast<int16_t>(i));
    q.self = stSharedPointer(context, &q);
    q.number = i;
    // User queues take messages from the start, while a slot's queue accepts only once its plug-in
    // is pre-registered or registered.
    q.queue.accepts = 1;
  }
  control->queueTable = stSharedPointer(context, queues);
  // The link is set last, when all the records are complete. A failure above returns with it still
  // 0, so a later pmCreateContext runs the set-up again and never attaches to half-made records.
  db->pluginManager = stSharedPointer(context, control);
  return 0;
}

PmSlot* slotAt(PmContext* pm, int number) {
  // Slot 0 and numbers past the table give null, so callers can pass a number from outside without
  // checking it first.
  if (!pm || number < 1 || number >= pm->slots->slotCount) return nullptr;
  return &pm->slots->slots()[number];
}

// The taken slot of a plug-in, or null.
PmSlot* slotOf(PmContext* pm, int32_t id) {
  for (int i = 1; i < pm->slots->slotCount; ++i) {
    PmSlot* s = &pm->slots->slots()[i];
    if (!s->free && s->pluginId == id) return s;
  }
  return nullptr;
}

// The handle is also a message target: targetOf takes the slot number back from the low half and
// the kind of target from the high half.
int32_t handleOf(const PmSlot* s) { return s->number | kPmHandleBit; }

// Takes the first free slot from slot 1 under the slot table's latch.
PmSlot* takeFreeSlot(PmContext* pm) {
  const Held hold(pm->dsm, &pm->slots->latch);
  for (int i = 1; i < pm->slots->slotCount; ++i) {
    PmSlot* s = &pm->slots->slots()[i];
    if (s->free) {
      // The slot is marked taken before the latch is released, so two processes cannot get the
      // same one. The caller fills it afterwards and must call clearSlot if that fails.
      s->free = 0;
      return s;
    }
  }
  return nullptr;
}

// Clears a slot back to a free one (its latch, address and number stay).
void clearSlot(PmSlot* s) {
  // Everything from `free` to the end is zeroed, so the fields that must survive have to stand
  // before `free` in PmSlot. Keeping the latch word also lets callers clear a slot while they hold
  // its latch.
  const size_t from = offsetof(PmSlot, free);
  std::memset(reinterpret_cast<uint8_t*>(s) + from, 0, sizeof(PmSlot) - from);
  s->free = 1;
}

void countRegistered(PmContext* pm, int by) {
  const Held hold(pm->dsm, &pm->control->latch);
  pm->control->registered = std::max(0, pm->control->registered + by);
}

// ---- Properties -------------------------------------------------------------------

uint32_t flagWord(const char* text) {
  // The first character is the highest bit: "101" gives 0x80000000 | 0x20000000 = 0xA0000000.
  // Characters other than '1' leave their bit 0, and a short text leaves the remaining low bits 0.
  uint32_t word = 0;
  for (int i = 0; i < 32 && text[i]; ++i) {
    if (text[i] == '1') word |= uint32_t{1} << (31 - i);
  }
  return word;
}

// The properties file: "pmmgr.properties" in the current directory, else
// under the installation directory named by DLC; false without DLC.
bool propertiesFile(PmContext* pm) {
  if (::access(kPropertiesFile, F_OK) == 0) {
    copyText(pm->propertiesPath, kPropertiesFile);
    return true;
  }
  const char* dlc = rtHooks().getEnv("DLC");
  // An empty DLC counts as unset; otherwise the path would start at the root directory.
  if (!dlc || !*dlc) return false;
  copyText(pm->propertiesPath, std::string(dlc) + "/" + kPropertiesFile);
  return true;
}

// Reads the plug-in's properties into the slot: 0, or -1007.
int readProperties(PmContext* pm, PmSlot* s, const char* name) {
  if (!pm->propertiesReader || !propertiesFile(pm)) return kPmNoProperties;
  PmProperties p{};
  alignas(8) unsigned char work[kPropertiesScratch] = {};
  const int status = pm->propertiesReader(pm->propertiesPath, name, reinterpret_cast<const char*>(&p), 0, work);
  if (status != 0) return kPmNoProperties;
  // Ends the flag text at 32 characters even when the reader filled the whole field.
  p.flags[32] = 0;
  // Each length is bounded by its source field, so a text that fills the field without a
  // terminator is not read past its end; copyText then fits it to the slot's field.
  copyText(s->installPath, std::string_view(p.installPath, strnlen(p.installPath, sizeof p.installPath)));
  copyText(s->arguments, std::string_view(p.arguments, strnlen(p.arguments, sizeof p.arguments)));
  copyText(s->executable, std::string_view(p.executable, strnlen(p.executable, sizeof p.executable)));
  copyText(s->value80, std::string_view(p.value80, strnlen(p.value80, sizeof p.value80)));
  copyText(s->value20, std::string_view(p.value20, strnlen(p.value20, sizeof p.value20)));
  copyText(s->monitorPath, std::string_view(p.monitorPath, strnlen(p.monitorPath, sizeof p.monitorPath)));
  copyText(s->vstPath, std::string_view(p.vstPath, strnlen(p.vstPath, sizeof p.vstPath)));
  s->number1 = p.number1;
  s->number2 = p.number2;
  s->flagWord = flagWord(p.flags);
  return 0;
}

// ---- Messages ---------------------------------------------------------------------

// The message a link names, or null (after a message) when the link does
// not name a message slot of the area.
PmMessage* messageAt(PmContext* pm, ShmPtr link) {
  PmMessage* first = pm->messages->messages();
  const ShmPtr base = first[0].self;
  const uint32_t offset = link - base;
  // The comparison with the base comes first because the unsigned difference wraps for a smaller
  // link. With messages of S bytes, base + 2S is message 2, base + 2S + 1 is refused by the
  // remainder, and base + slotCount * S is refused as one past the end.
  if (link < base || offset % sizeof(PmMessage) != 0 ||
      offset / sizeof(PmMessage) >= static_cast<uint32_t>(pm->messages->slotCount)) {
    dbLogMessage(pm->dsm, "Plug-in message link %i lies outside the message area", {{static_cast<int64_t>(link)}});
    return nullptr;
  }
  return &first[offset / sizeof(PmMessage)];
}

// The target's latch and queue: a plug-in slot (high half 1) or a user
// queue (2).
struct Target {
  LatchEntry* latch = nullptr;
  PmQueueHead* queue = nullptr;
};

bool targetOf(PmContext* pm, int32_t handle, Target* t) {
  // The cast keeps the shift from spreading the sign: 0x10003 gives kind 1, number 3, and 0x20004
  // gives kind 2, number 4. A handle of -1 gives kind 0xFFFF, matches neither kind and is refused.
  const int kind = static_cast<int>(static_cast<uint32_t>(handle) >> 16);
  const int number = handle & 0xFFFF;
  if (kind == kPmTargetSlot) {
    PmSlot* s = slotAt(pm, number);
    if (!s) return false;
    *t = {&s->latch, &s->queue};
    return true;
  }
  // The count lies in shared memory, so the fixed size of the array is checked as well.
  if (kind == kPmTargetQueue && number < pm->queues->count && number < kPmUserQueues) {
    PmQueue& q = pm->queues->queues[number];
    *t = {&q.latch, &q.queue};
    return true;
  }
  return false;
}

// The caller holds the message area's latch. The message joins behind the tail and moves from the
// used count to the free count, the reverse of takeFree.
void appendFree(PmContext* pm, PmMessage* m) {
  PmMessageArea* area = pm->messages;
  // The link may still name the next message of the queue it came from, so callers read `next`
  // before they call this.
  m->next = 0;
  if (area->freeTail) {
    if (PmMessage* tail = messageAt(pm, area->freeTail)) tail->next = m->self;
  } else {
    area->freeHead = m->self;
  }
  area->freeTail = m->self;
  ++area->freeCount;
  --area->usedCount;
}

// Takes the head of the free list; null when none is free. `damaged` is set
// when the list's link lies outside the area.
PmMessage* takeFree(PmContext* pm, bool* damaged) {
  PmMessageArea* area = pm->messages;
  if (!area->freeHead) return nullptr;
  PmMessage* m = messageAt(pm, area->freeHead);
  if (!m) {
    *damaged = true;
    return nullptr;
  }
  area->freeHead = m->next;
  // The tail must go to 0 with the head, because appendFree tells an empty list by its tail.
  if (!area->freeHead) area->freeTail = 0;
  --area->freeCount;
  ++area->usedCount;
  m->next = 0;
  return m;
}

// Counts that every walk of the records trusts: the message slots fill
// their area, the slot table has its slot 0 and one more, and the queue
// table its 10 queues. Anything else was written by a damaged process.
bool recordsSound(const PmContext* pm) {
  const PmMessageArea* area = pm->messages;
  // The product is computed in 64 bits, as damaged counts could overflow 32 and pass the test. The
  // upper bound on slots keeps each slot number within its 16-bit field.
  return area->slotCount > 0 && area->total > 0 &&
         static_cast<int64_t>(area->slotCount) * static_cast<int64_t>(sizeof(PmMessage)) <= area->total &&
         area->freeCount >= 0 && area->freeCount <= area->slotCount && pm->slots->slotCount >= 2 &&
         pm->slots->slotCount <= INT16_MAX && pm->queues->count == kPmUserQueues;
}

}  // namespace

// ---- Settings and contexts --------------------------------------------------------

int pmSetSettings(DsmContext* context, const char* pluginList, int32_t messages, int32_t slots) {
  // The settings give the sizes of the shared records, so they are refused once the environment is
  // open.
  if (!context || !context->environment || context->environment->open) return -1;
  DbSharedControl* control = context->environment->control;
  const std::string_view list = pluginList ? pluginList : "";
  // A list as long as the field is refused too, as no byte would be left for its terminator.
  // Refusing is better than cutting, which could turn the last name into a different one.
  if (list.size() >= sizeof control->pluginList) return -1;
  copyText(control->pluginList, list);
  control->pluginMessages = messages;
  control->pluginSlots = slots;
  return 0;
}

int pmCreateContext(DsmContext* context) {
  if (!context || !context->environment) return -1;
  DbSharedControl* db = context->environment->control;
  // The first context of a database builds the shared records; later ones find the link set and
  // only attach.
  if (db->pluginManager == 0) {
    if (const int status = setUp(context); status != 0) return status;
  }
  auto* pm = new (std::nothrow) PmContext{};
  if (!pm) {
    dbMessageNumber(context, kMsgPmNoMemory, {{1, -1}});
    return -1;
  }
  pm->dsm = context;
  // The records link to each other by ShmPtr; the context keeps them as plain addresses so that
  // later calls need no conversion.
  pm->control = static_cast<PmControl*>(stAddress(context, db->pluginManager));
  pm->catalogue = static_cast<PmCatalogueRow*>(stAddress(context, pm->control->catalogue));
  pm->messages = static_cast<PmMessageArea*>(stAddress(context, pm->control->messageArea));
  pm->slots = static_cast<PmSlotTable*>(stAddress(context, pm->control->slotTable));
  pm->queues = static_cast<PmQueueTable*>(stAddress(context, pm->control->queueTable));
  // The walks in this file use these counts as loop bounds, so they are checked before the context
  // is handed out. On failure the context keeps the plug-in context it had.
  if (!recordsSound(pm)) {
    dbLogMessage(context, "Plug-in manager records are damaged: %i message slots in %i bytes, %i slots, %i queues",
                 {{pm->messages->slotCount, pm->messages->total, pm->slots->slotCount, pm->queues->count}});
    delete pm;
    return -1;
  }
  pm->propertiesReader = context->propertiesReader;
  // One the context made before goes; a copied context's is its source's.
  if (PmContext* old = pmContextOf(context); old && old->dsm == context) delete old;
  context->pluginContext = pm;
  return 0;
}

int pmDeleteContext(DsmContext* context) {
  PmContext* pm = pmContextOf(context);
  if (!pm) return -1;
  context->pluginContext = nullptr;
  // A copied context shares its source's plug-in context: only the context
  // that made it frees it.
  if (pm->dsm == context) delete pm;
  return 0;
}

double pmCalcMemRequired(DsmContext* context, double a, double b) {
  const DbSharedControl* control = context->environment->control;
  const double m = messageBytes(control);
  const double p = slotSetting(control);
  // With default settings this is 65536 + 160 + 156 + 1512 + 4096 + (10 * 1416 + 2976) + 1992 =
  // 90588 bytes. Listing "replagent" adds 32767 + 132, making 123487; id 20 also adds a + 2 * b.
  double sum = (m + 160) + 156 + 1512 + 4096 + (p * 1416 + 2976) + 1992;
  forEachListed(control, [&](std::string_view name) {
    // Uses the built-in catalogue, so the estimate needs no shared records. Unknown names add
    // nothing and do not stop the walk.
    if (const PmCatalogueRow* r = rowByName(kPmCatalogue, name)) {
      sum += r->memorySize + kMemoryLatchBytes;
      if (r->id == 20) sum += a + 2 * b;
    }
    return true;
  });
  return sum;
}

// ---- Registration -----------------------------------------------------------------

int32_t pmPreRegister(PmContext* pm, const char* name) {
  const PmCatalogueRow* r = rowByName(pm->catalogue, name);
  if (!r) {
    dbMessageNumber(pm->dsm, kMsgPmNotInCatalogue, {{name}});
    return kPmNotInCatalogue;
  }
  // A name that already has a slot gets its handle back, so a name listed twice takes one slot and
  // is counted once.
  for (int i = 1; i < pm->slots->slotCount; ++i) {
    PmSlot* s = &pm->slots->slots()[i];
    if (!s->free && std::string_view(s->name, strnlen(s->name, sizeof s->name)) == name) return handleOf(s);
  }
  PmSlot* s = takeFreeSlot(pm);
  if (!s) {
    dbMessageNumber(pm->dsm, kMsgPmNoSlot, {{name}});
    return kPmNoFreeSlot;
  }
  bool waits = false;
  {
    const Held hold(pm->dsm, &s->latch);
    // The properties go straight into the slot, which is already marked taken, so a failure has to
    // clear it to make it free again.
    if (readProperties(pm, s, name) != 0) {
      dbMessageNumber(pm->dsm, kMsgPmNoProperties, {{name, pm->propertiesPath}});
      clearSlot(s);
      return kPmNoProperties;
    }
    s->preRegistered = 1;
    s->memorySize = r->memorySize;
    s->queue.accepts = 1;
    s->status = kPmPreRegistered;
    s->pluginId = r->id;
    s->catalogueRow = stSharedPointer(pm->dsm, r);
    copyText(s->name, r->name);
    copyText(s->description, r->description);
    // A plug-in holds connections back when its catalogue row asks for it and its own properties
    // do not switch that off.
    waits = r->flag(kPmFlagConnectionsWait) && !(s->flagWord & kPmFlagWordNoWait);
    const Held control(pm->dsm, &pm->control->latch);
    ++pm->control->registered;
    // Each waiting plug-in must later be matched by one pmAllowConnections; until the count is 0,
    // ordinary users are refused.
    if (waits) ++pm->control->waiting;
  }
  return handleOf(s);
}

int pmPreRegisterList(PmContext* pm) {
  int status = 0;
  forEachListed(pm->dsm->environment->control, [&](std::string_view name) {
    // The view points into the comma-separated list and has no terminator of its own, so a string
    // is made for the call. The first failure ends the walk, and names registered before it keep
    // their slots.
    const int32_t result = pmPreRegister(pm, std::string(name).c_str());
    if (result < 0) status = result;
    return result >= 0;
  });
  return status;
}

int32_t pmRegister(PmContext* pm, int32_t id) {
  const PmCatalogueRow* r = rowById(pm->catalogue, id);
  if (!r) {
    dbMessageNumber(pm->dsm, kMsgPmNotInCatalogue, {{static_cast<int64_t>(id)}});
    return kPmNotInCatalogue;
  }
  PmSlot* s = slotOf(pm, id);
  const bool fresh = s == nullptr;
  // A pre-registered slot can be taken over once: the status set below moves it on, and a second
  // call for the same id ends here.
  if (s && !(s->preRegistered && s->status == kPmPreRegistered)) return kPmAlreadyRegistered;
  if (fresh) {
    if (r->flag(kPmFlagMustPreRegister)) {
      dbMessageNumber(pm->dsm, kMsgPmMustPreRegister, {{r->name}});
      return kPmMustPreRegister;
    }
    s = takeFreeSlot(pm);
    if (!s) {
      dbMessageNumber(pm->dsm, kMsgPmNoSlot, {{r->name}});
      return kPmNoFreeSlot;
    }
  }
  {
    const Held hold(pm->dsm, &s->latch);
    if (r->memorySize > 0) {
      // The latch lies in a block of its own, apart from the memory it guards, so plug-ins can use
      // that memory from its first byte.
      auto* latch = carve<LatchEntry>(pm->dsm, kMemoryLatchBytes);
      void* memory = latch ? carve<uint8_t>(pm->dsm, static_cast<size_t>(r->memorySize)) : nullptr;
      if (!memory) {
        if (latch) stFree(pm->dsm, sharedPool(pm->dsm), latch);
        // Only a slot taken in this call is given back. A pre-registered one keeps its properties
        // and status, so registering can be tried again.
        if (fresh) clearSlot(s);
        dbMessageNumber(pm->dsm, kMsgPmNoSlot, {{r->name}});
        return kPmNoPrivateMemory;
      }
      latchInit(latch, s->number);
      s->memoryLatch = stSharedPointer(pm->dsm, latch);
      s->memory = stSharedPointer(pm->dsm, memory);
      s->memorySize = r->memorySize;
      // The first use is the owner's; pmLinkPrivateMemory adds one for each plug-in that shares
      // the memory.
      s->memoryUses = 1;
    }
    // pmPluginStatus uses this to tell whether a plug-in marked as running still has a process.
    s->pid = static_cast<int32_t>(::getpid());
    s->queue.accepts = 1;
    s->pluginId = id;
    s->catalogueRow = stSharedPointer(pm->dsm, r);
    s->status = kPmRegistered;
    // A pre-registered slot got its name and was counted in pmPreRegister; counting it again would
    // leave `registered` too high after it unregisters.
    if (fresh) {
      copyText(s->name, r->name);
      copyText(s->description, r->description);
      const Held control(pm->dsm, &pm->control->latch);
      ++pm->control->registered;
    }
  }
  pm->ownSlot = s;
  pm->handle = handleOf(s);
  return pm->handle;
}

namespace {

// Gives the messages still queued for a slot back to the free list (the
// message area's latch first, then the slot's).
void drainQueue(PmContext* pm, PmSlot* s) {
  const Held area(pm->dsm, &pm->messages->latch);
  const Held slot(pm->dsm, &s->latch);
  while (s->queue.head) {
    PmMessage* m = messageAt(pm, s->queue.head);
    if (!m) break;
    // The next link is read before appendFree, which overwrites it.
    s->queue.head = m->next;
    appendFree(pm, m);
  }
  s->queue = PmQueueHead{};
}

// The caller holds the owner's latch. With both links at 0, pmLinkPrivateMemory and
// pmLockPluginMemory refuse the slot.
void freeMemory(PmContext* pm, PmSlot* owner) {
  StoragePool* pool = sharedPool(pm->dsm);
  if (owner->memory) stFree(pm->dsm, pool, stAddress(pm->dsm, owner->memory));
  if (owner->memoryLatch) stFree(pm->dsm, pool, stAddress(pm->dsm, owner->memoryLatch));
  owner->memory = 0;
  owner->memoryLatch = 0;
}

// Lowers a slot's use count of its private memory; at 0 the memory is
// freed and the slot is free again. True when it was freed.
bool dropUse(PmContext* pm, PmSlot* s) {
  {
    const Held hold(pm->dsm, &s->latch);
    // An owner with one sharer has 2 uses: the first drop leaves 1 and the slot stays taken, the
    // second frees memory and slot. A plug-in without memory has 0 uses and goes straight on to
    // the clearing.
    if (s->memoryUses == 1) freeMemory(pm, s);
    if (s->memoryUses > 0) --s->memoryUses;
    if (s->memoryUses > 0) return false;
  }
  // The slot's latch was released above because drainQueue takes the message area's latch first
  // and then this one. Calling it with the latch held would break that order and wait for a latch
  // this process already holds.
  drainQueue(pm, s);
  {
    const Held hold(pm->dsm, &s->latch);
    clearSlot(s);
  }
  countRegistered(pm, -1);
  return true;
}

}  // namespace

int pmUnregister(PmContext* pm, int slot) {
  PmSlot* s = slot == 0 ? pm->ownSlot : slotAt(pm, slot);
  if (!s || s->free) return -1;
  // A plug-in that shares another's memory gives that use back first. If the owner has already
  // unregistered, this last drop is what frees the memory and the owner's slot.
  if (PmSlot* linked = s->linkedSlot ? slotAt(pm, s->linkedSlot) : nullptr) {
    s->linkedSlot = 0;
    dropUse(pm, linked);
  }
  dropUse(pm, s);
  // The context lets go of its slot even when other plug-ins' uses keep it taken for now.
  if (s == pm->ownSlot) {
    pm->ownSlot = nullptr;
    pm->handle = 0;
  }
  return 0;
}

int32_t pmGetPluginHandle(PmContext* pm, int32_t id) {
  const PmSlot* s = slotOf(pm, id);
  return s ? handleOf(s) : -1;
}

bool pmPluginActive(PmContext* pm, int slot) {
  const PmSlot* s = slotAt(pm, slot);
  // A slot whose queue was closed by a shutdown message is still taken but no longer counts as
  // active.
  return s && !s->free && s->queue.accepts;
}

int32_t pmPluginStatus(PmContext* pm, int32_t id) {
  if (!pm) return kPmNoContext;
  PmSlot* s = slotOf(pm, id);
  if (!s) return kPmNotRegistered;
  int32_t status;
  int32_t pid;
  {
    // Status and process id are copied under one hold so that they belong together; the process
    // check runs after the release and does not keep the latch.
    const Held hold(pm->dsm, &s->latch);
    status = s->status;
    pid = s->pid;
  }
  if (status == kPmRunning && utProcessGone(pm->dsm, pid)) return kPmProcessGone;
  return status;
}

bool pmPluginEnabled(PmContext* pm, int32_t id) {
  const int32_t status = pm ? pmPluginStatus(pm, id) : kPmNoContext;
  // The sign is tested first because a negative failure code has its high bits set and would pass
  // the bit test alone.
  return status > 0 && (status & kPmHandleBit);
}

int pmSetPluginStatus(PmContext* pm, int slot, int32_t status) {
  PmSlot* s = slotAt(pm, slot);
  if (!s || s->free) return -1;
  const Held hold(pm->dsm, &s->latch);
  s->status = status;
  return 0;
}

int pmShutdownPlugin(PmContext* pm, int32_t id) {
  const int32_t handle = pmGetPluginHandle(pm, id);
  // A plug-in without a slot has nothing to stop. The send only queues the request and closes the
  // queue to further messages; it does not wait for the plug-in to end.
  if (handle > 0) pmSendMsg(pm, handle, kPmShutdownKind, 0, nullptr);
  return 0;
}

// ---- Private memory ---------------------------------------------------------------

ShmPtr pmLinkPrivateMemory(PmContext* pm, int slot, int32_t id) {
  PmSlot* s = slotAt(pm, slot);
  PmSlot* owner = slotOf(pm, id);
  if (!s || s->free || !owner || owner == s) return 0;
  ShmPtr memory;
  {
    const Held hold(pm->dsm, &owner->latch);
    if (!owner->memory) return 0;
    // The use is added under the same hold that found the memory, so the owner cannot free it in
    // between.
    ++owner->memoryUses;
    memory = owner->memory;
  }
  // Remembered so that pmUnregister can give the use back. The slot's own memory links stay 0, so
  // a sharer passes the owner's slot number to lock the memory.
  s->linkedSlot = owner->number;
  return memory;
}

ShmPtr pmGetPrivateMemory(PmContext* pm, int slot) {
  const PmSlot* s = slotAt(pm, slot);
  return s ? s->memory : 0;
}

int pmLockPluginMemory(PmContext* pm, int slot) {
  const PmSlot* s = slotAt(pm, slot);
  if (!s || !s->memoryLatch) return -1;
  // The latch is still held on return; the caller must release it with pmUnlockPluginMemory for
  // the same slot.
  latchLockWord(pm->dsm, static_cast<LatchEntry*>(stAddress(pm->dsm, s->memoryLatch)));
  return 0;
}

int pmUnlockPluginMemory(PmContext* pm, int slot) {
  const PmSlot* s = slotAt(pm, slot);
  if (!s || !s->memoryLatch) return -1;
  latchUnlockWord(pm->dsm, static_cast<LatchEntry*>(stAddress(pm->dsm, s->memoryLatch)));
  return 0;
}

// ---- Connections ------------------------------------------------------------------

void pmAllowConnections(PmContext* pm) {
  const Held hold(pm->dsm, &pm->control->latch);
  // One call answers for one waiting plug-in, so with two waiting the first call still leaves
  // connections closed.
  pm->control->waiting = std::max(0, pm->control->waiting - 1);
}

// A process without a plug-in context has nothing to wait for.
bool pmConnectionsAllowed(PmContext* pm) { return !pm || pm->control->waiting == 0; }

bool pmUserTypeAllowedToConnect(PmContext* pm, uint16_t processKind) {
  if (pmConnectionsAllowed(pm)) return true;
  // Kinds below 0x100 have an empty high byte and belong to no plug-in, so they wait.
  if (processKind < 0x100) return false;
  for (int i = 1; i < pm->slots->slotCount; ++i) {
    const PmSlot* s = &pm->slots->slots()[i];
    if (s->free || !s->catalogueRow) continue;
    const auto* r = static_cast<const PmCatalogueRow*>(stAddress(pm->dsm, s->catalogueRow));
    // Only the high byte is compared: kind 0x901 matches the 0x900 of id 20. This lets a plug-in's
    // own processes connect while others wait; without it, one that must connect before it can
    // call pmAllowConnections would block itself.
    if (r->kind != 0 && (r->kind & 0xFF00) == (processKind & 0xFF00)) return true;
  }
  return false;
}

// ---- Messages ---------------------------------------------------------------------

int pmSendMsg(PmContext* pm, int32_t target, int kind, int value, const uint8_t* body) {
  Target t;
  if (!targetOf(pm, target, &t)) return kPmBadTarget;
  // Only a lack of free messages is retried. Ten tries with a nap of 100 ms after each give up
  // after about one second; other failures return at once.
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    {
      // Both latches are needed, since the message leaves the area's free list and joins the
      // target's queue; the area's comes first, as in pmRecvMsg and drainQueue.
      const Held area(pm->dsm, &pm->messages->latch);
      const Held slot(pm->dsm, t.latch);
      bool damaged = false;
      PmMessage* m = takeFree(pm, &damaged);
      if (damaged) return -1;
      if (m) {
        m->kind = static_cast<int16_t>(kind);
        m->value = static_cast<int16_t>(value);
        if (body) {
          std::memcpy(m->body, body, kPmBodyBytes);
        } else {
          std::memset(m->body, 0, kPmBodyBytes);
        }
        PmQueueHead& q = *t.queue;
        // The message was already taken from the free list, so each refusal from here on must put
        // it back or the slot would be lost.
        if (!q.accepts) {
          appendFree(pm, m);
          return kPmNotAccepting;
        }
        // The sequence wraps from -1 to 1.
        uint32_t next = static_cast<uint32_t>(q.sequence) + 1;
        // The unsigned addition lets the number run past 2147483647 into the negative values
        // without overflow; 0 is skipped, so no queued message carries it.
        if (next == 0) next = 1;
        q.sequence = static_cast<int32_t>(next);
        m->sequence = q.sequence;
        if (q.tail) {
          PmMessage* tail = messageAt(pm, q.tail);
          if (!tail) {
            appendFree(pm, m);
            return -1;
          }
          tail->next = m->self;
        } else {
          q.head = m->self;
        }
        q.tail = m->self;
        ++q.queued;
        // The shutdown message itself is queued, and sends after it get kPmNotAccepting. The
        // receiver can still read what is queued, so this is the last message it finds.
        if (kind == kPmShutdownKind) q.accepts = 0;
        return 0;
      }
    }
    // Both latches were released at the end of the block above; a receiver needs them to put
    // messages back on the free list.
    dbSleepMs(pm->dsm, kSendNapMs);
  }
  return kPmNoFreeMessage;
}

int pmRecvMsg(PmContext* pm, int32_t target, int* kind, int* value, uint8_t* body) {
  Target t;
  if (!targetOf(pm, target, &t)) return kPmBadTarget;
  // The call does not wait for a message: an empty queue returns kPmNoMessage at once, and the
  // caller decides when to ask again.
  const Held area(pm->dsm, &pm->messages->latch);
  const Held slot(pm->dsm, t.latch);
  PmQueueHead& q = *t.queue;
  if (!q.head) {
    // The count never goes below 0: a receive on an empty queue changes
    // nothing.
    q.queued = std::max(0, q.queued - 1);
    return kPmNoMessage;
  }
  PmMessage* m = messageAt(pm, q.head);
  if (!m) return -1;
  // The head moves on before appendFree clears the link. An emptied queue must also drop its tail,
  // or the next send would link behind a message that is already free.
  q.head = m->next;
  if (!q.head) q.tail = 0;
  --q.queued;
  // Each output may be null when the caller does not need it; `body` must have room for
  // kPmBodyBytes.
  if (kind) *kind = m->kind;
  if (value) *value = m->value;
  if (body) std::memcpy(body, m->body, kPmBodyBytes);
  appendFree(pm, m);
  return 0;
}

// ---- Libraries of a plug-in -------------------------------------------------------

int pmGetDll(PmContext* pm, char* path, size_t capacity, int32_t id, int type) {
  if (!pm) return kPmNoContext;
  const PmSlot* s = slotOf(pm, id);
  if (!s || !(s->status & kPmHandleBit)) return kPmNotRegistered;
  if (type != kPmLibraryVst && type != kPmLibraryMonitor) return -1;
  const char* configured = type == kPmLibraryVst ? s->vstPath : s->monitorPath;
  std::string result;
  // A path from the properties is used as it stands and needs neither a catalogue name nor an
  // installation path.
  if (*configured) {
    result = configured;
  } else {
    const PmCatalogueRow* r = rowById(pm->catalogue, id);
    const char* name = r ? (type == kPmLibraryVst ? r->vstLibrary : r->monitorLibrary) : "";
    if (!*name || name == kNoName) return -1;
    if (!*s->installPath) return kPmNoInstallPath;
    // With the installation path /opt/dvz, the monitor library of id 20 becomes
    // /opt/dvz/bin/rpmon.so. Backslashes in the path are turned into slashes.
    result = std::string(s->installPath) + "/bin/" + name + ".so";
    std::replace(result.begin(), result.end(), '\\', '/');
  }
  // A path that does not fit with its terminator is refused and `path` is left untouched, as a cut
  // path would name another file.
  if (result.size() >= capacity) return -1;
  std::memcpy(path, result.c_str(), result.size() + 1);
  return 0;
}
