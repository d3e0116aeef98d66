// The connect of a DEVEVOZA database served by another process: the
// network client's connect request, login and server information on the
// slot's network connection, the database's code page and collation from
// the server, then the user id and the lock state as for a local user.
#include <cstdlib>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbaccess/net/requests.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/platform_names.h"

namespace {

int numberOption(const DbConnectRecord& record, const char* name, int fallback) {
  auto at = record.options.find(name);
  if (at == record.options.end() || at->second.empty()) return fallback;
  return std::atoi(at->second.c_str());
}

}  // namespace

int dbRemoteConnect(DbConnectRecord& record, DbSlotConnection& state, DbConnEntry* entry) {
  const int n = dbCurrent().number;
  state.typeCode = kDbTypeCodeDevevoza;
  state.checkFlags |= kCheckDevevoza;
  record.remote = true;
  const NcsConnectArgs args{record.network.c_str(),  record.dbName.c_str(),   record.hostName.c_str(),
                            record.serviceName.c_str(), record.user.c_str(), record.password.c_str(),
                            numberOption(record, "-Nv", 0), numberOption(record, "-Nn", -1)};
  if (ncsOpen(n, kNcsConnect, args) != 0) return -1;
  NcsSession session;
  if (ncsLogin(n, record.dbName.c_str(), session) != 0 || ncsServerInfo(n, session) != 0) {
    ncsDisconnect(n, kNcsReasonNormal);
    return -1;
  }
  record.protocolVersion = ncsConnection(n)->acceptedVersion;
  if (std::string_view(session.codePage) != "undefined") record.codePage = session.codePage;
  if (dblangDbInit(&record) != 0) {
    ncsDisconnect(n, kNcsReasonNormal);
    return -1;
  }
  // The user id goes to the server; the database lock is taken as for a
  // local user.
  if (record.user.empty()) {
    const char* name = osUserName();
    record.user = name ? name : "";
  }
  ncrSetUserId(n, record.user.c_str());
  if (dvzentry::dbConnectLockState(entry) == kDbStop) {
    ncsDisconnect(n, kNcsReasonNormal);
    return -1;
  }
  return 0;
}
