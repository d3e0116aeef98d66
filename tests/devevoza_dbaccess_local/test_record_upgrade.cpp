// The record upgrade over record images of the stored format: the table
// field map built from a _File image, the field-order map, the header and
// the upgrade of records written under older layouts, and the session's
// cache of maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "devevoza/dbaccess/record_upgrade.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "fake_calls.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kTable = 20;
// Buffers are given this full room while a record is built or upgraded, and helpers then cut them
// to the length in use, so a vector's size outside those steps is the record's length.
constexpr int kRoom = 2000;

// A record of the table with a header (version, table, field count) and
// integer fields 2, 3, ...; with `version` -1 the header array is left out
// (field 1 holds the table number alone).
Bytes record(int version, std::initializer_list<int32_t> values, int table = kTable) {
  Bytes r(kRoom);
  int size = 0;
  // The extra field is field 1, so record(2, {0, 0, 40, 50}) has five fields, with 40 in field 4
  // and 50 in field 5.
  const int n = static_cast<int>(values.size()) + 1;
  if (version < 0) {
    size = recFormat(r.data(), kRoom, n);
    EXPECT_EQ(recPutLONG(r.data(), kRoom, &size, 1, 0, table, kRecValue), kRecOk);
  } else {
    // The init call sets the record's size through its pointer, where recFormat above returns it.
    // Either way each later put needs the current size and moves it on.
    EXPECT_EQ(recRecordInit(table, r.data(), kRoom, &size, n), kRecOk);
    EXPECT_EQ(recPutLONG(r.data(), kRoom, &size, 1, 1, version, kRecValue), kRecOk);
  }
  int field = 2;
  for (int32_t v : values) EXPECT_EQ(recPutLONG(r.data(), kRoom, &size, field++, 0, v, kRecValue), kRecOk);
  r.resize(size_t(size));
  return r;
}

// Replaces field n by the one-byte deleted value.
void markDeleted(Bytes& r, int n) {
  static const uint8_t kEmpty[] = {kRecDeletedField};
  // The length in use is taken before the resize, which makes r.size() the whole room.
  const int length = static_cast<int>(r.size());
  r.resize(kRoom);
  // The field is looked up only after the resize, because growing the vector may move its bytes
  // and leave an earlier pointer dangling.
  auto* field = const_cast<uint8_t*>(recFieldFind(r.data(), n));
  // A fatal assertion returns from this helper alone, which is why it returns void; the calling
  // test goes on.
  ASSERT_NE(field, nullptr);
  r.resize(size_t(recFieldReplace(r.data(), length, kRoom, field, kEmpty)));
}

// The order record: field p holds the order of the field at position p
// (position 1, the header, has order 1); 0 leaves a deleted position
// unknown.
Bytes orderRecord(std::initializer_list<int32_t> orders) {
  Bytes r(kRoom);
  int size = recFormat(r.data(), kRoom, static_cast<int>(orders.size()));
  int p = 1;
  for (int32_t o : orders) {
    // A zero order writes nothing, so the field stays as recFormat left it, but the position still
    // counts. With {1, 2, 0, 3, 4}, position 3 is unknown and position 4 has order 3.
    if (o != 0) EXPECT_EQ(recPutLONG(r.data(), kRoom, &size, p, 0, o, kRecValue), kRecOk);
    ++p;
  }
  r.resize(size_t(size));
  return r;
}

// Reads element m of field n as an integer. A failed get and a field whose indicator is not a
// plain value both give -99, so no test record may use -99 as a real value.
int32_t integer(const Bytes& r, int n, int m = 0) {
  int32_t value = -99;
  int indicator = -1;
  if (recGetLONG(r.data(), n, m, &value, &indicator) != kRecOk || indicator != kRecValue) return -99;
  return value;
}

