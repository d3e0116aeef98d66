// The meta-schema the generator writes: the catalogue holds every position
// the schema cache and the catalog functions read, with its data type; a
// generated database (with and without user tables) passes the check and
// its `_File`, `_Field`, `_Index` and `_Index-Field` records read back
// through the storage manager agree with the catalogue, with each other
// and with their CRCs; schema files are read or refused with the line; the
// test hooks damage exactly the record asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/schema/schema_crc.h"
#include "kvdb.h"
#include "meta_catalogue.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// ---- The catalogue --------------------------------------------------------------

// Every position that the schema cache, the field descriptors, the schema
// checks and the catalog queries read, with the data type they read it as,
// and the name where a catalog query or a schema statement's generated
// code names it.
TEST(MetaCatalogue, HoldsEveryPositionTheReadersUseWithItsDataType) {
  using namespace meta;
  struct Case {
    int table;
    int position;
    int dataType;
    const char* name;  // the name a catalog query uses; null when none
  };
  // The positions and types are typed out instead of being taken from kTables, so a field moved or
  // retyped in the catalogue fails here rather than quietly disagreeing with the code that reads
  // it by number.
  const Case cases[] = {
      {kFile, 2, kCharacter, "_File-Name"}, {kFile, 3, kRecid, "_Prime-Index"}, {kFile, 4, kInteger, "_File-Number"},
      {kFile, 6, kInteger, nullptr},        {kFile, 7, kInteger, nullptr},      {kFile, 8, kInteger, nullptr},
      {kFile, 9, kRecid, "_Template"},      {kFile, 10, kInteger, nullptr},     {kFile, 11, kCharacter, nullptr},
      {kFile, 12, kCharacter, nullptr},     {kFile, 13, kCharacter, nullptr},   {kFile, 14, kCharacter, nullptr},
      {kFile, 16, kRecid, "_Db-recid"},     {kFile, 17, kCharacter, nullptr},   {kFile, 18, kCharacter, nullptr},
      {kFile, 21, kRecid, nullptr},         {kFile, 22, kInteger, "_DB-Lang"},     {kFile, 24, kLogical, nullptr},
      {kFile, 25, kCharacter, "_Dump-name"}, {kFile, 26, kInteger, nullptr},    {kFile, 29, kRaw, "_Cache"},
      {kFile, 41, kCharacter, "_Desc"},     {kFile, 42, kCharacter, nullptr},   {kFile, 43, kCharacter, nullptr},
      {kFile, 44, kCharacter, nullptr},     {kFile, 45, kCharacter, nullptr},   {kFile, 54, kCharacter, "_Owner"},
      {kFile, 57, kCharacter, nullptr},
      {kField, 2, kRecid, "_File-recid"},   {kField, 3, kCharacter, "_Field-Name"}, {kField, 4, kCharacter, "_Data-Type"},
      {kField, 5, kInteger, "_dtype"},      {kField, 6, kCharacter, "_Initial"}, {kField, 7, kCharacter, "_Label"},
      {kField, 8, kLogical, "_Mandatory"},  {kField, 9, kCharacter, "_Format"}, {kField, 10, kLogical, nullptr},
      {kField, 11, kInteger, nullptr},      {kField, 12, kInteger, "_Decimals"}, {kField, 13, kInteger, "_Order"},
      {kField, 14, kCharacter, nullptr},    {kField, 15, kCharacter, nullptr},  {kField, 16, kInteger, "_Extent"},
      {kField, 17, kCharacter, nullptr},    {kField, 18, kCharacter, nullptr},  {kField, 19, kCharacter, nullptr},
      {kField, 21, kCharacter, nullptr},    {kField, 22, kInteger, nullptr},    {kField, 23, kInteger, nullptr},
      {kField, 24, kInteger, nullptr},      {kField, 27, kLogical, nullptr},    {kField, 31, kInteger, nullptr},
      {kField, 32, kInteger, nullptr},      {kField, 33, kInteger, nullptr},    {kField, 38, kInteger, nullptr},
      {kField, 39, kCharacter, nullptr},    {kField, 42, kCharacter, "_Desc"},  {kField, 43, kCharacter, nullptr},
      {kField, 48, kCharacter, nullptr},    {kField, 51, kCharacter, "_Fetch-Type"}, {kField, 52, kInteger, "_Width"},
      {kField, 53, kInteger, "_Field-Physpos"},
      {kIndex, 2, kRecid, "_File-recid"},   {kIndex, 3, kCharacter, "_Index-Name"}, {kIndex, 4, kLogical, "_Unique"},
      {kIndex, 5, kInteger, "_num-comp"},   {kIndex, 6, kInteger, "_idx-num"},  {kIndex, 9, kLogical, nullptr},
      {kIndex, 12, kInteger, nullptr},      {kIndex, 16, kInteger, nullptr},    {kIndex, 17, kInteger, nullptr},
      {kIndexField, 2, kRecid, "_Index-recid"}, {kIndexField, 3, kInteger, "_Index-Seq"},
      {kIndexField, 4, kRecid, "_Field-recid"}, {kIndexField, 5, kLogical, "_Ascending"},
      {kIndexField, 6, kLogical, nullptr},  {kIndexField, 7, kLogical, nullptr},
      {kDb, 2, kCharacter, nullptr},        {kDb, 4, kCharacter, nullptr},      {kDb, 6, kRecid, nullptr},
      {kDb, 9, kLogical, nullptr},          {kDb, 10, kLogical, nullptr},       {kDb, 14, kCharacter, nullptr},
      {kDb, 16, kCharacter, nullptr},
      {kView, 3, kCharacter, nullptr},
      {kFileTrigger, 2, kRecid, nullptr},   {kFileTrigger, 3, kCharacter, nullptr}, {kFileTrigger, 4, kCharacter, nullptr},
      {kFileTrigger, 5, kLogical, nullptr}, {kFileTrigger, 6, kInteger, nullptr},
      {kFieldTrigger, 2, kRecid, nullptr},  {kFieldTrigger, 3, kRecid, nullptr}, {kFieldTrigger, 4, kInteger, nullptr},
      {kFieldTrigger, 5, kCharacter, nullptr}, {kFieldTrigger, 6, kCharacter, nullptr},
      {kFieldTrigger, 7, kLogical, nullptr}, {kFieldTrigger, 8, kInteger, nullptr},
      {kSequence, 2, kCharacter, nullptr},  {kSequence, 3, kInteger, nullptr},  {kSequence, 4, kInteger, nullptr},
      {kSequence, 5, kInteger, nullptr},    {kSequence, 6, kInteger, nullptr},  {kSequence, 7, kInteger, nullptr},
      {kSequence, 8, kLogical, nullptr},    {kSequence, 10, kRecid, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.table) + " position " + std::to_string(c.position));
    const TableDef* table = tableByNumber(c.table);
    // The test stops at a missing table or field, since the checks after it dereference both.
    ASSERT_NE(table, nullptr);
    const FieldDef* field = fieldAt(*table, c.position);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->dataType, c.dataType);
    if (c.name) {
      EXPECT_EQ(field->name, c.name);
    }
    EXPECT_LE(c.position, table->positions);
  }
  // The first positions that are not built in.
  EXPECT_EQ(tableByNumber(kFile)->positions + 1, 59);
  EXPECT_EQ(tableByNumber(kField)->positions + 1, 55);
  EXPECT_EQ(tableByNumber(kIndex)->positions + 1, 21);
  EXPECT_EQ(tableByNumber(kIndexField)->positions + 1, 13);
  // The `_Sequence` array of 8 and its index on (`_Db` record id, name).
  EXPECT_EQ(fieldAt(*tableByNumber(kSequence), 9)->extent, 8);
  const IndexDef& sequenceIndex = tableByNumber(kSequence)->indexes[0];
  EXPECT_EQ(sequenceIndex.components[0].position, 10);
  EXPECT_EQ(sequenceIndex.components[1].position, 2);
  // Within a table: positions ascend and stay within the count, names are
  // unique, and index components name fields of the table.
  for (const TableDef& t : kTables) {
    SCOPED_TRACE(std::string(t.name));
    std::set<std::string_view> names;
    // Starting at 1 makes the first field's position at least 2; each later one must be higher, so
    // a repeated position fails too.
    int last = 1;
    for (const FieldDef& f : t.fields) {
      EXPECT_GT(f.position, last);
      last = f.position;
      EXPECT_TRUE(names.insert(f.name).second) << f.name;
    }
    EXPECT_LE(last, t.positions);
    EXPECT_EQ(t.indexes[0].number, t.primaryIndex);
    for (const IndexDef& x : t.indexes) {
      for (int i = 0; i < x.componentCount(); ++i) EXPECT_NE(fieldAt(t, x.components[static_cast<size_t>(i)].position), nullptr);
    }
  }
}

