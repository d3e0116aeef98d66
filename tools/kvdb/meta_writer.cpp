/*
 * Fills a database with its meta-schema inside one transaction, so that a failure part way can be
 * undone as a whole. kvdbWriteMetaSchema runs a Writer, which connects, begins the transaction,
 * calls writeAll and then commits or undoes. writeAll keeps a strict order: storage objects come
 * first, then the pseudo field and the other databases, because the table records written later
 * refer to their record ids. Most records pass through writeMeta, which applies the caller's hook,
 * encodes the values with ImageBuilder and adds the index keys. The current step and the storage
 * manager's messages are kept along the way to form the error text.
 */
#include "meta_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/schema/schema_crc.h"
#include "devevoza/session/collation.h"
#include "devevoza/support/key_text.h"

namespace {

using kvspec::FieldSpec;
using kvspec::ComponentSpec;
using kvspec::IndexSpec;
using kvspec::TableSpec;
using kvspec::TriggerSpec;
using kvspec::DatabaseSpec;
using kvspec::SchemaSpec;
using kvspec::schemaDataTypeName;
using kvspec::schemaTriggerBit;

using meta::FieldDef;
using meta::TableDef;

// Working size of an image under construction; finish() cuts the image to its real length.
constexpr int kImageCapacity = 32000;

// Messages of the storage manager, kept as text for the error.
int keepMessage(void* userData, int, const char* format, int number, MsgArgs args) {
  // The pointer is the Writer's log_, registered in connect(). Several messages are joined with ";
  // ".
  auto* log = static_cast<std::string*>(userData);
  if (!log->empty()) *log += "; ";
  *log += kvdbMessageText(number, format, args);
  return 0;
}

// A stored record image built from values by the data types of a field
// list; fields not given hold the unknown value.
class ImageBuilder {
 public:
  // If this fails, ok_ stays false, later puts are skipped and finish() returns an empty image,
  // which create() and update() turn into an error.
  ImageBuilder(int table, int positions) : image_(kImageCapacity) {
    ok_ = recRecordInit(table, image_.data(), kImageCapacity, &size_, positions) == kRecOk;
  }
  void put(int dataType, int position, int extent, const MetaValue& v) {
    // An extent above 0 means an array. It is set up first, then each element from 1 to extent
    // gets the same value; for an unknown value the elements stay as recInitArray left them. A
    // plain field uses element number 0.
    if (extent > 0) {
      ok_ = ok_ && recInitArray(image_.data(), kImageCapacity, &size_, position, extent) >= 0;
      if (v.kind != MetaValue::Unknown) {
        for (int m = 1; m <= extent; ++m) putOne(dataType, position, m, v);
      }
      return;
    }
    putOne(dataType, position, 0, v);
  }
  std::vector<uint8_t> finish() {
    if (!ok_) return {};
    image_.resize(static_cast<size_t>(size_));
    return std::move(image_);
  }

 private:
  void putOne(int dataType, int n, int m, const MetaValue& v) {
    uint8_t* r = image_.data();
    // The unknown value is put through recPutLONG whatever the field's data type, with the
    // indicator rather than the 0 carrying the meaning.
    if (v.kind == MetaValue::Unknown) {
      ok_ = ok_ && recPutLONG(r, kImageCapacity, &size_, n, m, 0, kRecUnknown) >= 0;
      return;
    }
    switch (dataType) {
      case meta::kLogical:
        ok_ = ok_ && recPutBOOL(r, kImageCapacity, &size_, n, m, v.integer != 0 ? 1 : 0, kRecValue) >= 0;
        return;
      case meta::kInteger:
      case meta::kRecid:
      case meta::kDate:
        // MetaValue holds a wider integer, so the value is narrowed to 32 bits here; record ids
        // and dates have to fit.
        ok_ = ok_ && recPutLONG(r, kImageCapacity, &size_, n, m, static_cast<int32_t>(v.integer), kRecValue) >= 0;
        return;
      case meta::kDecimal: {
        // A decimal's text: digits with at most one point.
        std::string digits;
        int scale = 0;
        bool negative = false, point = false;
        // Collects digit values 0 to 9, not characters, and counts those after the point. "-12.50"
        // gives negative, digits 1 2 5 0 and scale 2. A minus sign counts only before the first
        // digit, and other characters are skipped.
        for (const char c : v.text) {
          if (c == '-' && digits.empty()) negative = true;
          else if (c == '.' && !point) point = true;
          else if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += static_cast<char>(c - '0');
            scale += point ? 1 : 0;
          }
        }
        // A decimal needs at least one digit, so an empty text becomes 0.
        if (digits.empty()) digits.push_back(0);
        RecDecimal d{static_cast<uint8_t>(negative ? 1 : 0), static_cast<uint8_t>(digits.size()),
                     static_cast<uint8_t>(scale), reinterpret_cast<uint8_t*>(digits.data())};
        ok_ = ok_ && recPutDECIMAL(r, kImageCapacity, &size_, n, m, &d, kRecValue) >= 0;
        return;
      }
      default: {
        // A number given for a field of another type is stored as its decimal text, so 15 becomes
        // "15".
        std::string text = v.kind == MetaValue::Integer ? std::to_string(v.integer) : v.text;
        RecBytes b{reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                   static_cast<uint32_t>(text.size())};
        ok_ = ok_ && recPutBYTES(r, kImageCapacity, &size_, n, m, &b, kRecValue) >= 0;
      }
    }
  }
  std::vector<uint8_t> image_;
  int size_ = 0;
  bool ok_ = false;
};

