// The schema-change log: records appended at the current position, cut back
// when a level is undone, and folded into the change set the fix-up reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devevoza/schema/change_log.h"
#include "devevoza/session/trans_levels.h"
#include "fake_calls.h"

namespace KV_TEST_FILE_ID {
namespace {

// Feeds hand-built change records to the log and checks what a later read folds them into. A test
// lists short Rec rows, build packs each into the fixed-size record, append writes it at the log's
// current position, and read folds a given number of bytes into a ChangeSet that describe turns
// into one comparable string. The log and the stack of transaction levels are shared state that
// the fixture clears around each test, so a test that reuses the log seeks back to 0 first. The
// level tests depend on the current level's schemaSize, which tells how much of the log counts.
constexpr int kDbNo = 3;

// Only kind and recordId lack a default, so a case lists the leading values its kind needs and
// stops. The rows are aggregates: moving a member silently changes the meaning of the cases below.
struct Rec {
  int kind;
  int32_t recordId;
  int32_t related = 0;
  int32_t small = 0;        // offset 12 (kind 9: the _Index, 32 bits)
  const char* text = "";    // kinds 2 and 16 at 15; 5 and 17 at 14
  uint8_t flag = 0;         // 47 or 48, by kind
  int16_t at14 = 0;         // kind 23: the position
};

// Starts from a zeroed record, so any byte that no branch writes stays 0.
SchemaChangeRecord build(const Rec& r) {
  SchemaChangeRecord record{};
  record.kind = static_cast<int16_t>(r.kind);
  record.database = kDbNo;
  record.recordId = r.recordId;
  record.relatedId = r.related;
  // A component deletion carries the record id of its index here, such as 810, and takes the
  // 32-bit form. The other kinds narrow the value to 16 bits.
  if (r.kind == kChangeComponentDelete) {
    changeSetWide(record, r.small);
  } else {
    changeSetSmall(record, static_cast<int16_t>(r.small));
  }
  if (r.kind == kChangeSequenceChange) changeSetSmall14(record, r.at14);
  const bool tableText = r.kind == kChangeTableDelete || r.kind == kChangeTableRename;
  uint8_t* text = tableText ? changeTableName(record) : changeFieldName(record);
  // An empty text writes nothing, not even a terminator. For a sequence change the field-name area
  // begins at 14, where the position was just stored, so a written zero byte would damage it.
  if (*r.text) std::memcpy(text, r.text, std::strlen(r.text) + 1);
  if (r.kind == kChangeFieldRename) record.fieldNameFlag = r.flag;
  if (r.kind == kChangeTableRename) record.tableNameFlag = r.flag;
  // The body begins at offset 12, which makes byte 14 body[2]. The table name starts at 15, so the
  // flag and the name do not overlap.
  if (r.kind == kChangeTableDelete) record.body[2] = r.flag;  // the local-table byte at 14
  return record;
}

// The live entries of the set, one line per table.
std::string describe(const ChangeSet& set) {
  // The order of the marks is fixed and the expected strings depend on it. Table 600 dropped with
  // number 7, primary 610 and the local flag gives T600, then :del, then :customer#7, then @610,
  // then :local.
  std::string out;
  auto mark = [](std::string& s, bool on, const char* name) {
    if (on) s += std::string(":") + name;
  };
  for (const TableChange& t : set.tables) {
    // A table that is not live hides its fields, indexes and sequences as well. T0 is the live
    // entry for records that name no table, and it can stay behind with nothing under it.
    if (!t.live) continue;
    std::string line = "T" + std::to_string(t.recordId);
    mark(line, t.created, "new");
    mark(line, t.deleted, "del");
    if (t.nameStored) line += ":" + t.name + "#" + std::to_string(t.number);
    if (t.primaryRecid != 0) line += "@" + std::to_string(t.primaryRecid);
    mark(line, t.local, "local");
    if (t.renamed) line += ":was=" + t.oldName;
    for (const FieldChange& f : t.fields) {
      if (!f.live) continue;
      line += " F" + std::to_string(f.recordId);
      mark(line, f.created, "new");
      mark(line, f.deleted, "del");
      mark(line, f.changed, "chg");
      mark(line, f.attributesChanged, "attr");
      mark(line, f.mandatorySet, "mand");
      // For a renamed field the stored name is the old one, hence the was= mark; otherwise it is
      // the field's own name.
      if (f.nameStored) line += std::string(f.renamed ? ":was=" : ":") + f.name;
      // Here -1 means that no position is known, unlike the primary RECID above, where 0 has that
      // role.
      if (f.position != -1) line += "@" + std::to_string(f.position);
    }
    for (const IndexChange& x : t.indexes) {
      if (!x.live) continue;
      line += " I" + std::to_string(x.recordId);
      mark(line, x.created, "new");
      mark(line, x.deleted, "del");
      mark(line, x.rebuild, "rebuild");
      for (const ComponentChange& c : x.components)
        if (c.live) line += std::string(" C") + std::to_string(c.recordId) + (c.created ? ":new" : "") + (c.deleted ? ":del" : "");
    }
    for (const SequenceChange& s : t.sequences)
      if (s.live) line += " S" + std::to_string(s.recordId) + ":" + std::to_string(s.state) + (s.renamed ? ":renamed" : "");
    out += (out.empty() ? "" : " | ") + line;
  }
  return out;
}

class ChangeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dvzfake::reset();
    tmStackInit();
  }
  void TearDown() override {
    // Closing the log and discarding the levels keeps records and open levels from reaching the
    // next test. The recorder is reset last, which also drops calls made by these two.
    scChangeLogClose();
    tmStackDiscard();
    dvzfake::reset();
  }

