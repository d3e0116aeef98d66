/*
 * Brings the stored meta-schema up to date inside one transaction: it corrects widths, formats and
 * fetch types of field records, renumbers or drops data-type rows, and removes the money
 * statistics tables with the records that refer to them. drConnectFixup runs the steps in a fixed
 * order and ends them with one commit or one undo. SysMonTables, filled by a pass over the file
 * records, hands a table number and several RECIDs to the later steps. The steps first collect
 * RECIDs through an index walk, then read and change the records through FxRecord. A put alters
 * the image in memory, so the change is stored when write() follows.
 */
#include "devevoza/schema/connect_fixup.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/messages.h"
#include "tools/kvdb/meta_catalogue.h"

namespace {

// The answer when a transaction is already open, and when a step failed but its undo succeeded.
constexpr int kFxFailed = 2;
// A starting size, not a limit: FxRecord::read enlarges the image when a record is longer.
constexpr uint32_t kFxFirstRoom = 8192;
// Room a record may grow by through the puts of one routine.
constexpr uint32_t kFxPutRoom = 4096;
// drSDTypePrecUpd leaves the data types alone when their index lies in another area.
constexpr int kFxSystemArea = 6;
constexpr int32_t kFxUserTableLast = 32767;

// Meta-schema field numbers the fix-up reads and writes.
constexpr int kFilName = 2, kFilNumber = 4, kFilTemplate = 9, kFilCache = 29;
constexpr int kFldFile = 2, kFldName = 3, kFldDataType = 4, kFldDtype = 5, kFldMandatory = 8, kFldFormat = 9,
              kFldRpos = 11, kFldDecimals = 12, kFldFetchType = 51, kFldWidth = 52, kFldPhyspos = 53;
constexpr int kIdxFile = 2;
constexpr int kIdxFldIndex = 2;
constexpr int kTypName = 2, kTypCode = 3, kTypPrecision = 4;
constexpr int kAuthTbl = 5;
constexpr int kViewName = 2;

// The indexes the walks go through.
constexpr int kIxFileName = 1;
constexpr int kIxFieldFile = 2;
constexpr int kIxIndexFile = 5;
constexpr int kIxIndexFieldIndex = 6;
constexpr int kIxSysTabAuth = 1061;
constexpr int kIxSysViews = 1031;

// Messages.
constexpr int kMsgFixupStart = 9261;
constexpr int kMsgFixupInTransaction = 9392;
constexpr int kMsgFixupBegin = 8579;
constexpr int kMsgFixupLevel = 9105;
constexpr int kMsgIndexInfo = 6860;
constexpr int kMsgKeyBuild = 5102;
constexpr int kMsgRecordRead = 5107;
constexpr int kMsgFieldAccess = 5100;
constexpr int kMsgRecordWrite = 5101;
constexpr int kMsgKeyDelete = 5096;
constexpr int kMsgKeyMove = 5098;
constexpr int kMsgRecordDelete = 6892;
constexpr int kMsgTypeKeyDelete = 5124;
constexpr int kMsgFileNumber = 6879;

// The sizes are compared first because std::equal takes just the start of b. The casts are needed
// because std::toupper is undefined for negative char values.
bool fxSameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// One record read through the storage manager, its fields read and
// written by field number.
class FxRecord {
 public:
  FxRecord(DsmContext* context, int table) : context_(context), table_(table), image_(kFxFirstRoom) {}

  // 0, or the read's status after message 5107.
  int read(int64_t recordId) {
    // A read drops any change not yet written, so when one FxRecord serves several records,
    // write() has to come before the next read.
    recordId_ = recordId;
    changed_ = false;
    for (;;) {
      DsmRecordDesc d{recordId, table_, image_.data(), 0, static_cast<uint32_t>(image_.size())};
      const int status = dsmRecordGet(context_, &d, 0);
      if (status == kDsmRecordBufferTooSmall) {
        // The failed call has left the needed length in d, so the image is enlarged to that plus
        // 64 bytes and the read is tried again.
        image_.assign(d.length + 64, 0);
        continue;
      }
      if (status != 0) {
        msgn(kMsgRecordRead, {recordId, status});
        return status;
      }
      size_ = static_cast<int>(d.length);
      // Puts work in place and may lengthen the record, so spare room is kept behind it. A record
      // of 6000 bytes in the first image of 8192 needs 6000 + 4096 = 10096, and the image grows to
      // that.
      if (image_.size() < d.length + kFxPutRoom) image_.resize(d.length + kFxPutRoom);
      return 0;
    }
  }