// A field's initial value as a record value: "?" is the unknown value.
MetaValue initialValue(const FieldSpec& f) {
  // This tests the specification's text, so a character field cannot have a literal question mark
  // as its initial value.
  if (f.initial == "?") return MetaValue::unknown();
  switch (f.dataType) {
    case meta::kLogical: {
      std::string lowered = f.initial;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Case does not matter, and any other text, the empty one included, means false.
      return MetaValue::logical(lowered == "yes" || lowered == "true");
    }
    case meta::kInteger:
    case meta::kRecid:
      // atoll stops at the first character that is not part of the number, so an empty or
      // non-numeric text gives 0.
      return MetaValue::number(std::atoll(f.initial.c_str()));
    case meta::kDate:
      return MetaValue::unknown();  // a date's initial value is set when a record is created
    default:
      // Decimals come through here as well; ImageBuilder parses their text when the value is put.
      return MetaValue::string(f.initial);
  }
}

// For fields where an empty text means that nothing was given, such as a label.
MetaValue textOrUnknown(const std::string& text) {
  return text.empty() ? MetaValue::unknown() : MetaValue::string(text);
}

// State of one run over one database. It keeps references to the schema, the object blocks, the
// hook and the sort form, so these must outlive it. The schema is not const because object
// creation gets the address of its index numbers.
class Writer {
 public:
  Writer(int64_t dbRecid, SchemaSpec& schema, const std::map<int, uint32_t>& objectBlocks,
         const KvdbMetaHook& hook, const KvdbSortForm& sortForm)
      : dbRecid_(dbRecid), schema_(schema), tables_(schema.tables), objectBlocks_(objectBlocks), hook_(hook),
        sortForm_(sortForm) {}

  int run(const std::string& db, std::string* error) {
    db_ = db;
    // The collation is needed only when the caller gives no sort form of its own. It is loaded
    // before connecting, so a failure here leaves nothing open.
    if (!sortForm_ && kvdbDatabaseCollation(&collation_, error) != 0) return 1;
    if (connect(db) != 0) return failed("cannot open the new database", error);
    // level_ is passed by address to each transaction call; a non-zero value after a failure means
    // there is still a transaction to undo.
    int status = dsmTransaction(context_, &level_, kTxnBegin, nullptr, nullptr);
    if (status == 0) status = writeAll();
    if (status == 0) {
      status = dsmTransaction(context_, &level_, kTxnCommit, nullptr, nullptr);
    } else if (level_ != 0) {
      dsmTransaction(context_, &level_, kTxnUndo, nullptr, nullptr);
    }
    const std::string step = step_;
    disconnect();
    // Failures inside writeAll mostly show as -1, for example "meta-schema: table customer (-1)"
    // followed by the collected messages.
    if (status != 0) return failed(step + " (" + std::to_string(status) + ")", error);
    return 0;
  }

 private:
  // Returns 1 so that callers can fail and report in one statement.
  int failed(const std::string& what, std::string* error) {
    *error = "meta-schema: " + what + (log_.empty() ? "" : ": " + log_);
    return 1;
  }

  int connect(const std::string& db) {
    if (dsmContextCreate(&context_) != 0) return 1;
    // The log pointer and the callback are set before the connect call, so messages raised while
    // connecting are kept too.
    dsmContextSetVoidPointer(context_, kTagUserData, &log_);
    dsmContextSetVoidFunction(context_, kTagMessageCallback, reinterpret_cast<DsmVoidFunction>(keepMessage));
    dsmContextSetString(context_, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context_, kTagEnvironmentKind, 4);
    dsmContextSetLong(context_, kTagAccessKind, 3);
    dsmContextSetLong(context_, kTagBufferCount, 64);
    return dsmUserConnect(context_, "kvdb", kConnectSingleUser);
  }
  // The key cache is freed and the user disconnected while the context still exists, since both
  // calls take it. Clearing the pointer makes a second call harmless.
  void disconnect() {
    if (!context_) return;
    cxFreeKeyCache(context_);
    if (context_->user) dsmUserDisconnect(context_, 0);
    dsmContextDelete(context_);
    context_ = nullptr;
  }

