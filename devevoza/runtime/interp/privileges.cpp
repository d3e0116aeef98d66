// The privilege lists of GRANT and REVOKE: comma-separated entries, each a
// user name, "!name" (denied), "#name" (granted without the grant option)
// or "*" (everyone). The editor rewrites a list for one statement's users.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/sql_statements.h"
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

int rnPrivilegeMayGrant(const char* list, const char* user) {
  for (const std::string& entry : privEntries(list ? list : "")) {
    const std::string name = privEntryName(entry);
    if (name == "*" || privSameName(name, user)) return hasPrefix(entry) ? 0 : 1;
  }
  return 0;
}

int rnPrivilegeEdit(std::string& list, const char* const* users, size_t userCount, bool grant, bool grantOption) {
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
      if (std::strcmp(users[u], "*") == 0) {
        done[u] = true;
        continue;
      }
      if (!grant && usersHavePublic && entry[0] == kDenied) keep = false;
      if (!privSameName(name, users[u])) continue;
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
  // Without "*" nobody unlisted is admitted: a denial would add nothing.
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