  int64_t recordId() const { return recordId_; }
  bool changed() const { return changed_; }

  // The integer (or RECID) field, or `otherwise` for the unknown value.
  int32_t integer(int field, int32_t otherwise = 0) const {
    int32_t value = 0;
    int indicator = 0;
    // A failed get and the unknown value both give `otherwise`, so a caller that must tell unknown
    // from a real 0 has to pass a different default.
    if (recGetLONG(image_.data(), field, 0, &value, &indicator) != kRecOk || indicator != kRecValue) return otherwise;
    return value;
  }
  std::string text(int field) const {
    std::vector<uint8_t> room(kFxFirstRoom);
    for (;;) {
      RecBytes value{room.data(), static_cast<uint32_t>(room.size()), 0};
      int indicator = 0;
      const int status = recGetBYTES(image_.data(), field, 0, &value, &indicator);
      // A value that was cut is fetched again with the largest room. The size test allows this
      // once, so a value still reported as cut cannot loop for ever.
      if (status == kRecOk && (indicator & kRecCutIndicator) && room.size() < kRecValueMax + 1u) {
        room.resize(kRecValueMax + 1u);
        continue;
      }
      // Unknown, failed and truly empty fields all come back as an empty string.
      if (status != kRecOk || (indicator & kRecUnknown)) return {};
      return std::string(reinterpret_cast<const char*>(room.data()), value.length);
    }
  }

  // Each put answers 0, or -1 after message 5100 with the field's name.
  int putInteger(int field, int32_t value, const char* name) {
    return checked(recPutLONG(image_.data(), capacity(), &size_, field, 0, value, kRecValue), name);
  }
  int putLogical(int field, bool value, const char* name) {
    return checked(recPutBOOL(image_.data(), capacity(), &size_, field, 0, value ? 1 : 0, kRecValue), name);
  }
  int putText(int field, std::string_view value, const char* name) {
    // RecBytes takes a writable pointer, which a string_view cannot give, so the value is copied
    // first.
    std::string copy(value);
    RecBytes bytes{reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()),
                   static_cast<uint32_t>(copy.size())};
    return checked(recPutBYTES(image_.data(), capacity(), &size_, field, 0, &bytes, kRecValue), name);
  }
  int putBytes(int field, const std::string& value, const char* name) { return putText(field, value, name); }

  // Writes a changed record back: 0, or the status after message 5101.
  int write() {
    // Unchanged records cost nothing here, which lets the walks call write() after each field
    // without checking. What is written is the record alone: fxTypeRow, which changes the code its
    // index is keyed on, moves the index entry itself.
    if (!changed_) return 0;
    DsmRecordDesc d{recordId_, table_, image_.data(), static_cast<uint32_t>(size_), 0};
    const int status = dsmRecordUpdate(context_, &d, 0, nullptr);
    if (status != 0) {
      msgn(kMsgRecordWrite, {recordId_});
      return status;
    }
    changed_ = false;
    return 0;
  }

 private:
  int capacity() const { return static_cast<int>(image_.size()); }
  int checked(int status, const char* name) {
    if (status < 0) {
      const meta::TableDef* def = meta::tableByNumber(table_);
      msgn(kMsgFieldAccess, {name, def ? std::string(def->name).c_str() : ""});
      return -1;
    }
    // Any successful put marks the record, even one that stores the value already there.
    changed_ = true;
    return 0;
  }

  DsmContext* context_;
  int table_;
  int64_t recordId_ = 0;
  // The image is larger than the record. size_ is the part in use, and it is passed to each put by
  // address so that it follows the record's growth.
  std::vector<uint8_t> image_;
  int size_ = 0;
  bool changed_ = false;
};

// The RECIDs of an index's entries in key order, with their keys when
// asked: 0, or the failing status after message 6860.
int fxIndexWalk(DsmContext* context, int table, int index, std::vector<int64_t>* ids,
                std::vector<DsmKey>* keys = nullptr) {
  // The whole list is gathered and the cursor released before the caller acts, so callers may
  // delete entries of the same index afterwards. An empty index gives 0 and an empty list.
  ids->clear();
  if (keys) keys->clear();
  int cursor = -1;
  if (const int status = dsmCursorCreate(context, table, index, &cursor, 0); status != 0) {
    msgn(kMsgIndexInfo, {index});
    return status;
  }
  DsmKey key{};
  int64_t id = 0;
  int status = dsmCursorFind(context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, &key);
  while (status == 0) {
    ids->push_back(id);
    if (keys) keys->push_back(key);
    status = dsmCursorFind(context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, &key);
  }
  dsmCursorDelete(context, cursor, 0);
  // The loop stops at any non-zero status, and not-found is the one that means the normal end. The
  // RECIDs gathered before another failure stay in the list, so the caller must check the status
  // first.
  if (status == kCxNotFound) return 0;
  msgn(kMsgIndexInfo, {index});
  return status;
}

