// The statements the cursor library writes for positioned operations, and
// the row lock of lock concurrency on a back end with native row locks, over
// the recording fake back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dataset_builder.h"
#include "fake_statement.h"
#include "scrs/bulk.h"
#include "recording_backend.h"
#include "scrs/catalog_lookup.h"
#include "scrs/cursor_context.h"
#include "scrs/key_columns.h"
#include "scrs/positioned.h"
#include "scrs/sql_analyser.h"
#include "scrs/static_cursor.h"
#include "scrs/varray.h"

namespace {

constexpr OptionId kRowsAffected = 0x32010000;

class PositionedStatements : public FakeStatement {
 protected:
  // Table O.T (or T without an owner) keyed by the given columns, and the
  // described result columns k and v.
  void table(const char* owner, const std::vector<const char*>& keys) {
    CursorContext& c = context();
    VArray_Free(&c.tables, SCR_TableRefFree);
    c.tables = VArray_New(sizeof(SqlTableRef));
    SqlTableRef t{strdup(""), strdup(owner), strdup("T"), strdup("")};
    ASSERT_EQ(VArray_Append(c.tables, &t), 0);
    VArray* columns = VArray_New(sizeof(KeyColumn));
    for (const char* name : keys) {
      KeyColumn key{};
      scs_NameSet(key.names[KEY_COLUMN], name);
      ASSERT_EQ(VArray_Append(columns, &key), 0);
    }
    VArray_Free(&c.keyset->keyColumns, nullptr);
    c.keyset->keyColumns = columns;
    c.describedColumns = ColDescArrayAlloc(2);
    c.describedCount = 2;
    std::strcpy(c.describedColumns[0].name, "k");
    std::strcpy(c.describedColumns[1].name, "v");
    c.state.cursorType = SCS_KEYSET_DRIVEN;
    c.state.concurrency = SCS_LOCK;
  }
  // The keys of the executed keyset, read from a result as the cursor does.
  void key_rows(const fake::Result& keys, std::vector<uint16_t> statuses) {
    BackendHandle reader = fake::alloc_statement(fake::table(), connection);
    fake::script().executed = {keys};
    ASSERT_EQ(fake::table().DRV_Execute(reader), 0);
    ScrKeysetData& k = *context().keyset;
    ASSERT_EQ(SS_DataNew(&k.keyRows), 0);
    ASSERT_EQ(SS_GetRsltSet(k.keyRows, fake::table(), reader, &k.keyCount), 0);
    k.statuses = static_cast<uint16_t*>(std::calloc(statuses.size(), sizeof(uint16_t)));
    std::copy(statuses.begin(), statuses.end(), k.statuses);
    fake::table().DRV_FreeStmt(reader);
    fake::calls().clear();
  }
  std::string last_prepared() {
    auto prepares = fake::calls_of(11);
    return prepares.empty() ? "" : prepares.back().args[1];
  }

};

TEST_F(PositionedStatements, StatementTexts) {
  struct Case {
    const char* name;
    ScsPositioned kind;
    const char* owner;
    std::vector<const char*> keys;
    std::vector<int16_t> columns;  // the column list, ascending
    char quote;
    const char* text;
  };
  const Case cases[] = {
      {"delete by two keys", ScsPositioned::Delete, "O", {"A", "B"}, {}, 0, "DELETE FROM O.T WHERE A = ? AND B = ?"},
      {"delete without an owner", ScsPositioned::Delete, "", {"A"}, {}, 0, "DELETE FROM T WHERE A = ?"},
      {"row lock sets both keys", ScsPositioned::RowLock, "O", {"A", "B"}, {}, 0,
       "UPDATE O.T SET A = ?, B = ? WHERE A = ? AND B = ?"},
      {"update of the listed column", ScsPositioned::Update, "O", {"A", "B"}, {2}, '"',
       "UPDATE O.T SET \"v\" = ? WHERE A = ? AND B = ?"},
      {"insert of both columns", ScsPositioned::Insert, "O", {"A"}, {1, 2}, '"',
       "INSERT INTO O.T ( \"k\", \"v\" ) VALUES ( ?, ? )"},
      {"insert without a quote character", ScsPositioned::Insert, "O", {"A"}, {2}, 0,
       "INSERT INTO O.T ( v ) VALUES ( ? )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table(c.owner, c.keys);
    CursorContext& context = this->context();
    context.quoteChar = c.quote;
    std::free(context.setPosColumns);
    context.setPosColumns = static_cast<int16_t*>(std::calloc(c.columns.size() + 1, sizeof(int16_t)));
    std::copy(c.columns.begin(), c.columns.end(), context.setPosColumns);
    std::string text;
    ASSERT_EQ(scs_p_PositionedText(context, c.kind, &text), 0);
    EXPECT_EQ(text, c.text);
    ColDescArrayFree(context.describedColumns, context.describedCount);
    context.describedColumns = nullptr;
  }
}

// Rows deleted from the keyset are not locked; each other row is set to
// its own key on auxiliary statement A, and a row whose lock fails is
// reported with the rows after it.
TEST_F(PositionedStatements, LockRowsSetsEachLiveRowToItsOwnKey) {
  table("O", {"A", "B"});
  key_rows({{true, true}, {{"1", "10"}, {"2", "20"}, {"3", "30"}}}, {ROW_SUCCESS, ROW_DELETED, ROW_UPDATED});
  fake::script().takesParams = true;
  fake::script().numbers[kRowsAffected] = 1;
  std::vector<bool> locked;
  EXPECT_EQ(scs_p_LockRows(&context(), 0, 3, &locked), 0);
  EXPECT_EQ(last_prepared(), "UPDATE O.T SET A = ?, B = ? WHERE A = ? AND B = ?");
  EXPECT_EQ(fake::calls_of(11).back().args[0], fake::arg(uint64_t{context().auxA}));
  EXPECT_EQ(fake::params(), (std::vector<std::string>{"1,10,1,10", "3,30,3,30"}));
  EXPECT_EQ(locked, (std::vector<bool>{true, true, true}));

  // The first lock fails: the loop stops there.
  fake::params().clear();
  fake::script().results[13] = 15;
  EXPECT_EQ(scs_p_LockRows(&context(), 0, 3, &locked), 81);
  EXPECT_EQ(fake::params().size(), 1u);
  EXPECT_EQ(locked, (std::vector<bool>{false, true, false}));

  // A row the statement did not find is not locked either.
  fake::script().results[13] = 0;
  fake::script().numbers[kRowsAffected] = 0;
  EXPECT_EQ(scs_p_LockRows(&context(), 2, 1, &locked), 81);
  EXPECT_EQ(locked, (std::vector<bool>{false}));
}

// A back end that takes binding records gets one per parameter of each
// generated statement, in the parameters' order, from the columns'
// descriptions; one that takes none gets no call.
TEST_F(PositionedStatements, BindingRecordsFollowTheParameters) {
  struct Case {
    const char* name;
    ScsPositioned kind;
    bool required;
    std::vector<std::string> records;  // one entry per DRV_BindParams call
  };
  const std::string k = "4/4/10/0/1", v = "93/93/23/3/1", a = "4/4/9/0/1", b = "-9/-8/5/0/1";
  const Case cases[] = {
      {"update", ScsPositioned::Update, true, {v + " " + a + " " + b}},
      {"delete", ScsPositioned::Delete, true, {a + " " + b}},
      {"insert", ScsPositioned::Insert, true, {k + " " + v}},
      {"row lock", ScsPositioned::RowLock, true, {a + " " + b + " " + a + " " + b}},
      {"update, no records taken", ScsPositioned::Update, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table("O", {"A", "B"});
    key_rows({{true, false}, {{"1", "x"}}}, {ROW_SUCCESS});
    CursorContext& context = this->context();
    KeyColumn& first = VArray_Item<KeyColumn>(context.keyset->keyColumns, 0);
    first.sqlType = 4, first.columnSize = 9;
    KeyColumn& second = VArray_Item<KeyColumn>(context.keyset->keyColumns, 1);
    second.sqlType = -9, second.columnSize = 5;
    context.describedColumns[0].sqlType = 4, context.describedColumns[0].precision = 10;
    context.describedColumns[1].sqlType = 93, context.describedColumns[1].precision = 23;
    context.describedColumns[1].scale = 3;
    context.bindingRequired = c.required ? 1 : 0;
    context.state.rowCount = 1;
    context.state.firstRow = 1;
    fake::script().takesParams = true;
    fake::script().numbers[kRowsAffected] = 1;
    context.flags |= SCX_THROUGH_LIBRARY;
    Dataset values = dsb::make({{DST_CSTRING, 30}, {DST_CSTRING, 30}}, 1);
    dsb::put(values, 0, 0, "2");
    dsb::put(values, 1, 0, "2001-02-03 04:05:06.789");
    dsb::add_rows(values, 1);
    const bool inserts = c.kind == ScsPositioned::Insert;
    if (!inserts) DatasetDeleteColumn(&values, 0);
    const int16_t columns[] = {static_cast<int16_t>(inserts ? 1 : 2), 2};
    if (c.kind == ScsPositioned::RowLock) {
      std::vector<bool> locked;
      EXPECT_EQ(scs_p_LockRows(&context, 0, 1, &locked), 0);
    } else {
      const int32_t operation = c.kind == ScsPositioned::Update ? 2 : c.kind == ScsPositioned::Delete ? 3 : 4;
      EXPECT_EQ(ops.DRV_SetPos(statement, 1, operation, 0, nullptr, nullptr, &values, columns, inserts ? 2 : 1), 0);
    }
    DatasetFree(&values);
    EXPECT_EQ(fake::bound_records(), c.records);
    EXPECT_EQ(fake::calls_of(13).size(), 1u);  // the row ran
    TearDown();
    SetUp();
  }
}

}  // namespace
