// The test back end: a small in-memory back end that grows with the ODBC
// layer, so the layer can be tested through a real driver library.
//
// It connects: DRV_Connect checks the user and password against the data
// source's ServerUser and ServerPassword settings. Other settings of the
// data source's odbc.ini section steer it, so tests can reach the layer's
// paths:
//   CapabilityWord    the capability word it answers (absent: not answered)
//   CapabilityItems   comma-separated items answered 1 when the word is not
//                     (hexadecimal, e.g. "3,6,E")
//   AutocommitItem    1: the autocommit item answers 1
//   UpdatableCursors  1: statements keep lock concurrency
//   WideAnswer        the answer to the wide-connection item (absent: none)
//   FailCommit, FailRollback, FailDisconnect   1: that operation fails
//   CommitWaitFile    a commit first creates <file>.inside, then waits while
//                     <file> exists (at most 10 seconds)
//   EventFile         each connect, commit, rollback and disconnect (and
//                     refused disconnect) appends a line there
// Information items, connection attributes, option refusals and the type
// table have keys of their own (kvtest_info.h).
// Its detach hook appends "detached" to the file named by KVTEST_DETACH_MARK.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dvz_shared.h"
#include "kvtest.h"
#include "kvtest_info.h"
#include "kvtest_stmt.h"
#include "kvtest_store.h"
#include "odbc/diagnostics.h"
#include "odbc/driver_load.h"
#include "odbc/driver_ops.h"
#include "odbc/drv_messages.h"
#include "odbc/error_table.h"
#include "platform/installer.h"