  // ---- Records and keys ----------------------------------------------------

  int64_t create(int table, const std::vector<uint8_t>& image) {
    // An empty image is how a failed build arrives here. A result of -1 covers that and a failed
    // create, so callers test for a record id above 0.
    if (image.empty()) return -1;
    // The descriptor takes a mutable pointer, so it gets a copy and the caller's const image stays
    // out of reach.
    std::vector<uint8_t> copy = image;
    DsmRecordDesc d{0, table, copy.data(), static_cast<uint32_t>(copy.size()), 0};
    return dsmRecordCreate(context_, &d, 0) == 0 ? d.recordId : -1;
  }
  // Unlike create(), this returns a status, where 0 is success.
  int update(int table, int64_t recid, const std::vector<uint8_t>& image) {
    if (image.empty()) return -1;
    std::vector<uint8_t> copy = image;
    DsmRecordDesc d{recid, table, copy.data(), static_cast<uint32_t>(copy.size()), 0};
    return dsmRecordUpdate(context_, &d, 0, nullptr);
  }

  // The image of a meta record from its values.
  static std::vector<uint8_t> metaImage(const TableDef& def, const MetaValues& values) {
    ImageBuilder b(def.number, def.positions);
    // Goes by the catalogue's fields, not by the given values: a field without a value becomes
    // unknown, and a value at a position the catalogue does not list is dropped without notice.
    for (const FieldDef& f : def.fields) {
      const auto found = values.find(f.position);
      b.put(f.dataType, f.position, f.extent, found == values.end() ? MetaValue::unknown() : found->second);
    }
    return b.finish();
  }

  // Adds the record's key to every index of its meta table.
  int addKeys(const TableDef& def, const MetaValues& values, int64_t recid) {
    for (const meta::IndexDef& x : def.indexes) {
      // parts and texts get their full size up front and must not grow later, because list points
      // at the elements of parts and the character components point into texts.
      std::vector<DsmKeyComponent> parts(static_cast<size_t>(x.componentCount()));
      std::vector<std::string> texts(parts.size());
      std::vector<DsmKeyComponent*> list;
      for (size_t i = 0; i < parts.size(); ++i) {
        const int position = x.components[i].position;
        const FieldDef* f = meta::fieldAt(def, position);
        const auto found = values.find(position);
        DsmKeyComponent& c = parts[i];
        c = DsmKeyComponent{};
        // A missing value and an unknown one give the same unknown component, so a caller may pass
        // just the values it has, as writeAll does for the _Db key.
        if (found == values.end() || found->second.kind == MetaValue::Unknown || f == nullptr) {
          c.type = kRecLong;
          c.flags = kKeyCompUnknown;
        } else if (f->dataType == meta::kCharacter) {
          // Characters enter the key in their sort form, not as plain text. The caller's function
          // wins; otherwise the loaded collation is used, and a text that cannot be converted
          // fails the whole record.
          if (sortForm_) texts[i] = sortForm_(found->second.text);
          else if (!kvdbNameKey(found->second.text, collation_, &texts[i])) return -1;
          c.type = kRecCharacter;
          c.value.bytes = {reinterpret_cast<uint8_t*>(texts[i].data()), static_cast<uint32_t>(texts[i].size()),
                           static_cast<uint32_t>(texts[i].size())};
        } else if (f->dataType == meta::kLogical) {
          c.type = kRecBool;
          c.value.logical = found->second.integer != 0 ? 1 : 0;
        } else {
          c.type = kRecLong;
          c.value.integer = static_cast<int32_t>(found->second.integer);
        }
        list.push_back(&c);
      }
      DsmKey key{};
      keyInitStructure(0, x.number, static_cast<int>(list.size()), -1, 0, 0, &key);
      // Failing to build a key gives -1, while a refusal by the storage manager is returned with
      // its own status.
      if (keyBuild(kKeyFormStored, 0, list.data(), -1, &key) != kKeyOk) return -1;
      if (const int status = dsmKeyCreate(context_, &key, def.number, recid, nullptr); status != 0) return status;
    }
    return 0;
  }

  // Applies the hook, resolves a missing record id, writes the record and
  // its keys: the record id, or -1.
  int64_t writeMeta(MetaRecordView view, int64_t existing = 0) {
    const TableDef* def = meta::tableByNumber(view.metaTable);
    // The hook runs before encoding and works on the same values, so its changes reach both the
    // record and its keys.
    if (hook_) hook_(view);
    // Done after the hook, so a hook may also place kKvdbMissingRecid in a value and have it
    // replaced by a real id.
    for (auto& [position, value] : *view.values) {
      if (value.kind == MetaValue::Integer && value.integer == kKvdbMissingRecid) value.integer = missingRecid();
    }
    const std::vector<uint8_t> image = metaImage(*def, *view.values);
    int64_t recid = existing;
    // The update path adds keys without removing old ones, so an existing record passed in must
    // not have keys yet. writeTable keeps to this by creating its file record with create() alone.
    if (existing != 0) {
      if (update(def->number, existing, image) != 0) return -1;
    } else {
      recid = create(def->number, image);
    }
    if (recid <= 0 || addKeys(*def, *view.values, recid) != 0) return -1;
    return recid;
  }