// Removes the record's entries from every index of its table, then the
// record itself. The entries are found by walking each index, so their
// keys are the stored ones whatever sort form wrote them. 0, or the
// failing status after message 5096 (an entry) or 6892 (the record).
int fxDeleteRecord(DsmContext* context, int table, int64_t recordId) {
  // The catalogue supplies the list of indexes. For a table it does not know, the record alone is
  // deleted.
  if (const meta::TableDef* def = meta::tableByNumber(table)) {
    for (const meta::IndexDef& index : def->indexes) {
      std::vector<int64_t> ids;
      std::vector<DsmKey> keys;
      if (const int status = fxIndexWalk(context, table, index.number, &ids, &keys); status != 0) return status;
      for (size_t i = 0; i < ids.size(); ++i) {
        // The loop does not stop at the first match, so several entries for one record in the same
        // index are all removed. Each deletion walks every index in full, so the cost grows with
        // the size of the table.
        if (ids[i] != recordId) continue;
        if (const int status = dsmKeyDelete(context, &keys[i], table, recordId, 0, nullptr); status != 0) {
          msgn(kMsgKeyDelete, {recordId});
          return status;
        }
      }
    }
  }
  // The record goes last, so that no index entry is left pointing at a deleted record if a step
  // before this fails.
  DsmRecordDesc d{recordId, table, nullptr, 0, 0};
  if (const int status = dsmRecordDelete(context, &d, 0, nullptr); status != 0) {
    msgn(kMsgRecordDelete, {recordId, table});
    return status;
  }
  return 0;
}

// Calls `visit` with every record of the table (walked through the index)
// read: 0, the first non-zero answer of `visit`, or a walk's failure. A
// record that cannot be read ends the walk with its status.
int fxForEach(DsmContext* context, int table, int index, const std::function<int(FxRecord&)>& visit) {
  // The RECIDs are complete before the first visit, so `visit` may delete the current record or
  // move its key, as fxTypeRow does.
  std::vector<int64_t> ids;
  if (const int status = fxIndexWalk(context, table, index, &ids); status != 0) return status;
  // One FxRecord is reused for the whole walk. A visitor has to write its changes and copy what it
  // needs before it returns, because the next read replaces the image.
  FxRecord record(context, table);
  for (const int64_t id : ids) {
    if (const int status = record.read(id); status != 0) return status;
    if (const int status = visit(record); status != 0) return status;
  }
  return 0;
}

// Deletes every record of the table whose RECID field holds the owner,
// running `before` on each first; `message` reports a failure.
int fxDeleteOwned(DsmContext* context, int table, int index, int field, int64_t owner, int message,
                  const std::function<int(int64_t)>& before = {}) {
  // Matches are collected first and deleted in a second pass, since fxDeleteRecord walks the same
  // indexes again.
  std::vector<int64_t> owned;
  const int walked = fxForEach(context, table, index, [&](FxRecord& r) {
    if (r.integer(field) == owner) owned.push_back(r.recordId());
    return 0;
  });
  if (walked != 0) return walked;
  for (const int64_t id : owned) {
    // `before` runs while the owned record still exists, so records depending on it can go first.
    // If it fails, the record is kept and `message` follows whatever the lower level has already
    // reported.
    int status = before ? before(id) : 0;
    if (status == 0) status = fxDeleteRecord(context, table, id);
    if (status != 0) {
      msgn(message, {id});
      return status;
    }
  }
  return 0;
}

// ---- Field changes ---------------------------------------------------------------

constexpr std::string_view kDecimalFormat = "->,>>>,>>>,>>>,>>>,>>>,>>>,>>>,>>>,>>>,>>>,>>>,>>>,>>9.9999999999";
constexpr int32_t kFetchWidthCap = 31995;

