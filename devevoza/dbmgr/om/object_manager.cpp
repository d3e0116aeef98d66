/*
 * Finds the `_StorageObject` record of an object and turns it into an ObjectDescriptor.
 * omObjectRead drives the path: omStorageObjectKey takes the database's recid and the index root
 * from block one of the schema area, omFindIntegerKey searches that index, and the record found is
 * decoded field by field. Nothing here changes a stored block or keeps a result between calls.
 * Failures come back as non-zero codes, except where a read of block one is asked to be fatal.
 */
#include "devevoza/dbmgr/om/object_manager.h"

#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rm/record_manager.h"

namespace {

// omObjectRead reads into a stack buffer of this size and refuses a longer record.
constexpr int kRecordReadMax = 256;

// `_StorageObject` fields.
constexpr int kFieldNumber = 4;
constexpr int kFieldValue32 = 5;
constexpr int kFieldValue16 = 6;
constexpr int kFieldArea = 7;
constexpr int kFieldObjectBlock = 8;
constexpr int kFieldRoot = 9;
constexpr int kFieldAttributes = 10;

}  // namespace

uint32_t omBlockOneU32(DsmContext* context, int area, int offset, bool fatalWhenMissing) {
  // The share lock is held just long enough to copy four bytes, so the stored value may change
  // once this returns.
  BufferControl* b = bmLockBuffer(context, area, bkBlockDbkey(context, area, 1), kBmShare, 1);
  if (b == nullptr) {
    // A caller that passes false cannot tell a block it could not lock from a stored 0.
    if (fatalWhenMissing) dbFatalMessage(context, kMsgOmSpecialRootLock);
    return 0;
  }
  const uint32_t value = loadLE32(bmBlockAddress(context, b) + offset);
  bmReleaseBuffer(context, b);
  return value;
}

int omRecordInteger(const uint8_t* record, int length, int field, int32_t* out) {
  RecFieldValue value{};
  value.type = kRecLong;
  // The record's end is passed as the limit for decoding. On -1 `out` is untouched; otherwise it
  // is written whatever the indicator says, so callers must test for kRecValue before using it.
  if (recGetFieldLimit(record, field, 0, &value, record + length) != kRecOk) return -1;
  *out = value.value.integer;
  return value.indicator;
}

// The order of `values` must be that of the index's key fields. -1 means that no usable key was
// built, kOmErrNotFound that the search did not succeed.
int omFindIntegerKey(DsmContext* context, int index, int area, int32_t root,
                     std::initializer_list<int32_t> values, int32_t* recordId) {
  const std::vector<uint8_t> stored = keyStoredIntegers(index, values);
  // The leaf entry's key is the stored key without its 3-byte header.
  if (stored.size() <= 3) return -1;
  KeyRequest find;
  find.key.assign(stored.begin() + 3, stored.end());
  find.area = area;
  find.root = root;
  find.flags = kCxUnique | kCxListEntry;
  if (cxFindUnique(context, &find) != 0) return kOmErrNotFound;
  *recordId = static_cast<int32_t>(find.recordId);
  return 0;
}

int omStorageObjectKey(DsmContext* context, int type, int number, int32_t* dbkey) {
  const uint32_t dbRecid = omBlockOneU32(context, kAreaSchema, kMbDbRecid, false);
  const auto root = static_cast<int32_t>(omBlockOneU32(context, kAreaSchema, kMbStorageObjectRoot, false));
  return omFindIntegerKey(context, kIndexStorageObject, kAreaSchema, root,
                          {static_cast<int32_t>(dbRecid), type, number}, dbkey);
}

int omObjectRead(DsmContext* context, int type, int number, ObjectDescriptor* out) {
  int32_t dbkey = 0;
  if (const int found = omStorageObjectKey(context, type, number, &dbkey); found != 0) return found;
  uint8_t record[kRecordReadMax];
  const int length = rmRecordRead(context, kAreaSchema, dbkey, record);
  if (length < 0 || length > kRecordReadMax) {
    dbMessageNumber(context, kMsgOmRecordLength, {{int64_t{length}}});
    return -1;
  }
  struct Field {
    int number;
    int32_t* value;
    bool required;
  };
  int32_t objectNumber = 0;
  ObjectDescriptor d;
  // Each field is decoded straight into `d`. Only value16 and value32 may be without a value, and
  // they then become 0.
  const Field fields[] = {{kFieldNumber, &objectNumber, true},    {kFieldArea, &d.area, true},
                          {kFieldObjectBlock, &d.objectBlock, true}, {kFieldRoot, &d.root, true},
                          {kFieldAttributes, &d.attributes, true}, {kFieldValue16, &d.value16, false},
                          {kFieldValue32, &d.value32, false}};
  for (const Field& f : fields) {
    const int indicator = omRecordInteger(record, length, f.number, f.value);
    if (indicator == kRecValue) continue;
    // A field that cannot be decoded is refused even when it is optional.
    if (indicator == -1 || f.required) {
      dbMessageNumber(context, kMsgOmFieldUnknown, {{int64_t{f.number}}});
      return -1;
    }
    *f.value = 0;
  }
  // For these two indexes in the control area the root comes from that area's block one and
  // replaces the record's field. The read is fatal on failure, so a root of 0 is never taken from
  // a block that could not be locked.
  if (type == kOmIndex && d.area == kAreaControl) {
    if (number == kIndexArea) d.root = static_cast<int32_t>(omBlockOneU32(context, kAreaControl, kCbAreaRoot, true));
    if (number == kIndexAreaExtent) {
      d.root = static_cast<int32_t>(omBlockOneU32(context, kAreaControl, kCbAreaExtentRoot, true));
    }
  }
  *out = d;
  // `out` is written only here, so a failed read leaves the caller's descriptor unchanged.
  return 0;
}
