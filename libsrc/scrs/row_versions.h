// The row-version table: KVARVC in the user's database holds, per
// (connection, cursor, key), an MD5 digest of the row's values as the cursor
// last saw them. A fetch compares each row's digest with the stored one:
// rows seen for the first time are recorded, rows whose digest changed are
// reported updated and their digest replaced. The table is read and written
// over a back-end connection of its own, so its rows are committed apart
// from the application's transaction. The database administrator creates
// the table.
//
// HCONN and HCURS are 16 characters: 8 hexadecimal digits of a random
// value drawn once per process, then the handle's 8, so that two
// processes whose handles have the same values keep their rows apart.
#pragma once

#include <cstdint>
#include <string>

#include "drv_dvz/backend_records.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct ScrRowVersions {
  const BackendRecord* owner;  // the back end's operations
  bool bindsParams;            // the back end takes bound parameter records
  BackendHandle connection;    // the cursor's connection (HCONN)
  BackendHandle statement;     // the cursor's statement (HCURS)
  BackendHandle rvConnection;  // the table's own connection and statement
  BackendHandle rvStatement;
  std::string hconn, hcurs;
};

// The 16-character text of a handle in this process.
std::string RVC_HandleText(BackendHandle handle);

// Opens the table's own connection with the parameters the cursor
// library's connect kept for `connection`: 0, 15 (none kept), 16 or the
// back end's code.
int RVC_Open(ScrRowVersions** out, const BackendRecord* owner, BackendHandle connection, BackendHandle statement,
             bool bindsParams);
// Frees the statement, closes the connection and the handle; null is fine.
void RVC_Close(ScrRowVersions** handle);
// Deletes the cursor's rows. A failure moves the table connection's
// messages to `cursor` followed by IM926, and returns the back end's code.
int RVC_DeleteAll(ScrRowVersions* handle, BackendStatement* cursor);
// Compares and records the rowset's rows (`keys`: their key values, one row
// per rowset row; `rows`: the rowset), setting each status to 0, 2 (the row
// changed since it was last seen) or 5. 0, 15 (two rows for one key) or
// the back end's code.
int RVC_Verify(ScrRowVersions* handle, const Dataset* keys, const Dataset* rows, uint16_t* statuses);
// Stores new digests for the rows whose status is 2 (5 when that fails).
int RVC_Update(ScrRowVersions* handle, const Dataset* keys, const Dataset* rows, uint16_t* statuses);
// MD5 of a row's values in column order (NULL adds nothing; the long types
// 15, 16 and 26 take no part). 0, 15 or 16.
int RVC_RowDigest(const Dataset* dataset, int32_t row, uint8_t digest[16]);
// 32 upper-case hexadecimal digits.
std::string RVC_Hex(const uint8_t digest[16]);