// A decimal width of 15 is taken as not yet including the decimals. With 2 decimals it becomes 17,
// and a second run finds 17 and leaves it alone.
int drFixDecimalField(FxRecord& field) {
  if (field.text(kFldDataType) == "decimal" && field.integer(kFldWidth) == 15 &&
      field.putInteger(kFldWidth, 15 + field.integer(kFldDecimals), "_Width") != 0)
    return -1;
  // The decimals are set to 2 after the width was worked out, so the sum above uses the decimals
  // stored before.
  if (field.text(kFldFetchType) == "money" &&
      (field.putText(kFldFetchType, "numeric", "_Fetch-Type") != 0 ||
       field.putInteger(kFldDecimals, 2, "_Decimals") != 0))
    return -1;
  return 0;
}

// Fields that are neither decimal nor character pass unchanged. The chain of puts stops at the
// first failure, and the half-changed image is not stored because drModUsrWidths then returns
// without writing it.
int drSetSysColumnWidth(FxRecord& field, int32_t width) {
  const std::string type = field.text(kFldDataType);
  if (type == "decimal")
    return field.putInteger(kFldWidth, width, "_Width") != 0 || field.putInteger(kFldDecimals, 10, "_Decimals") != 0 ||
                   field.putText(kFldFormat, kDecimalFormat, "_Format") != 0
               ? -1
               : 0;
  if (type == "character")
    return field.putInteger(kFldWidth, width, "_Width") != 0 || field.putText(kFldFormat, "x(3190)", "_Format") != 0
               ? -1
               : 0;
  return 0;
}

int drSetLogicalMandatory(FxRecord& field) {
  return field.text(kFldDataType) == "logical" ? field.putLogical(kFldMandatory, true, "_Mandatory") : 0;
}

int drSetDefaultValueWidth(FxRecord& field) {
  if (field.text(kFldName) != "DFLT_VALUE") return 0;
  return field.putInteger(kFldWidth, 250, "_Width") != 0 || field.putText(kFldFormat, "x(250)", "_Format") != 0 ? -1
                                                                                                                 : 0;
}

int drSetFetchType(FxRecord& field, std::string_view name) {
  if (field.putText(kFldFetchType, name, "_Fetch-Type") != 0) return -1;
  const int32_t width = field.integer(kFldWidth);
  // The width is only ever lowered: 32000 becomes 31995, while 200 stays 200.
  return width > kFetchWidthCap ? field.putInteger(kFldWidth, kFetchWidthCap, "_Width") : 0;
}

// Sets or clears bit 0x10 of the field's byte in its table's `_Cache`
// bytes (byte n is the field of physical position n + 1).
int drSetCacheBit(FxRecord& file, int32_t tableNumber, int32_t position, bool set) {
  // Positions count from 1, and tables numbered 0 or below are left alone. All the early exits
  // answer 0, so having nothing to change is not a failure.
  if (tableNumber <= 0 || position < 1) return 0;
  std::string bytes = file.text(kFilCache);
  // An empty text also stands for an unknown `_Cache`. A single byte on a table numbered 32768 or
  // higher is not treated as per-field data.
  if (bytes.empty() || (bytes.size() == 1 && tableNumber >= 32768)) return 0;
  const size_t at = static_cast<size_t>(position - 1);
  if (at >= bytes.size()) return 0;
  const char before = bytes[at];
  // Position 3 selects byte 2; clearing the bit turns 0x31 into 0x21 and leaves the other bits as
  // they were.
  bytes[at] = static_cast<char>(set ? (before | 0x10) : (before & ~0x10));
  // Without a real change the put is skipped, so the file record stays unmarked and its write()
  // does nothing.
  if (bytes[at] == before) return 0;
  if (file.putBytes(kFilCache, bytes, "_Cache") != 0) {
    msgn(kMsgFieldAccess, {"_Cache", "_File"});
    return -1;
  }
  return 0;
}

// The widths fix of one field by the kind of table it belongs to.
int fxFixFieldOfTable(FxRecord& field, int32_t number, int64_t file, const SysMonTables& t) {
  if (number >= 1 && number <= kFxUserTableLast) return drFixDecimalField(field);
  // From here on the number is 0 or negative, so the RECID comparisons below apply to such tables
  // alone. Their file != 0 tests keep a field without an owner from matching a table whose RECID
  // was left at 0.
  if (number > 0) return 0;
  if (number == -105 || number == -119 || (file != 0 && (file == t.varcharStat || file == t.nvarcharStat)))
    return drSetSysColumnWidth(field, 3190);
  if (number == -108 || (file != 0 && file == t.numStat)) return drSetSysColumnWidth(field, 50);
  if (number == -98 || (file != 0 && file == t.trigger)) return drSetLogicalMandatory(field);
  if (file != 0 && file == t.columnsFull) return drSetDefaultValueWidth(field);
  return 0;
}