// ---- Reading a generated database back ----------------------------------------

struct Record {
  // Values are keyed by field position. Character and raw values go to `text`, the others to
  // `number`; nullopt is the unknown value or one that could not be decoded. An array field has no
  // entry at all, so looking it up with at() throws.
  int64_t recid = 0;
  std::map<int, std::optional<std::string>> text;
  std::map<int, std::optional<int64_t>> number;
};

// A database connected single-user, read through cursors over whole meta
// indexes.
class Reader {
 public:
  // The settings are made before the connect, which works from the context. EXPECT is used because
  // a fatal assertion cannot return from a constructor; after a failed connect the object still
  // exists and its destructor runs as usual.
  explicit Reader(const std::string& db) {
    EXPECT_EQ(dsmContextCreate(&context_), 0);
    dsmContextSetString(context_, kTagDatabaseName, static_cast<int>(db.size()), db.c_str());
    dsmContextSetLong(context_, kTagEnvironmentKind, 4);
    dsmContextSetLong(context_, kTagAccessKind, 3);
    dsmContextSetLong(context_, kTagBufferCount, 64);
    EXPECT_EQ(dsmUserConnect(context_, "reader", kConnectSingleUser), 0);
  }
  ~Reader() {
    // The order matters: the key cache and the user are released while the context still exists,
    // and the context goes last. The user is tested so that a context without one is not
    // disconnected.
    cxFreeKeyCache(context_);
    if (context_->user) dsmUserDisconnect(context_, 0);
    dsmContextDelete(context_);
  }
  // The object owns its context; a copy would delete it a second time.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The record ids of an index's entries, in key order.
  std::vector<int64_t> walk(int table, int index) {
    // Opens a cursor over the whole index, takes the first entry and then the next until a call
    // answers nonzero. The end of the index and an error end the walk alike, so a caller notices
    // an early stop by comparing what it got.
    int cursor = -1;
    EXPECT_EQ(dsmCursorCreate(context_, table, index, &cursor, 0), 0);
    std::vector<int64_t> ids;
    int64_t id = 0;
    for (int mode = kCxModeFirst; dsmCursorFind(context_, cursor, nullptr, nullptr, 1, mode, 0, nullptr, &id, nullptr) == 0;
         mode = kCxModeNext) {
      ids.push_back(id);
    }
    dsmCursorDelete(context_, cursor, 0);
    return ids;
  }

