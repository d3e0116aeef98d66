// Table entries of procedure buffers over hand-built cache entries: the
// checksum check, the numbering of temp-table entries, and temp-table and
// work-table entries made from a builder-made procedure's descriptions
// (storage objects from the fake database type).
#include <cstring>
#include <memory>
#include <optional>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/condition.h"
#include "interp_fake_db.h"
#include "interp_fixture.h"

namespace dvztest {
namespace {

// Resets the globals that the checksum cases change, so that a pending interrupt or a
// compile-on-demand setting does not carry over into the next test.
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
  // Flags of the cached table. With kTableStale the check fails even where the checksums agree, as
  // the case with 77 on both sides shows.
  uint32_t entryFlags;
  int16_t number;
  // Compared with the description's checksum, which the test sets to 77: an entry with 77 matches
  // and one with 78 differs.
  uint32_t entryCrc;
  int16_t descriptionFlags;
  // Compared with the description's stamp of 900, and only decisive with
  // kTableDescCompareIdentity: then 900 passes although the checksums are 78 and 77, and 901 is
  // refused.
  int64_t entryIdentity;
  bool onDemand;
  int result;
  std::vector<int64_t> messages;
  uint16_t conditionBit;
  int32_t sessionError;
};

// The same mismatch of 78 against 77 ends in three ways. Table number -67 passes, a normal
// procedure gets a message and a soft interrupt, and one compiled on demand gets neither but has
// the session error set to kSessionErrorRecompile. The return value is -1 in both failing cases,
// so a caller has to look at the session error to tell them apart.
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
    // The condition word and the session error are process-wide and have to start at zero for each
    // case: the third case raises kCondSoftInterrupt, while the fourth expects no interrupt bit at
    // all.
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
    // Just the two interrupt bits are compared, so other conditions in the word do not affect the
    // outcome. The exact comparison also shows that the wrong kind of interrupt was not raised
    // along with the right one.
    EXPECT_EQ(ConditionWord.load() & (kCondInterrupt | kCondSoftInterrupt), c.conditionBit) << c.name;
    EXPECT_EQ(rtSession->sessionError, c.sessionError) << c.name;
  }
}

// ---- Temp-table numbers ---------------------------------------------------------------------------

// A database whose temp-table list holds entries with the given numbers,
// in order.
struct TempDatabase {
  DbCacheEntry database{};
  // Owns the entries made by the constructor. Each sits in its own allocation, so the raw pointers
  // in the linked list stay valid while this vector grows. Entries that a test links later are the
  // test's own locals and are not held here.
  std::vector<std::unique_ptr<TableCacheEntry>> entries;
  explicit TempDatabase(const std::vector<int16_t>& numbers) {
    for (int16_t number : numbers) {
      auto entry = std::make_unique<TableCacheEntry>();
      entry->number = number;
      append(entry.get());
      entries.push_back(std::move(entry));
    }
  }
  // Keeps the head, the next links and the tail consistent by hand, as the numbering code is to
  // find them: the first entry becomes both head and tail, later ones hang behind the old tail.
  // Nothing is sorted here, so the caller has to pass ascending numbers.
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

// Both ends are included. The counter is an int because an int16_t could never get past a last
// value of 32767 to end the loop. The default skip of 0 leaves nothing out, since the callers
// start at 1 or 2.
std::vector<int16_t> numbersFrom(int first, int last, int skip = 0) {
  std::vector<int16_t> out;
  for (int n = first; n <= last; ++n)
    if (n != skip) out.push_back(static_cast<int16_t>(n));
  return out;
}

struct NumberCase {
  const char* name;
  // Has to be in ascending order, because the test finds the expected place of the new number with
  // a binary search.
  std::vector<int16_t> existing;
  bool linked;
  // The number the new entry should get; it is not looked at when linked is false.
  int16_t number;
};

// Gaps are left alone while there is room after the last number: {1, 2, 5} gives 6, not 3. Once
// 32767 is in use the lowest free number is taken, so a list lacking only 40 gives 40 and one
// starting at 2 gives 1.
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
    // Builds the expected list independently of the links: 6 lands behind 5 at the end, while 40
    // lands between 39 and 41. An entry that got the right number but was hung on the tail would
    // fail the comparison below.
    expected.insert(std::lower_bound(expected.begin(), expected.end(), c.number), c.number);
    EXPECT_EQ(db.numbers(), expected) << c.name << ": the list stays in number order";
    EXPECT_EQ(db.database.lastTable->next, nullptr) << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
  }
}

