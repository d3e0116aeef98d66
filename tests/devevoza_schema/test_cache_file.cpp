// The local schema cache file: a file written from a loaded schema reloads
// into the same cache, and each kind of damage gives its message and leaves
// the slot empty for the database load.
#include <string>
#include <vector>

#include "cache_file_writer.h"
#include "devevoza/schema/cache_file.h"
#include "schema_fixture.h"
#include "tests/support/temp_dir.h"

namespace schematest {
namespace KV_TEST_FILE_ID {

// The writer options and the scripted database stamp both get this value, so a file counts as
// current unless a test changes one of them.
constexpr uint32_t kStamp = 4711;

// The cache as text, field by field: schemas, views, tables and their
// index lists.
std::string describe(DbConnEntry* slot) {
  std::string out;
  auto add = [&out](const std::string& s) { out += s + "\n"; };
  for (const DbCacheEntry* e = slot->cacheList; e; e = e->next) {
    add("schema " + std::to_string(e->dbRecordId) + " " + std::to_string(e->stamp) + " " + e->logicalName + " " +
        e->typeName + " flags " + std::to_string(e->flags) + " kind " + std::to_string(e->schemaKind) + " tables " +
        std::to_string(e->tableCount) + (e == slot->main ? " main" : ""));
    for (const ViewEntry* v = e->views; v; v = v->next) add(" view " + std::to_string(v->recordId) + " " + v->name);
    for (const TableCacheEntry* t = e->tables; t; t = t->next) {
      add(" table " + std::to_string(t->recordId) + " " + t->name + " #" + std::to_string(t->number) + " primary " +
          std::to_string(t->primaryIndexRecid) + " template " + std::to_string(t->templateRecid) + " counts " +
          std::to_string(t->indexCount) + "/" + std::to_string(t->indexFieldCount) + "/" +
          std::to_string(t->componentCount) + "/" + std::to_string(t->fieldCount) + " flags " +
          std::to_string(t->flags) + " carried " + std::to_string(t->carried) + " 21 " + std::to_string(t->recid21) +
          " crc " + std::to_string(t->crc) + " perms " + std::to_string(t->permissions) + " desc '" +
          (t->description ? t->description : "") + "' display " + std::to_string(t->display[0].width) + "," +
          std::to_string(t->display[0].length) + "," + std::to_string(t->display[1].width) + "," +
          std::to_string(t->display[1].length) + " map " + std::to_string(t->mapFieldCount));
      // A missing list gets its own line, so it can't pass for a list with no entries.
      if (!t->indexes) {
        add("  no index list");
        continue;
      }
      add("  primary " + std::string(t->primary ? t->primary->name : "-"));
      // The list ends at an entry that has both number -1 and the kIndexEnd flag; one of the two
      // alone doesn't stop the walk.
      for (const IndexCacheEntry* x = t->indexes; !(x->number == -1 && (x->flags & kIndexEnd)); ++x) {
        std::string line = "  index " + std::string(x->name) + " #" + std::to_string(x->number) + " n" +
                           std::to_string(x->componentCount) + " f" + std::to_string(x->flags) + " a" +
                           std::to_string(x->area) + " :";
        // There is no count check here: the last component carries flag 0x1, and it is printed
        // before the loop stops.
        for (const IndexComponent* c = x->components;; ++c) {
          line += " " + std::to_string(c->fieldSlot) + c->kind + std::to_string(c->flags);
          if (c->flags & 0x1) break;
        }
        add(line);
      }
      // A data type of 0 ends the index fields.
      for (const IndexFieldEntry* f = t->indexFields; f && f->dataType; ++f)
        add("  field " + std::to_string(f->fieldRecid) + " " + std::to_string(f->extentOrKey) + " @" +
            std::to_string(f->position) + " t" + std::to_string(f->dataType) + " f" + std::to_string(f->flags));
    }
  }
  return out;
}

class CacheFile : public SchemaFixture {
 protected:
  // The three tables cover a unique index beside a two-component index with an abbreviated last
  // component, a single-index table, and a table with no index at all. The index lists are loaded
  // explicitly so that the text from describe and the written file include them.
  void SetUp() override {
    SchemaFixture::SetUp();
    addTable({"customer", 2, {{"cust-num", 4}, {"name", 1}, {"city", 1}},
              {{"cust-num", 1, {"cust-num"}, true}, {"name-city", 2, {"name", "city"}, false, true}}});
    addTable({"item", 3, {{"item-num", 4}, {"price", 5}}, {{"item-num", 4, {"item-num"}, true}}});
    addTable({"notes", 4, {{"text", 1}}});
    standin::add(kDb, kMetaView, {{2, I(0)}, {3, T("cust-view")}});
    ASSERT_EQ(load(), 0);
    for (TableCacheEntry* t = slot->main->tables; t; t = t->next) ASSERT_EQ(scTableIndexesLoad(t), 0);
    dvzfake::script("dbdSchemaStampValue", kStamp);
    options = cachefile::defaults();
    options.stamp = kStamp;
  }