// Appends the low 16 bits with the high byte first, so 5 becomes 00 05 and 300 becomes 01 2C.
void put16(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// The raw value of _File field 48: highest order, deleted count, the order
// record and the template.
Bytes storedMap(int highest, int deleted, const Bytes& order, const Bytes& templ) {
  // Both records are preceded by their own 16-bit length. The order record's length is therefore
  // at bytes 4 and 5 and its content starts at byte 6, which the damaged-map test relies on.
  Bytes out;
  put16(out, highest);
  put16(out, deleted);
  put16(out, static_cast<int>(order.size()));
  out.insert(out.end(), order.begin(), order.end());
  put16(out, static_cast<int>(templ.size()));
  out.insert(out.end(), templ.begin(), templ.end());
  return out;
}

// A _File image for the table: its number, field count, version and, when
// given, its stored map.
Bytes fileRecord(int table, int fields, int version, const Bytes* map) {
  Bytes r(kRoom * 2);
  int size = 0;
  const int room = static_cast<int>(r.size());
  // The image is made with table number -1 and just enough fields for the map field to be the last
  // one. Without a map that field stays as the init left it.
  EXPECT_EQ(recRecordInit(-1, r.data(), room, &size, kFileFieldMap), kRecOk);
  EXPECT_EQ(recPutLONG(r.data(), room, &size, kFileFieldTable, 0, table, kRecValue), kRecOk);
  EXPECT_EQ(recPutLONG(r.data(), room, &size, kFileFieldCount, 0, fields, kRecValue), kRecOk);
  EXPECT_EQ(recPutLONG(r.data(), room, &size, kFileFieldVersion, 0, version, kRecValue), kRecOk);
  if (map) {
    // The descriptor points into this copy, so the copy has to live until the put has returned.
    Bytes copy = *map;
    RecBytes bytes{copy.data(), static_cast<uint32_t>(copy.size()), static_cast<uint32_t>(copy.size())};
    EXPECT_EQ(recPutBYTES(r.data(), room, &size, kFileFieldMap, 0, &bytes, kRecValue), kRecOk);
  }
  r.resize(size_t(size));
  return r;
}

// The context argument is ignored, so the tests pass null for it. Whatever the calls under test
// allocate through here must be released with std::free.
void* allocate(void*, size_t size) { return std::malloc(size); }

// Owns the map built from a _File image and frees it as one block. The map is null when the image
// was refused, which std::free accepts. Tests pass temporary images, so the map must not depend on
// the image's bytes after construction.
struct MapHolder {
  TableFieldMap* map;
  explicit MapHolder(const Bytes& file) : map(rcCacheFieldMap(file.data(), static_cast<int>(file.size()), nullptr, allocate)) {}
  ~MapHolder() { std::free(map); }
};

// Version 2 of the table: five positions (the header and four fields),
// position 3 deleted, fields 4 and 5 added with the initial values 40 and 50.
Bytes version2File() {
  Bytes templ = record(2, {0, 0, 40, 50});
  markDeleted(templ, 3);
  // Position 3 has no order, so the live positions 2, 4 and 5 take orders 2, 3 and 4 after the
  // header's 1.
  const Bytes order = orderRecord({1, 2, 0, 3, 4});
  const Bytes map = storedMap(5, 1, order, templ);
  return fileRecord(kTable, 5, 2, &map);
}

TEST(RecordUpgrade, MapOfAFileRecord) {
  MapHolder holder(version2File());
  const TableFieldMap* map = holder.map;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->table, kTable);
  EXPECT_EQ(map->version, 2);
  EXPECT_EQ(map->fieldCount, 5);
  // Five positions less one deleted.
  EXPECT_EQ(map->liveFields, 4);
  EXPECT_EQ(map->highestOrder, 5);
  ASSERT_NE(rcDeletedPositions(map), nullptr);
  EXPECT_EQ(rcDeletedPositions(map)[0], 3);
  // The list of deleted positions ends with a zero.
  EXPECT_EQ(rcDeletedPositions(map)[1], 0);
  ASSERT_NE(rcTemplate(map), nullptr);

  // Without a stored map: the header alone, no template.
  MapHolder bare(fileRecord(kTable, 5, 2, nullptr));
  ASSERT_NE(bare.map, nullptr);
  EXPECT_EQ(bare.map->liveFields, 5);
  EXPECT_EQ(rcTemplate(bare.map), nullptr);
  EXPECT_EQ(rcDeletedPositions(bare.map), nullptr);
}

