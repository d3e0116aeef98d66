// The back-end operations table: the seam between the ODBC layer and a back
// end. 66 operations in a fixed slot order; each returns 0 or a DrvError
// code. A back end fills the table at registration; the cursor library
// copies it and overrides some slots (through the indexed view below).
#pragma once

#include <cstddef>
#include <cstdint>

// Back-end handles (server, connection, statement) are 32-bit values that the
// back end hands out and the ODBC layer passes back unchanged.
using BackendHandle = uint32_t;

// Records defined by the modules that use them; the table only passes them on.
struct Dataset;
struct ColumnDesc;
struct ColumnAttrValue;
struct DrvMessages;
struct ParamBindInfo;
struct CatalogArgs;
struct TypeTable;
struct Rowset;
struct XID;  // xa/xa_types.h

// What DRV_SrvOpen receives.
struct SrvOpenArgs {
  const char* serverOptions;
  const char* tableViewFile;
};

// What DRV_Connect receives: texts are UTF-8, never null for user and
// password (empty when absent).
struct ConnectParams {
  const char* host;           // "host:port" when a valid port was given
  const char* serverOptions;  // from a wide entry point: marker bytes 57 7F 01 01 first
  const char* tableViewFile;
  const char* database;
  const char* dsn;  // data-source section, or "Default"
  const char* databaseOptions;
  int32_t readOnly;  // 0 or 1
  const char* user;
  const char* password;
  int16_t loginTimeoutMark;  // 99 when the login timeout is not 0, else 0
  const char* protocol;
  int32_t reserved1;
  int32_t reserved2;
  const char* applicationName;
};

// OptionId: the key of DRV_GetInfo and DRV_SetOption.
//   bits 28-31 level (1 server, 2 connection, 3 statement)
//   bits 24-27 value kind (1 text, 2 32-bit number)
//   bits 16-23 class (0x01 back-end items, 0x03 ODBC attributes, 0x04 SQLGetInfo types)
//   bits 0-15  the item
using OptionId = uint32_t;
enum : uint32_t {
  OPT_LEVEL_SERVER = 1,
  OPT_LEVEL_CONNECTION = 2,
  OPT_LEVEL_STATEMENT = 3,
  OPT_KIND_TEXT = 1,
  OPT_KIND_NUMBER = 2,
  OPT_CLASS_BACKEND = 0x01,
  OPT_CLASS_ATTRIBUTE = 0x03,
  OPT_CLASS_INFO = 0x04,
};
constexpr OptionId MakeOptionId(uint32_t level, uint32_t kind, uint32_t cls, uint32_t item) {
  return level << 28 | kind << 24 | cls << 16 | (item & 0xFFFF);
}
static_assert(MakeOptionId(OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_BACKEND, 0x11) ==
              0x22010011);
// Set (to 1) on a statement just before the prepare of an SQLExecDirect: the
// text is executed once, and a back end need not keep a server statement
// for it. A back end that does not know it refuses it; nothing depends on
// the answer.
inline constexpr OptionId OPT_STMT_RUNS_ONCE =
    MakeOptionId(OPT_LEVEL_STATEMENT, OPT_KIND_NUMBER, OPT_CLASS_BACKEND, 0x10);

