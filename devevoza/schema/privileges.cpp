// The privilege lists of GRANT and REVOKE: comma-separated entries, each a
// user name, "!name" (denied), "#name" (granted without the grant option)
// or "*" (everyone). The editor rewrites a list for one statement's users.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/schema/privileges.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {

constexpr size_t kPrivNameMax = 32;
constexpr char kDenied = '!';
constexpr char kNoGrantOption = '#';

bool isEntrySeparatorBlank(char c) { return c == ' ' || c == '\b'; }

// The entries of a list, blanks and backspaces between them dropped.
std::vector<std::string> privEntries(const char* list) {
  std::vector<std::string> entries;
  std::string entry;
  for (const char* p = list;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else if (!isEntrySeparatorBlank(*p)) {
      entry += *p;
    }
  }
  return entries;
}

bool hasPrefix(const std::string& entry) {
  return !entry.empty() && (entry[0] == kDenied || entry[0] == kNoGrantOption);
}

// The entry's user name: its prefix dropped, at most 32 characters.
std::string privEntryName(const std::string& entry) {
  return entry.substr(hasPrefix(entry) ? 1 : 0, kPrivNameMax);
}

bool privSameName(const std::string& a, const char* b) { return utStrCmpNoCaseTrim(a.c_str(), b) == 0; }

}  // namespace

int scPrivilegeMayGrant(const char* list, const char* user) {
  for (const std::string& entry : privEntries(list ? list : "")) {
    const std::string name = privEntryName(entry);
    if (name == "*" || privSameName(name, user)) return hasPrefix(entry) ? 0 : 1;
  }
  return 0;
}