  // Writes the image, drops the loaded schema and reads the file.
  int reload(const std::vector<uint8_t>& bytes) {
    cachefile::save(path(), bytes);
    scSchemaDrop(slot);
    scSlotPrepare(slot, kSlotKind8000, 0, 0, 0);
    dvzfake::reset();
    standin::install();
    dvzfake::script("dbdSchemaStampValue", kStamp);
    dvzfake::script("dbtypeFind", 1);
    const int status = scload(slot, path().c_str());
    // The connect builds the table arrays of a schema read from a file.
    if (status == 0) scDbTableArrayNew(slot);
    return status;
  }
  std::string path() const { return (dir.path() / "sports.cache").string(); }

  // Message numbers in call order, as text; only the first argument of each msgn call is read.
  static std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) texts.push_back(std::to_string(std::get<int64_t>(call.args.at(0))));
    return texts;
  }

  kv::test::TempDir dir;
  // Each test gets its own fixture object, so a change to the options doesn't reach other tests.
  cachefile::WriteOptions options;
};

TEST_F(CacheFile, AWrittenSchemaReloadsIntoTheSameCache) {
  // Taken before reload, which drops the schema it describes.
  const std::string loaded = describe(slot);
  ASSERT_EQ(reload(cachefile::write(slot, kDb, options).bytes), 0) << ::testing::PrintToString(messages());
  EXPECT_EQ(describe(slot), loaded);
  EXPECT_TRUE(messages().empty());
  TableCacheEntry* customer = table("customer");
  ASSERT_NE(customer, nullptr) << "found by name through the rebuilt table array";
  // The permission lists aren't part of describe, so one is checked here.
  EXPECT_STREQ(customer->canDo[0], "*");
}

// Status 0 with an empty cache list tells a valid but empty file from a damaged one, which returns
// -1.
TEST_F(CacheFile, AHeaderOnlyFileLoadsAnEmptySchema) {
  ASSERT_EQ(reload(cachefile::writeEmpty(options).bytes), 0);
  EXPECT_EQ(slot->cacheList, nullptr);
  EXPECT_TRUE(messages().empty());
}

TEST_F(CacheFile, ATableWithoutItsIndexListBuildsItOnFirstUse) {
  options.indexLists = false;
  ASSERT_EQ(reload(cachefile::write(slot, kDb, options).bytes), 0);
  TableCacheEntry* customer = table("customer");
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->indexes, nullptr);
  ASSERT_EQ(scTableIndexesLoad(customer), 0);
  ASSERT_NE(customer->primary, nullptr);
  EXPECT_STREQ(customer->primary->name, "cust-num");
}

// Damage goes in at two points: options changes what the writer produces, while alter edits the
// finished bytes. A bit flipped afterwards is reported as a CRC mismatch (825), whereas the bodies
// changed through alterFirstTable are expected to get as far as the item checks (842 and 843).
struct DamageCase {
  const char* what;
  std::function<void(cachefile::WriteOptions&)> options;
  std::function<void(cachefile::Image&)> alter;
  std::vector<std::string> messages;
};

