// The work temp-table of a sorted query, from the text of a SELECT: the
// table's definition (fields from the select items, "sqlworki" over the
// sort columns), the r-code entry it becomes, the FROM and select list
// that read it, and the messages of sort items without a column.
#include <array>
#include <cstring>

#include "compile_fixture.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/select_list.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/support/heap.h"
#include "fake_databases.h"

namespace dvztest::work_table_tests {
namespace {

class WorkTableTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    dbs_.table(sports, "customer", 1, {{"num", 4}, {"name", 1}, {"phone", 1}});
  }

  ParseNode* query(const char* text) {
    ParseNode* root = parseKept(text);
    EXPECT_NE(root, nullptr) << text;
    return root ? root->children[0] : nullptr;
  }

  // Takes the SELECT apart and makes its work table; `check` sees the
  // definition, the new FROM and the new select list. The body's result.
  CompiledProcedure workTable(const char* text, int* result,
                              const std::function<void(ParseNode*, ParseNode*, ParseNode*)>& check = {}) {
    dvzfake::reset();
    return compile(
        [&] {
          // Generated names count per session: start each statement alike.
          cmpGeneratedCounter() = 0;
          cmpContext()->sqlMode = 1;
          ParseNode* select = query(text);
          ParseNode* from = select ? select->children[0] : nullptr;
          SortPhraseParts parts{};
          if (!select || cmpCompileSortPhrase(select, &from, nullptr, &parts, 0) != 0) return *result = -1;
          ParseNode* selectList = parts.selectList;
          ParseNode* define = sqlsmMakeWorkTable(&from, &selectList, parts.orderBy, 0);
          cmpContext()->sqlMode = 0;
          if (!define) return *result = -1;
          if (check) check(define, from, selectList);
          return *result = 0;
        },
        true);
  }

  FakeDatabases dbs_;
};

// ORDER BY 3 DESC, name DESC, 2: the work table is a NEW SHARED NO-UNDO
// temp-table whose index components run 106, 106, 105 over the third,
// first and second work fields; the query then reads the work fields.
TEST_F(WorkTableTest, ASortedSelectGetsItsWorkTableAndReadsIt) {
  int result = -1;
  std::vector<std::string> fieldNames;
  std::vector<int16_t> selectPositions;
  std::vector<int16_t> types, positions;
  std::string fromTable;
  const CompiledProcedure p = workTable(
      "SELECT name, num, phone FROM customer ORDER BY 3 DESC, name DESC, 2", &result,
      [&](ParseNode* define, ParseNode* from, ParseNode* selectList) {
        for (const VariableEntry* v = cmpBlockContext()->variables; v; v = v->next)
          if (v->flags & kVarTableField) {
            fieldNames.push_back(v->name);
            types.push_back(v->dataType);
            positions.push_back(v->position);
          }
        fromTable = cmpLeafText(cmpChild(cmpChild(cmpChild(from, 0), 0), 0));
        EXPECT_EQ(fromTable, cmpLeafText(cmpChild(define, kTtSlotName)));
        for (int i = 0; i < selectList->count; ++i) {
          const FieldRefRecord* record = cmpFieldRefRecord(selectList->children[i]);
          selectPositions.push_back(record ? record->position : int16_t{-1});
        }
      });
  ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
  ASSERT_TRUE(p.produced());
  expectGolden("work_table_order_by", p.listing());
  EXPECT_EQ(fieldNames, (std::vector<std::string>{"sqlfld1", "sqlfld2", "sqlfld3"}));
  EXPECT_EQ(types, (std::vector<int16_t>{kTypeCharacter, kTypeInteger, kTypeCharacter}));
  EXPECT_EQ(positions, (std::vector<int16_t>{2, 3, 4}));
  EXPECT_EQ(fromTable.rfind("sql-tt", 0), 0u) << fromTable;
  EXPECT_EQ(selectPositions, positions) << "the select list reads the work fields";

  // The definition's entry is the first of the chain that names a
  // definition; the work table's buffer has an entry of its own that
  // describes the same table (name, layout CRC, kind and records).
  std::vector<TableEntry> entries;
  for (size_t place = offsetOf(at<uint16_t>(p.initVal, offsetof(ProcedureHeader, tableChain))); place != 0;
       place = offsetOf(entries.back().next))
    entries.push_back(at<TableEntry>(p.initVal, place));
  ASSERT_EQ(entries.size(), 3u);
  const TableEntry& entry = entries[1];
  const TableEntry& buffer = entries[2];
  ASSERT_NE(entry.definitionName, 0);
  EXPECT_EQ(buffer.definitionName, entry.definitionName);
  EXPECT_EQ(buffer.definitionWord, entry.definitionWord);
  EXPECT_EQ(buffer.kindBits, entry.kindBits);
  EXPECT_EQ(buffer.templateImage, entry.templateImage);
  EXPECT_EQ(buffer.indexes, entry.indexes);
  EXPECT_EQ(static_cast<uint16_t>(entry.flags), 0x02d9);
  const size_t d = offsetOf(entry.indexes);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(at<IndexDescRow>(p.initVal, d + 4).value, 3);
  std::vector<std::array<int, 2>> components;
  for (size_t i = 0; i < 3; ++i) {
    const auto c = at<IndexDescComponent>(p.initVal, d + 20 + 4 * i);
    components.push_back({c.position, c.order});
  }
  EXPECT_EQ(components, (std::vector<std::array<int, 2>>{{4, 106}, {2, 106}, {3, 105}}));
  // The template is a record of the stored format: the system array at 1
  // and one field per select item.
  EXPECT_EQ(recFieldCount(p.initVal.data() + offsetOf(entry.templateImage), entry.templateLength), 4);
}