  // Fetches the raw bytes of one record. The descriptor offers a buffer of 32000 bytes; after the
  // call it holds the record's length, to which the vector is cut. A failed read answers nullopt
  // and leaves the status in lastStatus, which a later success does not clear.
  std::optional<std::vector<uint8_t>> image(int table, int64_t recid) {
    std::vector<uint8_t> out(32000);
    DsmRecordDesc d{recid, table, out.data(), 0, static_cast<uint32_t>(out.size())};
    if (const int status = dsmRecordGet(context_, &d, 0); status != 0) {
      lastStatus = status;
      return std::nullopt;
    }
    out.resize(d.length);
    return out;
  }

  // A meta record decoded by the catalogue's data types.
  Record read(int table, int64_t recid) {
    // The fields are looked up in the catalogue by table number, so the table has to be a meta
    // table; records of user tables are looked at through image().
    Record r;
    r.recid = recid;
    const auto bytes = image(table, recid);
    EXPECT_TRUE(bytes.has_value()) << table << " " << recid;
    if (!bytes) return r;
    for (const meta::FieldDef& f : meta::tableByNumber(table)->fields) {
      if (f.extent > 0) continue;
      RecFieldValue v{};
      uint8_t buffer[4096];
      const bool isText = f.dataType == meta::kCharacter || f.dataType == meta::kRaw;
      // The wanted type is set before the call: character and raw need a buffer, a logical is read
      // as a bool and everything else, such as integer and recid, as a long.
      v.type = isText ? (f.dataType == meta::kRaw ? kRecRaw : kRecCharacter)
               : f.dataType == meta::kLogical ? kRecBool
                                              : kRecLong;
      if (isText) v.value.bytes = {buffer, sizeof buffer, 0};
      // The image was cut to the record's length, so the end pointer passed here is the end of the
      // record and not of the 32000-byte buffer.
      const int status = recGetFieldLimit(bytes->data(), f.position, 0, &v, bytes->data() + bytes->size());
      EXPECT_EQ(status, kRecOk) << f.name;
      // A value counts as known when the decode succeeded and the indicator says there is one;
      // otherwise the position is stored as nullopt, which keeps the unknown value apart from an
      // empty text or 0.
      const bool known = status == kRecOk && v.indicator == kRecValue;
      if (isText) {
        r.text[f.position] = known ? std::optional<std::string>(std::string(buffer, buffer + v.value.bytes.length))
                                   : std::nullopt;
      } else {
        r.number[f.position] = known ? std::optional<int64_t>(f.dataType == meta::kLogical ? v.value.logical
                                                                                           : v.value.integer)
                                     : std::nullopt;
      }
    }
    return r;
  }
  int lastStatus = 0;
  std::vector<Record> readAll(int table, int index) {
    // Keeps the index's key order, which the checks below use to compare lists and to number
    // components.
    std::vector<Record> out;
    for (const int64_t id : walk(table, index)) out.push_back(read(table, id));
    return out;
  }

 private:
  DsmContext* context_ = nullptr;
};

// An unknown value becomes -999, so a comparison with the expected number fails instead of
// throwing. A position that was not decoded throws from at(). text() does the same with a question
// mark.
int64_t num(const Record& r, int position) { return r.number.at(position).value_or(-999); }
std::string text(const Record& r, int position) { return r.text.at(position).value_or("?"); }

KvdbCreateOptions withMetaSchema(const fs::path& dir, int blockSize, const std::string& schema = "") {
  KvdbCreateOptions options;
  options.db = (dir / "sales").string();
  options.blockSize = blockSize;
  options.metaSchema = true;
  // The first number of each area is its record bits, not its area number: these are areas 7 and
  // 8. AREA 8 in the schema text below therefore means the second one, and AREA 12 does not exist.
  options.areas = {{6, {{false, 0}}}, {8, {{false, 0}}}};
  if (!schema.empty()) {
    options.schemaFile = (dir / "sales.df").string();
    // The temporary stream is closed at the end of the statement, so the file is complete when
    // kvdbCreate reads it.
    std::ofstream(options.schemaFile) << schema;
  }
  return options;
}

// The tests below depend on this order. Fields take positions from 2, so balance, the third, is at
// position 4 and at index 2 of a field list. customer is table 1 and cust-hist, without an index,
// is table 2. Inserting a field or table in the middle moves the expected numbers.
constexpr const char* kSalesSchema = R"df(# The sales tables.
TABLE customer DUMP cust DESC "Customers"
FIELD cust-num integer FORMAT ">>>>9" MANDATORY
FIELD name character FORMAT "x(30)" LABEL "Name"
FIELD balance decimal DECIMALS 2 INITIAL "1.50"
FIELD since date
FIELD active logical INITIAL "yes"
FIELD photo raw
FIELD phones character EXTENT 3
FIELD rep recid
INDEX cust-num UNIQUE ON cust-num
INDEX name ON name ABBREVIATED
INDEX active-name ON active DESCENDING name
TRIGGER WRITE "cust/write.p" OVERRIDABLE CRC 1234
TRIGGER assign balance "cust/balance.p"
TABLE cust-hist AREA 8
FIELD cust-num integer
FIELD note character
)df";