  // The id of a record created and deleted again.
  int64_t missingRecid() {
    // Made on first use and then reused, so all the missing references in a run share one id. A
    // failure is remembered as -1 and not tried again.
    if (missing_ == 0) {
      const TableDef* def = meta::tableByNumber(meta::kView);
      const int64_t recid = create(def->number, metaImage(*def, {}));
      // The record was created without index keys, so deleting the record alone is enough.
      DsmRecordDesc d{recid, def->number, nullptr, 0, 0};
      missing_ = recid > 0 && dsmRecordDelete(context_, &d, 0, nullptr) == 0 ? recid : -1;
    }
    return missing_;
  }

  // ---- The meta-schema -------------------------------------------------------

  int writeAll() {
    step_ = "the storage objects";
    // All objects come before the first record, because the template records go into the tables'
    // own storage and addKeys inserts into the indexes.
    for (TableSpec& t : tables_) {
      if (makeObjects(t) != 0) return -1;
    }
    step_ = "the _Db key";
    MetaValues dbValues;
    // The record with id dbRecid_ exists already, so only its key is added. The name is the last
    // part of the path: "/data/sports" gives "sports".
    dbValues[2] = MetaValue::string(std::filesystem::path(db_).filename().string());
    if (addKeys(*meta::tableByNumber(meta::kDb), dbValues, dbRecid_) != 0) return -1;
    step_ = "the pseudo field";
    // A field that belongs to no table, hence the file id 0. Index components with position 0
    // refer to it, so its record id must be known before the tables are written.
    MetaValues pseudo = fieldValues(0, meta::kDefaultIndexField.name, FieldSpec{});
    pseudo[5] = MetaValue::number(meta::kCharacter);
    pseudo[11] = MetaValue::number(0);
    pseudo[53] = MetaValue::number(0);
    pseudoRecid_ = writeMeta({meta::kField, "", 0, "", 0, &pseudo});
    if (pseudoRecid_ <= 0) return -1;
    for (const DatabaseSpec& d : schema_.databases) {
      step_ = "database " + d.name;
      MetaValues v;
      v[2] = MetaValue::string(d.name);
      v[4] = MetaValue::string(d.type);
      v[9] = MetaValue::logical(d.active);
      v[10] = MetaValue::logical(false);
      const int64_t recid = writeMeta({meta::kDb, "", 0, "", 0, &v});
      if (recid <= 0) return -1;
      // writeTable looks these ids up for tables that belong to another database.
      otherDbRecids_[d.name] = recid;
    }
    for (TableSpec& t : tables_) {
      step_ = "table " + t.name;
      if (writeTable(t) != 0) return -1;
    }
    for (const meta::VirtualTableDef& v : meta::kVirtualTables) {
      step_ = "virtual table " + std::string(v.name);
      if (writeVirtualTable(v) != 0) return -1;
    }
    for (const std::string& name : schema_.views) {
      step_ = "view " + name;
      MetaValues v;
      v[3] = MetaValue::string(name);
      if (writeMeta({meta::kView, "", 0, "", 0, &v}) <= 0) return -1;
    }
    // The catalogue rows come last and only on request; otherwise the work ends here with success.
    return schema_.sql92 ? writeSql92Rows() : 0;
  }

