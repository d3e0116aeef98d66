// The fix-up's first steps over a change set as the log folds it: the
// changes filed under key 0 moved to their tables by the records they name,
// the refusals of components removed from or added to the wrong index, and
// which table entries changed anything.
#include <gtest/gtest.h>

#include "devevoza/schema/fixup_steps.h"
#include "devevoza/schema/sql92_catalogue.h"
#include "devevoza/schema/schema_crc.h"
#include "devevoza/schema/sql92_columns.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

class FixupSteps : public SchemaFixture {
 protected:
  // Appends an entry with only its database set. The record id keeps its default, which makes this
  // the entry for changes whose table is still to be found.
  TableChange& unowned() {
    TableChange& t = set.tables.emplace_back();
    t.database = kDb;
    return t;
  }
  // The lists are std::list, so a returned reference stays valid while more entries are appended.
  // The tests rely on this when they nest calls or hold on to an index entry while adding its
  // components.
  template <class Entry>
  static Entry& add(std::list<Entry>& list, int64_t recordId) {
    Entry& e = list.emplace_back();
    e.recordId = recordId;
    e.database = kDb;
    return e;
  }
  // Skips entries that are not live, so an entry emptied by the resolve is not found. Returns null
  // when no live entry has the record id.
  TableChange* entryOf(int64_t fileRecid) {
    for (TableChange& t : set.tables)
      if (t.live && t.recordId == fileRecid) return &t;
    return nullptr;
  }

  ChangeSet set;
};

TEST_F(FixupSteps, ChangesUnderKeyZeroMoveToTheirTables) {
  AddedTable customer = addTable({"customer", 2, {{"num", 4}, {"name", 1}}, {{"num", 10, {"num"}}}});
  AddedTable item = addTable({"item", 3, {{"code", 1}}});
  // Position 2 of an index record holds its table's record id, which is how the new index is
  // traced to item.
  const int64_t newIndex = standin::add(kDb, kMetaIndexTable, {{2, R(item.recordId)}, {3, T("code")}});
  // Position 2 of a component record holds its index's record id and position 3 the component
  // number. Both components point at the new index.
  const int64_t first = standin::add(kDb, kMetaIndexField, {{2, R(newIndex)}, {3, I(1)}});
  const int64_t second = standin::add(kDb, kMetaIndexField, {{2, R(newIndex)}, {3, I(2)}});
  const int64_t dbTable = standin::add(kDb, kMetaFile, {{2, T("_Db")}, {4, I(-6)}});
  // Gives the name field physical position 7, the value the resolve must copy into the changed
  // field's entry. The created field of item is expected to stay at -1 instead.
  standin::record(kDb, kMetaField, customer.fields["name"])[53] = I(7);

  TableChange& zero = unowned();
  add(zero.fields, customer.fields["name"]).changed = true;
  add(zero.fields, item.fields["code"]).created = true;
  // The trigger is tied to customer only by the field set here, num; the test adds no record with
  // id 900.
  add(zero.triggers, 900).fieldRecid = customer.fields["num"];
  add(zero.indexes, newIndex).created = true;
  add(zero.indexes, customer.indexes["num"]).rebuild = true;
  // An index entry with record id 0 stands for components whose index is not yet known. The
  // resolve must read each component's record, find the new index there and file both under that
  // index's entry.
  IndexChange& holder = add(zero.indexes, 0);
  add(holder.components, first).created = true;
  add(holder.components, second).created = true;
  add(zero.databases, 7).tableRecid = dbTable;

  ASSERT_EQ(scChangeSetResolve(set), 0) << ::testing::PrintToString(dvzfake::message_numbers());
  // The reference is read after the resolve has added entries for three tables, so the container
  // of tables must not move its elements when it grows.
  EXPECT_FALSE(zero.live);
  TableChange* c = entryOf(customer.recordId);
  TableChange* i = entryOf(item.recordId);
  TableChange* d = entryOf(dbTable);
  ASSERT_TRUE(c && i && d);
  ASSERT_EQ(c->fields.size(), 1u);
  EXPECT_EQ(c->fields.front().position, 7) << "a changed field gets its physical position";
  EXPECT_EQ(c->triggers.size(), 1u);
  EXPECT_EQ(c->indexes.size(), 1u);
  EXPECT_FALSE(c->recordsToRewrite) << "a rebuilt index rewrites nothing";
  ASSERT_EQ(i->fields.size(), 1u);
  EXPECT_EQ(i->fields.front().position, -1) << "a created field keeps none";
  ASSERT_EQ(i->indexes.size(), 1u);
  // The two components came in under the entry with record id 0 but are counted on the created
  // index, so the entries were joined rather than kept side by side.
  EXPECT_EQ(i->indexes.front().componentCount, 2);
  EXPECT_EQ(i->indexes.front().components.size(), 2u);
  EXPECT_TRUE(i->recordsToRewrite) << "a table that gained an index";
  EXPECT_EQ(d->number, -6);
  EXPECT_EQ(d->databases.size(), 1u);
}