// With 1 and 100 unlinked, 32767 is still the last entry, so the two gaps are filled from the
// lowest up. Unlinking 32767 then makes 32766 the tail, and the next entry simply takes the number
// after it. This covers unlinking at the head, in the middle and at the tail.
TEST_F(TableEntries, AReleasedEntrysNumberIsTakenAgainOnceTheNumbersRanOut) {
  TempDatabase db(numbersFrom(1, 32767));
  TableCacheEntry* first = db.entries.front().get();
  // Numbers start at 1 and indexes at 0, so index 99 holds number 100.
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

// ---- Temp-table and work-table entries ------------------------------------------------------------

// A procedure whose initial-value segment holds one temp-table's
// description: a template record, two field names, and index definitions
// (two indexes of one component each, the second primary, key field 2).
class TempTables : public TableEntries {
 protected:
  // The order matters: the procedure builder exists before anything is placed in the initial-value
  // segment, the description is filled in completely before the bind, and the segment is bound
  // last so that description() can find the record in it.
  void SetUp() override {
    TableEntries::SetUp();
    slot_ = interpFakeDbConnect();
    ASSERT_GE(slot_, 0);
    database_.slot = slot_;
    proc_.emplace();
    description_ = rcb::detail::place<TableEntry>(sizeof(TableEntry), rcInitValAlloc);
    auto* templ = static_cast<uint8_t*>(rcInitValAlloc(sizeof kTemplate));
    std::memcpy(templ, kTemplate, sizeof kTemplate);
    auto* names = static_cast<uint16_t*>(rcInitValAlloc(2 * sizeof(uint16_t)));
    names[0] = names[1] = 0;
    const uint8_t indexes[] = {1, 0, 0, 0,                    // primary: the second
                               0, 0, 1, 0, 0, 0, 0x02, 0,     // first index, creation kind 1
                               0, 0, 1, 0, 0, 0, 0x08, 0,     // second, creation kind 2
                               0, 0, 0, 0, 0, 0, 0x80, 0,     // end of the list
                               1, 0, 0, 0, 0, 0, 0, 0,        // first index: field 1, end
                               2, 0, 0, 0, 0, 0, 0, 0,        // second index: field 2, end
                               2, 0, 4, 0, 0, 0, 0, 0};       // key field 2, end of the list
    auto* definitions = static_cast<uint8_t*>(rcInitValAlloc(sizeof indexes));
    std::memcpy(definitions, indexes, sizeof indexes);
    // The description refers to its parts by segment handles and not by addresses, so each pointer
    // is converted before it is stored.
    description_->templateImage = rcInitValHandle(templ);
    description_->templateLength = sizeof kTemplate;
    description_->fieldPositions = rcInitValHandle(names);
    description_->fieldPositionCount = 2;
    description_->indexes = rcInitValHandle(definitions);
    description_->flags = kTableDescDefinedHere;
    // The handle is kept because it still names the description after the bind, when the tests
    // reach it through the bound segment instead of through description_.
    descriptionHandle_ = rcInitValHandle(description_);
    proc_->bind("temps.p");
    rcCompiling = false;
    auto* proc = static_cast<ProcDesc*>(rcContext.procedure);
    rcProcBindInitVal(proc);
  }
  // Entries still in the list are freed while the fake database is connected, and the segment
  // bound in SetUp is unpinned before the base class tears down. The outermost level is reset here
  // too, because a failed ASSERT in the transaction test returns before that test resets it.
  void TearDown() override {
    scFreeAll(&database_);
    tmStack.outermost = kNoLevel;
    rcProcUnpinInitVal(static_cast<ProcDesc*>(rcContext.procedure));
    interpFakeDbDisconnect();
    TableEntries::TearDown();
  }
  // The description as the bound segment holds it.
  TableEntry* description() {
    // The const is cast away because tests write to the bound description, for instance to change
    // its flags before a build.
    return reinterpret_cast<TableEntry*>(const_cast<uint8_t*>(rnInitValRecord(descriptionHandle_, sizeof(TableEntry))));
  }
  int tableCount() const {
    int count = 0;
    for (TableCacheEntry* at = database_.tables; at; at = at->next) ++count;
    return count;
  }

  static constexpr uint8_t kTemplate[] = {9, 8, 7, 6, 5};
  std::optional<rcb::Proc> proc_;  // made once the segment lists are open
  TableEntry* description_ = nullptr;
  uint16_t descriptionHandle_ = 0;
  int slot_ = -1;
  DbCacheEntry database_{};
  TempTableDef definitions_[2]{};
  BufferDesc buffer_{};
};

TEST_F(TempTables, ATempTableEntryIsBuiltFromItsDescription) {
  // Has to be set before the build, which asks for the storage objects: the first index is then
  // expected to carry number 40.
  interpFakeObjectNumber(40);
  TableCacheEntry* entry = scTableBuild(&buffer_, &database_, description(), 7, definitions_, 2);
  ASSERT_NE(entry, nullptr);
  BuiltTable* built = scBuiltTable(entry);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(entry->number, 1);
  EXPECT_EQ(database_.tables, entry);
  EXPECT_EQ(built->uses, 1);
  ASSERT_EQ(built->templateLength, static_cast<int16_t>(sizeof kTemplate));
  EXPECT_EQ(std::memcmp(built->templateRecord, kTemplate, sizeof kTemplate), 0);
  // Compares addresses, not contents: the working template and the pristine one have to be
  // separate copies.
  EXPECT_NE(built->pristineTemplate, built->templateRecord);
  EXPECT_LT(entry->templateRecid, 0) << "a temporary RECID";
  EXPECT_EQ(entry->permissions, kPermRead | kPermWrite | kPermCreate | kPermDelete);
  ASSERT_EQ(entry->indexCount, 2);
  EXPECT_EQ(interpFakeCalls("storageObjectCreate"), 2) << "one storage object per index";
  EXPECT_EQ(entry->indexes[0].number, 40);
  // The index array has one element more than indexCount, and number -1 marks where it ends.
  EXPECT_EQ(entry->indexes[2].number, -1) << "the end entry";
  EXPECT_EQ(entry->primary, &entry->indexes[1]);
  EXPECT_EQ(entry->indexes[1].components[0].fieldSlot, 2);
  EXPECT_EQ(built->fieldFlags[2] & 0x01, 0x01) << "the key field is an index component";
  EXPECT_EQ(built->fieldFlags[1] & 0x01, 0);
  EXPECT_EQ(buffer_.tableEntry, entry);
  EXPECT_EQ(buffer_.table, 1);
  EXPECT_EQ(buffer_.database, slot_);
  EXPECT_EQ(definitions_[0].entry, entry);
  EXPECT_EQ(definitions_[0].identity, 7);
  EXPECT_EQ(definitions_[0].fieldCount, 2);
  EXPECT_EQ(definitions_[0].flags, kTempDefIndexed);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(dvzfake::calls_of("tmPushLevel").size(), 1u);
  ASSERT_EQ(dvzfake::calls_of("bfrej").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("bfrej")[0].args, (Args{int64_t{0}, int64_t{dvzfake::trans_levels().counter}}))
      << "the creation's own level is undone";
  EXPECT_EQ(dvzfake::trans_levels().depth, 0);
  // The build left one use, so this release drops the count to zero and frees the entry. From here
  // on the test reads only the database's list and the definition record, not the entry.
  scTableRelease(entry, &definitions_[0]);
  EXPECT_EQ(database_.tables, nullptr) << "the last use frees the entry";
  EXPECT_EQ(database_.lastTable, nullptr);
  EXPECT_TRUE(definitions_[0].flags & kTempDefReleased);
}

// Each case makes the build fail for a different reason, and afterwards the table list, the buffer
// and the level depth have to be as they were before the call.
TEST_F(TempTables, ABuildThatCannotFinishLeavesNothingBehind) {
  struct Case {
    const char* name;
    void (*prepare)(TableEntry*);
    int definitionCount;
    int64_t message;
  };
  const Case cases[] = {
      {"no free definition record", [](TableEntry*) {}, 0, kMsgNoDefinitionSlot},
      {"a shared temp-table not created here, none to share",
       [](TableEntry* d) { d->flags = kTableDescShared | kTableDescSharedNoCreate | kTableDescDefinedHere; }, 2,
       kMsgTempTableNotFound},
      {"the database type refuses an index's storage object",
       [](TableEntry*) { interpFakeAnswerNext("storageObjectCreate", -1); }, 2, kMsgTempTableEntry},
  };
  // Copied before the loop because the second case overwrites the flags in the bound segment; the
  // copy is written back ahead of each case, so the third one fails for its own reason only.
  const TableEntry plain = *description();
  for (const Case& c : cases) {
    dvzfake::reset();
    *description() = plain;
    c.prepare(description());
    BufferDesc buffer{};
    EXPECT_EQ(scTableBuild(&buffer, &database_, description(), 7, definitions_, c.definitionCount), nullptr) << c.name;
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message}) << c.name;
    EXPECT_EQ(database_.tables, nullptr) << c.name;
    EXPECT_EQ(buffer.tableEntry, nullptr) << c.name;
    EXPECT_EQ(dvzfake::trans_levels().depth, 0) << c.name << ": no level left open";
  }
}

