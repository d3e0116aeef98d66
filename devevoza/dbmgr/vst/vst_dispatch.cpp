// The dispatch table of the virtual tables: one entry of five entry points
// per table number, entry -16385 - t for table t. The three replication
// tables start with loader stubs that bind their plug-in's entry points
// into the table on first use.
#include <array>
#include <mutex>

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/pm/plugin_manager.h"
#include "devevoza/dbmgr/vst/vst.h"
#include "devevoza/dbmgr/vst/vst_rows.h"
#include "devevoza/dbmgr/vst/vst_tables.h"
#include "tools/kvdb/meta_catalogue.h"

namespace {

constexpr int kVirtualLowest = -28767;
constexpr int kReplicationServer = -16424;
constexpr int kReplicationAgentControl = -16425;
constexpr int kReplicationAgent = -16426;

template <int Table>
int refuseUpdate(DsmContext* context, int32_t, uint8_t*, int) {
  return vstRefuse(context, Table);
}

template <int Table>
int activityFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  return vstActivityFetch(context, Table, row, buffer, capacity);
}
template <int Table>
int32_t activityRows(DsmContext* context) {
  return vstActivityRows(context, Table);
}

template <int Table>
constexpr VstEntry readOnly(VstFetch fetch, VstGetLast getLast) {
  return {fetch, getLast, vstNoCreate, vstNoDelete, refuseUpdate<Table>};
}
template <int Table>
constexpr VstEntry activity() {
  return readOnly<Table>(activityFetch<Table>, activityRows<Table>);
}

// ---- Replication plug-in tables ------------------------------------------------

struct PluginTable {
  int table;
  int plugin;
  std::array<const char*, 5> names;
};
constexpr PluginTable kPluginTables[] = {
    {kReplicationServer,
     20,
     {"rpVSTServFetch", "rpVSTServGetLast", "rpVSTServCreate", "rpVSTServDelete", "rpVSTServUpdate"}},
    {kReplicationAgentControl,
     20,
     {"rpVSTAgtCtlFetch", "rpVSTAgtCtlGetLast", "rpVSTAgtCtlCreate", "rpVSTAgtCtlDelete", "rpVSTAgtCtlUpdate"}},
    {kReplicationAgent,
     21,
     {"rpVSTAgentFetch", "rpVSTAgentGetLast", "rpVSTAgentCreate", "rpVSTAgentDelete", "rpVSTAgentUpdate"}},
};

const PluginTable* pluginTable(int table) {
  for (const PluginTable& p : kPluginTables) {
    if (p.table == table) return &p;
  }
  return nullptr;
}

// The virtual-table library file of a plug-in, as the plug-in manager
// names it; false when the context has no plug-in context or the plug-in
// has no library.
bool pluginLibrary(DsmContext* context, int plugin, char* path, size_t capacity) {
  return pmGetDll(pmContextOf(context), path, capacity, plugin, kPmLibraryVst) == 0;
}

// Loads the table's plug-in (once; a table bound stays bound): 0 when its
// entry points are bound, -1 when the plug-in has no library, -30019 when
// the library cannot be loaded.
int bindPlugin(DsmContext* context, int table);

template <int Table>
int stubFetch(DsmContext* context, int32_t row, uint8_t* buffer, int capacity) {
  if (const int status = bindPlugin(context, Table); status != 0) return status;
  return vstFetch(context, Table, row, buffer, capacity);
}
template <int Table>
int32_t stubGetLast(DsmContext* context) {
  if (const int status = bindPlugin(context, Table); status != 0) return status;
  return vstGetHighRow(context, Table);
}
template <int Table>
int stubCreate(DsmContext* context, uint8_t* buffer, int size) {
  if (const int status = bindPlugin(context, Table); status != 0) return status;
  return vstCreate(context, Table, buffer, size);
}
template <int Table>
int stubDelete(DsmContext* context, int32_t row) {
  if (const int status = bindPlugin(context, Table); status != 0) return status;
  return vstDelete(context, Table, row);
}
template <int Table>
int stubUpdate(DsmContext* context, int32_t row, uint8_t* buffer, int size) {
  if (const int status = bindPlugin(context, Table); status != 0) return status;
  return vstUpdate(context, Table, row, buffer, size);
}
template <int Table>
constexpr VstEntry loaderStubs() {
  return {stubFetch<Table>, stubGetLast<Table>, stubCreate<Table>, stubDelete<Table>, stubUpdate<Table>};
}

