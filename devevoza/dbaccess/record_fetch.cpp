// The DEVEVOZA record fetch by record id: the record read with its lock
// into the buffer's request image, which grows to hold it.
#include <cstring>

#include "devevoza/dbaccess/cursor_find.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/record_entries.h"
#include "devevoza/dbaccess/record_reads.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/session/db_connect.h"

namespace dvzentry {

// The record of the buffer's table at the id, read into the buffer's
// request image (grown to fit): its length or the find's status.
int dbRecordFetch(BufferDesc* buffer, int64_t recordId, int lockMode, const void** fieldList) {
  const DbConnectRecord* record = dbCurrent().connection;
  if (record && record->remote) dbEntryNotBuilt("DEVEVOZA", "recordFetch");
  const auto* list = fieldList ? static_cast<const uint16_t*>(*fieldList) : nullptr;
  bool compacted = false;
  const int length =
      dbFindByRecid(recordId, lockMode, kImageMaxSize, buffer->requestName, buffer->table, list, &compacted);
  // A record that is gone is the buffers' missing record.
  if (length == -1) return kDbMissingRecord;
  if (length < 0) return length;
  picb* image = buffer->requestImage;
  if (bfCapacity(image) < length + 1) image = bfgetlarger(image, length);
  if (!image) return kBfStop;
  std::memcpy(image->data, dbScratchBuffer(), static_cast<size_t>(length));
  image->data[length] = kRecLeadEnd;
  image->recordId = recordId;
  image->typeInfo = dbTypeInfoDevevoza();
  buffer->requestImage = image;
  return length;
}

}  // namespace dvzentry