// The tables a database lists in `_File` index 1 order with their fields,
// indexes and components, checked against one another.
void checkMetaSchema(const std::string& db, const std::vector<std::string>& userTables) {
  // Each of the four meta tables is read once, and the links between them are followed in memory
  // by record id.
  Reader reader(db);
  const std::vector<Record> files = reader.readAll(meta::kFile, 1);
  const std::vector<Record> fields = reader.readAll(meta::kField, 4);
  const std::vector<Record> indexes = reader.readAll(meta::kIndex, 5);
  const std::vector<Record> components = reader.readAll(meta::kIndexField, 6);

  std::vector<std::string> names, expected;
  for (const Record& f : files) names.push_back(text(f, 2));
  for (const meta::TableDef& t : meta::kTables) expected.emplace_back(t.name);
  for (const meta::VirtualTableDef& t : meta::kVirtualTables) expected.emplace_back(t.name);
  expected.insert(expected.end(), userTables.begin(), userTables.end());
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Names are compared in upper case, where '_' (0x5F) comes after 'Z' (0x5A): customer is listed
  // before _File, and cust-hist before customer because '-' is below 'O'.
  std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  EXPECT_EQ(names, expected) << "index 1 orders the tables by name";

  // The pseudo field: one `_Field` whose position 2 is 0.
  std::map<int64_t, const Record*> fieldById;
  int pseudo = 0;
  for (const Record& f : fields) {
    fieldById[f.recid] = &f;
    pseudo += num(f, 2) == 0 ? 1 : 0;
  }
  EXPECT_EQ(pseudo, 1);

  for (const Record& file : files) {
    SCOPED_TRACE(text(file, 2));
    // Fields in index 4 order: the CRC input.
    std::vector<const Record*> own;
    for (const Record& f : fields) {
      if (num(f, 2) == file.recid) own.push_back(&f);
    }
    std::vector<schemacrc::FieldValues> crcFields;
    for (const Record* f : own) {
      schemacrc::FieldValues v;
      v.name = f->text.at(3).value();
      v.dataType = f->text.at(4).value();
      // The order of these positions is the order of the values in the CRC, so it has to match the
      // one behind the stored CRC. An unknown value goes in as 0.
      const int positions[] = {10, 11, 12, 13, 16, 22, 23, 24, 27};
      for (size_t i = 0; i < std::size(positions); ++i) v.values[i] = static_cast<int32_t>(f->number.at(positions[i]).value_or(0));
      crcFields.push_back(v);
      // A field's position may not exceed the table's position count, which is kept in position 10
      // of its _File record. Position 53 repeats the field's position.
      EXPECT_LE(num(*f, 11), num(file, 10)) << text(*f, 3);
      EXPECT_EQ(num(*f, 11), num(*f, 53));
    }
    // Recomputes the CRC from what was read back and compares it with the stored one, so a field
    // record changed without its table's CRC shows up here.
    EXPECT_EQ(num(file, 26), schemacrc::tableCrc(text(file, 2), static_cast<int32_t>(num(file, 22)), crcFields));
    // A virtual table: its name, number and field count, nothing stored.
    if (const meta::VirtualTableDef* virtualDef = meta::virtualTableByNumber(static_cast<int>(num(file, 4)))) {
      EXPECT_EQ(text(file, 2), virtualDef->name);
      EXPECT_EQ(num(file, 10), virtualDef->fields);
      EXPECT_TRUE(own.empty());
      EXPECT_EQ(std::count_if(indexes.begin(), indexes.end(), [&](const Record& x) { return num(x, 2) == file.recid; }), 0);
      EXPECT_EQ(num(file, 6), 0);
      // The index, cache and template checks below are for stored tables.
      continue;
    }
    // User tables are not in the catalogue, so the lookup is null for them and this part is passed
    // over.
    if (const meta::TableDef* def = meta::tableByNumber(static_cast<int>(num(file, 4)))) {
      EXPECT_EQ(own.size(), def->fields.size());
      EXPECT_EQ(num(file, 10), def->positions);
      for (const Record* f : own) {
        const meta::FieldDef* catalogued = meta::fieldAt(*def, static_cast<int>(num(*f, 11)));
        ASSERT_NE(catalogued, nullptr);
        EXPECT_EQ(text(*f, 3), catalogued->name);
        EXPECT_EQ(num(*f, 5), catalogued->dataType);
        EXPECT_EQ(num(*f, 16), catalogued->extent);
      }
    }
    // Indexes and components agree with the `_File` counts; the primary
    // index is one of them; each CRC is that of the records.
    int indexCount = 0, componentCount = 0;
    // Position 8 counts components and position 7 the different fields in them. customer has the
    // components cust-num, name, active and name: three indexes, four components, three fields.
    // The set drops the repeated name.
    std::set<int64_t> indexFields;
    bool primaryFound = false;
    const std::string cache = file.text.at(29).value_or("");
    EXPECT_EQ(static_cast<int64_t>(cache.size()), num(file, 10));
    for (const Record& x : indexes) {
      if (num(x, 2) != file.recid) continue;
      ++indexCount;
      primaryFound = primaryFound || x.recid == num(file, 3);
      std::vector<schemacrc::ComponentValues> crcComponents;
      int seq = 0;
      for (const Record& c : components) {
        if (num(c, 2) != x.recid) continue;
        // Within one index the components must come in ascending sequence, numbered from 1 without
        // a break; a gap or a duplicate fails.
        EXPECT_EQ(num(c, 3), ++seq);
        const Record* field = fieldById.at(num(c, 4));
        // The component joins the CRC before the pseudo field is skipped, so the default index's
        // CRC covers it too, while the table's counts leave it out.
        crcComponents.push_back({field->text.at(3).value(), {num(c, 5) != 0, num(c, 6) != 0, num(c, 7) != 0}});
        if (num(*field, 2) == 0) continue;  // the default index's pseudo field
        EXPECT_EQ(num(*field, 2), file.recid);
        ++componentCount;
        indexFields.insert(field->recid);
        EXPECT_EQ(cache.at(static_cast<size_t>(num(*field, 11) - 1)) & 0x02, 0x02);
      }
      // An index may state 0 components and still have one component record, which max() allows
      // for. This fits the default index, whose record names the pseudo field.
      EXPECT_EQ(seq, std::max<int64_t>(num(x, 5), 1));
      // The stated count goes into the CRC, not the number of records found.
      EXPECT_EQ(num(x, 20), schemacrc::indexCrc(text(x, 3), num(x, 4) != 0, static_cast<int32_t>(num(x, 5)), crcComponents));
    }
    EXPECT_TRUE(primaryFound);
    EXPECT_EQ(num(file, 6), indexCount);
    EXPECT_EQ(num(file, 8), componentCount);
    EXPECT_EQ(num(file, 7), static_cast<int64_t>(indexFields.size()));
    // The template record is the table's.
    const auto templateImage = reader.image(static_cast<int>(num(file, 4)), num(file, 9));
    ASSERT_TRUE(templateImage.has_value()) << reader.lastStatus;
    EXPECT_EQ(recGetTableNum(templateImage->data()), num(file, 4));
  }
}