  // A failed ASSERT leaves only this helper: the remaining records are not appended, but the
  // calling test goes on.
  static void append(const std::vector<Rec>& records) {
    for (const Rec& r : records) ASSERT_EQ(scChangeLogAppend(build(r)), 0);
  }
  // The size counts bytes from the start of the log, whatever position the last append left.
  static int read(int64_t size, ChangeSet* set) { return scChangeLogRead(scChangeLogDescriptor(), size, set); }
  // Looks at the level on top of the stack, so the same call answers for another level after a
  // push, an undo or an end.
  static int64_t levelSize() { return tmStack.entries[tmStack.current].schemaSize; }
  // The first argument of a msgn call is the message number.
  static std::vector<int64_t> messages() {
    std::vector<int64_t> numbers;
    for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args.at(0)));
    return numbers;
  }
};

struct FoldCase {
  const char* what;
  std::vector<Rec> records;
  const char* expected;  // the live entries
};

TEST_F(ChangeLog, RecordsFoldIntoTheChangeSet) {
  const FoldCase cases[] = {
      {"a table created and dropped with its field in one transaction leaves nothing to do",
       {{kChangeTableCreate, 500}, {kChangeFieldCreate, 501}, {kChangeFieldDelete, 501, 500, 2, "f"},
        {kChangeTableDelete, 500, 0, 0, "t"}},
       "T0"},
      {"dropping an existing table keeps its name, number, primary index and local mark",
       {{kChangeTableDelete, 600, 610, 7, "customer", 1}},
       "T600:del:customer#7@610:local"},
      {"a primary index noted before the drop is kept",
       {{kChangeTablePrimary, 600, 611}, {kChangeTableDelete, 600, 610, 7, "customer"}},
       "T600:del@611"},
      {"a rename then a format change of one field: one entry with the first old name",
       {{kChangeFieldRename, 700, 0, 0, "name", 1}, {kChangeFieldRename, 700, 0, 0, "fullname", 1},
        {kChangeFieldFormat, 700}},
       "T0 F700:chg:attr:was=name"},
      {"a deleted existing field is filed under its table with position and name",
       {{kChangeFieldDelete, 701, 600, 4, "city"}},
       "T600 F701:del:city@4"},
      {"an index created and deleted in the log loses its entry and the table's primary reference",
       {{kChangeIndexCreate, 800}, {kChangeTablePrimary, 600, 800}, {kChangeIndexDelete, 800, 600, 3}},
       "T0 | T600"},
      {"a component of an existing index deleted: under its index and table",
       {{kChangeComponentDelete, 900, 600, 810}},
       "T600 I810 C900:del"},
      {"a new component then its deletion cancel out",
       {{kChangeComponentCreate, 901}, {kChangeComponentDelete, 901, 600, 810}},
       "T0 I0"},
      {"a sequence created then changed stays created; another renamed is changed",
       {{kChangeSequenceCreate, 950, 940, -1}, {kChangeSequenceChange, 950, 940, 0, "", 0, 2},
        {kChangeSequenceChange, 951, 940, 0, "", 0, 2}},
       "T0 S950:4 S951:6:renamed"},
      {"a table renamed twice keeps the first old name",
       {{kChangeTableRename, 600, 0, 0, "cust", 1}, {kChangeTableRename, 600, 0, 0, "client", 1}},
       "T600:was=cust"},
      {"an index marked for rebuild",
       {{kChangeIndexRebuild, 820}},
       "T0 I820:rebuild"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Going back to 0 lets each case overwrite the one before. Records left over from a longer
    // case do no harm, because the read is limited to this case's size: after four records, a case
    // with one reads only the first.
    scChangeLogSeek(0);
    append(c.records);
    ChangeSet set;
    ASSERT_EQ(read(static_cast<int64_t>(c.records.size()) * kSchemaChangeRecordSize, &set), 0);
    EXPECT_EQ(describe(set), c.expected);
  }
}

TEST_F(ChangeLog, DamagedRecordsEndTheReadWithMessage128) {
  struct DamageCase {
    const char* what;
    std::function<void(SchemaChangeRecord&)> alter;
    int result;
  } cases[] = {
      {"a kind beyond the 32", [](SchemaChangeRecord& r) { r.kind = 33; }, -1},
      {"kind 0", [](SchemaChangeRecord& r) { r.kind = 0; }, -1},
      {"a table name without its end", [](SchemaChangeRecord& r) {
         r.kind = kChangeTableDelete;
         // Fills the whole name area, so no terminator is left inside it for the reader to find.
         std::memset(changeTableName(r), 'x', kChangeTableNameSize);
       }, -1},
      {"a field name without its end", [](SchemaChangeRecord& r) {
         r.kind = kChangeFieldRename;
         std::memset(changeFieldName(r), 'x', kChangeFieldNameSize);
       }, -1},
      {"kind 10 is skipped and the read goes on", [](SchemaChangeRecord& r) { r.kind = kChangeNeverWritten10; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    scChangeLogSeek(0);
    SchemaChangeRecord record = build({kChangeTableCreate, 500});
    c.alter(record);
    ASSERT_EQ(scChangeLogAppend(record), 0);
    // A good record follows the altered one, to show whether the read stops at the damage or goes
    // on past it.
    append({{kChangeTableCreate, 501}});
    ChangeSet set;
    EXPECT_EQ(read(2 * kSchemaChangeRecordSize, &set), c.result);
    // The skipped kind gives the message too; only the result and the folded second record set it
    // apart from the failures.
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgChangeLogRecord});
    if (c.result == 0) {
      EXPECT_EQ(describe(set), "T501:new");
    }
  }
}

TEST_F(ChangeLog, ALogCutShortFailsTheRead) {
  append({{kChangeTableCreate, 500}});
  // The record's flag bytes lie as far out as 47 and 48, so 30 bytes hold only part of it while
  // the read asks for all of it. Missing bytes give 290, not the message for bad content.
  ASSERT_EQ(::ftruncate(scChangeLogDescriptor(), 30), 0);
  ChangeSet set;
  EXPECT_EQ(read(kSchemaChangeRecordSize, &set), -1);
  EXPECT_EQ(messages(), std::vector<int64_t>{290});
}

TEST_F(ChangeLog, AnUndoneSubTransactionIsOverwrittenAndNeverReplayed) {
  tmPushLevel(true);
  append({{kChangeTableCreate, 500}});
  tmPushLevel(false);
  append({{kChangeTableCreate, 666}});
  // The inner level's size counts from the start of the log, so it includes the outer level's
  // record: one and one make two.
  EXPECT_EQ(levelSize(), 2 * kSchemaChangeRecordSize);
  bfrej(0, -1);
  EXPECT_EQ(levelSize(), kSchemaChangeRecordSize);
  // The undo moved the position back to one record, so 501 lands on the bytes of 666. Reading two
  // records then finds 500 and 501.
  append({{kChangeTableCreate, 501}});
  ChangeSet set;
  ASSERT_EQ(read(levelSize(), &set), 0);
  EXPECT_EQ(describe(set), "T500:new | T501:new");
}

TEST_F(ChangeLog, AnEndedSubTransactionHandsItsRecordsToTheTransaction) {
  tmPushLevel(true);
  append({{kChangeTableCreate, 500}});
  tmPushLevel(false);
  append({{kChangeTableCreate, 501}});
  ASSERT_EQ(tmBlockEnd(-1), 0);
  // The outer level is current again, and its size of two records instead of one shows that the
  // inner record was passed up.
  EXPECT_EQ(levelSize(), 2 * kSchemaChangeRecordSize);
}

TEST_F(ChangeLog, ReadSizesTakeWholeRecordsOnly) {
  append({{kChangeTableCreate, 500}, {kChangeTableCreate, 501}, {kChangeTableCreate, 502}});
  ChangeSet set;
  // The 30 spare bytes are less than a record and are dropped, although the third record is there
  // in the log.
  ASSERT_EQ(read(2 * kSchemaChangeRecordSize + 30, &set), 0);
  EXPECT_EQ(describe(set), "T500:new | T501:new");
}

TEST_F(ChangeLog, AReplayOfNothingDoesNothing) {
  append({{kChangeTableCreate, 500}});
  // The size decides, not the log's content: a record is present, yet a size of 0 replays nothing.
  EXPECT_EQ(scChangeLogReplay(0), 0);
  EXPECT_EQ(scReplayActive, 0);
  EXPECT_TRUE(dvzfake::calls_of("msgt").empty());  // the fix-up was not reached
}

TEST_F(ChangeLog, TheLogIsAnUnlinkedPrivateFile) {
  append({{kChangeTableCreate, 500}});
  struct stat info {};
  // The file has no name to look up, so its state can be read only through the open descriptor. A
  // link count of 0 means it vanishes when the last descriptor closes.
  ASSERT_EQ(::fstat(scChangeLogDescriptor(), &info), 0);
  EXPECT_EQ(info.st_nlink, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, kSchemaChangeRecordSize);
}

}  // namespace
}  // namespace KV_TEST_FILE_ID