namespace {

namespace installer = kv::platform::installer;

struct Settings {
  std::optional<std::string> serverUser;
  std::optional<std::string> serverPassword;
  std::optional<uint32_t> capabilityWord;
  std::vector<uint32_t> capabilityItems;
  bool autocommitItem = false;
  bool updatableCursors = false;
  std::optional<int32_t> wideAnswer;
  bool failCommit = false;
  bool failRollback = false;
  bool failDisconnect = false;
  std::string commitWaitFile;
  std::string eventFile;
};

// The records are kept in the shared back-end handle maps (derived from
// their shared heads), where the cursor library looks them up.
struct Server : BackendServer {
  kvtest::MessageList messages;
};

struct Conn : BackendConnection {
  Settings settings;
  kvtest::MessageList messages;
  int32_t isolation = SQL_TXN_READ_COMMITTED;
  int32_t odbcVersion = 0;
  std::shared_ptr<kvtest::InfoState> info;  // information items and attributes
};

// The back end's records by handle; the handles come from the shared
// back-end handle maps (tags 0xAAAA and 0xBBBB).
std::mutex state_mutex;
std::map<BackendHandle, std::unique_ptr<Server>> servers;
std::map<BackendHandle, std::unique_ptr<Conn>> connections;

std::optional<uint32_t> number(const std::optional<std::string>& text, int base = 0) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(text->c_str(), &end, base);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool flag(const std::optional<std::string>& text) { return text && *text == "1"; }

Settings read_settings(const char* dsn) {
  auto value = [&](const char* key) { return installer::profile_string(dsn, key); };
  Settings s;
  s.serverUser = value("ServerUser");
  s.serverPassword = value("ServerPassword");
  s.capabilityWord = number(value("CapabilityWord"));
  if (auto items = value("CapabilityItems")) {
    size_t start = 0;
    while (start <= items->size()) {
      size_t comma = std::min(items->find(',', start), items->size());
      if (auto item = number(items->substr(start, comma - start), 16))
        s.capabilityItems.push_back(*item);
      start = comma + 1;
    }
  }
  s.autocommitItem = flag(value("AutocommitItem"));
  s.updatableCursors = flag(value("UpdatableCursors"));
  if (auto wide = number(value("WideAnswer"))) s.wideAnswer = static_cast<int32_t>(*wide);
  s.failCommit = flag(value("FailCommit"));
  s.failRollback = flag(value("FailRollback"));
  s.failDisconnect = flag(value("FailDisconnect"));
  s.commitWaitFile = value("CommitWaitFile").value_or("");
  s.eventFile = value("EventFile").value_or("");
  return s;
}

void log_event(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "ae")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Holds an operation while the test's wait file exists, so a test can make
// a second call while this one is inside the back end.
void wait_for_release(const std::string& file) {
  if (file.empty()) return;
  namespace fs = std::filesystem;
  std::error_code ignored;
  if (FILE* f = std::fopen((file + ".inside").c_str(), "we")) std::fclose(f);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(file, ignored) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void write_number(void* value, int32_t bufferLength, int16_t* outLength, int32_t answer) {
  if (value && bufferLength >= static_cast<int32_t>(sizeof answer))
    std::memcpy(value, &answer, sizeof answer);
  if (outLength) *outLength = sizeof answer;
}

int get_info(BackendHandle h, OptionId option, void* value, int32_t bufferLength,
             int16_t* outLength) {
  if (kvtest::is_statement(h))
    return kvtest::statement_get_info(h, option, value, bufferLength, outLength);
  std::lock_guard guard(state_mutex);
  auto it = connections.find(h);
  if (it == connections.end()) return DRVERR_NOT_CAPABLE;
  const Conn& c = *it->second;
  std::optional<int32_t> answer;
  if (option == 0x22010011) {
    if (c.settings.capabilityWord) answer = static_cast<int32_t>(*c.settings.capabilityWord);
  } else if (option == 0x22010013) {
    answer = c.settings.wideAnswer;
  } else if (option == 0x22030000) {
    if (c.settings.autocommitItem) answer = 1;
  } else if (option == 0x2203006C) {
    answer = c.isolation;
  } else if ((option & 0xFFFF0000u) == 0x22010000u) {
    for (uint32_t item : c.settings.capabilityItems)
      if (item == (option & 0xFFFF)) answer = 1;
  }
  if (!answer)
    return c.info ? kvtest::info_get(*c.info, option, value, bufferLength, outLength)
                  : DRVERR_NOT_CAPABLE;
  write_number(value, bufferLength, outLength, *answer);
  return 0;
}

int set_option(BackendHandle h, OptionId option, const void* value) {
  if (kvtest::is_statement(h)) {
    const BackendConnection* owner = kvtest::statement_connection(h);
    bool updatable = false;
    {
      std::lock_guard guard(state_mutex);
      for (const auto& [handle, record] : connections)
        if (record.get() == owner) updatable = record->settings.updatableCursors;
    }
    return kvtest::statement_set_option(h, option, value, updatable);
  }
  std::lock_guard guard(state_mutex);
  auto it = connections.find(h);
  if (it == connections.end() || !value) return DRVERR_NOT_CAPABLE;
  if (option != 0x2203006C && option != 0x2201000C)
    return it->second->info ? kvtest::info_set(*it->second->info, option, value)
                            : DRVERR_NOT_CAPABLE;
  int32_t number;
  std::memcpy(&number, value, sizeof number);
  if (option == 0x2203006C)
    it->second->isolation = number;
  else if (option == 0x2201000C)
    it->second->odbcVersion = number;
  else
    return DRVERR_NOT_CAPABLE;
  return 0;
}

int get_errors(BackendHandle h, DrvMessages* out) {
  if (kvtest::is_statement(h)) return kvtest::statement_get_errors(h, out);
  std::lock_guard guard(state_mutex);
  if (auto c = connections.find(h); c != connections.end())
    return c->second->messages.hand_over(out);
  if (auto s = servers.find(h); s != servers.end()) return s->second->messages.hand_over(out);
  return 21;
}

int srv_open(const SrvOpenArgs*, BackendHandle* server) {
  std::lock_guard guard(state_mutex);
  auto record = std::make_unique<Server>();
  if (int rc = Backend_AddServer(record.get(), server); rc != 0) return rc;
  servers[*server] = std::move(record);
  return 0;
}

int srv_close(BackendHandle server) {
  std::lock_guard guard(state_mutex);
  if (!servers.erase(server)) return 21;
  Backend_Remove(server);
  return 0;
}

int connect(BackendHandle server, const ConnectParams* params, BackendHandle* out) {
  Settings settings = read_settings(params->dsn);
  auto info = kvtest::info_open(params->dsn, params->user);
  std::lock_guard guard(state_mutex);
  auto s = servers.find(server);
  if (s == servers.end()) return 21;
  bool user_ok = !settings.serverUser || *settings.serverUser == params->user;
  bool password_ok = !settings.serverPassword || *settings.serverPassword == params->password;
  if (!user_ok || !password_ok) {
    // Never the password: the message may be shown, traced and logged.
    s->second->messages.post(std::string("Login failed for user '") + params->user + "'", "28000",
                            18456);
    return 66;
  }
  auto record = std::make_unique<Conn>();
  if (int rc = Backend_AddConnection(record.get(), out); rc != 0) return rc;
  Conn& c = *(connections[*out] = std::move(record));
  c.settings = std::move(settings);
  c.info = std::move(info);
  log_event(c.settings.eventFile, std::string("connect ") + params->user);
  return 0;
}

int disconnect(BackendHandle h) {
  std::lock_guard guard(state_mutex);
  auto it = connections.find(h);
  if (it == connections.end()) return 21;
  if (it->second->settings.failDisconnect) {
    log_event(it->second->settings.eventFile, "disconnect refused");
    it->second->messages.post("Disconnect refused by the data source", "25000");
    return DRVERR_INVALID_TXN_STATE;
  }
  log_event(it->second->settings.eventFile, "disconnect");
  connections.erase(it);
  Backend_Remove(h);
  return 0;
}

int end_transaction(BackendHandle h, bool commit) {
  std::string wait_file;
  {
    std::lock_guard guard(state_mutex);
    auto it = connections.find(h);
    if (it == connections.end()) return 21;
    if (commit) wait_file = it->second->settings.commitWaitFile;
  }
  wait_for_release(wait_file);
  std::lock_guard guard(state_mutex);
  auto it = connections.find(h);
  if (it == connections.end()) return 21;
  Conn& c = *it->second;
  log_event(c.settings.eventFile, commit ? "commit" : "rollback");
  if (commit ? c.settings.failCommit : c.settings.failRollback) {
    c.messages.post(commit ? "Commit failed: serialization conflict"
                           : "Rollback failed: the data source refused it",
                    commit ? "40001" : "25000");
    return commit ? 70 : DRVERR_INVALID_TXN_STATE;
  }
  return 0;
}

// DRV_NativeSql: the text unchanged; 19 when it had to be cut (the cut
// text is terminated); a text beginning with FAIL is refused (68).
int native_sql(BackendHandle h, const char* text, char* out, int32_t outLength, int32_t* length) {
  std::lock_guard guard(state_mutex);
  auto it = connections.find(h);
  if (it == connections.end() || !text) return 21;
  const std::string sql = text;
  if (kvtest::upper(sql.substr(0, 4)) == "FAIL") {
    it->second->messages.post("The text cannot be translated: " + sql, "37000");
    return 68;
  }
  if (length) *length = static_cast<int32_t>(std::min<size_t>(sql.size(), INT32_MAX));
  if (!out || outLength <= 0) return sql.empty() ? 0 : DRVERR_TRUNCATED;
  const size_t n = std::min(sql.size(), static_cast<size_t>(outLength) - 1);
  std::memcpy(out, sql.data(), n);
  out[n] = '\0';
  return n < sql.size() ? DRVERR_TRUNCATED : 0;
}

int commit(BackendHandle h) { return end_transaction(h, true); }
int rollback(BackendHandle h) { return end_transaction(h, false); }

// Type 1: one row {SQL type, mask, conversion mask} for SQL_CHAR.
constexpr int32_t kTypeRows[] = {1, 0, 0x2A31FE};

int get_op_table(BackendHandle h, TypeTable* table) {
  std::lock_guard guard(state_mutex);
  if (!connections.count(h) || !table) return 21;
  if (table->type != 1) return DRVERR_NOT_CAPABLE;
  if (const auto& info = connections[h]->info)
    if (int rc = kvtest::info_type_table(*info, table); rc >= 0) return rc;
  table->count = 1;
  table->rows = kTypeRows;
  return 0;
}

const DriverOps& kvtest_ops() {
  static const DriverOps ops = [] {
    DriverOps t{};
    t.DRV_GetInfo = &get_info;
    t.DRV_SetOption = &set_option;
    t.DRV_GetErrors = &get_errors;
    t.DRV_SrvOpen = &srv_open;
    t.DRV_SrvClose = &srv_close;
    t.DRV_Connect = &connect;
    t.DRV_Disconnect = &disconnect;
    t.DRV_Commit = &commit;
    t.DRV_Rollback = &rollback;
    t.GetOpTable = &get_op_table;
    t.DRV_NativeSql = &native_sql;
    kvtest::add_statement_ops(t);
    kvtest::add_catalog_ops(t);
    return t;
  }();
  return ops;
}

}  // namespace

void kvtest::connection_event(const BackendConnection* connection, const std::string& line) {
  std::string file;
  {
    std::lock_guard guard(state_mutex);
    for (const auto& [handle, record] : connections)
      if (record.get() == connection) file = record->settings.eventFile;
  }
  log_event(file, line);
}

const char* driver_product_name() { return "Kestrova Vexa Test Driver"; }

// Registers through the shared registration path, so the test driver runs
// wrapped by the cursor library like every deliverable.
int backend_register(BackendRecord* record) {
  record->driverConnect = &kvtest::driver_connect;
  return DVZ_RegisterBackEnd(record, &kvtest_ops());
}

int backend_detach() {
  if (const char* mark = std::getenv("KVTEST_DETACH_MARK"); mark && *mark) {
    if (FILE* file = std::fopen(mark, "ae")) {
      std::fputs("detached\n", file);
      std::fclose(file);
    }
  }
  return 1;
}
