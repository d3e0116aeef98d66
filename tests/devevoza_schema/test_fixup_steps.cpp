// The fix-up's first steps over a change set as the log folds it: the
// changes filed under key 0 moved to their tables by the records they name,
// the refusals of components removed from or added to the wrong index, and
// which table entries changed anything.
#include <gtest/gtest.h>

#include "devevoza/schema/fixup_steps.h"
#include "devevoza/schema/sql92_columns.h"
#include "schema_fixture.h"

namespace schematest {
namespace {

class FixupSteps : public SchemaFixture {
 protected:
  TableChange& unowned() {
    TableChange& t = set.tables.emplace_back();
    t.database = kDb;
    return t;
  }
  template <class Entry>
  static Entry& add(std::list<Entry>& list, int64_t recordId) {
    Entry& e = list.emplace_back();
    e.recordId = recordId;
    e.database = kDb;
    return e;
  }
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
  const int64_t newIndex = standin::add(kDb, kMetaIndexTable, {{2, R(item.recordId)}, {3, T("code")}});
  const int64_t first = standin::add(kDb, kMetaIndexField, {{2, R(newIndex)}, {3, I(1)}});
  const int64_t second = standin::add(kDb, kMetaIndexField, {{2, R(newIndex)}, {3, I(2)}});
  const int64_t dbTable = standin::add(kDb, kMetaFile, {{2, T("_Db")}, {4, I(-6)}});
  standin::record(kDb, kMetaField, customer.fields["name"])[53] = I(7);

  TableChange& zero = unowned();
  add(zero.fields, customer.fields["name"]).changed = true;
  add(zero.fields, item.fields["code"]).created = true;
  add(zero.triggers, 900).fieldRecid = customer.fields["num"];
  add(zero.indexes, newIndex).created = true;
  add(zero.indexes, customer.indexes["num"]).rebuild = true;
  IndexChange& holder = add(zero.indexes, 0);
  add(holder.components, first).created = true;
  add(holder.components, second).created = true;
  add(zero.databases, 7).tableRecid = dbTable;

  ASSERT_EQ(scChangeSetResolve(set), 0) << ::testing::PrintToString(dvzfake::message_numbers());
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
    SetUp();
    set = {};
    AddedTable customer = addTable({"customer", 2, {{"num", 4}}, {{"num", 10, {"num"}}}});
    if (c.message == kMsgComponentRemoved) {
      TableChange& t = set.tables.emplace_back();
      t.recordId = customer.recordId;
      t.database = kDb;
      add(add(t.indexes, customer.indexes["num"]).components, 800).deleted = true;
    } else if (c.message == kMsgComponentAdded) {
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

TEST_F(FixupSteps, WhetherAnEntryChangedAnything) {
  struct Case {
    const char* name;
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
         FieldChange& f = t.fields.emplace_back();
         f.created = true;
         f.live = false;
       }, 0, false},
      {"a trigger", [](TableChange& t) { t.triggers.emplace_back(); }, 1, false},
      {"an index created", [](TableChange& t) { t.indexes.emplace_back().created = true; }, 1, false},
      {"an index rebuilt", [](TableChange& t) { t.indexes.emplace_back().rebuild = true; }, 1, true},
      {"an index rebuilt and another changed", [](TableChange& t) {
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

}  // namespace
}  // namespace schematest
