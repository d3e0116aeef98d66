// The plug-in manager: its memory, registration in one process and between
// processes, libraries, private memory, connections that wait for a
// plug-in, and the open's replication check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "tests/devevoza_dbmgr_om/processes/broker_process.h"
#include "tests/devevoza_dbmgr_vst/plugin_fixture.h"

namespace {

using pmtest::PluginBroker;
using pmtest::props;
using pmtest::Settings;

// Sizes the manager's shared memory from the settings alone; no database is opened. Settings below
// the least give the default size, so 1000 message bytes with 1 slot still come to 90588. 100000
// message bytes add 34464, and 4 slots instead of 10 take off six records of 1416 bytes, which
// leaves 82092.
TEST(PluginManager, MemoryRequiredFollowsTheSettings) {
  // The fixed part with 65536 message bytes and 10 slots: 65696 + 156 +
  // 1512 + 4096 + (14160 + 2976) + 1992.
  constexpr double kDefaults = 90588;
  struct Case {
    const char* plugins;
    int32_t messages, slots;
    // Whole byte counts of this size are exact in a double, so plain equality is enough for the
    // comparison below.
    double want;
  };
  const Case cases[] = {
      {"", 0, 0, kDefaults},
      {"", 1000, 1, kDefaults},                              // below the least messages and 2 slots
      {"", 100000, 0, kDefaults + (100000 - 65536)},
      {"", 0, 4, kDefaults - 6 * 1416},
      {"replserv", 0, 0, kDefaults + 32767 + 132 + 448 + 2 * 16580},  // plug-in 20 adds a + 2b
      {"replagent,pmtest1,nosuch", 0, 0, kDefaults + 32767 + 132 + 0 + 132},
  };
  // Each row gets a fresh context, so that the plug-in list of one row cannot add to the next. The
  // arguments 448 and 16580 are the a and b of the table: replserv adds 32767 + 132 + 448 + 33160
  // = 66507 bytes and comes to 157095, while the replagent row holds neither term.
  for (const Case& k : cases) {
    DsmContext* context = nullptr;
    ASSERT_EQ(dsmContextCreate(&context), 0);
    dsmContextSetString(context, kTagDatabaseName, 2, "db");
    ASSERT_EQ(pmSetSettings(context, k.plugins, k.messages, k.slots), 0);
    EXPECT_EQ(pmCalcMemRequired(context, 448, 16580), k.want) << k.plugins << " " << k.messages << " " << k.slots;
    dsmContextDelete(context);
  }
}

// Registration calls on the broker's own plug-in context, in order: the
// broker pre-registered pmtest1 (slot 1) and registered itself (slot 2); 3
// slots in all.
TEST(PluginManager, RegistrationStepsGiveHandlesStatusesAndMessages) {
  // The map must be filled before the broker is made, because the open pre-registers pmtest1 and
  // reads its properties then. The assignment also drops what an earlier test left in the shared
  // map.
  pmtest::properties() = {{"pmtest1", props("/opt/a")}, {"pmtest2", props("/opt/b")}};
  PluginBroker broker({.plugins = "pmtest1", .slots = 3});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  ASSERT_NE(pm, nullptr);
  // The lower 16 bits of a handle are the slot number and the upper ones the kind of target, so
  // 0x10002 is the plug-in in slot 2.
  EXPECT_EQ(pmGetPluginHandle(pm, 2), 0x10002) << "the broker registered at its open";
  struct Step {
    const char* what;
    std::function<int32_t()> call;
    int32_t want;
    int message;  // 0: none
  };
  // The rows depend on their order. The failed pre-registration of replagent must give slot 3
  // back, or pmtest2 could not get it; with pmtest2 there all 3 slots are taken and identifier 40
  // finds none. Only after slot 1 is unregistered near the end does 40 register, and it gets the
  // handle 0x10001 that pmtest1 had.
  const Step steps[] = {
      {"pre-registered again", [&] { return pmPreRegister(pm, "pmtest1"); }, 0x10001, 0},
      {"not in the catalogue", [&] { return pmPreRegister(pm, "nosuch"); }, kPmNotInCatalogue, kMsgPmNotInCatalogue},
      {"no properties", [&] { return pmPreRegister(pm, "replagent"); }, kPmNoProperties, kMsgPmNoProperties},
      {"the slot went back", [&] { return pmPreRegister(pm, "pmtest2"); }, 0x10003, 0},
      {"must be pre-registered", [&] { return pmRegister(pm, 20); }, kPmMustPreRegister, kMsgPmMustPreRegister},
      {"no free slot", [&] { return pmRegister(pm, 40); }, kPmNoFreeSlot, kMsgPmNoSlot},
      {"unknown identifier", [&] { return pmRegister(pm, 12345); }, kPmNotInCatalogue, kMsgPmNotInCatalogue},
      {"registers the pre-registered", [&] { return pmRegister(pm, 998); }, 0x10001, 0},
      {"registered twice", [&] { return pmRegister(pm, 998); }, kPmAlreadyRegistered, 0},
      {"status registered", [&] { return pmPluginStatus(pm, 998); }, kPmRegistered, 0},
      {"status pre-registered", [&] { return pmPluginStatus(pm, 999); }, kPmPreRegistered, 0},
      {"status not registered", [&] { return pmPluginStatus(pm, 40); }, kPmNotRegistered, 0},
      {"status of an unknown slot", [&] { return pmSetPluginStatus(pm, 9, 1); }, -1, 0},
      {"running", [&] { return pmSetPluginStatus(pm, 1, kPmRunning); }, 0, 0},
      {"running, its process lives", [&] { return pmPluginStatus(pm, 998); }, kPmRunning, 0},
      {"bad target kind", [&] { return pmSendMsg(pm, 0x30001, 1, 1, nullptr); }, kPmBadTarget, 0},
      {"bad queue", [&] { return pmSendMsg(pm, 0x2000A, 1, 1, nullptr); }, kPmBadTarget, 0},
      {"empty queue", [&] { return pmRecvMsg(pm, 0x10001, nullptr, nullptr, nullptr); }, kPmNoMessage, 0},
      {"shut down", [&] { return pmShutdownPlugin(pm, 998); }, 0, 0},
      {"no longer accepting", [&] { return pmSendMsg(pm, 0x10001, 1, 1, nullptr); }, kPmNotAccepting, 0},
      {"not active", [&] { return static_cast<int32_t>(pmPluginActive(pm, 1)); }, 0, 0},
      {"unregistered", [&] { return pmUnregister(pm, 1); }, 0, 0},
      {"gone", [&] { return pmGetPluginHandle(pm, 998); }, -1, 0},
      {"its slot is free again", [&] { return pmRegister(pm, 40); }, 0x10001, 0},
  };
  for (const Step& s : steps) {
    // Clearing the log first ties a message to the step that caused it. It also lets a step with
    // message 0 check that nothing at all was logged.
    broker.log.messages.clear();
    EXPECT_EQ(s.call(), s.want) << s.what;
    if (s.message) {
      EXPECT_NE(broker.log.find(s.message), nullptr) << s.what;
    } else {
      EXPECT_TRUE(broker.log.messages.empty()) << s.what;
    }
  }
}

// Messages queue in order with their kind, value and body; the shutdown
// kind is delivered and closes the queue.
TEST(PluginManager, MessagesComeOutInOrderWithTheirBodies) {
  pmtest::properties() = {{"pmtest1", props("/opt/a")}};
  PluginBroker broker({.plugins = "pmtest1"});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  uint8_t body[kPmBodyBytes] = {'h', 'i'};
  // The plug-in is only pre-registered here, yet its queue already takes messages: a sender need
  // not wait for the plug-in to register.
  ASSERT_EQ(pmSendMsg(pm, 0x10001, 7, 3, body), 0);
  ASSERT_EQ(pmSendMsg(pm, 0x10001, 8, 4, nullptr), 0);
  ASSERT_EQ(pmSendMsg(pm, 0x10001, kPmShutdownKind, 0, nullptr), 0);
  struct Want {
    int status, kind, value;
    uint8_t first;
  };
  // A message sent without a body arrives with a zeroed one, hence the 0 in the second and third
  // rows. The last row finds the queue empty and expects all three outputs untouched: kind and
  // value still -1 and the buffer still 0xEE.
  const Want wants[] = {{0, 7, 3, 'h'}, {0, 8, 4, 0}, {0, kPmShutdownKind, 0, 0}, {kPmNoMessage, -1, -1, 0xEE}};
  for (const Want& w : wants) {
    int kind = -1, value = -1;
    uint8_t got[kPmBodyBytes];
    // The fill differs from both a zeroed and a sent body, so a receive that wrote nothing can be
    // told from one that delivered zeros.
    std::memset(got, 0xEE, sizeof got);
    EXPECT_EQ(pmRecvMsg(pm, 0x10001, &kind, &value, got), w.status);
    EXPECT_EQ(kind, w.kind);
    EXPECT_EQ(value, w.value);
    EXPECT_EQ(got[0], w.first);
  }
  // Every message went back to the free list.
  EXPECT_EQ(pm->messages->freeCount, pm->messages->slotCount);
  EXPECT_EQ(pm->messages->usedCount, 0);
}

// With every message slot queued a send waits its ten naps and gives up;
// a receive frees a slot for the next send.
TEST(PluginManager, ASendWithoutAFreeMessageSlotGivesUp) {
  pmtest::properties() = {{"pmtest1", props("/opt/a")}};
  PluginBroker broker({.plugins = "pmtest1"});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  // A message slot takes 56 bytes and the division rounds down: 69632 / 56 gives 1243 slots, with
  // 24 bytes left over.
  const int slots = pm->messages->slotCount;
  EXPECT_EQ(slots, (65536 + 4096) / 56);
  // The counter goes along as the message's value, so the receive further down can show that the
  // oldest message, value 0, comes out first.
  for (int n = 0; n < slots; ++n) ASSERT_EQ(pmSendMsg(pm, 0x10001, 1, n, nullptr), 0) << n;
  EXPECT_EQ(pmSendMsg(pm, 0x10001, 1, 1, nullptr), kPmNoFreeMessage);
  int kind = 0, value = -1;
  ASSERT_EQ(pmRecvMsg(pm, 0x10001, &kind, &value, nullptr), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(pmSendMsg(pm, 0x10001, 1, 1, nullptr), 0);
}

// A free-list link that points outside the message area is refused with a
// message, never followed.
TEST(PluginManager, AMessageLinkOutsideTheAreaIsRefused) {
  pmtest::properties() = {{"pmtest1", props("/opt/a")}};
  PluginBroker broker({.plugins = "pmtest1"});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  // The three bad links are built from the present head: one points 3 bytes into a slot, one lies
  // a slot below the head, and one lies as many slots above it as the area has. So the check has
  // to cover the alignment as well as both ends.
  for (const ShmPtr bad : {pm->messages->freeHead + 3, pm->messages->freeHead - 56,
                           pm->messages->freeHead + 56 * static_cast<ShmPtr>(pm->messages->slotCount)}) {
    // The head lives in the shared records, so it is put back after each try; otherwise the next
    // bad link would be computed from a bad one.
    const ShmPtr kept = pm->messages->freeHead;
    pm->messages->freeHead = bad;
    broker.log.messages.clear();
    EXPECT_EQ(pmSendMsg(pm, 0x10001, 1, 1, nullptr), -1);
    EXPECT_NE(broker.log.findFormat("Plug-in message link"), nullptr);
    pm->messages->freeHead = kept;
  }
  // With the head restored a send works again, so the refused ones left the free list usable. It
  // also puts a message into the queue, whose tail is then a real link for the next check to
  // damage.
  EXPECT_EQ(pmSendMsg(pm, 0x10001, 1, 1, nullptr), 0);
  // A queue whose tail lies outside: the message taken goes back.
  PmQueueHead& queue = pm->slots->slots()[1].queue;
  // Element 1 is the slot that handle 0x10001 names, so this is the queue the sends above went to.
  const ShmPtr tail = queue.tail;
  // A send takes a message off the free list before it links it to the queue's tail. An equal
  // count afterwards shows that the failure at the tail did not lose the message.
  const int32_t free = pm->messages->freeCount;
  queue.tail = tail + 7;
  EXPECT_EQ(pmSendMsg(pm, 0x10001, 1, 2, nullptr), -1);
  EXPECT_EQ(pm->messages->freeCount, free);
  queue.tail = tail;
}

// Counts of the shared records that pass what the records hold keep a
// further process out of the manager.
TEST(PluginManager, DamagedCountsRefuseANewPlugInContext) {
  PluginBroker broker({});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  struct Case {
    const char* what;
    int32_t* field;
    int32_t value;
  };
  // The rows point straight at the live shared counts, and their values are worked out here,
  // before any count is changed. The first is one slot more than the message area can hold.
  const Case cases[] = {
      {"message slots past their area", &pm->messages->slotCount, pm->messages->total / 56 + 1},
      {"no message slot", &pm->messages->slotCount, 0},
      {"free count past the slots", &pm->messages->freeCount, pm->messages->slotCount + 1},
      {"no slot besides slot 0", &pm->slots->slotCount, 1},
      {"queues", &pm->queues->count, 11},
  };
  // A copy with the broker's callbacks and its plug-in context, in its
  // environment.
  DsmContext* other = nullptr;
  // The copy starts out with the same plug-in context pointer as the broker. That is why a refused
  // pmCreateContext has to leave the pointer alone: it belongs to the source.
  ASSERT_EQ(dsmContextCopy(broker.context, &other, 3), 0);
  ASSERT_EQ(other->pluginContext, pm);
  for (const Case& k : cases) {
    // The broker goes on using these records, so each count is put back before the next row; two
    // damaged counts at once would also hide which one was refused.
    const int32_t kept = *k.field;
    *k.field = k.value;
    broker.log.messages.clear();
    EXPECT_EQ(pmCreateContext(other), -1) << k.what;
    EXPECT_EQ(other->pluginContext, pm) << k.what << ": the source's stays";
    EXPECT_NE(broker.log.findFormat("Plug-in manager records are damaged"), nullptr) << k.what;
    *k.field = kept;
  }
  // With the counts whole again the same call succeeds and gives the copy a plug-in context of its
  // own in place of the shared pointer. That one is deleted before the copy itself, and the
  // broker's handle must still be found through pm afterwards.
  EXPECT_EQ(pmCreateContext(other), 0);
  EXPECT_NE(other->pluginContext, pm) << "its own";
  EXPECT_EQ(pmDeleteContext(other), 0);
  EXPECT_EQ(pmGetPluginHandle(pm, 2), 0x10001) << "the broker's is untouched";
  dsmContextDelete(other);
}

// Asks for a plug-in's library by identifier and type. The path is the installation path, then
// /bin/ and the library's name, with backslashes turned into slashes; a configured path is used as
// it stands. A missing installation path does not stop the pre-registration and only shows when
// the library is asked for.
TEST(PluginManager, LibraryPathsOfAPlugIn) {
  PluginBroker broker({});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  struct Case {
    const char* what;
    const char* plugin;
    int32_t id;
    PmProperties properties;
    int type;
    int want;
    std::string path;
  };
  const Case cases[] = {
      {"virtual-table library", "replagent", 21, props("/opt/dvz"), kPmLibraryVst, 0, "/opt/dvz/bin/rpvst.so"},
      {"monitor library", "replagent", 21, props("/opt/dvz"), kPmLibraryMonitor, 0, "/opt/dvz/bin/rpmon.so"},
      {"slashes made uniform", "pmtest1", 998, props("C:\\dvz"), kPmLibraryVst, 0, "C:/dvz/bin/PMTEST1_VSTDLL.so"},
      {"configured path", "replagent", 21, props("/opt/dvz", false, "/x/lib.so"), kPmLibraryVst, 0, "/x/lib.so"},
      {"no installation path", "replagent", 21, props(""), kPmLibraryVst, kPmNoInstallPath, ""},
      {"unknown type", "replagent", 21, props("/opt/dvz"), 3, -1, ""},
      {"no library named", "dbagent", 40, props("/opt/dvz"), kPmLibraryVst, -1, ""},
  };
  for (const Case& k : cases) {
    // The properties are replaced before the pre-registration, which is when they are read.
    pmtest::properties() = {{k.plugin, k.properties}};
    const int32_t handle = pmPreRegister(pm, k.plugin);
    ASSERT_GT(handle, 0) << k.what;
    char path[300] = {};
    EXPECT_EQ(pmGetDll(pm, path, sizeof path, k.id, k.type), k.want) << k.what;
    // The buffer is compared only after a success; its content after a failure is left open.
    if (k.want == 0) {
      EXPECT_EQ(std::string(path), k.path) << k.what;
    }
    // The slot is released in each round because pre-registering a known plug-in just returns its
    // present handle. Without this the later replagent rows would still see the properties of the
    // first one.
    EXPECT_EQ(pmUnregister(pm, handle & 0xFFFF), 0);
  }
  char path[300] = {};
  // The loop has left no plug-in registered and never used identifier 20, so the lookup fails on
  // the identifier. A null context has a status of its own.
  EXPECT_EQ(pmGetDll(pm, path, sizeof path, 20, kPmLibraryVst), kPmNotRegistered);
  EXPECT_EQ(pmGetDll(nullptr, path, sizeof path, 20, kPmLibraryVst), kPmNoContext);
}

// Entry points bound by name: a missing one stops the list there, the
// slots before it filled and the ones after it untouched.
TEST(PluginManager, EntryPointsOfALoadedLibrary) {
  int error = 0;
  char text[256] = {};
  // A failed load returns null and describes the error in the caller's text, which must name the
  // path that was tried.
  EXPECT_EQ(utLoadLibrary("/nonexistent/rpvst.so", &error, text, sizeof text), nullptr);
  EXPECT_NE(std::string(text).find("/nonexistent/rpvst.so"), std::string::npos) << text;

  void* library = utLoadLibrary(KV_VST_TEST_PLUGIN, &error, text, sizeof text);
  ASSERT_NE(library, nullptr) << text;
  void* fetch = nullptr;
  void* missing = nullptr;
  void* getLast = nullptr;
  // The test library has the first and third names but not the second, and the null pair ends the
  // list. The gap sits in the middle so that one call shows both sides of it: fetch is bound,
  // getLast is not.
  const UtProcName partly[] = {{"rpVSTServFetch", &fetch}, {"rpVSTServCreate", &missing},
                               {"rpVSTServGetLast", &getLast}, {nullptr, nullptr}};
  EXPECT_EQ(utGetProcAddresses(library, partly), kPmMissingEntryPoint);
  EXPECT_EQ(fetch, utGetProcAddress(library, "rpVSTServFetch"));
  EXPECT_NE(fetch, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(getLast, nullptr) << "not reached";
  // The same library binds getLast once no missing name stands before it, so it was the order of
  // the list that left it null.
  const UtProcName whole[] = {{"rpVSTServGetLast", &getLast}, {nullptr, nullptr}};
  EXPECT_EQ(utGetProcAddresses(library, whole), 0);
  EXPECT_NE(getLast, nullptr);
  EXPECT_EQ(utFreeLibrary(library), 0);
}

// The replication server's private memory: zeroed at register, shared with
// a slot that links it, freed with the last of the two.
TEST(PluginManager, PrivateMemoryIsSharedAndFreedWithItsLastUser) {
  pmtest::properties() = {{"replserv", props("/opt/a")}};
  PluginBroker broker({});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  // Identifier 20 may only register after a pre-registration, so this has to come first.
  ASSERT_GT(pmPreRegister(pm, "replserv"), 0);
  const int32_t server = pmRegister(pm, 20) & 0xFFFF;
  // The result is a shared-memory pointer, not an address; stAddress turns it into one that this
  // process can read. Zero means that the slot has no memory.
  const ShmPtr memory = pmGetPrivateMemory(pm, server);
  ASSERT_NE(memory, 0u);
  const auto* bytes = static_cast<const uint8_t*>(stAddress(broker.context, memory));
  EXPECT_TRUE(std::all_of(bytes, bytes + 32767, [](uint8_t b) { return b == 0; }));
  // Identifier 40 registers without a pre-registration and owns no private memory, which makes it
  // a plain second user. It can link the server's memory but not lock it through its own slot.
  const int32_t other = pmRegister(pm, 40) & 0xFFFF;
  EXPECT_EQ(pmLinkPrivateMemory(pm, other, 20), memory);
  EXPECT_EQ(pmLinkPrivateMemory(pm, other, 999), 0u) << "not registered";
  EXPECT_EQ(pmLockPluginMemory(pm, server), 0);
  EXPECT_EQ(pmUnlockPluginMemory(pm, server), 0);
  EXPECT_EQ(pmLockPluginMemory(pm, other), -1) << "no memory of its own";
  // The owner leaves first on purpose. Its unregister succeeds, but slot and memory stay because
  // the other slot still links them; only the other's unregister then releases both entries.
  EXPECT_EQ(pmUnregister(pm, server), 0);
  EXPECT_EQ(pmGetPluginHandle(pm, 20), 0x10000 | server) << "kept while linked";
  EXPECT_EQ(pmGetPrivateMemory(pm, server), memory);
  EXPECT_EQ(pmUnregister(pm, other), 0);
  EXPECT_EQ(pmGetPluginHandle(pm, 20), -1) << "freed with its last user";
  EXPECT_EQ(pmGetPluginHandle(pm, 40), -1);
}

// Two processes attached to the broker's database: a plug-in and a user.
TEST(PluginManager, RegistrationAndMessagesBetweenTwoProcesses) {
  pmtest::properties() = {{"pmtest1", props("/opt/a")}, {"pmtest2", props("/opt/b")}};
  PluginBroker broker({.plugins = "pmtest1,pmtest2"});
  ASSERT_EQ(broker.status, 0);
  brokertest::Process plugin("client", broker.db());
  brokertest::Process user("client", broker.db());
  ASSERT_TRUE(plugin.expect("attached"));
  ASSERT_TRUE(user.expect("attached"));
  struct Step {
    brokertest::Process* process;
    std::string command;
    std::string answer;
  };
  // Handles and statuses are printed in decimal: 65537 is 0x10001, slot 1, and 131073 is 0x20001,
  // user queue 1. As a status 65537 means pre-registered, 65538 registered and 65540 running, so
  // 65540 is a status in one row and the handle of slot 4 in another. The user's second
  // registration gets slot 4 because the two listed plug-ins and the broker hold the first three.
  const Step steps[] = {
      {&plugin, "pmregister 998", "registered 65537"},
      {&user, "pmregister 998", "registered -1002"},
      {&user, "pmstatus 998", "status 65538"},
      {&plugin, "pmsetstatus 1 65540", "statusset 0"},
      {&user, "pmstatus 998", "status 65540"},
      {&user, "pmsend 65537 7 3 hello", "sent 0"},
      {&user, "pmsend 65537 8 4 again", "sent 0"},
      {&plugin, "pmrecv 65537", "received 0 7 3 hello"},
      {&plugin, "pmrecv 65537", "received 0 8 4 again"},
      {&plugin, "pmrecv 65537", "received -1003 0 0 "},
      {&plugin, "pmsend 131073 5 6 reply", "sent 0"},  // user queue 1
      {&user, "pmrecv 131073", "received 0 5 6 reply"},
      {&user, "pmregister 40", "registered 65540"},  // slot 3 is the broker's
      {&user, "pmstatus 999", "status 65537"},
      {&plugin, "pmsend 65540 9 9 back", "sent 0"},
      {&user, "pmrecv 65540", "received 0 9 9 back"},
      {&user, "pmunregister", "unregistered 0"},
  };
  for (const Step& s : steps) {
    s.process->send(s.command);
    // Only the first word is waited for and the whole line is compared afterwards, so a wrong
    // number shows up as a difference and not as a missing answer.
    const std::string verb = s.answer.substr(0, s.answer.find(' '));
    const auto line = s.process->expect(verb);
    ASSERT_TRUE(line) << s.command;
    EXPECT_EQ(*line, s.answer) << s.command;
  }
  // The user process gave the slot up, and the broker sees that through the shared records.
  EXPECT_EQ(pmGetPluginHandle(broker.pm(), 40), -1);
  plugin.send("quit");
  ASSERT_TRUE(plugin.expect("left"));
  // The child must have ended before the status is asked for, since the answer depends on whether
  // the registered process still lives.
  EXPECT_EQ(plugin.wait(), 0);
  // Its slot still says running, but its process has ended.
  EXPECT_EQ(pmPluginStatus(broker.pm(), 998), kPmProcessGone);
  user.send("quit");
  EXPECT_TRUE(user.expect("left"));
}

// A plug-in flagged "connections wait" keeps clients out until it has
// started; the plug-in's own process kind gets in meanwhile.
TEST(PluginManager, ConnectionsWaitForAPreRegisteredPlugInToStart) {
  pmtest::properties() = {{"replagent", props("/opt/a")}};
  // Master bit 2: the agent's database, which the enabled agent matches.
  PluginBroker broker({.plugins = "replagent", .masterBits = 0x04});
  ASSERT_EQ(broker.status, 0);
  EXPECT_NE(broker.log.find(kMsgPluginsPending), nullptr);
  PmContext* pm = broker.pm();
  // The general answer is no while the plug-in is pending, but the check by process kind makes an
  // exception for 0xA04. Without it the agent itself could not attach and the wait would never
  // end.
  EXPECT_FALSE(pmConnectionsAllowed(pm));
  EXPECT_FALSE(pmUserTypeAllowedToConnect(pm, kProcessSelfService));
  EXPECT_TRUE(pmUserTypeAllowedToConnect(pm, 0xA04));
  EXPECT_EQ(broker.context->environment->control->replicationEnabled, 1) << "the agent is enabled";
  EXPECT_EQ(broker.context->user->replicationCopy, 1);
  EXPECT_EQ(dbConnectionsReady(broker.context), 1);

  // This process is started now and stays in its wait; the same one must report "attached" further
  // down, once the agent has allowed connections.
  brokertest::Process client("client", broker.db());
  EXPECT_FALSE(client.expect("attached", 1500)) << "waits for the plug-in";
  brokertest::Process agent("client", broker.db(), "0xA04");
  ASSERT_TRUE(agent.expect("attached"));
  // The agent registers, reports itself running and then allows connections, in this order; the
  // connections are checked only after all three answers.
  for (const auto& [command, answer] : {std::pair{"pmregister 21", "registered 65537"},
                                        std::pair{"pmsetstatus 1 65540", "statusset 0"},
                                        std::pair{"pmallow", "allowed"}}) {
    agent.send(command);
    const std::string verb = std::string(answer).substr(0, std::string(answer).find(' '));
    // An answer that never came becomes an empty text, so the check fails with a readable
    // difference where dereferencing an empty optional would be undefined.
    EXPECT_EQ(agent.expect(verb).value_or(""), answer) << command;
  }
  EXPECT_TRUE(pmConnectionsAllowed(pm));
  EXPECT_EQ(dsmOperation(broker.context, "ready", [&] { return dbConnectionsReady(broker.context); }), 0);
  EXPECT_TRUE(client.expect("attached"));
  client.send("quit");
  agent.send("quit");
  EXPECT_TRUE(client.expect("left"));
  EXPECT_TRUE(agent.expect("left"));
}

// Uses the same plug-in and master bits as the waiting test and differs only in the "no wait" flag
// of the properties. The open then logs no pending plug-in, and a client attaches while the agent
// is still just pre-registered.
TEST(PluginManager, AnExemptPlugInLetsConnectionsGoOn) {
  pmtest::properties() = {{"replagent", props("/opt/a", true)}};
  PluginBroker broker({.plugins = "replagent", .masterBits = 0x04});
  ASSERT_EQ(broker.status, 0);
  EXPECT_TRUE(pmConnectionsAllowed(broker.pm()));
  EXPECT_EQ(broker.log.find(kMsgPluginsPending), nullptr);
  brokertest::Process client("client", broker.db());
  EXPECT_TRUE(client.expect("attached"));
}

// The master block's replication bits against the enabled replication
// plug-ins and the connect's roles.
TEST(PluginManager, ReplicationCheckOfTheOpen) {
  // The broker opens with no plug-in listed and clear master bits, so its own check passes. Both
  // plug-ins are pre-registered by hand afterwards, and the rows then switch them on and off.
  pmtest::properties() = {{"replserv", props("/opt/a")}, {"replagent", props("/opt/a")}};
  PluginBroker broker({});
  ASSERT_EQ(broker.status, 0);
  PmContext* pm = broker.pm();
  const int server = pmPreRegister(pm, "replserv") & 0xFFFF;
  const int agent = pmPreRegister(pm, "replagent") & 0xFFFF;
  constexpr int kSource = kConnectReplicationSource;
  constexpr int kTarget = kConnectReplicationTarget;
  struct Case {
    uint8_t bits;
    int flags;
    bool server, agent;
    int want, message;
  };
  // Bit 0x02 stands for the source and goes with the server, bit 0x04 for the target and goes with
  // the agent. The enabled plug-ins must match the bits exactly: 0x02 with both enabled fails just
  // as 0x06 with only the server does. A role in the flags must match too, so 0x02 with the target
  // role fails even though the server is enabled.
  const Case cases[] = {
      {0, 0, false, false, 0, 0},
      {0, 0, true, false, 255, kMsgReplicationPluginWithout},
      {0, 0, false, true, 255, kMsgReplicationPluginWithout},
      {0x02, 0, false, false, 255, kMsgReplicationMismatch},
      {0x02, 0, true, false, 0, 0},
      {0x02, 0, true, true, 255, kMsgReplicationMismatch},
      {0x04, 0, false, true, 0, 0},
      {0x04, 0, true, false, 255, kMsgReplicationMismatch},
      {0x06, 0, true, true, 0, 0},
      {0x06, 0, true, false, 255, kMsgReplicationMismatch},
      {0x02, kSource, false, false, 0, 0},
      {0x04, kSource, false, false, 255, kMsgReplicationMismatch},
      {0x06, kSource, false, false, 255, kMsgReplicationMismatch},
      {0x04, kTarget, false, false, 0, 0},
      {0x02, kTarget, true, false, 255, kMsgReplicationMismatch},
      {0x06, kSource | kTarget, false, false, 0, 0},
      {0x02, kConnectNoReplicationCheck, true, true, 0, 0},
  };
  for (const Case& k : cases) {
    // Status 0 switches a plug-in off without giving up its slot, so the two slot numbers taken
    // above stay valid for every row.
    pmSetPluginStatus(pm, server, k.server ? kPmRegistered : 0);
    pmSetPluginStatus(pm, agent, k.agent ? kPmRegistered : 0);
    broker.log.messages.clear();
    // The bits are written and checked within one operation, so the check reads the bits of its
    // own row.
    const int got = dsmOperation(broker.context, "check", [&] {
      bilog::masterChange(broker.context, [&](uint8_t* m) { m[kMbRecordFlags] = k.bits; });
      return dbReplCheck(broker.context, k.flags);
    });
    const std::string what = std::to_string(k.bits) + " " + std::to_string(k.flags) + " " +
                             std::to_string(k.server) + std::to_string(k.agent);
    EXPECT_EQ(got, k.want) << what;
    if (k.message) {
      EXPECT_NE(broker.log.find(k.message), nullptr) << what;
    } else {
      EXPECT_EQ(broker.log.messages.size(), 0u) << what;
    }
  }
  // The last row leaves 0x02 in the master block. It is cleared while the broker is still
  // connected, so the bits do not outlast the test.
  dsmOperation(broker.context, "reset", [&] {
    bilog::masterChange(broker.context, [](uint8_t* m) { m[kMbRecordFlags] = 0; });
    return 0;
  });
}

// A single-user open of a database whose master block says replication
// source has no plug-in context: refused with 10356.
TEST(PluginManager, ASingleUserOpenWithoutItsReplicationPlugInIsRefused) {
  dsmtest::Connected made;
  // The fixture's connection is closed first because patchMaster writes into the database's file
  // directly.
  made.disconnect();
  pmtest::patchMaster(made.options, kMbRecordFlags, 0x02);
  DsmContext* context = nullptr;
  envtest::MessageLog log;
  ASSERT_EQ(dsmContextCreate(&context), 0);
  dsmContextSetVoidPointer(context, kTagUserData, &log);
  dsmContextSetVoidFunction(context, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(envtest::recordMessage));
  dsmContextSetString(context, kTagDatabaseName, static_cast<int>(made.options.db.size()), made.options.db.c_str());
  dsmContextSetLong(context, kTagEnvironmentKind, 4);
  dsmContextSetLong(context, kTagAccessKind, 3);
  EXPECT_EQ(dsmUserConnect(context, "sales", kConnectSingleUser), -1);
  EXPECT_NE(log.find(kMsgReplicationMismatch), nullptr);
  dsmContextDelete(context);
  // The byte is cleared again after the refused open, so the fixture is torn down with the master
  // block it was made with.
  pmtest::patchMaster(made.options, kMbRecordFlags, 0);
}

}  // namespace
