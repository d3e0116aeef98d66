/*
 * Detects which rows of a cursor changed since they were last read, by keeping an MD5 digest of
 * the row under the digest of its key in the table KVARVC. RVC_Open makes a second connection with
 * the parameters of the cursor's own one, and its single statement serves the SELECT, UPDATE,
 * INSERT and DELETE in turn, so each pass prepares its text anew. RVC_Verify compares fresh
 * digests with the stored ones, sets the row statuses, then has RVC_Update rewrite the changed
 * entries and inserts the new ones. RVC_Close deletes no entries, so RVC_DeleteAll has to run
 * before it.
 */
#include "scrs/row_versions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/wrap.h"
#include "util/md5.h"

namespace {

constexpr int kCheckTheTable = 151;  // IM926
constexpr OptionId kRowsAffected = 0x32010000;
constexpr int32_t kHexWidth = 36;  // a type-19 cell: 2-byte length, 32 digits and room

const DriverOps& ops(const ScrRowVersions& h) { return *h.owner->ops; }

uint32_t draw_tag() {
  uint32_t value = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A short read counts as a failure too, so a partly filled value is never used as it is.
  if (fd < 0 || read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
    value = std::random_device{}() ^ static_cast<uint32_t>(getpid());
  if (fd >= 0) close(fd);
  return value;
}

// A value drawn once per process from the system's entropy; a forked child
// draws its own.
uint32_t process_tag() {
  static std::mutex lock;
  static pid_t owner = 0;
  static uint32_t tag = 0;
  std::lock_guard guard(lock);
  // After a fork the child inherits owner and tag, but its pid differs from owner, so it draws
  // again. The first call draws for the same reason, as owner starts at 0.
  if (owner != getpid()) {
    owner = getpid();
    tag = draw_tag();
  }
  return tag;
}

// A one-row dataset of type-19 texts (the back end keeps it).
Dataset* hex_params(const std::vector<std::string>& texts) {
  auto* d = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  if (!d || DatasetInit(d, static_cast<int>(texts.size())) != 0) {
    std::free(d);
    return nullptr;
  }
  d->rowCapacity = 1;
  for (size_t c = 0; c < texts.size(); ++c) {
    DatasetColumn& column = d->columns[c];
    // The count grows with the column being set up, so DatasetDelete after a failed allocation
    // finds the columns reached so far.
    d->colCount = static_cast<uint16_t>(c + 1);
    column.type = DST_CHAR_LEN2;
    column.width = kHexWidth;
    if (DatasetColAlloc(&column, 1) != 0) {
      DatasetDelete(d);
      return nullptr;
    }
    // The cell holds a 2-byte length and then the characters without a terminator: 2 + 32 = 34
    // bytes for a digest, within the width of 36. A longer text than 34 characters would not fit.
    DatasetPrefixWrite(Dataset_Cell(column, 0), 2, static_cast<uint32_t>(texts[c].size()));
    std::memcpy(Dataset_Cell(column, 0) + 2, texts[c].data(), texts[c].size());
    column.indicators[0] = 0;
  }
  d->rowCount = 1;
  return d;
}

// Sends the texts as the statement's parameters and runs it.
int run(ScrRowVersions& h, const std::vector<std::string>& texts) {
  Dataset* params = hex_params(texts);
  if (!params) return DRVERR_MEMORY;
  int rc = ops(h).DRV_SetParams(h.rvStatement, params);
  if (rc != DRV_OK) {
    // The dataset is still ours only while DRV_SetParams has failed; once it succeeds the back end
    // keeps it, so the later error return must not delete it.
    DatasetDelete(params);
    return rc;
  }
  if (h.bindsParams) {
    std::vector<ParamBindInfo> records(texts.size(), ParamBindInfo{1, 1, 32, 0, 1});
    if ((rc = ops(h).DRV_BindParams(h.rvStatement, static_cast<int32_t>(records.size()), records.data())) != DRV_OK)
      return rc;
  }
  return ops(h).DRV_Execute(h.rvStatement);
}

std::string where_cursor(const ScrRowVersions& h) {
  // Both texts come from RVC_HandleText and hold hex digits only, so they can stand between quotes
  // without escaping.
  return "HCONN = '" + h.hconn + "' AND HCURS = '" + h.hcurs + "'";
}

// Row k of `keys` must belong to row k of `rows`; the two datasets are matched by index alone.
int digests(const Dataset* keys, const Dataset* rows, int32_t k, std::string* key, std::string* row) {
  uint8_t digest[16];
  if (int rc = RVC_RowDigest(keys, k, digest); rc != DRV_OK) return rc;
  *key = RVC_Hex(digest);
  if (int rc = RVC_RowDigest(rows, k, digest); rc != DRV_OK) return rc;
  *row = RVC_Hex(digest);
  return DRV_OK;
}

// The stored digest of a key: 0 with *found, or 15 for two rows.
int stored_digest(ScrRowVersions& h, const std::string& key, bool* found, std::string* stored) {
  *found = false;
  if (int rc = run(h, {key}); rc != DRV_OK) return rc;
  Dataset block{};
  // Up to two rows are asked for, so that a key stored twice is noticed instead of the first entry
  // being taken.
  int rc = scs_FetchOwnRows(ops(h), h.rvStatement, 2, &block);
  if (rc == DRV_OK && block.rowCount > 1) rc = DRVERR_GENERAL;
  // A wide connection answers the digits in UTF-16.
  if (rc == DRV_OK && block.rowCount == 1) rc = DatasetWideToAnsi(&block);
  if (rc == DRV_OK && block.rowCount == 1 && block.colCount > 0) {
    char text[64] = {};
    int64_t length = 32;
    rc = DatasetGetValue(&block, 0, 0, text, &length);
    *found = true;
    *stored = std::string(text, static_cast<size_t>(length));
  }
  DatasetFree(&block);
  // Closed on success and on a failed fetch alike, since the caller runs the same prepared SELECT
  // again for the next key.
  ops(h).DRV_CloseCursor(h.rvStatement);
  return rc;
}

}  // namespace

// 8 digits of process tag and 8 of handle, with the terminator 17 characters. Tag 0x1A2B3C4D and
// handle 5 give "1A2B3C4D00000005". The tag keeps equal handle numbers of different processes
// apart.
std::string RVC_HandleText(BackendHandle handle) {
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", process_tag(), static_cast<unsigned>(handle));
  return text;
}

// High half of each byte first, so 0x3F becomes "3F" and 16 bytes give 32 digits. RVC_Verify
// compares these texts, so the upper case must match what is stored.
std::string RVC_Hex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xF];
  }
  return text;
}