// An entry point the plug-in library lacks.
int unboundFetch(DsmContext*, int32_t, uint8_t*, int) { return kVstNone; }
int32_t unboundGetLast(DsmContext*) { return kVstNone; }
int unboundUpdate(DsmContext*, int32_t, uint8_t*, int) { return kVstNone; }

// ---- The dispatch table -----------------------------------------------------------

constexpr VstEntry kNoEntry{nullptr, nullptr, nullptr, nullptr, nullptr};

// The built-in tables' entries; a number the catalogue does not list
// (-16414) keeps an empty one.
std::array<VstEntry, kVstEntries> builtInEntries() {
  std::array<VstEntry, kVstEntries> e{};
  e.fill(kNoEntry);
  auto at = [&](int table) -> VstEntry& { return e[static_cast<size_t>(kVstFirstTable - table)]; };
  at(-16385) = readOnly<-16385>(vstConnectFetch, vstUserSlotRows);
  at(-16386) = readOnly<-16386>(vstMstrBlkFetch, vstOneRow);
  at(-16387) = readOnly<-16387>(vstDbStatusFetch, vstOneRow);
  at(-16388) = readOnly<-16388>(vstBuffStatusFetch, vstOneRow);
  at(-16389) = readOnly<-16389>(vstLoggingFetch, vstOneRow);
  at(-16390) = readOnly<-16390>(vstSegmentsFetch, vstSegmentRows);
  at(-16391) = readOnly<-16391>(vstServersFetch, vstServerRows);
  at(-16392) = {vstStartupFetch, vstOneRow, vstNoCreate, vstNoDelete, vstStartupUpdate};
  at(-16393) = readOnly<-16393>(vstFilelistFetch, vstExtentRows);
  at(-16394) = readOnly<-16394>(vstUserLockFetch, vstUserSlotRows);
  at(-16395) = activity<-16395>();
  at(-16396) = activity<-16396>();
  at(-16397) = activity<-16397>();
  at(-16398) = activity<-16398>();
  at(-16399) = activity<-16399>();
  at(-16400) = activity<-16400>();
  at(-16401) = activity<-16401>();
  at(-16402) = activity<-16402>();
  at(-16403) = activity<-16403>();
  at(-16404) = activity<-16404>();
  at(-16405) = activity<-16405>();
  at(-16406) = activity<-16406>();
  at(-16407) = activity<-16407>();
  at(-16408) = readOnly<-16408>(vstBlockFetch, vstBlockRows);
  at(-16409) = readOnly<-16409>(vstUserIoFetch, vstUserSlotRows);
  at(-16410) = readOnly<-16410>(vstLockRequestFetch, vstUserSlotRows);
  at(-16411) = readOnly<-16411>(vstCheckpointFetch, vstCheckpointRows);
  at(-16412) = readOnly<-16412>(vstLockFetch, vstLockRows);
  at(-16413) = readOnly<-16413>(vstTransFetch, vstTransRows);
  at(-16415) = readOnly<-16415>(vstTableStatFetch, vstTableStatRows);
  at(-16416) = readOnly<-16416>(vstIndexStatFetch, vstIndexStatRows);
  at(-16417) = readOnly<-16417>(vstLatchFetch, vstLatchRows);
  at(-16418) = readOnly<-16418>(vstResourceFetch, vstResourceRows);
  at(-16419) = {vstTxeLockFetch, vstOneRow, vstNoCreate, vstNoDelete, vstTxeLockUpdate};
  at(-16420) = {vstStatBaseFetch, vstOneRow, vstNoCreate, vstNoDelete, vstStatBaseUpdate};
  at(-16421) = readOnly<-16421>(vstUserStatusFetch, vstUserSlotRows);
  at(-16422) = {vstMyConnectionFetch, vstOneRow, vstNoCreate, vstNoDelete, vstMyConnectionUpdate};
  at(-16423) = readOnly<-16423>(vstAreaStatusFetch, vstAreaRows);
  at(kReplicationServer) = loaderStubs<kReplicationServer>();
  at(kReplicationAgentControl) = loaderStubs<kReplicationAgentControl>();
  at(kReplicationAgent) = loaderStubs<kReplicationAgent>();
  return e;
}

