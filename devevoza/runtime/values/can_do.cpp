// CAN-DO: the first entry of the permission list that matches the user id
// decides.
#include "devevoza/runtime/can_do.h"

#include <string>
#include <string_view>

#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/support/text_4gl.h"

namespace {

constexpr char kDenialFormMark = '\x01';

// The user id the session is connected with to the database.
std::string connectedUserId(const char* database) {
  DbConnEntry* entry = database ? dbFindByLogicalName(database) : dbConnectedFirst();
  if (!entry || !entry->record) return {};
  return entry->record->user;
}

}  // namespace

int canDoMatch(const char* list, const char* userId, const char* database) {
  bool denialForm = false;
  std::string user;
  if (userId && userId[0] == kDenialFormMark) {
    denialForm = true;
    user = userId + 1;
  } else if (userId) {
    denialForm = userId[0] == '#';
    user = userId;
  }
  if (user.empty()) user = connectedUserId(database);
  if (!list || !*list) return 0;
  std::string_view rest(list);
  while (true) {
    size_t comma = rest.find(',');
    std::string entry(rest.substr(0, comma));
    bool deny = !entry.empty() && (entry[0] == '!' || (denialForm && entry[0] == '#'));
    const char* pattern = entry.c_str() + (deny ? 1 : 0);
    if (utStrMatchesNoCase(user.c_str(), pattern, 1)) return deny ? 0 : 1;
    if (comma == std::string_view::npos) return 0;
    rest.remove_prefix(comma + 1);
  }
}