  // The rows of the SQL-92 catalogue: the data-type table as this release
  // or release 9.0 writes it and, for release 9.0, the money statistics'
  // view and privileges beside a privilege row that stays.
  int writeSql92Rows() {
    step_ = "the SQL-92 catalogue rows";
    const bool old = schema_.release == 90;
    for (const meta::SqlTypeRow& row : meta::kSqlTypeRows) {
      const int code = old ? row.code90 : row.code;
      // Code 0 marks a type that has no row in the chosen release.
      if (code == 0) continue;
      MetaValues v;
      v[2] = MetaValue::string(std::string(row.name));
      v[3] = MetaValue::number(code);
      v[4] = MetaValue::number(old ? row.precision90 : row.precision);
      if (writeMeta({meta::kSysDataTypes, "", 0, "", 0, &v}) <= 0) return -1;
    }
    std::vector<std::string> privileged = {"SYSDATATYPES"};
    if (old) {
      // Release 9.0 thus gets three privilege rows, and other releases one.
      privileged.insert(privileged.end(), {"SYSMONEYSTAT", "_Sysmoneystat"});
      MetaValues view;
      view[2] = MetaValue::string("SYSMONEYSTAT");
      view[3] = MetaValue::string("SYSDEVEVOZA");
      view[4] = MetaValue::string("SYSDEVEVOZA");
      view[5] = MetaValue::number(0);
      view[6] = MetaValue::string("select * from _Sysmoneystat");
      if (writeMeta({meta::kSysViews, "", 0, "", 0, &view}) <= 0) return -1;
    }
    for (const std::string& table : privileged) {
      MetaValues v;
      v[2] = MetaValue::string("SYSDEVEVOZA");
      v[3] = MetaValue::string("PUBLIC");
      v[4] = MetaValue::string("SYSDEVEVOZA");
      v[5] = MetaValue::string(table);
      // Positions 6 to 13 hold the eight privilege flags; just position 9 differs from the rest.
      for (int p = 6; p <= 13; ++p) v[p] = MetaValue::string(p == 9 ? "g" : "n");
      if (writeMeta({meta::kSysTabAuth, "", 0, "", 0, &v}) <= 0) return -1;
    }
    return 0;
  }

  // The storage objects: a user table's and every index's except those of
  // the tables the generator built before (their roots are the master and
  // control blocks' or already listed).
  int makeObjects(TableSpec& t) {
    if (t.meta && (t.number == meta::kStorageObject || t.number == meta::kArea || t.number == meta::kAreaExtent)) {
      return 0;
    }
    // The SQL-92 catalogue's tables (numbered below 0) have their objects
    // from the database's build, as the meta tables do.
    if (!t.meta && t.number > 0) {
      // The call takes the number by address, so a copy is passed and the schema's table number
      // cannot change.
      int number = t.number;
      const auto block = objectBlocks_.find(t.area);
      int64_t objectBlock = block == objectBlocks_.end() ? 0 : block->second;
      if (dsmObjectCreate(context_, t.area, &number, kOmTable, 0, 0, 0, &objectBlock, nullptr) != 0) return -1;
    }
    for (IndexSpec& x : t.indexes) {
      // An index without an area of its own goes into its table's area.
      const int area = x.area != 0 ? x.area : t.area;
      // Word takes precedence over unique: an index marked as both gets 2, not 3.
      const int attributes = x.word ? 2 : x.unique ? 1 : 0;
      int64_t root = 0;
      const auto block = objectBlocks_.find(area);
      // An area without an entry in the map passes object block 0.
      int64_t objectBlock = block == objectBlocks_.end() ? 0 : block->second;
      if (dsmObjectCreate(context_, area, &x.number, kOmIndex, attributes, 0, 0, &objectBlock, &root) != 0) return -1;
    }
    return 0;
  }

  // Builds a field record's values by position. writeTable first calls it with file id 0 and fills
  // in position 2 once the table's file record exists.
  static MetaValues fieldValues(int64_t fileRecid, std::string_view name, const FieldSpec& f) {
    MetaValues v;
    v[2] = MetaValue::number(fileRecid);
    v[3] = MetaValue::string(std::string(name));
    v[4] = MetaValue::string(std::string(schemaDataTypeName(f.dataType)));
    v[5] = MetaValue::number(f.dataType);
    v[6] = f.initial == "?" ? MetaValue::unknown() : MetaValue::string(f.initial);
    v[7] = textOrUnknown(f.label);
    v[8] = MetaValue::logical(f.mandatory);
    v[9] = MetaValue::string(f.format);
    v[10] = MetaValue::logical(false);
    v[11] = MetaValue::number(f.position);
    // A negative number of decimals in the specification means that none was given.
    v[12] = f.decimals < 0 ? MetaValue::unknown() : MetaValue::number(f.decimals);
    // Spaced by tens, so the field at position 4 gets 40.
    v[13] = MetaValue::number(f.position * 10);
    v[14] = MetaValue::string("*");
    v[15] = MetaValue::string("*");
    v[16] = MetaValue::number(f.extent);
    for (const int p : {22, 23, 24, 31, 32, 33, 38}) v[p] = MetaValue::number(0);
    v[27] = MetaValue::logical(false);
    v[42] = MetaValue::string(f.desc);
    v[53] = MetaValue::number(f.position);
    return v;
  }

  // The values the table CRC covers, read back from the field's values.
  static schemacrc::FieldValues crcValues(const MetaValues& v) {
    // Needs values made by fieldValues, because at() throws if position 3 or 4 is absent. Position
    // 2 is not read, so the CRC can be computed while the file id is still 0.
    schemacrc::FieldValues out;
    out.name = v.at(3).text;
    out.dataType = v.at(4).text;
    // The order of this list sets the slot each value takes in the CRC input, so reordering it
    // would change the CRC. Unknown values count as 0.
    const int positions[] = {10, 11, 12, 13, 16, 22, 23, 24, 27};
    for (size_t i = 0; i < std::size(positions); ++i) {
      const auto found = v.find(positions[i]);
      out.values[i] = found == v.end() || found->second.kind == MetaValue::Unknown
                          ? 0
                          : static_cast<int32_t>(found->second.integer);
    }
    return out;
  }