// The plug-in entries are rebound at run time; every read and write of the
// table is under this mutex (a copy of the entry is what a call uses).
std::mutex& dispatchMutex() {
  static std::mutex m;
  return m;
}
std::array<VstEntry, kVstEntries>& dispatchTable() {
  static std::array<VstEntry, kVstEntries> table = builtInEntries();
  return table;
}
bool pluginBound[3] = {false, false, false};

bool* boundFlag(int table) { return &pluginBound[kReplicationServer - table]; }

int bindPlugin(DsmContext* context, int table) {
  const PluginTable* p = pluginTable(table);
  {
    const std::lock_guard<std::mutex> hold(dispatchMutex());
    if (*boundFlag(table)) return 0;
  }
  char library[1024];
  if (!pluginLibrary(context, p->plugin, library, sizeof library)) return kVstNone;
  return vstLoadPluginLibrary(context, library, table, p->names.data());
}

}  // namespace

bool vstIsVirtualTable(int table) { return table >= kVirtualLowest && table <= kVstFirstTable; }

bool vstEntryOf(int table, VstEntry* entry) {
  if (table > kVstFirstTable || table < kVstLastTable) return false;
  const std::lock_guard<std::mutex> hold(dispatchMutex());
  *entry = dispatchTable()[static_cast<size_t>(kVstFirstTable - table)];
  return entry->fetch != nullptr;
}

int vstFetch(DsmContext* context, int table, int32_t row, uint8_t* buffer, int capacity) {
  VstEntry e{};
  if (!vstEntryOf(table, &e) || row < 0) return kVstNone;
  return e.fetch(context, row, buffer, capacity);
}

int32_t vstGetHighRow(DsmContext* context, int table) {
  VstEntry e{};
  return vstEntryOf(table, &e) ? e.getLast(context) : kVstNone;
}

int vstCreate(DsmContext* context, int table, uint8_t* buffer, int size) {
  VstEntry e{};
  return vstEntryOf(table, &e) ? e.create(context, buffer, size) : kVstNone;
}

int vstDelete(DsmContext* context, int table, int32_t row) {
  VstEntry e{};
  return vstEntryOf(table, &e) ? e.remove(context, row) : kVstNone;
}

int vstUpdate(DsmContext* context, int table, int32_t row, uint8_t* buffer, int size) {
  VstEntry e{};
  return vstEntryOf(table, &e) ? e.update(context, row, buffer, size) : kVstNone;
}

const char* vstTableName(int table) {
  const meta::VirtualTableDef* def = meta::virtualTableByNumber(table);
  return def ? def->name.data() : "";
}

namespace {
VstTableNamer g_tableNamer = nullptr;
}  // namespace

void vstSetTableNamer(VstTableNamer namer) { g_tableNamer = namer; }

const char* vstRefusalName(DsmContext* context, int table) {
  const char* cached = g_tableNamer ? g_tableNamer(context, table) : nullptr;
  return cached && *cached ? cached : vstTableName(table);
}

int vstFieldCount(int table) {
  const meta::VirtualTableDef* def = meta::virtualTableByNumber(table);
  return def ? def->fields : 0;
}

int vstLoadPluginLibrary(DsmContext* context, const char* file, int table, const char* const names[5]) {
  if (!pluginTable(table)) return kVstNone;
  int error = 0;
  char reason[512] = {};
  void* library = utLoadLibrary(file, &error, reason, sizeof reason);
  if (!library) {
    dbLogMessage(context, "Error loading library : %s , errno=%i\n%s \n", {{file, error, reason}});
    return kVstLibraryNotLoaded;
  }
  auto bound = [&](int n, auto fallback) {
    void* symbol = utGetProcAddress(library, names[n]);
    return symbol ? reinterpret_cast<decltype(fallback)>(symbol) : fallback;
  };
  const VstEntry e{bound(0, &unboundFetch), bound(1, &unboundGetLast), bound(2, &vstNoCreate),
                   bound(3, &vstNoDelete), bound(4, &unboundUpdate)};
  const std::lock_guard<std::mutex> hold(dispatchMutex());
  dispatchTable()[static_cast<size_t>(kVstFirstTable - table)] = e;
  *boundFlag(table) = true;
  return 0;
}