int scPrivilegeEdit(std::string& list, const char* const* users, size_t userCount, bool grant, bool grantOption) {
  std::vector<std::string> entries = privEntries(list.c_str());
  bool isPublic = false;
  for (auto it = entries.begin(); it != entries.end();) {
    if (*it == "*") {
      isPublic = true;
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  bool usersHavePublic = false;
  for (size_t u = 0; u < userCount; ++u) usersHavePublic |= std::strcmp(users[u], "*") == 0;
  std::vector<bool> done(userCount, false);

  // GRANT TO PUBLIC puts "*" in the list, and the users granted with it
  // get no "#"; REVOKE FROM PUBLIC takes "*" out with every denial.
  if (usersHavePublic) {
    if (grant) {
      isPublic = true;
      if (!entries.empty()) grantOption = true;
    } else {
      isPublic = false;
    }
  }
  std::vector<std::string> kept;
  for (size_t e = 0; e < entries.size(); ++e) {
    std::string entry = entries[e];
    const std::string name = privEntryName(entry);
    bool keep = true;
    for (size_t u = 0; u < userCount; ++u) {
      if (std::strcmp(users[u], "*") == 0 || !privSameName(name, users[u])) continue;
      if (grant) {
        if (entry[0] == kDenied || (grantOption && entry[0] == kNoGrantOption)) entry.erase(0, 1);
        done[u] = true;
      } else if (e == 0) {
        msgn(kMsgRevokeFirstUser, {users[u]});
        return -1;
      } else if (entry[0] == kDenied) {
        done[u] = true;
      } else {
        keep = false;
      }
    }
    if (keep) kept.push_back(entry);
  }
  // Without "*" nobody unlisted is admitted: a denial would add nothing
  // (and the denials kept are dropped below).
  if (!grant && !isPublic) done.assign(userCount, true);

  std::string out;
  auto append = [&out](const std::string& entry) {
    if (!out.empty()) out += ',';
    out += entry;
  };
  for (const std::string& entry : kept)
    if (isPublic || entry[0] != kDenied) append(entry);
  for (size_t u = 0; u < userCount; ++u) {
    if (done[u] || std::strcmp(users[u], "*") == 0) continue;
    const char* prefix = !grant ? "!" : grantOption ? "" : "#";
    append(prefix + std::string(users[u]));
  }
  if (isPublic) append("*");
  list = out;
  return 0;
}

// ---- The lists of a table and its columns ----------------------------------------------

namespace {

constexpr int kMetaFileTable = -1;
constexpr int kMetaFieldTable = -2;
constexpr int kMetaViewColumn = -31;
constexpr int kIxViewColumnByName = 995;
constexpr int kIxViewColumns = 996;
constexpr int kMetaLockExclusive = 16;
constexpr int kFieldUpdateList = 15;
constexpr int kViewColumnUpdateList = 6;

// The record-level kinds in the order they are edited, with their fields
// in table and view records.
struct RecordKind {
  uint16_t bit;
  int tableField;
  int viewField;
};
constexpr RecordKind kRecordKinds[] = {{kPrivDelete, 14, 11}, {kPrivInsert, 11, 10}, {kPrivSelect, 12, 8}};

std::vector<std::string> privWords(const char* text) {
  std::vector<std::string> out;
  std::string word;
  for (const char* p = text ? text : "";; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return out;
}

struct GrantRun {
  int database;
  const char* object;
  std::vector<const char*> users;
  bool grant;
  bool grantOption;
  bool all;
  const char* user;
};

// The query standing on the first record of the bracket, or none (closed).
MetaQuery* privFindFirst(int table, int index, int database, const MetaKeyPart* parts, int count) {
  MetaQuery* query = bufOpenEqualQuery(table, index, database, parts, count);
  if (query && query->buffer && bfQueryNext(query->buffer, kMetaLockExclusive) == 0) return query;
  bufCloseStatus(query);
  return nullptr;
}

// Edits the list in the field of the record the query stands on: 0, or -1
// after message 1089 or 1090. A user who may not pass the list's
// privileges on is refused, or passed over under ALL.
int privEditField(const GrantRun& run, MetaQuery* query, int position) {
  std::string list = bufGetTextOrEmpty(query, position);
  if (!scPrivilegeMayGrant(list.c_str(), run.user)) {
    if (run.all) return 0;
    msgn(kMsgGrantNotAllowed, {run.object});
    return -1;
  }
  if (scPrivilegeEdit(list, run.users.data(), run.users.size(), run.grant, run.grantOption) != 0) return -1;
  bufSetTextField(query, position, list.c_str());
  return 0;
}

// Every record of the bracket gets its list edited: 0 or -1.
int privEditAll(const GrantRun& run, MetaQuery* query, int position) {
  if (!query || !query->buffer) return -1;
  int status = 0;
  while (status == 0 && bfQueryNext(query->buffer, kMetaLockExclusive) == 0) status = privEditField(run, query, position);
  return status;
}

int privEditColumns(const GrantRun& run, bool view, const std::string& name, int64_t tableRecid,
                    const std::vector<std::string>& columns) {
  const int table = view ? kMetaViewColumn : kMetaFieldTable;
  const int position = view ? kViewColumnUpdateList : kFieldUpdateList;
  MetaKeyPart owner{};
  if (view) owner.text = name.c_str();
  else owner.number = tableRecid;
  if (columns.empty()) {
    MetaQuery* all = bufOpenEqualQuery(table, view ? kIxViewColumns : kIxFieldByTableName, run.database, &owner, 1);
    const int status = privEditAll(run, all, position);
    bufCloseStatus(all);
    return status;
  }
  for (const std::string& column : columns) {
    const MetaKeyPart parts[2] = {owner, {0, column.c_str()}};
    MetaQuery* found =
        privFindFirst(table, view ? kIxViewColumnByName : kIxFieldByTableName, run.database, parts, 2);
    if (!found) {
      msgn(kMsgGrantColumnMissing, {column.c_str(), run.object});
      return kGrantColumnMissing;
    }
    const int status = privEditField(run, found, position);
    bufCloseStatus(found);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

int scGrantRevoke(int database, const char* table, uint16_t privileges, const char* users, const char* columns) {
  const std::vector<std::string> userWords = privWords(users);
  const std::vector<std::string> columnWords = privWords(columns);
  GrantRun run{database, table, {}, (privileges & kPrivGrant) != 0, (privileges & kPrivGrantOption) != 0,
               (privileges & kPrivAll) != 0, dbdUserId(database)};
  for (const std::string& user : userWords) run.users.push_back(user.c_str());
  if (!run.user) run.user = "";

  const MetaKeyPart byName{0, table};
  bool view = true;
  MetaQuery* object = privFindFirst(kMetaView, kIxViewByName, database, &byName, 1);
  if (!object) {
    view = false;
    object = privFindFirst(kMetaFileTable, kIxFileByName, database, &byName, 1);
  }
  if (!object) {
    msgn(kMsgGrantObjectMissing, {table});
    return kGrantObjectMissing;
  }
  int status = 0;
  if (privileges & kPrivUpdate)
    status = privEditColumns(run, view, table, bfRecordId(object->buffer), columnWords);
  for (const RecordKind& kind : kRecordKinds) {
    if (status != 0) break;
    if (privileges & kind.bit) status = privEditField(run, object, view ? kind.viewField : kind.tableField);
  }
  bufCloseStatus(object);
  return status;
}