// Each case breaks one limit, and the map must then not be built at all: 9 deleted positions
// against 5 fields, a template of 5 fields against a table of 3, or an order record longer than
// the bytes that hold it.
TEST(RecordUpgrade, DamagedStoredMapsAreRefused) {
  const Bytes templ = record(2, {0, 0, 40, 50});
  const Bytes order = orderRecord({1, 2, 3, 4, 5});
  struct Case {
    const char* name;
    Bytes map;
    int fields;
  } table[] = {
      {"more deleted positions than fields", storedMap(5, 9, order, templ), 5},
      {"template longer than the table", storedMap(5, 0, order, templ), 3},
      {"order record past the value", [&] {
         Bytes m = storedMap(5, 0, order, templ);
         // Byte 5 is the low byte of the order record's length, so the stored length becomes at
         // least 255 while the bytes that follow stay the same.
         m[5] = 0xFF;
         return m;
       }(), 5},
  };
  for (const Case& c : table) {
    MapHolder holder(fileRecord(kTable, c.fields, 2, &c.map));
    EXPECT_EQ(holder.map, nullptr) << c.name;
  }
}

// Result 1 means that no map is needed and leaves the pointer null; result 0 hands over an
// allocated array that the caller frees.
TEST(RecordUpgrade, FieldOrderMap) {
  const Bytes templ = record(2, {0, 0, 0});
  // Positions 2 and 3 swap orders. Such a swap is its own inverse, so this case alone cannot tell
  // position-by-order from order-by-position; the deleted-position case below can.
  const Bytes permuted = storedMap(4, 0, orderRecord({1, 3, 2, 4}), templ);
  const Bytes own = storedMap(4, 0, orderRecord({1, 2, 3, 4}), templ);
  struct Case {
    const char* name;
    const Bytes* map;
    int result;
    std::vector<int16_t> entries;
  } table[] = {
      {"no stored map", nullptr, 1, {}},
      {"the positions' own order", &own, 1, {}},
      {"a reordered table", &permuted, 0, {1, 3, 2, 4}},
  };
  {
    // A deleted position (unknown in the order record) has no order.
    const Bytes file = version2File();
    int16_t* order = nullptr;
    EXPECT_EQ(rcFieldOrderMap(file.data(), static_cast<int>(file.size()), &order, nullptr, allocate), 0);
    ASSERT_NE(order, nullptr);
    // The array is indexed by order and holds positions. Orders 1 to 4 belong to positions 1, 2, 4
    // and 5, and no position has order 5, so the last entry is 0.
    EXPECT_EQ(std::vector<int16_t>(order, order + 5), (std::vector<int16_t>{1, 2, 4, 5, 0}));
    std::free(order);
  }
  for (const Case& c : table) {
    const Bytes file = fileRecord(kTable, 4, 2, c.map);
    int16_t* order = nullptr;
    EXPECT_EQ(rcFieldOrderMap(file.data(), static_cast<int>(file.size()), &order, nullptr, allocate), c.result) << c.name;
    std::vector<int16_t> entries;
    // A pointer still null leaves the vector empty, which is what the cases with result 1 expect.
    if (order) entries.assign(order, order + 4);
    EXPECT_EQ(entries, c.entries) << c.name;
    std::free(order);
  }
}