TEST(MetaSchema, GeneratedDatabasesHoldTheCatalogueAndTheirUserTables) {
  for (const int blockSize : {1024, 4096}) {
    for (const bool user : {false, true}) {
      SCOPED_TRACE(std::to_string(blockSize) + (user ? " with user tables" : ""));
      kv::test::TempDir dir;
      std::string error;
      // An empty schema text means no schema file, so the run without user tables covers the
      // built-in tables alone.
      const KvdbCreateOptions options = withMetaSchema(dir.path(), blockSize, user ? kSalesSchema : "");
      ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
      const KvdbCheckResult check = kvdbCheck(options.db);
      EXPECT_EQ(check.problems, std::vector<std::string>{});
      checkMetaSchema(options.db, user ? std::vector<std::string>{"customer", "cust-hist"} : std::vector<std::string>{});
    }
  }
}

// Index 1 orders the tables by the sort form the caller gives (the
// database collation's); by default by the upper-cased name.
TEST(MetaSchema, TableNamesFollowTheGivenSortForm) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = withMetaSchema(dir.path(), 4096, kSalesSchema);
  // Lower-casing turns the default order around: '_' (0x5F) is below 'a' (0x61), while it is above
  // 'Z' in the upper-cased form. The built-in tables then come first and customer last.
  options.sortForm = [](std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  Reader reader(options.db);
  std::vector<std::string> names;
  for (const Record& f : reader.readAll(meta::kFile, 1)) names.push_back(text(f, 2));
  // The 2 stands for customer and cust-hist. The size is asserted before front(), back() and the
  // index from the end are used.
  ASSERT_EQ(names.size(), std::size(meta::kTables) + std::size(meta::kVirtualTables) + 2);
  EXPECT_EQ(names.front(), "_ActAILog") << "'_' sorts before the lower-case letters";
  EXPECT_EQ(names[names.size() - 2], "cust-hist");
  EXPECT_EQ(names.back(), "customer");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return options.sortForm(a) < options.sortForm(b);
  }));
}