  const FieldSpec* fieldOf(const TableSpec& t, int position) const {
    for (const FieldSpec& f : t.fields) {
      if (f.position == position) return &f;
    }
    return nullptr;
  }

  // Writes one table in dependency order: template, file record, fields, indexes with their
  // components, triggers, and the file record again. Each stage needs record ids from those before
  // it.
  int writeTable(TableSpec& t) {
    // The template record: every field at its initial value.
    ImageBuilder templateImage(t.number, t.positions);
    // Positions without a field in the specification are left as the record's initialisation made
    // them.
    for (const FieldSpec& f : t.fields) templateImage.put(f.dataType, f.position, f.extent, initialValue(f));
    const int64_t templateRecid = create(t.number, templateImage.finish());
    if (templateRecid <= 0) return -1;

    // Index components and the `_Cache` bytes: byte 0 the trigger mask,
    // byte n the flags of the field at position n + 1 (0x02 an index
    // component).
    std::string cache(static_cast<size_t>(std::max(t.positions, 1)), '\0');
    // A set, so a field used by several indexes counts once. With indexes on positions 2, 3 and on
    // 3 alone, components ends at 3 and the set holds 2, while bytes 1 and 2 of the cache get
    // 0x02.
    std::set<int> indexFields;
    int components = 0;
    for (const IndexSpec& x : t.indexes) {
      for (const ComponentSpec& c : x.components) {
        // Position 0 stands for the pseudo field, which is not a field of this table and has no
        // cache byte.
        if (c.position == 0) continue;
        ++components;
        indexFields.insert(c.position);
        if (c.position - 1 < static_cast<int>(cache.size())) cache[static_cast<size_t>(c.position - 1)] |= 0x02;
      }
    }

    // The `_Field` values first: the table CRC covers them.
    std::vector<MetaValues> fields;
    for (const FieldSpec& f : t.fields) {
      // The vector runs parallel to t.fields, and the loop that writes the fields relies on equal
      // indexes.
      fields.push_back(fieldValues(0, f.name, f));
      // Release 9.0 gave every decimal field the SQL width 15.
      if (schema_.release == 90 && f.dataType == meta::kDecimal) fields.back()[52] = MetaValue::number(15);
    }
    std::vector<schemacrc::FieldValues> crcFields;
    for (const MetaValues& v : fields) crcFields.push_back(crcValues(v));
    const uint16_t tableCrc = schemacrc::tableCrc(t.name, 0, crcFields);

    MetaValues file;
    file[2] = MetaValue::string(t.name);
    file[4] = MetaValue::number(t.number);
    file[5] = MetaValue::logical(t.defaultIndex);
    file[6] = MetaValue::number(static_cast<int64_t>(t.indexes.size()));
    file[7] = MetaValue::number(static_cast<int64_t>(indexFields.size()));
    file[8] = MetaValue::number(components);
    file[9] = MetaValue::number(templateRecid);
    file[10] = MetaValue::number(t.positions);
    for (const int p : {11, 12, 13, 14, 42, 43}) file[p] = MetaValue::string("*");
    // A table's db must be empty or name an entry of schema_.databases, because at() throws for an
    // unknown name.
    file[16] = MetaValue::number(t.db.empty() ? dbRecid_ : otherDbRecids_.at(t.db));
    file[22] = MetaValue::number(0);
    file[24] = MetaValue::logical(false);
    file[25] = MetaValue::string(t.dumpName);
    file[26] = MetaValue::number(tableCrc);
    file[29] = MetaValue::bytes(cache);
    file[38] = MetaValue::number(0);
    file[41] = MetaValue::string(t.desc);
    file[54] = MetaValue::string(t.owner);
    file[57] = MetaValue::string("T");
    // Written once to get its record id, whole (with the primary index) at the end.
    const TableDef* fileDef = meta::tableByNumber(meta::kFile);
    // Uses create() rather than writeMeta, so neither the hook nor the keys run twice; both happen
    // in the final write.
    const int64_t fileRecid = create(meta::kFile, metaImage(*fileDef, file));
    if (fileRecid <= 0) return -1;

    std::map<int, int64_t> fieldRecids;
    std::map<int, std::string> fieldNames;
    for (size_t i = 0; i < t.fields.size(); ++i) {
      MetaValues& v = fields[i];
      v[2] = MetaValue::number(fileRecid);
      const int position = t.fields[i].position;
      const int64_t recid = writeMeta({meta::kField, t.name, position, "", 0, &v});
      if (recid <= 0) return -1;
      fieldRecids[position] = recid;
      fieldNames[position] = t.fields[i].name;
    }
    // Lets the index loops treat the pseudo field like any other component, with an empty name in
    // the CRC.
    fieldRecids[0] = pseudoRecid_;
    fieldNames[0] = "";

    int64_t primaryRecid = 0;
    for (const IndexSpec& x : t.indexes) {
      const bool isDefault = t.defaultIndex;
      // A default index reports 0 components here and in its CRC, although its component records
      // are still written below.
      const int count = isDefault ? 0 : static_cast<int>(x.components.size());
      std::vector<schemacrc::ComponentValues> crcComponents;
      for (const ComponentSpec& c : x.components) {
        // The three flags match positions 5, 6 and 7 of the component record below, and the two
        // have to stay in step.
        crcComponents.push_back({fieldNames[c.position], {!c.descending, c.abbreviated, false}});
      }
      const int area = x.area != 0 ? x.area : t.area;
      MetaValues index;
      index[2] = MetaValue::number(fileRecid);
      index[3] = MetaValue::string(x.name);
      index[4] = MetaValue::logical(x.unique);
      index[5] = MetaValue::number(count);
      index[6] = MetaValue::number(x.number);
      index[9] = MetaValue::logical(true);
      index[12] = MetaValue::number(x.word ? 1 : 0);
      index[16] = MetaValue::number(area);
      index[17] = MetaValue::number(area);
      index[20] = MetaValue::number(schemacrc::indexCrc(x.name, x.unique, count, crcComponents));
      const int64_t indexRecid = writeMeta({meta::kIndex, t.name, 0, x.name, 0, &index});
      if (indexRecid <= 0) return -1;
      // The first index in specification order that is not a word index becomes the primary one.
      if (primaryRecid == 0 && !x.word) primaryRecid = indexRecid;
      int seq = 0;
      for (const ComponentSpec& c : x.components) {
        ++seq;
        MetaValues component;
        component[2] = MetaValue::number(indexRecid);
        component[3] = MetaValue::number(seq);
        // Has to run after the field loop, which supplies these ids.
        component[4] = MetaValue::number(fieldRecids[c.position]);
        component[5] = MetaValue::logical(!c.descending);
        component[6] = MetaValue::logical(c.abbreviated);
        component[7] = MetaValue::logical(false);
        if (writeMeta({meta::kIndexField, t.name, 0, x.name, seq, &component}) <= 0) return -1;
      }
    }
    // Triggers: their records and bits.
    for (const TriggerSpec& trigger : t.triggers) {
      // Sets the event's bit in the mask byte for table and field triggers alike. The change is
      // made in the pending file values and reaches the database with the last write.
      file[29].text[0] = static_cast<char>(file[29].text[0] | schemaTriggerBit(trigger.event));
      MetaValues v;
      const MetaValue crc = trigger.crc < 0 ? MetaValue::unknown() : MetaValue::number(trigger.crc);
      // Position 0 means a trigger on the whole table, which goes into a different meta table from
      // a field's trigger.
      if (trigger.position == 0) {
        v[2] = MetaValue::number(fileRecid);
        v[3] = MetaValue::string(trigger.event);
        v[4] = MetaValue::string(trigger.procedure);
        v[5] = MetaValue::logical(trigger.overridable);
        v[6] = crc;
        if (writeMeta({meta::kFileTrigger, t.name, 0, "", 0, &v}) <= 0) return -1;
        continue;
      }
      // The byte index is the position less 1, so a trigger on the field at position 4 sets 0x04
      // in byte 3. An index component flag already in that byte is kept.
      char& fieldByte = file[29].text[static_cast<size_t>(trigger.position - 1)];
      fieldByte = static_cast<char>(fieldByte | 0x04);
      v[2] = MetaValue::number(fieldRecids[trigger.position]);
      v[3] = MetaValue::number(fileRecid);
      v[4] = MetaValue::number(trigger.position);
      v[5] = MetaValue::string(trigger.event);
      v[6] = MetaValue::string(trigger.procedure);
      v[7] = MetaValue::logical(trigger.overridable);
      v[8] = crc;
      if (writeMeta({meta::kFieldTrigger, t.name, trigger.position, "", 0, &v}) <= 0) return -1;
    }
    // Stays unknown if the table has no index or just word indexes.
    file[3] = primaryRecid == 0 ? MetaValue::unknown() : MetaValue::number(primaryRecid);
    // Must come last, since only now are the primary index and the trigger bits complete. This
    // write also adds the file record's keys.
    return writeMeta({meta::kFile, t.name, 0, "", 0, &file}, fileRecid) > 0 ? 0 : -1;
  }