// ---- Data types ------------------------------------------------------------------

struct FxTypeMove {
  std::string_view name;
  int32_t from, to;
};
// Both the name and the old code must match, so a row already moved, such as date at 91, is passed
// over on a later run.
constexpr FxTypeMove kFxTypeMoves[] = {{"float", 6, 8}, {"date", 9, 91}, {"time", 10, 92}, {"timestamp", 11, 93}};
struct FxTypePrecision {
  std::string_view name;
  int32_t precision;
};
constexpr FxTypePrecision kFxTypePrecisions[] = {
    {"numeric", 50}, {"lvarbinary", 2000000000}, {"varchar", 31995}, {"varbinary", 31995}};
constexpr std::string_view kFxTypesDropped[] = {"money", "nchar", "nvarchar", "lvarchar", "decimal",
                                                "double precision"};

// The stored key of the data-type index for a type code: 0, or the
// build's status after message 5102.
int fxTypeKey(int32_t code, DsmKey* key) {
  // The code is the key's single component, so the entry of a row can be rebuilt from its code
  // without walking the index.
  DsmKeyComponent component{};
  component.type = kRecLong;
  component.value.integer = code;
  DsmKeyComponent* list[] = {&component};
  keyInitStructure(0, meta::kIxSysDataTypes, 1, -1, 0, 0, key);
  if (const int status = keyBuild(kKeyFormStored, 0, list, -1, key); status != kKeyOk) {
    msgn(kMsgKeyBuild, {"drSDTypePrecUpd", meta::kIxSysDataTypes, status});
    return status;
  }
  return 0;
}

// The name, compared exactly, falls into at most one of the three groups: set the precision, drop
// the row, or move the code. Other rows are left as they are.
int fxTypeRow(DsmContext* context, FxRecord& row) {
  const std::string name = row.text(kTypName);
  const int32_t code = row.integer(kTypCode);
  for (const FxTypePrecision& p : kFxTypePrecisions) {
    // The || skips the write when the put fails and reduces the result to 0 or 1, so the original
    // status is lost. drSDTypePrecUpd turns any non-zero answer into -1.
    if (name == p.name) return row.putInteger(kTypPrecision, p.precision, "_TypePrecision") || row.write();
  }
  if (std::find(std::begin(kFxTypesDropped), std::end(kFxTypesDropped), name) != std::end(kFxTypesDropped)) {
    DsmKey key{};
    if (const int status = fxTypeKey(code, &key); status != 0) return status;
    // The entry is deleted by its rebuilt key, ahead of the record, so it cannot outlive the row.
    if (const int status = dsmKeyDelete(context, &key, meta::kSysDataTypes, row.recordId(), 0, nullptr); status != 0) {
      msgn(kMsgTypeKeyDelete, {row.recordId(), status});
      return status;
    }
    DsmRecordDesc d{row.recordId(), meta::kSysDataTypes, nullptr, 0, 0};
    if (const int status = dsmRecordDelete(context, &d, 0, nullptr); status != 0) {
      msgn(kMsgRecordDelete, {row.recordId(), meta::kSysDataTypes});
      return status;
    }
    return 0;
  }
  for (const FxTypeMove& m : kFxTypeMoves) {
    if (name != m.name || code != m.from) continue;
    // The record gets its new code first, then the index follows: for date, the entry under 9 is
    // replaced by one under 91. Without the second part a lookup by 91 would not find the row.
    if (row.putInteger(kTypCode, m.to, "_Datatype") != 0 || row.write() != 0) return -1;
    DsmKey from{}, to{};
    // Both keys are built before the index is touched, so a failed build leaves the old entry in
    // place.
    if (fxTypeKey(m.from, &from) != 0 || fxTypeKey(m.to, &to) != 0) return -1;
    if (dsmKeyDelete(context, &from, meta::kSysDataTypes, row.recordId(), 0, nullptr) != 0 ||
        dsmKeyCreate(context, &to, meta::kSysDataTypes, row.recordId(), nullptr) != 0) {
      msgn(kMsgKeyMove, {row.recordId(), "IDXSYSDATATYPES"});
      return -1;
    }
    return 0;
  }
  return 0;
}

// ---- Schema removal ----------------------------------------------------------------

int drDeleteKeyComp(DsmContext* context, int64_t index) {
  return fxDeleteOwned(context, meta::kIndexField, kIxIndexFieldIndex, kIdxFldIndex, index, 6897);
}