TEST_F(FixupSteps, ComponentsOfTheWrongIndexAndMissingRecordsAreRefused) {
  struct Case {
    const char* name;
    int message;
  };
  const Case kCases[] = {
      {"a component removed from an index that stays", kMsgComponentRemoved},
      {"a component added to an index that existed", kMsgComponentAdded},
      {"a changed field that is not there", kMsgSqlSchema},
  };
  for (const Case& c : kCases) {
    // Gives each case fresh records and an empty message list, which the exact comparison of
    // messages below depends on. The SetUp after the loop leaves a prepared fixture for the
    // TearDown that GoogleTest runs itself.
    SetUp();
    // The change set belongs to this class, which has no SetUp of its own, so it must be emptied
    // by hand or the previous case's entries would be resolved again.
    set = {};
    AddedTable customer = addTable({"customer", 2, {{"num", 4}}, {{"num", 10, {"num"}}}});
    if (c.message == kMsgComponentRemoved) {
      TableChange& t = set.tables.emplace_back();
      t.recordId = customer.recordId;
      t.database = kDb;
      // The index entry is not marked deleted while its component is, so the index would stay with
      // one component fewer. That combination is refused.
      add(add(t.indexes, customer.indexes["num"]).components, 800).deleted = true;
    } else if (c.message == kMsgComponentAdded) {
      // The component's record names the index made with the table, and the change set has no
      // entry that creates that index, so the addition is refused.
      const int64_t component = standin::add(kDb, kMetaIndexField, {{2, R(customer.indexes["num"])}, {3, I(2)}});
      add(add(unowned().indexes, 0).components, component).created = true;
    } else {
      add(unowned().fields, 12345).changed = true;
    }
    EXPECT_EQ(scChangeSetResolve(set), 1) << c.name;
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message})) << c.name;
    TearDown();
  }
  SetUp();
}

// sfEntryHasChanges returns 1 or 0 and also sets rebuildOnly on the entry. A mandatory mark or a
// width change alone counts as no change, and rebuildOnly holds only when index rebuilds are the
// sole change.
TEST_F(FixupSteps, WhetherAnEntryChangedAnything) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*make)(TableChange&);
    int changed;
    bool rebuildOnly;
  };
  const Case kCases[] = {
      {"nothing", [](TableChange&) {}, 0, false},
      {"renamed", [](TableChange& t) { t.renamed = true; }, 1, false},
      {"a field's mandatory mark", [](TableChange& t) { t.fields.emplace_back().mandatorySet = true; }, 0, false},
      {"a field's width", [](TableChange& t) { t.fields.emplace_back().widthChanged = true; }, 0, false},
      {"a field changed", [](TableChange& t) { t.fields.emplace_back().changed = true; }, 1, false},
      {"a field change undone", [](TableChange& t) {
         // A created field that is no longer live was made and removed within the same change set,
         // so nothing remains to count.
         FieldChange& f = t.fields.emplace_back();
         f.created = true;
         f.live = false;
       }, 0, false},
      {"a trigger", [](TableChange& t) { t.triggers.emplace_back(); }, 1, false},
      {"an index created", [](TableChange& t) { t.indexes.emplace_back().created = true; }, 1, false},
      {"an index rebuilt", [](TableChange& t) { t.indexes.emplace_back().rebuild = true; }, 1, true},
      {"an index rebuilt and another changed", [](TableChange& t) {
         // The rebuild alone would set rebuildOnly; the change to the second index must clear it.
         t.indexes.emplace_back().rebuild = true;
         t.indexes.emplace_back().changed = true;
       }, 1, false},
  };
  for (const Case& c : kCases) {
    TableChange entry;
    c.make(entry);
    EXPECT_EQ(sfEntryHasChanges(entry), c.changed) << c.name;
    EXPECT_EQ(entry.rebuildOnly, c.rebuildOnly) << c.name;
  }
}