int RVC_RowDigest(const Dataset* dataset, int32_t row, uint8_t digest[16]) {
  if (!dataset || row < 0 || row >= dataset->rowCount) return DRVERR_GENERAL;
  MD5Context md5;
  MD5Init(&md5);
  std::vector<char> value;
  for (int c = 0; c < dataset->colCount; ++c) {
    const DatasetColumn& column = dataset->columns[c];
    // Long columns stay out of the digest, for key and row alike.
    if (Dataset_IsLongType(column.type)) continue;
    value.assign(static_cast<size_t>(column.width) + 8, '\0');
    // Goes in as the room in the buffer and comes back as the length of the value, which is what
    // gets hashed.
    int64_t length = static_cast<int64_t>(value.size());
    if (int rc = DatasetGetValue(dataset, row, c, value.data(), &length); rc != DRV_OK) return rc;
    MD5Update(&md5, value.data(), static_cast<size_t>(length));
  }
  MD5Final(digest, &md5);
  return DRV_OK;
}

int RVC_Open(ScrRowVersions** out, const BackendRecord* owner, BackendHandle connection, BackendHandle statement,
             bool bindsParams) {
  *out = nullptr;
  BackendConnection* c = Backend_Connection(connection);
  BackendServer* server = c ? Backend_Server(c->scrServer) : nullptr;
  if (!server || !owner) return DRVERR_GENERAL;
  ConnectParams params{};
  bool kept = false;
  {
    // The list lock covers only the search and the copy; the connect below runs without it.
    std::lock_guard guard(SCR_ConnListLock());
    for (ScrConnEntry* e = server->scrConnections; e && !kept; e = e->next)
      if (e->connection == connection) {
        params = e->params;  // the entry lives until this connection's disconnect
        kept = true;
      }
  }
  if (!kept) return DRVERR_GENERAL;
  auto* h = new (std::nothrow) ScrRowVersions{owner, bindsParams, connection, statement, 0, 0,
                                              RVC_HandleText(connection), RVC_HandleText(statement)};
  if (!h) return DRVERR_MEMORY;
  int rc = owner->ops->DRV_Connect(c->scrServer, &params, &h->rvConnection);
  if (rc == DRV_OK) rc = owner->ops->DRV_AllocStmt(h->rvConnection, &h->rvStatement);
  if (rc != DRV_OK) {
    // The new handles start at 0 and RVC_Close skips a zero handle, so it can undo a half-finished
    // open. *out is still null here.
    RVC_Close(&h);
    return rc;
  }
  *out = h;
  return DRV_OK;
}

void RVC_Close(ScrRowVersions** handle) {
  ScrRowVersions* h = *handle;
  if (!h) return;
  if (h->rvStatement) ops(*h).DRV_FreeStmt(h->rvStatement);
  if (h->rvConnection) ops(*h).DRV_Disconnect(h->rvConnection);
  delete h;
  *handle = nullptr;
}

