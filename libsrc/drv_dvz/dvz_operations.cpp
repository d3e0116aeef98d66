/*
 * Binds the driver's generic operation slots to the DVZ functions and registers that table for the
 * large client. The table is built once, on the first call of DVZ_Operations, and every later call
 * returns the same constant object. Registration adds the connect function to the back-end record
 * and passes the record on with the table's address.
 */
#include "drv_dvz/dvz_operations.h"

#include "drv_dvz/dae.h"
#include "drv_dvz/dvz_catalog.h"
#include "drv_dvz/dvz_connect.h"
#include "drv_dvz/dvz_exec.h"
#include "drv_dvz/dvz_messages.h"
#include "drv_dvz/dvz_rewrite.h"
#include "drv_dvz/dvz_server.h"
#include "drv_dvz/dvz_setup.h"
#include "drv_dvz/dvz_shared.h"
#include "drv_dvz/dvz_typeinfo.h"

const DriverOps& DVZ_Operations() {
  static const DriverOps ops = [] {
    // Value-initialising the table keeps any slot not assigned below from holding an indeterminate
    // value.
    DriverOps o{};
    o.DRV_GetInfo = DVZ_GetInfo;
    o.DRV_SetOption = DVZ_SetOption;
    o.DRV_GetErrors = DVZ_GetErrors;
    o.DRV_SrvOpen = DVZ_SrvOpen;
    o.DRV_SrvClose = DVZ_SrvClose;
    o.DRV_Connect = DVZ_Connect;
    o.DRV_Disconnect = DVZ_Disconnect;
    o.DRV_AllocStmt = DVZ_AllocStmt;
    o.DRV_FreeStmt = DVZ_FreeStmt;
    o.DRV_GetCursorName = DVZ_GetCursorName;
    o.DRV_SetCursorName = DVZ_SetCursorName;
    o.DRV_Prepare = DVZ_Prepare;
    o.DRV_SetParams = DVZ_SetParams;
    o.DRV_Execute = DVZ_Execute;
    o.reserved14 = DVZ_Reserved14;
    o.DRV_DescribeCols = DVZ_DescribeCols;
    o.DRV_DescribeParams = DVZ_DescribeParams;
    o.DRV_NativeSql = DVZ_NativeSql;
    o.DRV_BindParams = DVZ_BindParamsNothing;
    o.DRV_Fetch = DVZ_Fetch;
    o.DRV_CloseCursor = DVZ_CloseCursor;
    o.DRV_Commit = DVZ_Commit;
    o.DRV_Rollback = DVZ_Rollback;
    o.GetOpTable = DVZ_GetTypeList;
    o.DRV_MoreResults = DVZ_MoreResults;
    o.DRV_DDColumnPrivileges = DVZ_DDColumnPrivileges;
    o.DRV_DDColumns = DVZ_DDColumns;
    o.DRV_DDForeignKeys = DVZ_DDForeignKeys;
    o.DRV_DDPrimaryKeys = DVZ_DDPrimaryKeys;
    o.DRV_DDProcedureColumns = DVZ_DDProcedureColumns;
    o.DRV_DDProcedures = DVZ_DDProcedures;
    o.DRV_DDSpecialColumns = DVZ_DDSpecialColumns;
    o.DRV_DDStatistics = DVZ_DDStatistics;
    o.DRV_DDTablePrivileges = DVZ_DDTablePrivileges;
    o.DRV_DDTables = DVZ_DDTables;
    o.DRV_DDTypeInfo = DVZ_DDTypeInfo;
    o.DRV_GetData = DVZ_GetDataNotCapable;
    o.DRV_ExecDirect = DVZ_ExecDirect;
    o.DRV_Cancel = DVZ_CancelNothing;
    return o;
  }();
  return ops;
}

// The record must not be null, as it is written to before DVZ_RegisterBackEnd sees it. The table
// has static storage, so its address stays valid after this returns. The caller gets the
// registration's own result unchanged.
int DVZ_RegisterLargeClient(BackendRecord* record) {
  record->driverConnect = DVZ_DriverConnect;
  return DVZ_RegisterBackEnd(record, &DVZ_Operations());
}