int drDeleteIndex(DsmContext* context, int64_t file) {
  // The key components are found by the RECID of their index, so they are removed through `before`
  // while that index record is still there.
  return fxDeleteOwned(context, meta::kIndex, kIxIndexFile, kIdxFile, file, 6890, [&](int64_t index) {
    const int status = drDeleteKeyComp(context, index);
    if (status != 0) msgn(6889, {index});
    return status;
  });
}

int drDeleteField(DsmContext* context, int64_t file) {
  return fxDeleteOwned(context, meta::kField, kIxFieldFile, kFldFile, file, 6908);
}

// The RECID of the template is held in the file record, so this has to run before drRemMtblSchema
// deletes that record.
int drRemovMonsTemplt(DsmContext* context) {
  int64_t file = 0;
  if (const int status =
          drGetRecidAC(context, meta::kFile, kFilNumber, meta::kSysMoneyStatStore, kIxFileName, &file);
      status != 0 || file == 0)
    return status;
  FxRecord record(context, meta::kFile);
  if (const int status = record.read(file); status != 0) return status;
  const int32_t templateId = record.integer(kFilTemplate);
  // A template of 0, which is also the answer for an unknown field, means there is nothing to
  // delete.
  if (templateId <= 0) return 0;
  DsmRecordDesc d{templateId, meta::kSysMoneyStatStore, nullptr, 0, 0};
  if (const int status = dsmRecordDelete(context, &d, 0, nullptr); status != 0) {
    msgn(kMsgRecordDelete, {int64_t{templateId}, meta::kSysMoneyStatStore});
    return status;
  }
  return 0;
}

int drRemSMonSysTAuth(DsmContext* context) {
  std::vector<int64_t> rows;
  const int walked = fxForEach(context, meta::kSysTabAuth, kIxSysTabAuth, [&](FxRecord& r) {
    const std::string table = r.text(kAuthTbl);
    // The comparison is exact, so just these two spellings are removed.
    if (table == "_Sysmoneystat" || table == "SYSMONEYSTAT") rows.push_back(r.recordId());
    return 0;
  });
  if (walked != 0) return walked;
  for (const int64_t id : rows) {
    if (const int status = fxDeleteRecord(context, meta::kSysTabAuth, id); status != 0) return status;
  }
  return 0;
}

int drRemSMonSysViews(DsmContext* context) {
  std::vector<int64_t> rows;
  const int walked = fxForEach(context, meta::kSysViews, kIxSysViews, [&](FxRecord& r) {
    if (r.text(kViewName) == "SYSMONEYSTAT") rows.push_back(r.recordId());
    return 0;
  });
  if (walked != 0) return walked;
  for (const int64_t id : rows) {
    if (const int status = fxDeleteRecord(context, meta::kSysViews, id); status != 0) return status;
  }
  return 0;
}

int fxObjectDelete(DsmContext* context, int number, int type) {
  const int status = dsmObjectDelete(context, number, type, 0, nullptr);
  if (status != 0) msgn(kMsgIndexInfo, {number});
  return status;
}

}  // namespace

// Finding nothing is not an error: the answer is 0 with *recordId at 0, so callers have to test
// both. When several records match, the first in index order wins.
int drGetRecidAC(DsmContext* context, int table, int field, int32_t value, int index, int64_t* recordId) {
  *recordId = 0;
  std::vector<int64_t> ids;
  if (const int status = fxIndexWalk(context, table, index, &ids); status != 0) return status;
  FxRecord record(context, table);
  for (const int64_t id : ids) {
    // Unlike fxForEach, this search passes over a record it cannot read and goes on.
    if (record.read(id) != 0) continue;
    // The default is chosen so that it never equals the value sought. In a search for 0, an
    // unknown field reads as 1 and does not match.
    if (record.integer(field, value == 0 ? 1 : 0) == value) {
      *recordId = id;
      return 0;
    }
  }
  return 0;
}

// Looks for the record that describes the format field of the field table itself: its owner is the
// file record numbered meta::kField and its record position is 9. Its width becomes 150.
int drModFormFld(DsmContext* context) {
  int64_t fieldTable = 0;
  if (const int status = drGetRecidAC(context, meta::kFile, kFilNumber, meta::kField, kIxFileName, &fieldTable);
      status != 0)
    return status;
  std::vector<int64_t> ids;
  if (const int status = fxIndexWalk(context, meta::kField, kIxFieldFile, &ids); status != 0) return status;
  FxRecord field(context, meta::kField);
  for (const int64_t id : ids) {
    // An unreadable record ends the routine; the fix-up goes on.
    if (field.read(id) != 0) return 0;
    // If the file record was not found, no field can match, and the routine ends with the failure
    // below.
    if (fieldTable == 0 || field.integer(kFldFile) != fieldTable || field.integer(kFldRpos) != kFldFormat) continue;
    return field.putInteger(kFldWidth, 150, "_Width") != 0 ? -1 : field.write();
  }
  // Reaching this point makes drConnectFixup undo the whole fix-up, whereas an unreadable record
  // above does not.
  msgn(kMsgFieldAccess, {"_Format", "_Field"});
  return -1;
}