// X(slot, name, parameter list). Slots that no caller uses yet keep a generic
// (handle, arguments) shape until the code that calls them fixes their
// arguments.
// clang-format off
#define KV_DRIVER_OPS(X)                                                                        \
  X(0, DRV_GetInfo, (BackendHandle h, OptionId option, void* value, int32_t bufferLength,       \
                     int16_t* outLength))                                                       \
  X(1, DRV_SetOption, (BackendHandle h, OptionId option, const void* value))                    \
  X(2, DRV_GetErrors, (BackendHandle h, DrvMessages* out))                                      \
  X(3, DRV_SrvOpen, (const SrvOpenArgs* args, BackendHandle* server))                           \
  X(4, DRV_SrvClose, (BackendHandle server))                                                    \
  X(5, DRV_Connect, (BackendHandle server, const ConnectParams* params, BackendHandle* conn))    \
  X(6, DRV_Disconnect, (BackendHandle conn))                                                    \
  X(7, DRV_AllocStmt, (BackendHandle conn, BackendHandle* stmt))                                \
  X(8, DRV_FreeStmt, (BackendHandle stmt))                                                      \
  X(9, DRV_GetCursorName, (BackendHandle stmt, char* buffer, int16_t bufferLength,              \
                           int16_t* outLength))                                                 \
  X(10, DRV_SetCursorName, (BackendHandle stmt, const char* name))                              \
  X(11, DRV_Prepare, (BackendHandle stmt, const char* text))                                    \
  X(12, DRV_SetParams, (BackendHandle stmt, Dataset* params))                                   \
  X(13, DRV_Execute, (BackendHandle stmt))                                                      \
  X(14, reserved14, (BackendHandle stmt))                                                       \
  X(15, DRV_DescribeCols, (BackendHandle stmt, int32_t* count, ColumnDesc** columns))           \
  X(16, DRV_DescribeParams, (BackendHandle stmt, int32_t* count, ColumnDesc** params))          \
  X(17, DRV_NativeSql, (BackendHandle conn, const char* text, char* out, int32_t outLength,     \
                        int32_t* length))                                                       \
  X(18, DRV_BindParams, (BackendHandle stmt, int32_t count, const ParamBindInfo* info))         \
  X(19, DRV_Fetch, (BackendHandle stmt, int32_t rows, Dataset* block))                          \
  X(20, DRV_CloseCursor, (BackendHandle stmt))                                                  \
  X(21, DRV_Commit, (BackendHandle conn))                                                       \
  X(22, DRV_Rollback, (BackendHandle conn))                                                     \
  X(23, GetOpTable, (BackendHandle conn, TypeTable* table))                                     \
  X(24, DRV_MoreResults, (BackendHandle stmt))                                                  \
  X(25, DRV_DDColumnPrivileges, (BackendHandle stmt, const CatalogArgs* args))                  \
  X(26, DRV_DDColumns, (BackendHandle stmt, const CatalogArgs* args))                           \
  X(27, DRV_DDForeignKeys, (BackendHandle stmt, const CatalogArgs* args))                       \
  X(28, DRV_DDPrimaryKeys, (BackendHandle stmt, const CatalogArgs* args))                       \
  X(29, DRV_DDProcedureColumns, (BackendHandle stmt, const CatalogArgs* args))                  \
  X(30, DRV_DDProcedures, (BackendHandle stmt, const CatalogArgs* args))                        \
  X(31, DRV_DDSpecialColumns, (BackendHandle stmt, const CatalogArgs* args))                    \
  X(32, DRV_DDStatistics, (BackendHandle stmt, const CatalogArgs* args))                        \
  X(33, DRV_DDTablePrivileges, (BackendHandle stmt, const CatalogArgs* args))                   \
  X(34, DRV_DDTables, (BackendHandle stmt, const CatalogArgs* args))                            \
  X(35, DRV_DDTypeInfo, (BackendHandle stmt, int16_t sqlType))                                  \
  X(36, DRV_BlockFetch, (BackendHandle stmt, Rowset** rowset, int64_t offset,                   \
                         int64_t* rowsFetched, int64_t* rowCount))                              \
  X(37, DRV_SetPos, (BackendHandle stmt, int64_t row, int32_t operation, int32_t lock,          \
                     uint16_t** rowStatus, int32_t* statusCount, Dataset* rows,                 \
                     const int16_t* columns, int32_t columnCount))                              \
  X(38, DRV_ParamData, (BackendHandle stmt, int32_t* index, int64_t* row,                       \
                        uint16_t** rowStatus, int32_t* extra))                                  \
  X(39, DRV_PutData, (BackendHandle stmt, int32_t internalType, int32_t indicator,              \
                      const void* value, int64_t length))                                       \
  X(40, DRV_GetData, (BackendHandle stmt, int32_t column, int64_t row, int64_t maxLength,       \
                      void** data, int64_t* length, int32_t* internalType, int64_t* total))     \
  X(41, DRV_ScrollFetch, (BackendHandle stmt, Rowset** rowset, int64_t offset,                  \
                          int64_t* rowsFetched, int64_t* rowCount, int32_t orientation))        \
  X(42, DRV_BulkOperations, (BackendHandle stmt, int32_t operation, const void* bookmarks,      \
                             int64_t arraySize, Dataset* rows, const int16_t* list,             \
                             int32_t listLength, uint16_t** rowStatus, int64_t* count,          \
                             void* extra))                                                      \
  X(43, DRV_ExecDirect, (BackendHandle stmt, const char* text, Dataset* params,                 \
                         int32_t count, const ParamBindInfo* info, int64_t* rowCount))          \
  X(44, DRV_ExecDescribe, (BackendHandle stmt, void* arguments))                                \
  X(45, DRV_AllocPrepare, (BackendHandle stmt, void* arguments))                                \
  X(46, DRV_DescribeLayout, (BackendHandle stmt, void* arguments))                              \
  X(47, DRV_ScrollFetchLong, (BackendHandle stmt, void* arguments))                             \
  X(48, DRV_GetLongPiece, (BackendHandle stmt, void* arguments))                                \
  X(49, DRV_ExecBatch, (BackendHandle stmt, void* arguments))                                   \
  X(50, reserved50, (BackendHandle stmt, void* arguments))                                      \
  X(51, DRV_DescribeAll, (BackendHandle stmt, int32_t* columnCount, int32_t* attrCount,         \
                          ColumnDesc** columns, ColumnAttrValue** attrs))                       \
  X(52, DRV_ExecDescribeAll, (BackendHandle stmt, void* arguments))                             \
  X(53, DRV_Cancel, (BackendHandle stmt))                                                       \
  X(54, DRV_ExecDirectBound, (BackendHandle stmt, const char* text, Dataset* params,            \
                              int32_t count, const void* namedRecords, int64_t* rowCount))      \
  X(55, DRV_XaClose, (BackendHandle conn, const char* xaInfo, int32_t rmid, long flags))       \
  X(56, DRV_XaCommit, (BackendHandle conn, const XID* xid, int32_t rmid, long flags))           \
  X(57, DRV_XaComplete, (BackendHandle conn, int32_t* handle, int32_t* result, int32_t rmid,    \
                         long flags))                                                           \
  X(58, DRV_XaEnd, (BackendHandle conn, const XID* xid, int32_t rmid, long flags))              \
  X(59, DRV_XaForget, (BackendHandle conn, const XID* xid, int32_t rmid, long flags))           \
  X(60, DRV_XaOpen, (BackendHandle conn, int32_t one, const char* xaInfo, int32_t rmid,         \
                     long flags))                                                               \
  X(61, DRV_XaPrepare, (BackendHandle conn, const XID* xid, int32_t rmid, long flags))          \
  X(62, DRV_XaRecover, (BackendHandle conn, XID* xids, long count, int32_t rmid, long flags))   \
  X(63, DRV_XaRollback, (BackendHandle conn, const XID* xid, int32_t rmid, long flags))         \
  X(64, DRV_XaStart, (BackendHandle conn, const XID* xid, int32_t rmid, long flags))            \
  X(65, DRV_BindCols, (BackendHandle stmt, void* arguments))
