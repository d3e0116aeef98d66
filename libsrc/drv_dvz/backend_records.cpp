/*
 * Maps the numeric handles of a back end's servers, connections and statements to their records,
 * and releases the part of a statement record that is common to the back ends. Adding and looking
 * up name the map by function, while removal finds it from the handle itself. The maps hold plain
 * pointers, so withdrawing a handle and releasing what its record owns are separate steps for the
 * caller.
 */
#include "drv_dvz/backend_records.h"

#include <cstdlib>
#include <mutex>

#include "drv_dvz/dvz_messages.h"

namespace {

void create_maps(BackendMaps& maps) {
  // A map that cannot be created stays empty: every lookup then misses and
  // every insert fails, which the callers report as errors.
  HM_Create(&maps.servers, TAG_BACKEND_SERVER);
  HM_Create(&maps.connections, TAG_BACKEND_CONNECTION);
  HM_Create(&maps.statements, TAG_BACKEND_STATEMENT);
}

}  // namespace

BackendMaps& backend_maps() {
  // Created once and never destroyed: a call racing with process exit never
  // meets a destroyed map.
  static BackendMaps* maps = [] {
    // Both the allocation and the filling happen inside the initializer of a function-local
    // static, so no caller can see the maps half made.
    auto* created = new BackendMaps;
    create_maps(*created);
    return created;
  }();
  return *maps;
}

BackendServer* Backend_Server(BackendHandle handle) {
  return static_cast<BackendServer*>(HM_Lookup(&backend_maps().servers, handle));
}

BackendConnection* Backend_Connection(BackendHandle handle) {
  return static_cast<BackendConnection*>(HM_Lookup(&backend_maps().connections, handle));
}

BackendStatement* Backend_Statement(BackendHandle handle) {
  return static_cast<BackendStatement*>(HM_Lookup(&backend_maps().statements, handle));
}

int Backend_AddServer(BackendServer* server, BackendHandle* handle) {
  return HM_Insert(&backend_maps().servers, handle, server);
}

int Backend_AddConnection(BackendConnection* connection, BackendHandle* handle) {
  return HM_Insert(&backend_maps().connections, handle, connection);
}

int Backend_AddStatement(BackendStatement* statement, BackendHandle* handle) {
  return HM_Insert(&backend_maps().statements, handle, statement);
}

void Backend_Remove(BackendHandle handle) {
  // The upper 16 bits of a handle are its map's tag: 0xBBBB0003 shifted right by 16 gives 0xBBBB,
  // the connection map. A handle with another tag is ignored.
  switch (handle >> 16) {
    case TAG_BACKEND_SERVER: HM_Remove(&backend_maps().servers, handle); break;
    case TAG_BACKEND_CONNECTION: HM_Remove(&backend_maps().connections, handle); break;
    case TAG_BACKEND_STATEMENT: HM_Remove(&backend_maps().statements, handle); break;
    default: break;
  }
}

void BackendStatement_FreeShared(BackendStatement* statement) {
  std::free(statement->cursorName);
  statement->cursorName = nullptr;
  DVZ_DAEReset(&statement->dae);
  if (statement->params) {
    DatasetFree(statement->params);
    // DatasetFree is followed by std::free on the structure itself, so a parameter dataset
    // attached here must come from the C allocator, not from new.
    std::free(statement->params);
    statement->params = nullptr;
  }
  ColDescArrayFree(statement->columns, statement->columnCount);
  statement->columns = nullptr;
  statement->columnCount = 0;
  ColDescArrayFree(statement->paramDescs, statement->paramCount);
  statement->paramDescs = nullptr;
  statement->paramCount = 0;
  DVZ_ClearErrors(&statement->diag);
}
