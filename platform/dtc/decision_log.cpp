/*
 * Records a coordinator's progress through two-phase commit and, at a later start, uses the logs
 * of dead processes to settle their prepared branches. Log_Write appends lines through one
 * descriptor kept in g_own, whose mutex serializes the writers. Log_Recover takes each log whose
 * lock is free, reduces it to a map of open transactions and applies that map through every
 * resource manager's XA switch. A log with open transactions is deleted only after all managers
 * report success; otherwise it stays for the next start.
 */
#include "platform/dtc/decision_log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "xa/xa_switch.h"

namespace kvdtc {
namespace {

// This coordinator's XIDs (see ConvertTridToXID): the id is the gtrid.
constexpr long kFormat = 0x4B56;
constexpr char kLogPrefix[] = "coordinator-";
constexpr char kLogSuffix[] = ".log";

// These words are the on-disk format, used for both writing and reading. After a rename, records
// in existing logs would match no kind and be skipped.
constexpr std::pair<Record, const char*> kRecordNames[] = {
    {Record::Prepare, "prepare"}, {Record::Commit, "commit"}, {Record::End, "end"}};

const char* name_of(Record record) {
  for (const auto& [r, name] : kRecordNames)
    if (r == record) return name;
  return "?";
}

// Writes lowercase, high half first: byte 0x4B becomes "4b". parse_hex accepts no uppercase
// digits, so the two must change together.
std::string hex_of(const TransactionId& id) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : id) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

bool parse_hex(const std::string& text, TransactionId* id) {
  // The length test rejects a shortened id before any digit is read. A bad digit further on can
  // leave *id partly filled, so callers must use it only on true.
  if (text.size() != id->size() * 2) return false;
  auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  for (size_t i = 0; i < id->size(); ++i) {
    int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*id)[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* user = getpwuid(getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

// This process's log, opened at its first record. A child forked after
// that reopens its own: the inherited descriptor is the parent's.
struct OwnLog {
  std::mutex lock;
  int fd = -1;
  pid_t pid = 0;
};
OwnLog g_own;

bool open_own_log(OwnLog& log) {
  if (log.fd >= 0 && log.pid == getpid()) return true;
  // In a forked child this closes only the child's copy. The flock belongs to the open file shared
  // with the parent, so the parent keeps its lock.
  if (log.fd >= 0) close(log.fd);
  log.fd = -1;
  const std::filesystem::path dir = Log_Directory();
  if (dir.empty()) return false;
  std::error_code ignored;
  // Errors are ignored because a missing parent makes the mkdir below fail anyway.
  std::filesystem::create_directories(dir.parent_path(), ignored);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const std::string path = (dir / (kLogPrefix + std::to_string(getpid()) + kLogSuffix)).string();
  // Without O_CLOEXEC a program started by this process could inherit the descriptor and keep the
  // lock after the process ends, making the log look live. There is no O_TRUNC, so records left
  // under a reused pid survive.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Fails at once if another process holds the file, such as one resolving an old log of the same
  // pid. g_own stays closed, and the next record tries again.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  log.fd = fd;
  log.pid = getpid();
  return true;
}

// What a dead coordinator's log leaves undecided: per transaction, whether
// its commit decision was logged.
using Outcomes = std::map<TransactionId, bool>;

// The lines "prepare A", "commit A", "prepare B" give A true and B false; a following "end A"
// leaves only B. emplace never overwrites, so a prepare cannot undo a commit already read.
Outcomes read_outcomes(const std::filesystem::path& path) {
  Outcomes outcomes;
  std::ifstream in(path);
  std::string kind, text;
  while (in >> kind >> text) {
    TransactionId id{};
    if (!parse_hex(text, &id)) continue;  // a record the crash cut short
    if (kind == name_of(Record::Prepare)) outcomes.emplace(id, false);
    else if (kind == name_of(Record::Commit)) outcomes[id] = true;
    else if (kind == name_of(Record::End)) outcomes.erase(id);
  }
  return outcomes;
}

// Applies the outcomes to the branches one resource manager holds
// prepared; false when it could not be asked or an outcome failed.
bool resolve_at(const KvDtcResourceManager& manager, const Outcomes& outcomes) {
  if (!manager.library) return false;
  void* library = dlopen(manager.library, RTLD_NOW | RTLD_LOCAL);
  auto* sw = library ? static_cast<xa_switch_t*>(dlsym(library, "kestrova_xa_switch")) : nullptr;
  if (!sw) return false;
  constexpr int kRmid = 1;
  // A writable copy, since the switch takes char*. The same text must go to the close, which
  // compares it with what was opened.
  std::string info = manager.xaInfo ? manager.xaInfo : "";
  if (sw->xa_open_entry(info.data(), kRmid, TMNOFLAGS) != XA_OK) return false;
  std::vector<XID> prepared;
  bool ok = true;
  // The first call starts the scan and the later ones continue it. With 150 prepared branches the
  // calls return 64, 64 and 22, and the short chunk ends the loop. An error also ends it, but
  // branches already collected are still resolved.
  for (long flags = TMSTARTRSCAN;; flags = TMNOFLAGS) {
    XID chunk[64]{};
    int n = sw->xa_recover_entry(chunk, 64, kRmid, flags);
    if (n < 0) ok = false;
    if (n > 0) prepared.insert(prepared.end(), chunk, chunk + n);
    if (n < 64) break;
  }
  sw->xa_recover_entry(nullptr, 0, kRmid, TMENDRSCAN);
  for (XID& xid : prepared) {
    if (xid.formatID != kFormat || xid.gtrid_length != long(sizeof(TransactionId))) continue;
    TransactionId id{};
    // The gtrid sits at the start of data, with the branch qualifier after it, so all branches of
    // one transaction find the same outcome.
    std::memcpy(id.data(), xid.data, id.size());
    auto found = outcomes.find(id);
    if (found == outcomes.end()) continue;  // another coordinator's
    // A transaction with only a prepare record was never decided, so its branches roll back.
    int rc = found->second ? sw->xa_commit_entry(&xid, kRmid, TMNOFLAGS)
                           : sw->xa_rollback_entry(&xid, kRmid, TMNOFLAGS);
    // XAER_NOTA means the manager no longer knows the branch, which leaves nothing to do. Any
    // other code keeps the log.
    if (rc != XA_OK && rc != XAER_NOTA) ok = false;
  }
  sw->xa_close_entry(info.data(), kRmid, TMNOFLAGS);
  return ok;
}

}  // namespace

std::filesystem::path Log_Directory() {
  if (const char* dir = std::getenv("KVDTC_LOG_DIR"); dir && *dir) return dir;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::filesystem::path(state) / "kvdtc";
  const std::string home = home_directory();
  if (home.empty()) return {};
  return std::filesystem::path(home) / ".local" / "state" / "kvdtc";
}

bool Log_Write(Record record, const TransactionId& id) {
  std::lock_guard guard(g_own.lock);
  if (!open_own_log(g_own)) return false;
  const std::string line = std::string(name_of(record)) + " " + hex_of(id) + "\n";
  // The whole line goes out in one call, 40 bytes for a commit record, and a short write counts as
  // failure.
  if (write(g_own.fd, line.data(), line.size()) != ssize_t(line.size())) return false;
  // An end record lost to a crash only makes a later start look again.
  return record == Record::End || fdatasync(g_own.fd) == 0;
}

KvHresult Log_Recover(const KvDtcResourceManager* managers, int count) {
  const std::filesystem::path dir = Log_Directory();
  std::error_code error;
  if (dir.empty() || !std::filesystem::is_directory(dir, error)) return KV_S_OK;
  const std::string own = std::string(kLogPrefix) + std::to_string(getpid()) + kLogSuffix;
  // Paths are collected first because the loop below deletes files from the directory being
  // listed.
  std::vector<std::filesystem::path> logs;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kLogPrefix) && name.ends_with(kLogSuffix)) logs.push_back(entry.path());
  }
  KvHresult result = KV_S_OK;
  for (const std::filesystem::path& path : logs) {
    const std::string name = path.filename().string();
    {
      std::lock_guard guard(g_own.lock);
      // Before this process has written a record, a file with its own name comes from an earlier
      // process with the same pid and is resolved like the others.
      if (name == own && g_own.fd >= 0 && g_own.pid == getpid()) continue;  // this process's
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock is held until the close below, so two processes starting together cannot resolve
    // the same log at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // its process lives
      close(fd);
      continue;
    }
    const Outcomes outcomes = read_outcomes(path);
    bool resolved = true;
    if (!outcomes.empty()) {
      // resolve_at stands left of && so that every manager is asked even after one has failed.
      for (int i = 0; i < count && managers; ++i) resolved = resolve_at(managers[i], outcomes) && resolved;
      // With a count of 0 nobody was asked, so the open transactions remain in doubt and the log
      // is kept.
      resolved = resolved && count > 0;
    }
    if (resolved)
      std::filesystem::remove(path, error);
    else
      result = KV_XACT_E_INDOUBT;
    close(fd);
  }
  return result;
}

}  // namespace kvdtc