  // A virtual table's `_File` record: its name, number and field count, so
  // that the schema cache knows it as it knows any table. Its rows are built
  // at each fetch, so it has no template record, index, storage object or
  // `_Field` records (the catalogue lists no field names).
  int writeVirtualTable(const meta::VirtualTableDef& v) {
    // Positions 3 and 9, the primary index and the template record, are left out and so stored as
    // unknown.
    const std::string name(v.name);
    MetaValues file;
    file[2] = MetaValue::string(name);
    file[4] = MetaValue::number(v.number);
    file[5] = MetaValue::logical(false);
    for (const int p : {6, 7, 8, 22, 38}) file[p] = MetaValue::number(0);
    file[10] = MetaValue::number(v.fields);
    for (const int p : {11, 12, 13, 14, 42, 43}) file[p] = MetaValue::string("*");
    file[16] = MetaValue::number(dbRecid_);
    file[24] = MetaValue::logical(false);
    file[26] = MetaValue::number(schemacrc::tableCrc(name, 0, {}));
    // All bytes are zero because there are no triggers or index components to flag; at least one
    // byte is kept for the trigger mask.
    file[29] = MetaValue::bytes(std::string(static_cast<size_t>(std::max(v.fields, 1)), '\0'));
    file[54] = MetaValue::string("PUB");
    file[57] = MetaValue::string("T");
    return writeMeta({meta::kFile, name, 0, "", 0, &file}) > 0 ? 0 : -1;
  }