// The user tables' records as the schema file gave them.
TEST(MetaSchema, UserTablesKeepTheirFieldsIndexesAndDefaults) {
  kv::test::TempDir dir;
  std::string error;
  const KvdbCreateOptions options = withMetaSchema(dir.path(), 4096, kSalesSchema);
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  Reader reader(options.db);
  std::map<std::string, Record> files;
  for (const Record& f : reader.readAll(meta::kFile, 1)) files[text(f, 2)] = f;
  const Record& customer = files.at("customer");
  // No number was given in the schema, so the tables are numbered from 1 in the order of the file.
  EXPECT_EQ(num(customer, 4), 1);
  EXPECT_EQ(text(customer, 25), "cust");
  EXPECT_EQ(text(customer, 41), "Customers");
  EXPECT_EQ(text(customer, 54), "PUB");
  EXPECT_EQ(num(customer, 5), 0);
  EXPECT_EQ(num(files.at("cust-hist"), 4), 2);
  EXPECT_EQ(num(files.at("cust-hist"), 5), 1) << "a table without indexes gets the default index";

  struct FieldRow {
    const char* name;
    int position, dataType, extent;
    const char* typeName;
    const char* format;
    std::optional<std::string> initial;
    int64_t mandatory;
  };
  // Expected records in field order. Where the schema gives no FORMAT or INITIAL, the row holds
  // the type's default: an integer starts at 0, character and raw at an empty text, date and recid
  // at the unknown value. MANDATORY is 1 for cust-num alone.
  const FieldRow rows[] = {
      {"cust-num", 2, 4, 0, "integer", ">>>>9", "0", 1},
      {"name", 3, 1, 0, "character", "x(30)", "", 0},
      {"balance", 4, 5, 0, "decimal", "->>,>>9.99", "1.50", 0},
      {"since", 5, 2, 0, "date", "99/99/99", std::nullopt, 0},
      {"active", 6, 3, 0, "logical", "yes/no", "yes", 0},
      {"photo", 7, 8, 0, "raw", "x(8)", "", 0},
      {"phones", 8, 1, 3, "character", "x(8)", "", 0},
      {"rep", 9, 7, 0, "recid", ">>>>>>9", std::nullopt, 0},
  };
  std::vector<Record> own;
  // Index 4 has to list the table's fields in the order of the schema file, so own[i] belongs to
  // rows[i], and own[1] and own[2] below are name and balance.
  for (const Record& f : reader.readAll(meta::kField, 4)) {
    if (num(f, 2) == customer.recid) own.push_back(f);
  }
  ASSERT_EQ(own.size(), std::size(rows));
  for (size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(text(own[i], 3), rows[i].name);
    EXPECT_EQ(num(own[i], 11), rows[i].position);
    EXPECT_EQ(num(own[i], 5), rows[i].dataType);
    EXPECT_EQ(text(own[i], 4), rows[i].typeName);
    EXPECT_EQ(num(own[i], 16), rows[i].extent);
    EXPECT_EQ(text(own[i], 9), rows[i].format);
    // The optionals are compared directly, as text() would turn an unknown initial value into a
    // question mark.
    EXPECT_EQ(own[i].text.at(6), rows[i].initial);
    EXPECT_EQ(num(own[i], 8), rows[i].mandatory);
  }
  EXPECT_EQ(text(own[1], 7), "Name");
  EXPECT_EQ(num(own[2], 12), 2) << "decimals";

  // Indexes: the first is primary; the abbreviated and descending components.
  std::map<std::string, Record> indexes;
  for (const Record& x : reader.readAll(meta::kIndex, 5)) {
    if (num(x, 2) == customer.recid) indexes[text(x, 3)] = x;
  }
  ASSERT_EQ(indexes.size(), 3u);
  // The record id is compared, not a name: position 3 of the _File record points to the _Index
  // record.
  EXPECT_EQ(num(customer, 3), indexes.at("cust-num").recid);
  EXPECT_EQ(num(indexes.at("cust-num"), 4), 1);
  EXPECT_EQ(num(indexes.at("name"), 4), 0);
  EXPECT_EQ(num(indexes.at("active-name"), 5), 2);
  std::map<int64_t, std::vector<Record>> components;
  // Components are gathered under their index's record id in sequence order, so front() and back()
  // are the first and last component. For active-name these are active, descending, and name,
  // ascending.
  for (const Record& c : reader.readAll(meta::kIndexField, 6)) components[num(c, 2)].push_back(c);
  EXPECT_EQ(num(components.at(indexes.at("name").recid).back(), 6), 1) << "abbreviated";
  EXPECT_EQ(num(components.at(indexes.at("active-name").recid).front(), 5), 0) << "descending";
  EXPECT_EQ(num(components.at(indexes.at("active-name").recid).back(), 5), 1);
  std::set<int64_t> numbers;
  for (const auto& [name, x] : indexes) {
    // Index numbers up to 7 may not be given to a user table's index, and each index of the table
    // needs its own.
    EXPECT_GT(num(x, 6), 7) << name;
    EXPECT_TRUE(numbers.insert(num(x, 6)).second) << name;
  }

  // Triggers: the records and the `_Cache` bits (WRITE 0x08, some field's
  // ASSIGN 0x10; the field's byte 0x04 beside its index bit 0x02).
  const std::string cache = customer.text.at(29).value();
  // Byte p - 1 belongs to position p; byte 0 has no field and holds the table's triggers. customer
  // has a WRITE trigger and an ASSIGN trigger on balance: 0x08 | 0x10 = 0x18. balance is in no
  // index, so its byte is 0x04 alone, and cust-num has no trigger, so its byte is 0x02 alone.
  EXPECT_EQ(static_cast<uint8_t>(cache[0]), 0x18);
  EXPECT_EQ(cache[3], 0x04) << "balance, position 4";
  EXPECT_EQ(cache[1], 0x02) << "cust-num, position 2";
  const std::vector<Record> tableTriggers = reader.readAll(meta::kFileTrigger, 1000);
  ASSERT_EQ(tableTriggers.size(), 1u);
  EXPECT_EQ(num(tableTriggers[0], 2), customer.recid);
  EXPECT_EQ(text(tableTriggers[0], 3), "WRITE");
  EXPECT_EQ(text(tableTriggers[0], 4), "cust/write.p");
  EXPECT_EQ(num(tableTriggers[0], 5), 1);
  EXPECT_EQ(num(tableTriggers[0], 6), 1234);
  const std::vector<Record> fieldTriggers = reader.readAll(meta::kFieldTrigger, 1021);
  ASSERT_EQ(fieldTriggers.size(), 1u);
  EXPECT_EQ(num(fieldTriggers[0], 2), own[2].recid);
  EXPECT_EQ(num(fieldTriggers[0], 3), customer.recid);
  EXPECT_EQ(num(fieldTriggers[0], 4), 4);
  // The schema says assign in lower case; the record holds the event in upper case.
  EXPECT_EQ(text(fieldTriggers[0], 5), "ASSIGN");
  // This trigger was given neither OVERRIDABLE nor CRC: the first is stored as 0, the second as
  // unknown.
  EXPECT_EQ(num(fieldTriggers[0], 7), 0);
  EXPECT_EQ(fieldTriggers[0].number.at(8), std::nullopt);
  EXPECT_EQ(reader.walk(meta::kFieldTrigger, 1020), std::vector<int64_t>{fieldTriggers[0].recid});

  // The template record holds the initial values.
  const auto image = reader.image(1, num(customer, 9));
  ASSERT_TRUE(image.has_value());
  // -1 is not the field's initial value, so reading 0 shows that the call stored it.
  int32_t number = -1;
  int indicator = 0;
  EXPECT_EQ(recGetLONG(image->data(), 2, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(number, 0);
  uint8_t logical = 0;
  EXPECT_EQ(recGetBOOL(image->data(), 6, 0, &logical, &indicator), kRecOk);
  EXPECT_EQ(logical, 1);
  // rep was given no INITIAL, so position 9 is unknown and the indicator is checked, not the
  // number.
  EXPECT_EQ(recGetLONG(image->data(), 9, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(indicator, kRecUnknown);
}

// Other schemas the database holds (`_Db` records of their own, one
// inactive) with a table in one of them, and views.
TEST(MetaSchema, OtherSchemasAndViews) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = withMetaSchema(dir.path(), 4096,
                                                   "DATABASE stock TYPE ORACLE\n"
                                                   "DATABASE old INACTIVE\n"
                                                   "VIEW big-orders\n"
                                                   "TABLE part DB stock\nFIELD part-num integer\n"
                                                   "TABLE order\nFIELD order-num integer\n"
                                                   "VIEW small-orders\n");
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
  Reader reader(options.db);
  std::map<std::string, Record> dbs;
  for (const Record& d : reader.readAll(meta::kDb, 1023)) dbs[text(d, 2)] = d;
  ASSERT_EQ(dbs.size(), 3u);
  EXPECT_EQ(text(dbs.at("sales"), 4), "DEVEVOZA");
  EXPECT_EQ(num(dbs.at("sales"), 10), 1) << "the database's own";
  EXPECT_EQ(text(dbs.at("stock"), 4), "ORACLE");
  EXPECT_EQ(num(dbs.at("stock"), 9), 1);
  EXPECT_EQ(num(dbs.at("stock"), 10), 0);
  EXPECT_EQ(num(dbs.at("old"), 9), 0) << "inactive";
  std::map<std::string, Record> files;
  for (const Record& f : reader.readAll(meta::kFile, 1)) files[text(f, 2)] = f;
  EXPECT_EQ(num(files.at("part"), 16), dbs.at("stock").recid);
  // order follows a table placed in stock but has no DB of its own, and has to land in the
  // database's own schema: DB applies to its statement alone.
  EXPECT_EQ(num(files.at("order"), 16), dbs.at("sales").recid);
  std::vector<std::string> views;
  for (const Record& v : reader.readAll(meta::kView, 994)) views.push_back(text(v, 3));
  EXPECT_EQ(views, (std::vector<std::string>{"big-orders", "small-orders"}));
}

TEST(MetaSchema, SchemaFilesAreRefusedWithTheLineAndNothingWritten) {
  struct Case {
    const char* schema;
    const char* message;
  };
  // Names are compared without regard to case, as A after a, V after v and FIND after find show. A
  // message gives the line of the statement at fault; the two about an area and about missing
  // fields name the table instead.
  const Case cases[] = {
      {"FIELD a integer\n", "line 1: FIELD or INDEX before any TABLE"},
      {"TABLE t\nFIELD a numeric\n", "line 2: unknown data type numeric"},
      {"TABLE t\nFIELD a handle\n", "line 2: unknown data type handle"},  // no field has this type
      {"TABLE t\nFIELD a integer\nFIELD A char\n", "line 3: field A given twice"},
      {"TABLE t\nFIELD a integer\nINDEX i ON b\n", "line 3: index i: no field b"},
      {"TABLE t\nFIELD a integer\nINDEX i ON a ABBREVIATED\n", "line 3: index i: only a last character component may be abbreviated"},
      {"TABLE t\nFIELD a integer\nINDEX default ON a\n", "line 3: the index name default is the generator's"},
      {"TABLE _File\n", "line 1: TABLE needs a name"},
      {"TABLE t\nFIELD a character FORMAT \"x(8)\n", "line 2: a text without its closing quote"},
      {"TABLE t AREA 12\nFIELD a integer\n", "table t: no area 12"},
      {"TABLE t\n", "table t has no fields"},
      {"TABLE t NUMBER 3\nFIELD a integer\nTABLE u NUMBER 3\n", "line 3: table number 3 given twice"},
      {"TABLE t\nFIELD a integer\nSEQUENCE s\n", "line 3: unknown statement SEQUENCE"},
      {"TABLE t DB x\nFIELD a integer\n", "line 1: no DATABASE x"},
      {"VIEW v\nVIEW V\n", "line 2: view V given twice"},
      {"TABLE t\nFIELD a integer\nTRIGGER UPDATE \"t.p\"\n", "line 3: unknown trigger event UPDATE"},
      {"TABLE t\nFIELD a integer\nTRIGGER ASSIGN b \"t.p\"\n", "line 3: TRIGGER ASSIGN: no field b"},
      {"TABLE t\nFIELD a integer\nTRIGGER WRITE t.p\n", "line 3: TRIGGER WRITE needs a procedure in quotes"},
      {"TABLE t\nFIELD a integer\nTRIGGER find \"a.p\"\nTRIGGER FIND \"b.p\"\n", "line 4: trigger FIND given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    kv::test::TempDir dir;
    const KvdbCreateOptions options = withMetaSchema(dir.path(), 4096, c.schema);
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 1);
    // The whole text is compared, path included, so a wrong line number or extra words fail.
    EXPECT_EQ(error, options.schemaFile + ": " + c.message);
    EXPECT_EQ(dir.entries(), 1) << "only the schema file";
  }
}

// The program: `--schema` and a check of the result.
TEST(MetaSchema, ProgramCreatesWithASchemaFile) {
  kv::test::TempDir dir;
  const std::string db = (dir.path() / "inv").string();
  const std::string schema = (dir.path() / "inv.df").string();
  std::ofstream(schema) << "TABLE item\nFIELD item-num integer\nINDEX item-num UNIQUE ON item-num\n";
  // The check runs second, on the database the first command made. Output and errors go to one
  // buffer, so a failure shows whatever was printed.
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"kvdb", "create", db.c_str(), "-area", "6:v", "--schema", schema.c_str()},
        std::vector<const char*>{"kvdb", "check", db.c_str()}}) {
    char* outText = nullptr;
    size_t outSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    const int code = kvdbMain(static_cast<int>(args.size()), args.data(), out, out);
    std::fclose(out);
    EXPECT_EQ(code, 0) << outText;
    std::free(outText);
  }
  checkMetaSchema(db, {"item"});
}