// The use count goes 1, 2 with the two builds. The first release makes it 1, the repeated release
// through the same definition leaves it at 1 because that record is already marked released, and
// the release without a definition makes it 0, which removes the entry.
TEST_F(TempTables, ASharedEntryGoesAwayWhenItsLastUserReleasedIt) {
  description()->flags = kTableDescDefinedHere | kTableDescShared;
  TempTableDef other[1]{};
  TableCacheEntry* first = scTableBuild(&buffer_, &database_, description(), 7, definitions_, 2);
  BufferDesc second{};
  TableCacheEntry* shared = scTableBuild(&second, &database_, description(), 7, other, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shared, first) << "the same identity shares one entry";
  EXPECT_EQ(tableCount(), 1);
  EXPECT_EQ(scBuiltTable(first)->uses, 2);
  scTableRelease(first, &definitions_[0]);
  scTableRelease(first, &definitions_[0]);
  EXPECT_EQ(tableCount(), 1) << "a released definition does not drop a second use";
  scTableRelease(first, nullptr);
  EXPECT_EQ(tableCount(), 0);
}

// The expected count is 1 in both rounds for different reasons. The first entry stays after its
// release because a transaction is active. The second build raises the count to 2, and its NO-UNDO
// entry goes at once, leaving the first.
TEST_F(TempTables, AnActiveTransactionKeepsAReleasedEntryUnlessItIsNoUndo) {
  tmStack.outermost = 1;
  tmStack.current = 1;
  for (const bool noUndo : {false, true}) {
    description()->flags = static_cast<int16_t>(kTableDescDefinedHere | (noUndo ? kTableDescNoUndo : 0));
    TempTableDef definition[1]{};
    BufferDesc buffer{};
    // The two rounds use different identities, 7 and 8, so the second builds an entry of its own
    // next to the kept one.
    TableCacheEntry* entry = scTableBuild(&buffer, &database_, description(), noUndo ? 8 : 7, definition, 1);
    ASSERT_NE(entry, nullptr);
    scTableRelease(entry, definition);
    EXPECT_EQ(tableCount(), 1) << (noUndo ? "a NO-UNDO entry goes at once" : "the entry is kept");
  }
  tmStack.outermost = kNoLevel;
  scDatabaseFree(&database_);
  EXPECT_EQ(tableCount(), 0) << "the kept entry goes once the transaction is over";
}

// Unlike a temp-table, this entry appears neither in the database's list nor under a number of its
// own. The buffer is what remembers it, so the second call with the same buffer returns the same
// entry. The pool handed to both calls is reset only after the last look at the entry.
TEST_F(TempTables, AWorkTableEntryIsMadeOnceFromTheRcodeAlone) {
  description()->flags = kTableDescWorkTable;
  Pool pool{};
  poolInit(&pool, kPoolZeroed);
  TableCacheEntry* entry = scTableClone(&buffer_, description(), nullptr, &database_, &pool);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->flags, kTableCloneFlags);
  EXPECT_EQ(entry->number, 0);
  EXPECT_EQ(entry->fieldCount, 2);
  EXPECT_LT(entry->templateRecid, 0);
  EXPECT_EQ(buffer_.workTableBuffer, 1);
  EXPECT_EQ(scTableClone(&buffer_, description(), nullptr, &database_, &pool), entry) << "the buffer keeps its entry";
  EXPECT_EQ(database_.tables, nullptr) << "a work-table takes no table number";
  poolReset(&pool);
}

}  // namespace
}  // namespace dvztest