// A record at the map's version is left alone, even its value in deleted position 3. An older one
// has that position emptied and the fields it lacks taken from the template: {7, 8} becomes {7, 0,
// 40, 50}, while {7, 8, 9, 10} keeps its own 9 and 10. A refused record keeps its fields and
// version.
TEST(RecordUpgrade, RecordsBroughtToTheCurrentLayout) {
  MapHolder holder(version2File());
  ASSERT_NE(holder.map, nullptr);
  struct Case {
    const char* name;
    Bytes before;
    int result;
    std::vector<int32_t> fields;  // fields 2 to 5 after (-99: none; a deleted one reads 0)
    int version;                  // header element 1 after
  } table[] = {
      {"current record unchanged", record(2, {7, 8, 9, 10}), 0, {7, 8, 9, 10}, 2},
      {"two fields added", record(1, {7, 8}), 0, {7, 0, 40, 50}, 2},
      {"deleted position emptied", record(1, {7, 8, 9, 10}), 0, {7, 0, 9, 10}, 2},
      {"written without a header", record(-1, {7, 8}), 0, {7, 0, 40, 50}, 2},
      {"record of another table", record(1, {7, 8}, kTable + 1), kUpgradeDamaged, {7, 8, -99, -99}, 1},
      {"header newer than the map", record(3, {7, 8}), kUpgradeDamaged, {7, 8, -99, -99}, 3},
  };
  for (const Case& c : table) {
    Bytes r = c.before;
    // The length goes in as the size of the old record and comes back as that of the upgraded one.
    // The buffer must first be grown, since the upgrade works in place.
    int length = static_cast<int>(r.size());
    r.resize(kRoom);
    EXPECT_EQ(rcUpgradeRecord(r.data(), kRoom, &length, holder.map), c.result) << c.name;
    r.resize(size_t(length));
    std::vector<int32_t> fields;
    for (int n = 2; n <= 5; ++n) fields.push_back(integer(r, n));
    EXPECT_EQ(fields, c.fields) << c.name;
    EXPECT_EQ(integer(r, 1, 1), c.version) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(recFieldCount(r.data(), length), 5) << c.name;
      EXPECT_EQ(recGetTableNum(r.data()), kTable) << c.name;
    }
  }
  // The deleted position holds the one-byte empty value.
  Bytes r = record(1, {7, 8, 9, 10});
  int length = static_cast<int>(r.size());
  r.resize(kRoom);
  ASSERT_EQ(rcUpgradeRecord(r.data(), kRoom, &length, holder.map), 0);
  // The integer read gives 0 for a deleted field and for a stored zero alike, so the field's first
  // byte is checked.
  EXPECT_EQ(*recFieldFind(r.data(), 3), kRecDeletedField);
}

TEST(RecordUpgrade, TooSmallACapacityAsksForTheSizeNeeded) {
  MapHolder holder(version2File());
  const Bytes before = record(1, {7, 8});
  Bytes r = before;
  int length = static_cast<int>(r.size());
  // Two spare bytes cannot take the two fields that the upgrade has to add.
  const int capacity = length + 2;
  r.resize(size_t(capacity));
  EXPECT_EQ(rcUpgradeRecord(r.data(), capacity, &length, holder.map), kUpgradeNoRoom);
  // On this result the length no longer describes the record in the buffer; it holds the capacity
  // to try again with.
  EXPECT_GT(length, capacity);
  // The size it asked for is enough for the record read again.
  const int needed = length;
  // The second try starts from the untouched original, with both its length and its bytes
  // restored, as the first call has overwritten the length.
  length = static_cast<int>(before.size());
  r.assign(before.begin(), before.end());
  r.resize(size_t(needed));
  EXPECT_EQ(rcUpgradeRecord(r.data(), needed, &length, holder.map), 0);
  // The size asked for is an upper bound, so the upgraded record may be shorter.
  EXPECT_LE(length, needed);
}

// The map says five fields, but with no template there are no initial values to add. The record
// keeps its three fields, and its header still moves to version 2.
TEST(RecordUpgrade, WithoutATemplateRecordsAreNeverExtended) {
  MapHolder holder(fileRecord(kTable, 5, 2, nullptr));
  Bytes r = record(1, {7, 8});
  int length = static_cast<int>(r.size());
  r.resize(kRoom);
  EXPECT_EQ(rcUpgradeRecord(r.data(), kRoom, &length, holder.map), 0);
  EXPECT_EQ(recFieldCount(r.data(), length), 3);
  EXPECT_EQ(integer(r, 1, 1), 2);
}

// A template of three fields for a table of five is accepted when the map is built. It shows as
// damage only when a record needs field 4, which the template cannot supply.
TEST(RecordUpgrade, TemplateShorterThanTheTableIsDamage) {
  const Bytes templ = record(2, {0, 0});
  const Bytes map = storedMap(5, 0, orderRecord({1, 2, 3, 4, 5}), templ);
  MapHolder holder(fileRecord(kTable, 5, 2, &map));
  ASSERT_NE(holder.map, nullptr);
  Bytes r = record(1, {7, 8});
  int length = static_cast<int>(r.size());
  r.resize(kRoom);
  EXPECT_EQ(rcUpgradeRecord(r.data(), kRoom, &length, holder.map), kUpgradeDamaged);
}

// ---- The cache ---------------------------------------------------------------