// The money table is remembered by number, because its object and schema are deleted by number.
// The others are kept by RECID, which is what a field record holds as its owner.
int drFindSysMonView(DsmContext* context, SysMonTables* out) {
  *out = SysMonTables{};
  return fxForEach(context, meta::kFile, kIxFileName, [&](FxRecord& file) {
    const std::string name = file.text(kFilName);
    if (fxSameName(name, "SYSMONEYSTAT")) {
      out->moneyTable = file.integer(kFilNumber);
      // A moneyTable of 0 means that no such table exists, so a table found with number 0 or an
      // unknown number has to fail here. Otherwise its removal would be silently skipped.
      if (out->moneyTable == 0) {
        msgn(kMsgFileNumber, {file.recordId()});
        return -1;
      }
    } else if (fxSameName(name, "SYSCOLUMNS_FULL")) {
      out->columnsFull = file.recordId();
    } else if (fxSameName(name, "SYSNUMSTAT")) {
      out->numStat = file.recordId();
    } else if (fxSameName(name, "SYSNVARCHARSTAT")) {
      out->nvarcharStat = file.recordId();
    } else if (fxSameName(name, "SYSTRIGGER")) {
      out->trigger = file.recordId();
    } else if (fxSameName(name, "SYSVARCHARSTAT")) {
      out->varcharStat = file.recordId();
    }
    return 0;
  });
}

int drModUsrWidths(DsmContext* context, const SysMonTables& tables) {
  int32_t level = 0;
  // This is the level stored before the fix-up, since drConnectFixup sets the new one after all
  // steps. It decides how the long types are treated below.
  if (dbGetAreaControlLong(context, &level) != 0) return -1;
  std::vector<int64_t> ids;
  if (const int status = fxIndexWalk(context, meta::kField, kIxFieldFile, &ids); status != 0) return status;
  FxRecord field(context, meta::kField);
  // The file record of the current table stays in memory while its fields go by, collecting
  // changes to `_Cache`.
  FxRecord file(context, meta::kFile);
  int64_t owner = 0;
  int32_t number = 0;
  for (const int64_t id : ids) {
    // An unreadable field ends the walk; the fix-up goes on.
    if (field.read(id) != 0) break;
    const int64_t fieldOwner = field.integer(kFldFile);
    if (fieldOwner != owner) {
      // The previous table's record must be written before the next read, which would drop its
      // collected changes.
      if (owner != 0 && file.write() != 0) return -1;
      owner = fieldOwner;
      number = 0;
      if (owner != 0) {
        // After a failed read the record counts as unchanged, so the write at the end of the
        // routine does nothing.
        if (file.read(owner) != 0) break;
        number = file.integer(kFilNumber);
      }
    }
    if (fxFixFieldOfTable(field, number, owner, tables) != 0) return -1;
    const std::string fetch = field.text(kFldFetchType);
    int status = 0;
    if (fetch == "lvarchar") {
      // The | runs both puts, and a failure of either makes the result non-zero. With a level of 0
      // the field is turned into a varchar fetch with a capped width instead.
      status = level != 0 ? field.putInteger(kFldDtype, 19, "_dtype") | field.putText(kFldDataType, "lvarchar", "_Data-Type")
                          : drSetFetchType(field, "varchar");
    } else if (fetch == "lvarbinary") {
      status = level != 0
                   ? field.putInteger(kFldDtype, 18, "_dtype") | field.putText(kFldDataType, "lvarbinary", "_Data-Type")
                   : drSetFetchType(field, "varbinary");
    } else if (owner != 0) {
      // Fields that are fetched as neither long type lose their cache bit. The change stays in the
      // file record until the owner changes or the walk ends.
      status = drSetCacheBit(file, number, field.integer(kFldPhyspos), false);
    }
    if (status != 0 || field.write() != 0) return -1;
  }
  // Stores the last table's changes, which no change of owner would flush. This also covers a walk
  // cut short by an unreadable field.
  return owner != 0 ? file.write() : 0;
}