// Sort items that name no select-list column.
TEST_F(WorkTableTest, SortItemsWithoutAColumnGiveTheirMessages) {
  struct Case {
    const char* text;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"SELECT name, num FROM customer ORDER BY phone", {kMsgSortColumnMissing}},
      {"SELECT name, num FROM customer ORDER BY customer.name", {kMsgSortColumnMissing}},
  };
  for (const Case& c : cases) {
    int result = 0;
    workTable(c.text, &result);
    EXPECT_EQ(result, -1) << c.text;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.text;
  }
}

// The sort-key lookup on its own: positions and column references.
TEST_F(WorkTableTest, SortKeysFindTheirWorkField) {
  struct Case {
    const char* what;
    std::function<ParseNode*()> item;
    const char* field;  // null: none
    std::vector<int64_t> messages;
  };
  auto reference = [](const char* table, const char* field) {
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    node->children[kRefField] = cmpNewLeaf(kTokWord, field, nullptr);
    if (table) node->children[kRefTable] = cmpNewLeaf(kTokWord, table, nullptr);
    return node;
  };
  const std::vector<Case> cases = {
      {"position 2", [] { return cmpNewLeaf(kTokInteger, "2", nullptr); }, "sqlfld2", {}},
      {"position 0", [] { return cmpNewLeaf(kTokInteger, "0", nullptr); }, nullptr, {kMsgOrderPosition}},
      {"position 4", [] { return cmpNewLeaf(kTokInteger, "4", nullptr); }, nullptr, {kMsgOrderPosition}},
      {"a constant", [] { return cmpNewLeaf(kTokString, "x", nullptr); }, nullptr, {kMsgSortItemNotColumn}},
      {"unqualified matches unqualified", [&] { return reference(nullptr, "NUM"); }, "sqlfld2", {}},
      {"qualified matches the same qualifier", [&] { return reference("c", "name"); }, "sqlfld3", {}},
      {"qualified does not match unqualified", [&] { return reference("c", "num"); }, nullptr, {}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    std::string found = "none";
    compile([&] {
      ParseNode* list = cmpNewNode(3, kNodeSelectList);
      list->children[0] = reference(nullptr, "name");
      list->children[1] = reference(nullptr, "num");
      list->children[2] = reference("C", "name");
      if (ParseNode* leaf = sqlsmSortKeyColumn(c.item(), list)) found = cmpLeafText(leaf);
      return -1;
    }, true);
    EXPECT_EQ(found, c.field ? c.field : "none") << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
  }
}

// A whole array in a select list becomes one column per element, named
// after the field as written and its element; a subscripted reference and
// a scalar stay as they are.
TEST_F(WorkTableTest, WholeArraysInASelectListBecomeOneColumnPerElement) {
  struct Case {
    const char* what;
    const char* variable;  // DEFINE VARIABLE <name> AS CHARACTER EXTENT 3
    bool subscripted;
    std::vector<std::string> columns;  // column names, "-" for an item left alone
    std::vector<int64_t> messages;
  };
  const std::string longName = "a_name_of_twenty_nine_charact";  // 29 + "[1]" is 32
  const std::string tooLong = longName + "s";
  const std::vector<Case> cases = {
      {"a whole array", "arr", false, {"-", "arr[1]", "arr[2]", "arr[3]", "-"}, {}},
      {"a subscripted element", "arr", true, {"-", "-", "-"}, {}},
      {"a 32-character element name", longName.c_str(), false, {"-", longName + "[1]", longName + "[2]", longName + "[3]", "-"}, {}},
      {"a 33-character element name", tooLong.c_str(), false, {}, {kMsgColumnNameTooLong}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    std::vector<std::string> columns;
    int result = 1;
    compile([&] {
      for (const char* name : {c.variable, "s1", "s2"}) {
        ParseNode* node = cmpNewNode(3, kNodeDefineVariable);
        node->children[kSlotName] = cmpNewLeaf(kTokWord, name, nullptr);
        node->children[kSlotType] = cmpNewLeaf(kTokWord, "character", nullptr);
        ParseNode* options = cmpNewNode(9, kDefaultNodeCode);
        if (name == c.variable) options->children[kOptExtent] = cmpNewLeaf(kTokInteger, "3", nullptr);
        node->children[kSlotOptions] = options;
        if (cmpDefineStmt(node) != 0) return -1;
      }
      ParseNode* list = cmpNewNode(3, kNodeSelectList);
      const char* names[] = {"s1", c.variable, "s2"};
      for (int i = 0; i < 3; ++i) {
        ParseNode* reference = cmpNewNode(7, kNodeFieldReference);
        reference->children[kRefField] = cmpNewLeaf(kTokWord, names[i], nullptr);
        if (i == 1 && c.subscripted) {
          ParseNode* subscript = cmpNewNode(2, kDefaultNodeCode);
          subscript->children[0] = cmpNewLeaf(kTokInteger, "2", nullptr);
          reference->children[kRefSubscript] = subscript;
        }
        ParseNode* item = cmpNewNode(1, kNodeSelectItem);
        item->children[0] = reference;
        list->children[i] = item;
      }
      result = sqlsmExpandArrayItems(list);
      for (int i = 0; result == 0 && i < list->count; ++i) {
        const ParseNode* name = cmpChild(list->children[i], kSelectItemColumnName);
        columns.push_back(name ? cmpLeafText(name) : "-");
        if (name && smidnm(list->children[i], nullptr, 1) != 0) columns.back() += " (unresolved)";
      }
      return -1;
    }, true);
    EXPECT_EQ(result, c.messages.empty() ? 0 : -1) << c.what;
    EXPECT_EQ(columns, c.columns) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
  }
}

}  // namespace
}  // namespace dvztest::work_table_tests