// Two databases' _File images and shared version words, read by the cache.
struct Source {
  // The cache is handed plain functions, which carry no object, so their state is static and SetUp
  // has to reset it for each test.
  static inline std::map<std::pair<DbEnvironment*, int>, Bytes> files;
  static inline std::map<std::pair<DbEnvironment*, int>, int> versions;
  static inline int loads = 0;
  static int read(DbEnvironment* db, int table, uint8_t* out, int room, int64_t* recordId) {
    auto at = files.find({db, table});
    // An unknown table and an image larger than the room both fail before the load is counted, so
    // loads holds successful reads only.
    if (at == files.end() || static_cast<int>(at->second.size()) > room) return -1;
    ++loads;
    std::copy(at->second.begin(), at->second.end(), out);
    *recordId = 500 + table;
    return static_cast<int>(at->second.size());
  }
  static int version(DbEnvironment* db, int table) {
    auto at = versions.find({db, table});
    // -1 stands for a version word that nobody has set.
    return at == versions.end() ? -1 : at->second;
  }
  static void setVersion(DbEnvironment* db, int table, int version) { versions[{db, table}] = version; }
};

class FieldMapCache : public ::testing::Test {
 protected:
  void SetUp() override {
    Source::files.clear();
    Source::versions.clear();
    Source::loads = 0;
    rcFieldMapSourceSet({Source::read, Source::version, Source::setVersion});
  }
  // The cache outlives a test and the next one uses the same database pointers and table number,
  // so a map left behind would be found again.
  void TearDown() override {
    rcFieldMapCacheClear();
    rcFieldMapSourceSet({});
  }
  // These addresses serve as distinct keys; no object exists there, and the source functions never
  // dereference them.
  DbEnvironment* const first = reinterpret_cast<DbEnvironment*>(0x1000);
  DbEnvironment* const second = reinterpret_cast<DbEnvironment*>(0x2000);
};

TEST_F(FieldMapCache, EachDatabaseKeepsItsOwnMapOfATableNumber) {
  Source::files[{first, kTable}] = fileRecord(kTable, 5, 2, nullptr);
  Source::files[{second, kTable}] = fileRecord(kTable, 9, 4, nullptr);
  const FieldMapPair* a = rcFieldMapLookup(first, kTable);
  const FieldMapPair* b = rcFieldMapLookup(second, kTable);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->map->fieldCount, 5);
  EXPECT_EQ(b->map->fieldCount, 9);
  EXPECT_EQ(a->map->fileRecordId, 500 + kTable);
  EXPECT_EQ(rcFieldMapLookup(first, kTable)->map->fieldCount, 5);
  // Three lookups have been made by now, and the third, a repeat of the first, must not read
  // again.
  EXPECT_EQ(Source::loads, 2) << "a second lookup is served from the cache";
  // The test never set a version word, so the 2 can only come from the cache's call to setVersion
  // when it loaded the map.
  EXPECT_EQ(Source::version(first, kTable), 2) << "the loaded version is shared";
  EXPECT_EQ(rcFieldMapLookup(first, kTable | 0x8000), nullptr) << "meta-schema tables";
}

TEST_F(FieldMapCache, AnotherProcessesSchemaChangeRebuildsTheMap) {
  Source::files[{first, kTable}] = fileRecord(kTable, 5, 2, nullptr);
  ASSERT_EQ(rcFieldMapLookup(first, kTable)->map->version, 2);
  // Another process changes the table: new _File image and version word.
  Source::files[{first, kTable}] = fileRecord(kTable, 6, 3, nullptr);
  // The word must change along with the image, since a cached map is served without reading the
  // image again while the word matches its version.
  Source::versions[{first, kTable}] = 3;
  const FieldMapPair* pair = rcFieldMapLookup(first, kTable);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->map->version, 3);
  EXPECT_EQ(pair->map->fieldCount, 6);
  EXPECT_EQ(Source::loads, 2);
  // Here the version word stays at 3, so the third load is due to the drop alone.
  rcFieldMapDrop(first, kTable);
  ASSERT_NE(rcFieldMapLookup(first, kTable), nullptr);
  EXPECT_EQ(Source::loads, 3);
}

}  // namespace