// ---- The damage hooks -------------------------------------------------------------

TEST(MetaSchema, HooksDamageExactlyTheRecordAsked) {
  struct Case {
    const char* name;
    KvdbMetaHook hook;
    std::function<void(Reader&, const std::map<std::string, Record>&)> check;
  };
  // Builds a hook that replaces one value in one table's _File record. The arguments are captured
  // by copy because the hook is called during kvdbCreate, after onFile has returned. The table
  // name is a pointer to a literal, so the copied pointer stays valid.
  auto onFile = [](const char* table, int position, MetaValue value) {
    return [=](MetaRecordView& v) {
      if (v.metaTable == meta::kFile && v.table == table) (*v.values)[position] = value;
    };
  };
  // A hook picks its record by meta table, table and field or index and leaves the others
  // unchanged; the function after it reads the database back and looks for that one change.
  const Case cases[] = {
      {"a _File whose index count disagrees", onFile("customer", 6, MetaValue::number(7)),
       [](Reader&, const std::map<std::string, Record>& files) { EXPECT_EQ(num(files.at("customer"), 6), 7); }},
      {"a template record id that finds nothing", onFile("customer", 9, MetaValue::number(kKvdbMissingRecid)),
       [](Reader& reader, const std::map<std::string, Record>& files) {
         // The id is positive, so it looks like a real record id, but reading it finds nothing.
         EXPECT_GT(num(files.at("customer"), 9), 0);
         EXPECT_FALSE(reader.image(1, num(files.at("customer"), 9)).has_value());
       }},
      {"an unknown data-type code",
       [](MetaRecordView& v) {
         // Field position 3 of customer is name; 5 is the data-type position of the _Field record.
         if (v.metaTable == meta::kField && v.table == "customer" && v.fieldPosition == 3) (*v.values)[5] = MetaValue::number(99);
       },
       [](Reader& reader, const std::map<std::string, Record>& files) {
         for (const Record& f : reader.readAll(meta::kField, 4)) {
           if (num(f, 2) == files.at("customer").recid) {
             // Comparing the two conditions proves both directions: name has code 99 and no other
             // field of customer has it.
             EXPECT_EQ(num(f, 5) == 99, text(f, 3) == "name");
           }
         }
       }},
      {"a _Field position beyond the count",
       [](MetaRecordView& v) {
         // customer's last field is at position 9, so 40 lies beyond its count.
         if (v.metaTable == meta::kField && v.table == "customer" && v.fieldPosition == 3) (*v.values)[11] = MetaValue::number(40);
       },
       [](Reader& reader, const std::map<std::string, Record>& files) {
         const std::vector<Record> fields = reader.readAll(meta::kField, 4);
         const auto found = std::find_if(fields.begin(), fields.end(), [&](const Record& f) { return text(f, 3) == "name"; });
         ASSERT_NE(found, fields.end());
         EXPECT_GT(num(*found, 11), num(files.at("customer"), 10));
       }},
      {"an _Index-Field naming a missing field",
       [](MetaRecordView& v) {
         if (v.metaTable == meta::kIndexField && v.table == "customer" && v.index == "cust-num") {
           (*v.values)[4] = MetaValue::number(kKvdbMissingRecid);
         }
       },
       [](Reader& reader, const std::map<std::string, Record>& files) {
         for (const Record& c : reader.readAll(meta::kIndexField, 6)) {
           // Position 3 of the _File record is the primary index, here cust-num, whose component
           // the hook changed.
           if (num(c, 2) == num(files.at("customer"), 3)) {
             EXPECT_FALSE(reader.image(meta::kField, num(c, 4)).has_value());
           }
         }
       }},
      {"a text position holding the unknown value", onFile("cust-hist", 25, MetaValue::unknown()),
       [](Reader&, const std::map<std::string, Record>& files) {
         EXPECT_EQ(files.at("cust-hist").text.at(25), std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::TempDir dir;
    KvdbCreateOptions options = withMetaSchema(dir.path(), 4096, kSalesSchema);
    options.metaHook = c.hook;
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    // The damage is in the values, and the records and blocks holding them are well formed, so the
    // block check has nothing to report.
    EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{}) << "the blocks stay sound";
    Reader reader(options.db);
    std::map<std::string, Record> files;
    for (const Record& f : reader.readAll(meta::kFile, 1)) files[text(f, 2)] = f;
    c.check(reader, files);
  }
}

}  // namespace
