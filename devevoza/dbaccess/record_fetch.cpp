// The DEVEVOZA record fetch by record id: the record read with its lock
// (locally, or from the server of a remote database) into the buffer's
// request image, which grows to hold it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/dbaccess/cursor_find.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbaccess/net/requests.h"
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
  std::vector<uint8_t> fetched;
  const uint8_t* source = nullptr;
  int length = 0;
  if (record && record->remote) {
    // Request 70 for the buffer's table; the record comes back whole.
    NcRecordRequest fetch;
    fetch.code = kNcrFetch;
    fetch.recordId = static_cast<uint32_t>(recordId);
    fetch.lockFlags = static_cast<uint8_t>(lockMode);
    fetch.maxRecord = static_cast<uint16_t>(std::min(kImageMaxSize, 0xFFFF));
    fetch.callerValue = static_cast<uint16_t>(buffer->table);
    NcRecordTarget target;
    target.image = &fetched;
    target.limit = kImageMaxSize;
    length = ncrRecord(dbCurrent().number, fetch, &target);
    if (length > kImageMaxSize) return kDbMissingRecord;
    // A server's record is taken only once it decodes: a walk over all its
    // fields stays within its length.
    if (length > 0) {
      bool damaged = false;
      recImageFieldFind(RecImage{fetched.data(), length, buffer->table, recordId}, kRecImageMax, 0, &damaged);
      if (damaged) return ncReplyDamaged(dbCurrent().number, nullptr);
    }
    source = fetched.data();
  } else {
    const auto* list = fieldList ? static_cast<const uint16_t*>(*fieldList) : nullptr;
    bool compacted = false;
    length = dbFindByRecid(recordId, lockMode, kImageMaxSize, buffer->requestName, buffer->table, list, &compacted);
    source = dbScratchBuffer();
  }
  // A record that is gone is the buffers' missing record.
  if (length == -1) return kDbMissingRecord;
  if (length < 0) return length;
  picb* image = buffer->requestImage;
  if (bfCapacity(image) < length + 1) image = bfgetlarger(image, length);
  if (!image) return kBfStop;
  std::memcpy(image->data, source, static_cast<size_t>(length));
  image->data[length] = kRecLeadEnd;
  image->recordId = recordId;
  image->typeInfo = dbTypeInfoDevevoza();
  buffer->requestImage = image;
  return length;
}

}  // namespace dvzentry