int RVC_DeleteAll(ScrRowVersions* h, BackendStatement* cursor) {
  const std::string text = "DELETE FROM KVARVC WHERE " + where_cursor(*h);
  int rc = ops(*h).DRV_Prepare(h->rvStatement, text.c_str());
  if (rc == DRV_OK) rc = ops(*h).DRV_Execute(h->rvStatement);
  if (rc == DRV_OK || !cursor) return rc;
  // Moves the diagnostics of the statement, then of the connection, to the cursor. Clearing the
  // head leaves the records with one owner. Without a cursor only the code is returned.
  for (BackendHandle source : {h->rvStatement, h->rvConnection})
    if (DvzDiagList* list = DVZ_ListOf(source)) {
      DVZ_AppendError(&cursor->diag, list->head);
      list->head = nullptr;
    }
  DVZ_AppendError(&cursor->diag, DVZ_NewError(kCheckTheTable));
  return rc;
}

// Handles only rows already marked ROW_UPDATED. One that fails, or whose entry is no longer there
// (0 rows affected), becomes ROW_ERROR and the loop goes on, so DRV_OK does not mean that every
// row was written.
int RVC_Update(ScrRowVersions* h, const Dataset* keys, const Dataset* rows, uint16_t* statuses) {
  const std::string text = "UPDATE KVARVC SET ROWVER = ? WHERE " + where_cursor(*h) + " AND KEYVER = ?";
  if (int rc = ops(*h).DRV_Prepare(h->rvStatement, text.c_str()); rc != DRV_OK) return rc;
  for (int32_t k = 0; k < rows->rowCount; ++k) {
    if (statuses[k] != ROW_UPDATED) continue;
    std::string key, row;
    int32_t affected = 0;
    int16_t length = 0;
    int rc = digests(keys, rows, k, &key, &row);
    // Order of the markers: the new ROWVER first, then KEYVER. The INSERT in RVC_Verify takes them
    // the other way round.
    if (rc == DRV_OK) rc = run(*h, {row, key});
    if (rc == DRV_OK) rc = ops(*h).DRV_GetInfo(h->rvStatement, kRowsAffected, &affected, sizeof affected, &length);
    if (rc != DRV_OK || affected < 1) statuses[k] = ROW_ERROR;
  }
  return DRV_OK;
}

int RVC_Verify(ScrRowVersions* h, const Dataset* keys, const Dataset* rows, uint16_t* statuses) {
  if (!rows || rows->rowCount == 0) return DRV_OK;
  if (!keys || keys->rowCount < rows->rowCount) return DRVERR_GENERAL;
  const std::string select = "SELECT ROWVER FROM KVARVC WHERE " + where_cursor(*h) + " AND KEYVER = ?";
  if (int rc = ops(*h).DRV_Prepare(h->rvStatement, select.c_str()); rc != DRV_OK) return rc;
  bool updated = false, added = false;
  for (int32_t k = 0; k < rows->rowCount; ++k) {
    std::string key, row, stored;
    bool found = false;
    if (int rc = digests(keys, rows, k, &key, &row); rc != DRV_OK) return rc;
    if (int rc = stored_digest(*h, key, &found, &stored); rc != DRV_OK) return rc;
    // For three rows whose stored digest is equal, different and absent, this gives ROW_SUCCESS,
    // ROW_UPDATED and ROW_ADDED. The second keeps its status once rewritten; the third ends as
    // ROW_SUCCESS once inserted.
    statuses[k] = !found ? ROW_ADDED : stored != row ? ROW_UPDATED : ROW_SUCCESS;
    updated = updated || statuses[k] == ROW_UPDATED;
    added = added || statuses[k] == ROW_ADDED;
  }
  // The writes wait until the loop above has ended, because preparing them replaces the SELECT on
  // the shared statement.
  if (updated)
    if (int rc = RVC_Update(h, keys, rows, statuses); rc != DRV_OK) return rc;
  if (!added) return DRV_OK;
  const std::string insert = "INSERT INTO KVARVC VALUES ( '" + h->hconn + "', '" + h->hcurs + "', ?, ?)";
  if (int rc = ops(*h).DRV_Prepare(h->rvStatement, insert.c_str()); rc != DRV_OK) return rc;
  for (int32_t k = 0; k < rows->rowCount; ++k) {
    if (statuses[k] != ROW_ADDED) continue;
    // Set before the attempt, so an early return leaves this row in error; rows after it still
    // read ROW_ADDED.
    statuses[k] = ROW_ERROR;
    std::string key, row;
    int rc = digests(keys, rows, k, &key, &row);
    if (rc == DRV_OK) rc = run(*h, {key, row});
    if (rc != DRV_OK) return rc;
    statuses[k] = ROW_SUCCESS;
  }
  return DRV_OK;
}