// clang-format on

struct DriverOps {
#define KV_DRIVER_OP_FIELD(slot, name, params) int(*name) params;
  KV_DRIVER_OPS(KV_DRIVER_OP_FIELD)
#undef KV_DRIVER_OP_FIELD
};

inline constexpr int DRIVER_OPS_SLOTS = 66;
static_assert(sizeof(DriverOps) == DRIVER_OPS_SLOTS * sizeof(void*),
              "DriverOps holds exactly 66 function pointers");
#define KV_DRIVER_OP_OFFSET(slot, name, params) \
  static_assert(offsetof(DriverOps, name) == (slot) * sizeof(void*), #name " is out of place");
KV_DRIVER_OPS(KV_DRIVER_OP_OFFSET)
#undef KV_DRIVER_OP_OFFSET

// Indexed view of the table. Slot types differ, so a slot travels as an
// opaque pointer; the cursor library copies slots and overrides some by
// number with operations of the matching type.
using DriverOpAny = void (*)();
DriverOpAny DriverOps_Slot(const DriverOps& ops, int slot);
void DriverOps_SetSlot(DriverOps& ops, int slot, DriverOpAny op);
// The name of a slot ("DRV_Fetch", "reserved14"), or "?" outside 0-65.
const char* DriverOps_SlotName(int slot);

// Fills every empty slot with an operation that answers 43 ("Driver not
// capable"), so the layer never calls through a null pointer.
void DriverOps_FillEmpty(DriverOps& ops);
// Fills every slot with an operation that answers 1 ("Driver does not
// support this function"): the back end of a deliverable that has none of
// its own (the large-client libraries).
void DriverOps_FillUnsupported(DriverOps& ops);

// Back-end flags word.
enum : uint32_t {
  BACKEND_FREES_DATASETS = 1,  // the layer frees datasets it hands over after the call
  BACKEND_THREAD_SAFE = 2,     // no global driver lock around back-end calls
};

struct Connection;

// A back end's connect handler, which answers SQLDriverConnect and the
// connect paths that go through it: it gathers the connection's settings
// (connection string, odbc.ini, login dialog), fills the connection record
// and ends with ConnOpen. Texts are UTF-8; the lengths are SQLSMALLINT
// values (SQL_NTS allowed for the in string); the mark is 'A' or 'W'.
// Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA (the login dialog
// was cancelled) or SQL_ERROR with the connection's pending error.
using BackendDriverConnect = int (*)(Connection* conn, void* window, const char* in,
                                     int16_t inLength, char* out, int16_t outMax,
                                     int16_t* outLength, uint16_t completion, int mark);

// The back-end record: what a registration fills. A back end without a
// connect handler leaves it null; connecting then answers "not supported".
struct BackendRecord {
  uint32_t flags;
  const DriverOps* ops;
  BackendDriverConnect driverConnect = nullptr;
};

// Each driver library links exactly one back end, which defines these two.
// backend_register fills the record (0 or a DrvError code); backend_detach
// runs when the library is unloaded (returns 1).
int backend_register(BackendRecord* record);
int backend_detach();