int drSDTypePrecUpd(DsmContext* context, int32_t moneyTable) {
  int32_t area = 0, root = 0, flags = 0;
  if (omIndexInfoGet(context, meta::kIxSysDataTypes, &area, &root, &flags) != 0) {
    // With no money table to remove, a lack of index information is accepted and the types stay as
    // they are. Otherwise it fails the fix-up.
    if (moneyTable == 0) return 0;
    msgn(kMsgIndexInfo, {meta::kIxSysDataTypes});
    return -1;
  }
  if (area != kFxSystemArea) return 0;
  // The RECIDs are listed before any row changes, so a row whose code moves from 9 to 91 is not
  // met twice in the walk.
  return fxForEach(context, meta::kSysDataTypes, meta::kIxSysDataTypes,
                   [&](FxRecord& row) { return fxTypeRow(context, row) != 0 ? -1 : 0; });
}

int drRemMtblSchema(DsmContext* context, int32_t table) {
  int64_t file = 0;
  if (const int status = drGetRecidAC(context, meta::kFile, kFilNumber, table, kIxFileName, &file); status != 0)
    return status;
  // A table without a file record has no schema to remove, which counts as success.
  if (file == 0) return 0;
  const struct {
    int (*step)(DsmContext*, int64_t);
    int message;
  } kSteps[] = {{drDeleteIndex, 6880}, {drDeleteField, 6881}};
  // Indexes and fields are found by the RECID of the file record, so both go before that record
  // does. A failure stops the sequence and leaves the file record in place.
  for (const auto& s : kSteps) {
    if (const int status = s.step(context, file); status != 0) {
      msgn(s.message, {int64_t{table}});
      return status;
    }
  }
  if (const int status = fxDeleteRecord(context, meta::kFile, file); status != 0) {
    msgn(6884, {file});
    return status;
  }
  return 0;
}

// Expects a non-zero moneyTable; drConnectFixup skips the call when drFindSysMonView found none.
int drRemoveMoneyStats(DsmContext* context, int32_t moneyTable) {
  // A failure at any step stops the fix-up: what is left would be a
  // half-removed table.
  if (const int status = fxObjectDelete(context, meta::kIxMoneyStat, kOmIndex); status != 0) return status;
  // The template goes first because its own table's object and file record are deleted in the loop
  // below.
  if (const int status = drRemovMonsTemplt(context); status != 0) return status;
  for (const int32_t table : {meta::kSysMoneyStatStore, moneyTable}) {
    if (const int status = fxObjectDelete(context, table, kOmTable); status != 0) return status;
    if (const int status = drRemMtblSchema(context, table); status != 0) return status;
  }
  if (const int status = drRemSMonSysTAuth(context); status != 0) return status;
  return drRemSMonSysViews(context);
}

int drConnectFixup(void* dsm, int /*version*/) {
  auto* context = static_cast<DsmContext*>(dsm);
  msgn(kMsgFixupStart);
  // The fix-up begins, commits or undoes a transaction of its own, so it refuses to start inside
  // one that is already open.
  if (context->user && context->user->transaction != 0) {
    msgn(kMsgFixupInTransaction);
    return kFxFailed;
  }
  int savepoint = 0;
  if (const int status = dsmTransaction(context, &savepoint, kTxnBegin, nullptr, nullptr); status != 0) {
    msgn(kMsgFixupBegin, {status});
    return status;
  }
  SysMonTables tables;
  // The order matters: drFindSysMonView has to fill `tables` before the steps that use it. Each
  // step runs only if those before it answered 0.
  int status = drModFormFld(context);
  if (status == 0) status = drFindSysMonView(context, &tables);
  if (status == 0) status = drModUsrWidths(context, tables);
  if (status == 0) status = drSDTypePrecUpd(context, tables.moneyTable);
  if (status == 0 && tables.moneyTable != 0) status = drRemoveMoneyStats(context, tables.moneyTable);
  if (status != 0) {
    // The failing step's own status is not passed on. The caller gets 2, or the status of the undo
    // if that fails too.
    const int undone = dsmTransaction(context, &savepoint, kTxnUndo, nullptr, nullptr);
    return undone != 0 ? undone : kFxFailed;
  }
  // The new level is set only after every step has succeeded and before the commit, whose status
  // becomes the answer.
  dbSetAreaControlLong(context, kSchemaFixupDone);
  msgn(kMsgFixupLevel, {kSchemaFixupDone});
  return dsmTransaction(context, &savepoint, kTxnCommit, nullptr, nullptr);
}