// The rules shown are at most sixteen real components, array fields only in a word index, and
// abbreviation only on the last component and only for the character type. A refusal returns 1
// with exactly one message.
TEST_F(FixupSteps, ComponentsOfAnIndexAreChecked) {
  struct Case {
    const char* name;
    int fields;
    int fieldType;
    int extent;
    bool word;
    bool abbreviateLast, abbreviateFirst, missingField, pseudoField;
    int message;  // 0: accepted
  };
  const Case kCases[] = {
      {"sixteen components", 16, 4, 0, false, false, false, false, false, 0},
      {"a seventeenth", 17, 4, 0, false, false, false, false, false, kMsgComponentsMax},
      {"sixteen and the pseudo field", 16, 4, 0, false, false, false, false, true, 0},
      {"an array field", 1, 4, 2, false, false, false, false, false, kMsgComponentExtent},
      {"an array field of a word index", 1, 1, 2, true, false, false, false, false, 0},
      {"abbreviated last character", 2, 1, 0, false, true, false, false, false, 0},
      {"abbreviated last integer", 2, 4, 0, false, true, false, false, false, kMsgComponentAbbreviated},
      {"abbreviated first", 2, 1, 0, false, false, true, false, false, kMsgComponentAbbreviated},
      {"a field that is not there", 2, 4, 0, false, false, false, true, false, kMsgComponentField},
  };
  for (const Case& c : kCases) {
    SetUp();
    TableSpec spec{"wide", 2};
    IndexSpec index{"all", 9, {}};
    index.word = c.word;
    index.abbreviatedLast = c.abbreviateLast;
    for (int i = 0; i < c.fields; ++i) {
      spec.fields.push_back({"f" + std::to_string(i), c.fieldType, c.extent});
      index.fields.push_back("f" + std::to_string(i));
    }
    spec.indexes.push_back(index);
    AddedTable t = addTable(spec);
    std::vector<int64_t> components;
    // Collects the index's component records in the store's order. The cases below take the front
    // as the first component and the back as the last.
    for (auto& [id, r] : standin::table(kDb, kMetaIndexField))
      if (r[2].number == t.indexes["all"]) components.push_back(id);
    // Position 6 is the component's abbreviation mark. Setting it on the first of two components
    // breaks the rule that only the last may carry it.
    if (c.abbreviateFirst) standin::record(kDb, kMetaIndexField, components.front())[6] = L(true);
    if (c.missingField) standin::record(kDb, kMetaIndexField, components.back())[4] = R(99999);
    if (c.pseudoField) {
      // The pseudo field belongs to table 0 and has physical position 0. As an extra component it
      // must neither count toward the limit of sixteen nor lengthen the byte string.
      const int64_t pseudo = standin::add(kDb, kMetaField, {{2, R(0)}, {3, T("")}, {5, I(1)}, {53, I(0)}});
      standin::add(kDb, kMetaIndexField, {{2, R(t.indexes["all"])}, {3, I(99)}, {4, R(pseudo)}});
    }
    std::string bytes;
    int real = -1;
    EXPECT_EQ(sfIndexComponentsCheck(t.indexes["all"], kDb, c.word, &bytes, &real), c.message ? 1 : 0) << c.name;
    EXPECT_EQ(dvzfake::message_numbers(), c.message ? std::vector<int64_t>{c.message} : std::vector<int64_t>{})
        << c.name;
    if (!c.message) {
      EXPECT_EQ(real, c.fields) << c.name;
      // Byte n is the field of physical position n + 1; positions start at 2.
      ASSERT_EQ(bytes.size(), static_cast<size_t>(c.fields + 1)) << c.name;
      // With sixteen fields at positions 2 to 17, bytes 1 to 16 are marked and the string is 17
      // bytes long. Byte 0 stands for position 1, which is no component.
      EXPECT_EQ(bytes[0], 0) << c.name;
      for (int i = 1; i <= c.fields; ++i) EXPECT_EQ(bytes[static_cast<size_t>(i)], 0x02) << c.name << " " << i;
    }
    TearDown();
  }
  SetUp();
}