TEST_F(CacheFile, DamagedFilesGiveTheirMessageAndLeaveNothingLoaded) {
  auto none = [](cachefile::WriteOptions&) {};
  auto keep = [](cachefile::Image&) {};
  // Sets the u16 at an offset of the first table record's body.
  auto bodyU16 = [](size_t offset, uint16_t value) {
    return [=](cachefile::WriteOptions& o) {
      o.alterFirstTable = [=](std::vector<uint8_t>& body) {
        body[offset] = static_cast<uint8_t>(value >> 8);
        body[offset + 1] = static_cast<uint8_t>(value);
      };
    };
  };
  // The first number names the kind of damage, and 6126 follows it in every case. A new case needs
  // both, in that order.
  const DamageCase cases[] = {
      {"a wrong magic", none, [](cachefile::Image& i) { i.bytes[0] ^= 0xFF; }, {"823", "6126"}},
      {"version 2", [](cachefile::WriteOptions& o) { o.version = 2; }, keep, {"823", "6126"}},
      {"a header CRC that does not match", none, [](cachefile::Image& i) { i.bytes[14] ^= 0x01; }, {"825", "6126"}},
      {"a stale stamp", [](cachefile::WriteOptions& o) { o.stamp = kStamp + 1; }, keep, {"840", "6126"}},
      {"a file cut short", none, [](cachefile::Image& i) { i.bytes.resize(i.bytes.size() - 9); }, {"844", "6126"}},
      {"a table record's CRC", none, [](cachefile::Image& i) { i.bytes[i.firstTable + 8] ^= 0x01; }, {"825", "6126"}},
      {"a record longer than the reader takes", none,
       [](cachefile::Image& i) {
         // The record length is four bytes, high byte first: 0x78 * 256 + 1 = 30,721.
         i.bytes[i.firstTable] = 0;
         i.bytes[i.firstTable + 1] = 0;
         i.bytes[i.firstTable + 2] = 0x78;  // 30,721 bytes
         i.bytes[i.firstTable + 3] = 0x01;
       },
       {"841", "6126"}},
      {"an item longer than its record", bodyU16(4, 0x7FFF), keep, {"842", "6126"}},
      {"an item of another tag", bodyU16(0, kTagIndex), keep, {"842", "6126"}},
      {"a count beyond its record", [](cachefile::WriteOptions& o) {
         o.alterFirstTable = [](std::vector<uint8_t>& body) {
           // The template image's length, right after the table's item.
           const size_t at = 6 + ((static_cast<size_t>(body[4]) << 8) | body[5]);
           body[at] = 0x7F;
         };
       },
       keep, {"843", "6126"}},
      {"a record with bytes left over", [](cachefile::WriteOptions& o) {
         // The items themselves stay intact; the extra byte is what remains once they have been
         // read.
         o.alterFirstTable = [](std::vector<uint8_t>& body) { body.push_back(0); };
       },
       keep, {"843", "6126"}},
  };
  // Each round needs a loaded schema in the slot, since the image is written from it. The reload
  // then fails and empties the slot, and the database load at the end fills it for the next round.
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, so one case's damage doesn't carry over to the next.
    cachefile::WriteOptions damaged = options;
    c.options(damaged);
    cachefile::Image image = cachefile::write(slot, kDb, damaged);
    c.alter(image);
    EXPECT_EQ(reload(image.bytes), -1);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(slot->cacheList, nullptr);
    EXPECT_EQ(slot->main, nullptr);
    // The database load runs as the connect would.
    scSlotPrepare(slot, kSlotKind8000, 0, 0, 0);
    // An assertion rather than an expectation, because the next image can't be written from a slot
    // that failed to load.
    ASSERT_EQ(scSchemaLoad(slot), 0);
  }
}

// Calls scload directly, without reload and its reset of the fakes, so the expected list also
// shows that SetUp's own load gave no message. A file that can't be opened shares number 842 with
// a malformed item.
TEST_F(CacheFile, AMissingFileFallsBackToTheDatabase) {
  scSchemaDrop(slot);
  EXPECT_EQ(scload(slot, (dir.path() / "none.cache").string().c_str()), -1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"842", "6126"}));
}

}  // namespace KV_TEST_FILE_ID
}  // namespace schematest
