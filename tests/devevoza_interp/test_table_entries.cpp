// Table entries of procedure buffers over hand-built cache entries: the
// checksum check and the numbering of temp-table entries.
#include <memory>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/condition.h"
#include "interp_fixture.h"

namespace dvztest {
namespace {

class TableEntries : public InterpTest {
 protected:
  void TearDown() override {
    rnCompileOnDemand = false;
    ConditionWord.store(0);
    InterpTest::TearDown();
  }
};

// ---- Checksums ---------------------------------------------------------------------------------

struct CrcCase {
  const char* name;
  uint32_t entryFlags;
  int16_t number;
  uint32_t entryCrc;
  int16_t descriptionFlags;
  int64_t entryIdentity;
  bool onDemand;
  int result;
  std::vector<int64_t> messages;
  uint16_t conditionBit;
  int32_t sessionError;
};

TEST_F(TableEntries, AChangedTableStopsTheProcedureOrSendsItBackToTheCompiler) {
  const CrcCase cases[] = {
      {"same checksum", 0, 5, 77, 0, 0, false, 0, {}, 0, 0},
      {"meta-schema table", 0, -67, 78, 0, 0, false, 0, {}, 0, 0},
      {"checksum differs", 0, 5, 78, 0, 0, false, -1, {kMsgTableChecksum}, kCondSoftInterrupt, 0},
      {"checksum differs, compiled on demand", 0, 5, 78, 0, 0, true, -1, {}, 0, kSessionErrorRecompile},
      {"table being changed", kTableStale, 5, 77, 0, 0, false, -1, {kMsgTableStale}, kCondInterrupt, 0},
      {"same identity", 0, 5, 78, kTableDescCompareIdentity, 900, false, 0, {}, 0, 0},
      {"identity differs", 0, 5, 78, kTableDescCompareIdentity, 901, false, -1, {kMsgTableIdentity}, kCondSoftInterrupt, 0},
  };
  char name[] = "customer";
  for (const CrcCase& c : cases) {
    dvzfake::reset();
    ConditionWord.store(0);
    rtSession->sessionError = 0;
    rnCompileOnDemand = c.onDemand;
    TableCacheEntry entry{};
    entry.name = name;
    entry.flags = c.entryFlags;
    entry.number = c.number;
    entry.crc = c.entryCrc;
    entry.recordId = c.entryIdentity;
    TableEntry description{};
    description.crc = 77;
    description.flags = c.descriptionFlags;
    description.stamp = 900;
    EXPECT_EQ(rcCheckTableCrc(&entry, &description, nullptr), c.result) << c.name;
    EXPECT_EQ(messages(), c.messages) << c.name;
    EXPECT_EQ(ConditionWord.load() & (kCondInterrupt | kCondSoftInterrupt), c.conditionBit) << c.name;
    EXPECT_EQ(rtSession->sessionError, c.sessionError) << c.name;
  }
}

// ---- Temp-table numbers ---------------------------------------------------------------------------

// A database whose temp-table list holds entries with the given numbers,
// in order.
struct TempDatabase {
  DbCacheEntry database{};
  std::vector<std::unique_ptr<TableCacheEntry>> entries;
  explicit TempDatabase(const std::vector<int16_t>& numbers) {
    for (int16_t number : numbers) {
      auto entry = std::make_unique<TableCacheEntry>();
      entry->number = number;
      append(entry.get());
      entries.push_back(std::move(entry));
    }
  }
  void append(TableCacheEntry* entry) {
    if (database.lastTable) database.lastTable->next = entry;
    else database.tables = entry;
    database.lastTable = entry;
  }
  std::vector<int16_t> numbers() const {
    std::vector<int16_t> out;
    for (TableCacheEntry* at = database.tables; at; at = at->next) out.push_back(at->number);
    return out;
  }
};

std::vector<int16_t> numbersFrom(int first, int last, int skip = 0) {
  std::vector<int16_t> out;
  for (int n = first; n <= last; ++n)
    if (n != skip) out.push_back(static_cast<int16_t>(n));
  return out;
}

struct NumberCase {
  const char* name;
  std::vector<int16_t> existing;
  bool linked;
  int16_t number;
};

TEST_F(TableEntries, ATempTableTakesTheNextNumberThenTheFirstGapThen9287) {
  const NumberCase cases[] = {
      {"the first temp-table", {}, true, 1},
      {"after the last", {1, 2, 5}, true, 6},
      {"the 32767th", numbersFrom(1, 32766), true, 32767},
      {"past the highest, a gap in the middle", numbersFrom(1, 32767, 40), true, 40},
      {"past the highest, the lowest number free", numbersFrom(2, 32767), true, 1},
      {"every number taken", numbersFrom(1, 32767), false, 0},
  };
  for (const NumberCase& c : cases) {
    dvzfake::reset();
    TempDatabase db(c.existing);
    TableCacheEntry entry{};
    EXPECT_EQ(scTempTableLink(&db.database, &entry, "tt"), c.linked) << c.name;
    if (!c.linked) {
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgNoTableNumber}) << c.name;
      EXPECT_EQ(db.numbers(), c.existing) << c.name << ": the list is unchanged";
      continue;
    }
    EXPECT_EQ(entry.number, c.number) << c.name;
    std::vector<int16_t> expected = c.existing;
    expected.insert(std::lower_bound(expected.begin(), expected.end(), c.number), c.number);
    EXPECT_EQ(db.numbers(), expected) << c.name << ": the list stays in number order";
    EXPECT_EQ(db.database.lastTable->next, nullptr) << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
  }
}

TEST_F(TableEntries, AReleasedEntrysNumberIsTakenAgainOnceTheNumbersRanOut) {
  TempDatabase db(numbersFrom(1, 32767));
  TableCacheEntry* first = db.entries.front().get();
  TableCacheEntry* middle = db.entries[99].get();
  TableCacheEntry* last = db.entries.back().get();
  scTableUnlink(&db.database, middle);
  scTableUnlink(&db.database, first);
  TableCacheEntry again{};
  ASSERT_TRUE(scTempTableLink(&db.database, &again, "tt"));
  EXPECT_EQ(again.number, 1);
  TableCacheEntry another{};
  ASSERT_TRUE(scTempTableLink(&db.database, &another, "tt"));
  EXPECT_EQ(another.number, 100);
  scTableUnlink(&db.database, last);
  EXPECT_EQ(db.database.lastTable->number, 32766) << "the last entry's predecessor becomes the last";
  TableCacheEntry next{};
  ASSERT_TRUE(scTempTableLink(&db.database, &next, "tt"));
  EXPECT_EQ(next.number, 32767);
  EXPECT_EQ(db.database.lastTable, &next);
}

}  // namespace
}  // namespace dvztest