TEST_F(FixupSteps, RenamingAnIndexComponentRecomputesEveryIndexCrcOfTheTable) {
  AddedTable t = addTable({"customer", 2, {{"num", 4}, {"name", 1}, {"note", 1}},
                           {{"by-num", 10, {"num"}}, {"by-name", 11, {"name"}}}});
  // Returns a copy of the value at position 20, so each call reads the record afresh and sees what
  // the last refresh wrote.
  const auto crcOf = [&](const char* index) { return standin::record(kDb, kMetaIndexTable, t.indexes[index])[20]; };
  TableChange entry;
  entry.recordId = t.recordId;
  entry.database = kDb;
  FieldChange& renamed = entry.fields.emplace_back();
  renamed.database = kDb;
  renamed.renamed = true;

  // A field that is no index's component: nothing is computed.
  renamed.recordId = t.fields["note"];
  ASSERT_EQ(sfRefreshIndexCrcs(entry), 0);
  EXPECT_EQ(crcOf("by-num").kind, standin::Value::kUnknown);

  // The new name goes into the field's record before the refresh, because the CRC is computed from
  // the name stored there: the expected value is built from label.
  standin::record(kDb, kMetaField, t.fields["name"])[3] = T("label");
  renamed.recordId = t.fields["name"];
  ASSERT_EQ(sfRefreshIndexCrcs(entry), 0);
  EXPECT_EQ(crcOf("by-name").number, schemacrc::indexCrc("by-name", false, 1, {{"label", {true, false, false}}}));
  // This index does not contain the renamed field and its CRC was unknown until now, which shows
  // that one renamed component refreshes the table's other indexes too.
  EXPECT_EQ(crcOf("by-num").number, schemacrc::indexCrc("by-num", false, 1, {{"num", {true, false, false}}}));
}

TEST_F(FixupSteps, TheDefaultIndexComponentNamesTheOnePseudoField) {
  AddedTable t = addTable({"customer", 2, {{"num", 4}}});
  const int64_t index = standin::add(kDb, kMetaIndexTable, {{2, R(t.recordId)}, {3, T("default")}});
  // Each attempt reads the index record into a buffer of its own, hands it to create_dft_keycomp
  // and releases it, so no state carries over between attempts.
  const auto makeComponent = [&] {
    MetaQuery* query = bufOpenRecidBuffer(kMetaIndexTable, kDb);
    EXPECT_EQ(scdbk(query, index, 0), 0);
    const int status = create_dft_keycomp(query, kDb);
    bufRelease(query);
    return status;
  };
  // Without the pseudo field, and with two of them, nothing is made.
  EXPECT_EQ(makeComponent(), -1);
  // Pseudo fields are the field records whose table id is 0. With two of them the choice is
  // ambiguous, and the call fails just as it does with none.
  const int64_t pseudo = standin::add(kDb, kMetaField, {{2, R(0)}, {3, T("")}, {11, I(0)}});
  const int64_t second = standin::add(kDb, kMetaField, {{2, R(0)}, {3, T("")}, {11, I(0)}});
  EXPECT_EQ(makeComponent(), -1);
  // One message from the attempt without a pseudo field and one from the attempt with two.
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgSqlOperation, kMsgSqlOperation}));
  EXPECT_TRUE(standin::table(kDb, kMetaIndexField).empty());

  standin::erase(kDb, kMetaField, second);
  ASSERT_EQ(makeComponent(), 0);
  ASSERT_EQ(standin::table(kDb, kMetaIndexField).size(), 1u);
  standin::Record& component = standin::table(kDb, kMetaIndexField).begin()->second;
  // The component is tied to the index by position 2, is number 1 in position 3, and names the
  // remaining pseudo field in position 4.
  EXPECT_EQ(component[2].number, index);
  EXPECT_EQ(component[3].number, 1);
  EXPECT_EQ(component[4].number, pseudo);
}

}  // namespace
}  // namespace schematest