  int64_t dbRecid_;
  SchemaSpec& schema_;
  std::vector<TableSpec>& tables_;
  // Record ids of the databases written by writeAll, by name.
  std::map<std::string, int64_t> otherDbRecids_;
  const std::map<int, uint32_t>& objectBlocks_;
  const KvdbMetaHook& hook_;
  const KvdbSortForm& sortForm_;
  // Stays null when a sort form is given, as addKeys then never uses it.
  const CollationTable* collation_ = nullptr;
  DsmContext* context_ = nullptr;
  int level_ = 0;
  std::string db_;
  std::string log_;
  // Names the work in progress for the error text, so it has to be set before the step's first
  // call that can fail.
  std::string step_;
  int64_t pseudoRecid_ = 0;
  // 0 until first needed, then the deleted record's id, or -1 if making it failed.
  int64_t missing_ = 0;
};

}  // namespace

// Returns 0 with *collation set, or 1 with *error filled in. The collation is looked up among the
// loaded tables, so the code-page table file has to be open beforehand.
int kvdbDatabaseCollation(const CollationTable** collation, std::string* error) {
  const std::string codePage(meta::kCodePage);
  const std::string name(meta::kCollation);
  if (dblangLoadCollation(codePage.c_str(), name.c_str(), collation) == 0) return 0;
  *error = "meta-schema: the collation " + name + " of code page " + codePage +
           " is not loaded (is the code-page table file open?)";
  return 1;
}

bool kvdbNameKey(std::string_view name, const CollationTable* collation, std::string* key) {
  // Larger than the limit passed to keyTextSortForm by kKeyTextOverrun bytes, so the limit and the
  // array size must not be made equal.
  uint8_t bytes[kDsmKeyMax + kKeyTextOverrun];
  const int length = keyTextSortForm(bytes, kDsmKeyMax, name.data(), static_cast<int>(name.size()), false, false,
                                     collation, nullptr);
  // A negative length means failure, and *key is then left as it was.
  if (length < 0) return false;
  key->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  return true;
}

int kvdbWriteMetaSchema(const std::string& db, uint32_t dbRecid, kvspec::SchemaSpec& schema,
                        const std::map<int, uint32_t>& areaObjectBlocks, const KvdbMetaHook& hook,
                        const KvdbSortForm& sortForm, std::string* error) {
  // The Writer lives only for this call, so the references it keeps stay valid throughout.
  Writer writer(dbRecid, schema, areaObjectBlocks, hook, sortForm);
  return writer.run(db, error);
}

std::string kvdbMessageText(int number, const char* format, MsgArgs args) {
  // A numbered message shows its number instead of its format text. Number 12 with the arguments
  // "a" and 3 gives "message 12: a 3". Otherwise the format is copied as it stands, and the
  // arguments follow it without being substituted.
  std::string text = number > 0 ? "message " + std::to_string(number) + ":" : std::string(format ? format : "");
  for (const MsgArg& arg : args) {
    text += ' ';
    switch (arg.kind) {
      case MsgArgKind::Text: text += arg.text ? arg.text : ""; break;
      case MsgArgKind::Signed: text += std::to_string(arg.s); break;
      case MsgArgKind::Unsigned: text += std::to_string(arg.u); break;
      case MsgArgKind::Real: text += std::to_string(arg.d); break;
      // A pointer's value would tell the reader nothing, so a dash keeps its place among the
      // arguments.
      case MsgArgKind::Pointer: text += "-"; break;
    }
  }
  return text;
}
