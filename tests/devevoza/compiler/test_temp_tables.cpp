// DEFINE TEMP-TABLE, WORK-TABLE and STREAM: the table's entry, fields and
// indexes, the layout CRC-16, the records the runtime builds the table
// from (template read back through the record format, index descriptions,
// field-position map), and the messages of bad definitions.
#include <array>
#include <map>
#include <cstring>

#include "compile_fixture.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

// Hand-built DEFINE trees, shaped as the SQL compiler builds them.
struct Field {
  const char* name;
  const char* type;
  const char* extent = nullptr;
  bool noUndo = false;
  const char* initial = nullptr;
};
struct Component {
  const char* field;
  bool descending = false;
  bool abbreviated = false;
};
struct Index {
  const char* name;
  std::vector<Component> components;
  bool primary = false;
  bool unique = false;
  bool word = false;
};
struct Table {
  const char* name = "tt";
  std::vector<Field> fields;
  std::vector<Index> indexes = {};
  bool temp = true;
  bool noUndo = false;
  bool newShared = false;
  bool shared = false;  // SHARED without NEW
  bool global = false;  // with newShared: NEW GLOBAL SHARED
};

constexpr int16_t kNodeFieldList = 20523;
constexpr int16_t kNodeIndexList = 20524;
constexpr int16_t kNodeIndex = 20525;
constexpr int16_t kNodeComponent = 20526;

ParseNode* leaf(const char* text, int16_t code = kTokWord) { return cmpNewLeaf(code, text, nullptr); }

ParseNode* fieldTree(const Field& field) {
  ParseNode* node = cmpNewNode(3, kNodeDefineVariable);
  node->children[kSlotName] = leaf(field.name);
  node->children[kSlotType] = leaf(field.type);
  ParseNode* options = cmpNewNode(9, kDefaultNodeCode);
  if (field.extent) options->children[kOptExtent] = leaf(field.extent, kTokInteger);
  if (field.noUndo) options->children[kOptNoUndo] = leaf("no-undo", kTokNoUndo);
  if (field.initial) {
    options->children[kOptInitial] = cmpNewNode(1, kDefaultNodeCode);
    options->children[kOptInitial]->children[0] = leaf(field.initial, kTokString);
  }
  node->children[kSlotOptions] = options;
  return node;
}

ParseNode* indexTree(const Index& index) {
  ParseNode* node = cmpNewNode(static_cast<int16_t>(index.components.size() + 2), kNodeIndex);
  node->children[0] = leaf(index.name);
  ParseNode* options = cmpNewNode(4, kDefaultNodeCode);
  if (index.primary) options->children[1] = leaf("primary");
  if (index.unique) options->children[2] = leaf("unique");
  if (index.word) options->children[3] = leaf("word-index");
  node->children[1] = options;
  for (size_t i = 0; i < index.components.size(); ++i) {
    const Component& c = index.components[i];
    ParseNode* component = cmpNewNode(2, kNodeComponent);
    component->children[0] = leaf(c.field);
    ParseNode* order = cmpNewNode(c.descending ? 2 : 4, kDefaultNodeCode);
    if (c.descending) order->children[1] = leaf("DESC", 6396);
    else order->children[3] = leaf("ASC", 6198);
    if (c.abbreviated) order->children[2] = leaf("abbreviated");
    component->children[1] = order;
    node->children[2 + i] = component;
  }
  return node;
}

ParseNode* tableTree(const Table& table) {
  ParseNode* node = cmpNewNode(9, kNodeDefineTempTable);
  node->children[kTtSlotName] = leaf(table.name);
  if (table.noUndo) node->children[kTtSlotNoUndo] = leaf("no-undo", kTokNoUndo);
  if (table.newShared) node->children[kTtSlotNew] = leaf("new", 6134);
  if (table.newShared && table.global) node->children[kTtSlotGlobal] = leaf("global");
  if (table.newShared || table.shared) node->children[kTtSlotShared] = leaf("shared", 6094);
  if (table.temp) node->children[kTtSlotTempTable] = leaf("temp-table", 0);
  ParseNode* fields = cmpNewNode(static_cast<int16_t>(table.fields.size()), kNodeFieldList);
  for (size_t i = 0; i < table.fields.size(); ++i) fields->children[i] = fieldTree(table.fields[i]);
  node->children[kTtSlotFields] = fields;
  if (!table.indexes.empty()) {
    ParseNode* indexes = cmpNewNode(static_cast<int16_t>(table.indexes.size()), kNodeIndexList);
    for (size_t i = 0; i < table.indexes.size(); ++i) indexes->children[i] = indexTree(table.indexes[i]);
    node->children[kTtSlotIndexes] = indexes;
  }
  return node;
}

using TempTableTest = CompileTest;

// The first TableEntry of the procedure's table chain.
TableEntry firstTableEntry(const std::vector<uint8_t>& iv) {
  return at<TableEntry>(iv, offsetOf(at<uint16_t>(iv, offsetof(ProcedureHeader, tableChain))));
}

// The layout CRC the runtime checks, computed from the documented layout:
// seeded with the NO-UNDO bit, each field's type as two big-endian bytes,
// then per index its upper-case name, component count (big-endian), flags,
// and per component descriptor number, order, flags and field position.
struct CrcIndex {
  const char* upperName;
  uint8_t flags;
  std::vector<std::array<int, 4>> components;  // descriptor, order, flags, position
};
uint16_t expectedCrc(uint16_t seed, const std::vector<int>& types, const std::vector<CrcIndex>& indexes) {
  uint16_t crc = seed;
  auto add16 = [&crc](int value) {
    uint8_t bytes[2];
    putU16BE(bytes, static_cast<uint16_t>(value));
    crc = crc16Arc(crc, bytes, 2);
  };
  auto add8 = [&crc](int value) {
    const auto byte = static_cast<uint8_t>(value);
    crc = crc16Arc(crc, &byte, 1);
  };
  for (int type : types) add16(type);
  for (const CrcIndex& index : indexes) {
    crc = crc16Arc(crc, index.upperName, std::strlen(index.upperName));
    add16(static_cast<int>(index.components.size()));
    add8(index.flags);
    for (const auto& c : index.components) {
      add16(c[0]);
      add8(c[1]);
      add8(c[2]);
      add16(c[3]);
    }
  }
  return crc;
}

// The work table of an ORDER BY over three columns, two descending keys
// and one ascending: a NEW SHARED NO-UNDO temp-table.
const Table kWorkTable = {"sql-tt1",
                          {{"sqlfld1", "character"}, {"sqlfld2", "integer"}, {"sqlfld3", "decimal"}},
                          {{"sqlworki", {{"sqlfld3", true}, {"sqlfld1", true}, {"sqlfld2"}}}},
                          true,
                          true,
                          true};

TEST_F(TempTableTest, ASharedNoUndoSortTableGetsItsEntryIndexAndCrc) {
  int16_t positions[3] = {}, lastPosition = 0;
  const CompiledProcedure p = compileTwice([&] {
    if (cmpDefineStmt(tableTree(kWorkTable)) != 0) return -1;
    const NamedEntry* named = cmpFindTempTableDef("SQL-TT1");
    if (!named) return -1;
    int i = 0;
    for (const VariableEntry* v = cmpBlockContext()->variables; v && i < 3; v = v->next) positions[i++] = v->position;
    lastPosition = named->definition->lastPosition;
    return 0;
  }, true);
  ASSERT_TRUE(p.produced()) << ::testing::PrintToString(messages());
  expectGolden("temp_table_sort", p.listing());
  EXPECT_EQ(std::vector<int16_t>(positions, positions + 3), (std::vector<int16_t>{2, 3, 4}));
  EXPECT_EQ(lastPosition, 4);

  const std::vector<uint8_t>& iv = p.initVal;
  const TableEntry entry = firstTableEntry(iv);
  EXPECT_EQ(static_cast<uint16_t>(entry.flags), 0x02d9);
  EXPECT_EQ(entry.kindBits, kTtKindTempTable);
  EXPECT_EQ(entry.name, entry.definitionName);
  EXPECT_EQ(entry.label, entry.name);
  EXPECT_NE(entry.dbRef, 0);
  EXPECT_EQ(at<int16_t>(iv, offsetof(ProcedureHeader, tempTableCount)), 1);
  EXPECT_EQ(at<int16_t>(iv, offsetof(ProcedureHeader, tempTableCount2)), 1);
  // Descriptors in first use: sqlfld3 (0), sqlfld1 (1), sqlfld2 (2).
  const uint16_t crc = expectedCrc(1, {kTypeCharacter, kTypeInteger, kTypeDecimal},
                                   {{"SQLWORKI", kIndexActive, {{0, 106, 0, 4}, {1, 106, 0, 2}, {2, 105, 0, 3}}}});
  EXPECT_EQ(static_cast<uint16_t>(entry.definitionWord), crc);

  // Index descriptions: the one index is primary, its components name
  // field positions in sort order and end with the terminating entry; the
  // key fields follow, then four zero bytes.
  const size_t d = offsetOf(entry.indexes);
  EXPECT_EQ(at<IndexDescHead>(iv, d).primary, 0);
  const auto row = at<IndexDescRow>(iv, d + 4);
  EXPECT_EQ(row.value, 3);
  EXPECT_EQ(row.flags, kIndexActive);
  EXPECT_EQ(at<IndexDescRow>(iv, d + 12).flags, kIndexEnd);
  const std::vector<std::array<int, 3>> components = {{4, 106, 0}, {2, 106, 0}, {3, 105, 0}, {0, 0, 1}};
  for (size_t i = 0; i < components.size(); ++i) {
    const auto c = at<IndexDescComponent>(iv, d + 20 + 4 * i);
    EXPECT_EQ((std::array<int, 3>{c.position, c.order, c.flags}), components[i]) << i;
  }
  const std::vector<std::array<int, 3>> keys = {{4, kTypeDecimal, 9}, {2, kTypeCharacter, 9}, {3, kTypeInteger, 9}, {0, 0, 0}};
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto k = at<IndexDescKeyField>(iv, d + 36 + 4 * i);
    EXPECT_EQ((std::array<int, 3>{k.position, k.dataType, k.flags}), keys[i]) << i;
  }

  // The field-position map: the name handle of each field from position 2.
  ASSERT_EQ(entry.fieldPositionCount, 3);
  const char* names[] = {"sqlfld1", "sqlfld2", "sqlfld3"};
  for (int i = 0; i < 3; ++i) {
    const auto handle = at<uint16_t>(iv, offsetOf(entry.fieldPositions) + 2 * static_cast<size_t>(i));
    EXPECT_STREQ(reinterpret_cast<const char*>(p.text.data() + handle), names[i]);
  }

  // The template: the system array at 1, the fields' initial values at 2..4.
  ASSERT_LE(offsetOf(entry.templateImage) + static_cast<size_t>(entry.templateLength), iv.size());
  const uint8_t* image = iv.data() + offsetOf(entry.templateImage);
  EXPECT_EQ(recFieldCount(image, entry.templateLength), 4);
  int indicator = -1;
  int32_t number = -1;
  std::vector<int32_t> system;
  for (int element = 1; element <= 3; ++element) {
    EXPECT_EQ(recGetLONG(image, 1, element, &number, &indicator), kRecOk);
    system.push_back(number);
  }
  EXPECT_EQ(system, (std::vector<int32_t>{0, 2147483647, 1}));
  RecBytes text{};
  char room[4];
  text.data = reinterpret_cast<uint8_t*>(room);
  text.capacity = sizeof room;
  EXPECT_EQ(recGetBYTES(image, 2, 0, &text, &indicator), kRecOk);
  EXPECT_EQ(text.length, 0u);
  EXPECT_EQ(recGetLONG(image, 3, 0, &number, &indicator), kRecOk);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(indicator, kRecValue);
  // Field descriptions: type, extent, 0, position per field, and a zero row.
  const size_t f = offsetOf(entry.fieldDescriptions);
  EXPECT_EQ(at<TableFieldDesc>(iv, f + 8).dataType, kTypeInteger);
  EXPECT_EQ(at<TableFieldDesc>(iv, f + 8).position, 3);
  EXPECT_EQ(at<TableFieldDesc>(iv, f + 24).position, 0);
}

// Shapes that decide the entry flags, the positions and the indexes.
TEST_F(TempTableTest, KindSharingAndIndexesDecideTheLayout) {
  struct Case {
    const char* what;
    Table table;
    uint16_t flags;
    uint8_t kindBits;
    std::vector<int16_t> positions;
    // The index rows as "name:flags:count" and the primary's place.
    std::vector<std::string> indexes;
    int primary;
  };
  const std::vector<Case> cases = {
      {"a temp-table without indexes gets the default index on a hidden field",
       {"tt", {{"a", "integer"}, {"b", "character"}}}, 0x0248, 1, {2, 3}, {"default:20:1"}, 0},
      {"a NO-UNDO temp-table", {"tt", {{"a", "integer"}}, {}, true, true}, 0x0258, 1, {2}, {"default:20:1"}, 0},
      {"a work-table numbers from 1 and has no indexes", {"wt", {{"a", "integer"}, {"b", "date"}}, {}, false}, 0x0248, 0,
       {1, 2}, {}, -1},
      {"without PRIMARY the first ordinary index is primary, word indexes passed over",
       {"tt",
        {{"a", "character"}, {"b", "integer"}},
        {{"w", {{"a"}}, false, false, true}, {"u", {{"b"}, {"a", true}}, false, true}, {"v", {{"a"}}}}},
       0x0248, 1, {2, 3}, {"w:12:1", "u:6:2", "v:4:1"}, 1},
      {"PRIMARY chooses", {"tt", {{"a", "integer"}}, {{"x", {{"a"}}}, {"y", {{"a", true}}, true}}}, 0x0248, 1, {2},
       {"x:4:1", "y:4:1"}, 1},
      {"SHARED", {"tt", {{"a", "integer"}}, {}, true, false, false, true}, 0x0269, 1, {2}, {"default:20:1"}, 0},
      {"NEW GLOBAL SHARED", {"tt", {{"a", "integer"}}, {}, true, false, true, false, true}, 0x02c9, 0x11, {2},
       {"default:20:1"}, 0},
      {"sixteen components are accepted",
       {"tt",
        {{"f1", "integer"}, {"f2", "integer"}, {"f3", "integer"}, {"f4", "integer"}, {"f5", "integer"}, {"f6", "integer"},
         {"f7", "integer"}, {"f8", "integer"}, {"f9", "integer"}, {"f10", "integer"}, {"f11", "integer"},
         {"f12", "integer"}, {"f13", "integer"}, {"f14", "integer"}, {"f15", "integer"}, {"f16", "integer"}},
        {{"all", {{"f1"}, {"f2"}, {"f3"}, {"f4"}, {"f5"}, {"f6"}, {"f7"}, {"f8"}, {"f9"}, {"f10"}, {"f11"}, {"f12"},
                  {"f13"}, {"f14"}, {"f15"}, {"f16"}}}}},
       0x0248, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {"all:4:16"}, 0},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    std::vector<int16_t> positions;
    std::vector<std::string> indexes;
    int primary = -1;
    const CompiledProcedure p = compile([&] {
      if (cmpDefineStmt(tableTree(c.table)) != 0) return -1;
      const TempTableDefinition* definition = cmpFindTempTableDef(c.table.name)->definition;
      for (const VariableEntry* v = cmpBlockContext()->variables; v; v = v->next) positions.push_back(v->position);
      for (int i = 0; i < definition->indexCount; ++i) {
        const IndexCacheEntry& row = definition->indexRows[i];
        indexes.push_back(std::string(row.name) + ":" + std::to_string(row.flags) + ":" + std::to_string(row.componentCount));
        if (&row == definition->primary) primary = i;
      }
      return 0;
    }, true);
    ASSERT_TRUE(p.produced()) << c.what << ::testing::PrintToString(messages());
    const TableEntry entry = firstTableEntry(p.initVal);
    EXPECT_EQ(static_cast<uint16_t>(entry.flags), c.flags) << c.what;
    EXPECT_EQ(entry.kindBits, c.kindBits) << c.what;
    // A SHARED table is defined elsewhere: it does not count as a definition here.
    EXPECT_EQ(at<int16_t>(p.initVal, offsetof(ProcedureHeader, tempTableCount)), c.table.shared ? 0 : 1) << c.what;
    EXPECT_EQ(positions, c.positions) << c.what;
    EXPECT_EQ(indexes, c.indexes) << c.what;
    EXPECT_EQ(primary, c.primary) << c.what;
    EXPECT_EQ(entry.indexes != 0, !c.indexes.empty()) << c.what;
    if (entry.indexes) {
      EXPECT_EQ(at<IndexDescHead>(p.initVal, offsetOf(entry.indexes)).primary, c.primary) << c.what;
    }
    // The template holds every position, the default index's hidden one too.
    const int hidden = !c.indexes.empty() && c.indexes[0].rfind("default", 0) == 0 ? 1 : 0;
    EXPECT_EQ(recFieldCount(p.initVal.data() + offsetOf(entry.templateImage), entry.templateLength),
              c.positions.back() + hidden)
        << c.what;
  }
}

// The default index's component is the hidden INTEGER field past the
// table's fields, and it adds to the CRC as any index does.
TEST_F(TempTableTest, TheDefaultIndexUsesTheHiddenFieldPastTheFields) {
  const CompiledProcedure p = compile([] { return cmpDefineStmt(tableTree({"tt", {{"a", "integer"}, {"b", "logical"}}})); }, true);
  ASSERT_TRUE(p.produced());
  const TableEntry entry = firstTableEntry(p.initVal);
  const size_t d = offsetOf(entry.indexes);
  EXPECT_EQ(at<IndexDescComponent>(p.initVal, d + 4 + 16).position, 4);
  const auto key = at<IndexDescKeyField>(p.initVal, d + 4 + 16 + 8);
  EXPECT_EQ((std::array<int, 3>{key.position, key.dataType, key.flags}), (std::array<int, 3>{4, kTypeInteger, 9}));
  EXPECT_EQ(static_cast<uint16_t>(entry.definitionWord),
            expectedCrc(0, {kTypeInteger, kTypeLogical}, {{"DEFAULT", 0x14, {{0, 105, 0, 4}}}}));
}

// A character field whose initial text has a byte above 0x7f goes into
// the initial-value list (byte 43 bit 0x40) even though the driver did not
// ask for one; a plain one does not.
TEST_F(TempTableTest, AHighByteInitialTextIsListed) {
  const CompiledProcedure p = compile([] {
    return cmpDefineStmt(tableTree({"tt", {{"plain", "character", nullptr, false, "abc"},
                                           {"high", "character", nullptr, false, "caf\xc3\xa9"}}}));
  }, true);
  ASSERT_TRUE(p.produced());
  const TableEntry entry = firstTableEntry(p.initVal);
  ASSERT_EQ(entry.initialValueCount, 1);
  EXPECT_EQ(entry.kindBits & 0x40, 0x40);
  const auto row = at<InitialValueEntry>(p.initVal, offsetOf(entry.initialValues));
  EXPECT_EQ(row.position, 3);
  EXPECT_EQ(row.dataType, kTypeCharacter);
}

// Bad definitions: their message, and nothing of the table left behind
// (no named entry, no field in the routine's variables).
TEST_F(TempTableTest, BadDefinitionsGiveTheirMessagesAndLeaveNothingDefined) {
  struct Case {
    const char* what;
    Table table;
    std::vector<int64_t> messages;
    int16_t routineKind = 0;
  };
  const Field a{"a", "integer"}, s{"s", "character"};
  const std::vector<Case> cases = {
      {"no fields", {"tt", {}}, {kMsgTableWithoutFields}},
      {"NO-UNDO on a field", {"tt", {{"a", "integer", nullptr, true}}}, {kMsgNoUndoTableField}},
      {"a MEMPTR field", {"tt", {{"m", "memptr"}}}, {kMsgMemptrTableField}},
      {"a field twice", {"tt", {a, {"A", "date"}}}, {kMsgDuplicateTableField}},
      {"an index name over 32 characters", {"tt", {a}, {{"i234567890123456789012345678901234", {{"a"}}}}},
       {kMsgNameTooLong}},
      {"two indexes named alike", {"tt", {a}, {{"i", {{"a"}}}, {"I", {{"a", true}}}}}, {kMsgIndexNameTwice}},
      {"two PRIMARY indexes", {"tt", {a}, {{"i", {{"a"}}, true}, {"j", {{"a"}}, true}}}, {kMsgSecondPrimaryIndex}},
      {"WORD-INDEX with PRIMARY", {"tt", {s}, {{"w", {{"s"}}, true, false, true}}}, {kMsgWordIndexPrimary}},
      {"WORD-INDEX with UNIQUE", {"tt", {s}, {{"w", {{"s"}}, false, true, true}}}, {kMsgWordIndexUnique}},
      {"WORD-INDEX over two fields", {"tt", {s, {"t", "character"}}, {{"w", {{"s"}, {"t"}}, false, false, true}}},
       {kMsgWordIndexComponents}},
      {"WORD-INDEX on an integer", {"tt", {a}, {{"w", {{"a"}}, false, false, true}}}, {kMsgWordIndexNotCharacter}},
      {"an array field in an ordinary index", {"tt", {{"x", "integer", "3"}}, {{"i", {{"x"}}}}}, {kMsgArrayInIndex}},
      {"a component field the table lacks", {"tt", {a}, {{"i", {{"b"}}}}}, {kMsgIndexFieldMissing}},
      {"a component twice", {"tt", {a}, {{"i", {{"a"}, {"a", true}}}}}, {kMsgIndexComponentTwice}},
      {"an index without components before any ordinary one", {"tt", {a}, {{"i", {}}}}, {kMsgIndexWithoutComponents}},
      {"a temp-table in an internal procedure", {"tt", {a}}, {kMsgTempTableInProcedure}, 1},
      {"a work-table in a function", {"wt", {a}, {}, false}, {kMsgWorkTableInFunction}, 128},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    int result = 0;
    bool leftOver = true;
    compile([&] {
      cmpBlockContext()->routineKind = c.routineKind;
      result = cmpDefineStmt(tableTree(c.table));
      leftOver = cmpBlockContext()->namedEntries || cmpBlockContext()->variables;
      return -1;
    }, true);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(messages(), c.messages) << c.what;
    EXPECT_FALSE(leftOver) << c.what;
    EXPECT_EQ(cmpTempTableState().tableId, 0) << c.what;
  }
}

// LIKE another table definition: its fields at their positions, its
// NO-UNDO unless the new table says so, its indexes (or those USE-INDEX
// names); a table of the other kind or of no definition is refused.
TEST_F(TempTableTest, LikeCopiesAnotherDefinition) {
  auto like = [](ParseNode* statement, const char* source, std::vector<std::pair<const char*, bool>> useIndex = {}) {
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf(source);
    statement->children[kTtSlotLike] = reference;
    if (!useIndex.empty()) {
      cmpResizeNode(10, statement);
      ParseNode* list = cmpNewNode(static_cast<int16_t>(useIndex.size()), kDefaultNodeCode);
      for (size_t i = 0; i < useIndex.size(); ++i) {
        ParseNode* entry = cmpNewNode(2, kDefaultNodeCode);
        entry->children[0] = leaf(useIndex[i].first);
        if (useIndex[i].second) entry->children[1] = leaf("primary");
        list->children[i] = entry;
      }
      statement->children[kTtSlotUseIndex] = list;
    }
    return statement;
  };
  const Table source{"src", {{"a", "integer"}, {"b", "character"}}, {{"ia", {{"a"}}}, {"ib", {{"b", true}}}}, true, true};
  struct Case {
    const char* what;
    std::function<ParseNode*()> statement;
    std::vector<int16_t> positions;  // of the new table's fields
    std::vector<std::string> indexes;
    int primary;
    bool noUndo;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"all of it", [&] { return like(tableTree({"cp", {}}), "src"); }, {2, 3}, {"ia", "ib"}, 0, true, {}},
      {"one more field and USE-INDEX ib AS PRIMARY",
       [&] { return like(tableTree({"cp", {{"c", "date"}}}), "src", {{"ib", true}}); }, {2, 3, 4}, {"ib"}, 0, true, {}},
      {"a work-table like a temp-table", [&] { return like(tableTree({"wt", {}, {}, false}), "src"); }, {}, {}, -1,
       false, {kMsgLikeOtherKind}},
      {"no such table", [&] { return like(tableTree({"cp", {}}), "nothere"); }, {}, {}, -1, false,
       {kMsgLikeTableMissing}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    std::vector<int16_t> positions;
    std::vector<std::string> indexes;
    int primary = -1;
    bool noUndo = false, sameCrc = false;
    int result = 1;
    compile([&] {
      if (cmpDefineStmt(tableTree(source)) != 0) return -1;
      result = cmpDefineStmt(c.statement());
      if (result != 0) return -1;
      const NamedEntry* copy = cmpFindTempTableDef("cp");
      for (const VariableEntry* v = cmpBlockContext()->variables; v; v = v->next)
        if ((v->flags & kVarTableField) && v->scopeId == copy->tableId) {
          positions.push_back(v->position);
          noUndo = (v->flags & kVarNoUndo) != 0;
        }
      const TempTableDefinition* definition = copy->definition;
      for (int i = 0; i < definition->indexCount; ++i) {
        indexes.push_back(definition->indexRows[i].name);
        if (&definition->indexRows[i] == definition->primary) primary = i;
      }
      sameCrc = definition->entry->definitionWord == cmpFindTempTableDef("src")->definition->entry->definitionWord;
      return -1;
    }, true);
    EXPECT_EQ(result, c.messages.empty() ? 0 : -1) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
    EXPECT_EQ(positions, c.positions) << c.what;
    EXPECT_EQ(indexes, c.indexes) << c.what;
    EXPECT_EQ(primary, c.primary) << c.what;
    EXPECT_EQ(noUndo, c.noUndo) << c.what;
    if (c.positions.size() == 2) {
      EXPECT_TRUE(sameCrc) << c.what << ": an exact copy has the source's layout CRC";
    }
  }
}

// LIKE a database table: one field per _Field record in the order read
// (name, type, format, label, initial value, case), the schema positions
// kept by a TEMP-TABLE unless they reach past the copies' own, the
// table's indexes (its "default" left out, all of them or the USE-INDEX
// list), the table's CRC on the entry and the layout CRC over the copies.
TEST_F(TempTableTest, LikeADatabaseTableCopiesItsFieldsAndIndexes) {
  FakeDatabases dbs;
  DbCacheEntry* sports = dbs.database("sports");
  TableCacheEntry* customer =
      dbs.table(sports, "customer", 1, {{"name", kTypeCharacter}, {"num", kTypeInteger}, {"balance", kTypeDecimal}});
  customer->crc = 0xBEEF;
  customer->primaryIndexRecid = 9001;
  const int64_t nameRecid = dbs.fieldRecid(customer, 0), numRecid = dbs.fieldRecid(customer, 1);
  using Row = dvzfake::MetaRow;
  auto fieldRows = [](int64_t balancePosition, int64_t balanceType) {
    return std::vector<Row>{{{3, std::string("name")}, {5, int64_t{kTypeCharacter}}, {11, int64_t{3}},
                             {9, std::string("x(20)")}, {7, std::string("Name")}, {27, true}},
                            {{3, std::string("num")}, {5, int64_t{kTypeInteger}}, {11, int64_t{2}}, {6, std::string("7")}},
                            {{3, std::string("balance")}, {5, balanceType}, {11, balancePosition}, {12, int64_t{2}}}};
  };
  auto indexRows = [](bool nameActive) {
    return std::vector<Row>{{{0, int64_t{9001}}, {3, std::string("cust-num")}, {4, true}, {9, true}},
                            {{0, int64_t{9002}}, {3, std::string("name-ix")}, {9, nameActive}},
                            {{0, int64_t{9003}}, {3, std::string("default")}, {9, true}}};
  };
  auto like = [](Table table, std::vector<std::pair<const char*, bool>> useIndex = {}) {
    ParseNode* statement = tableTree(table);
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf("customer");
    statement->children[kTtSlotLike] = reference;
    if (!useIndex.empty()) {
      cmpResizeNode(10, statement);
      ParseNode* list = cmpNewNode(static_cast<int16_t>(useIndex.size()), kDefaultNodeCode);
      for (size_t i = 0; i < useIndex.size(); ++i) {
        ParseNode* entry = cmpNewNode(2, kDefaultNodeCode);
        entry->children[0] = leaf(useIndex[i].first);
        if (useIndex[i].second) entry->children[1] = leaf("primary");
        list->children[i] = entry;
      }
      statement->children[kTtSlotUseIndex] = list;
    }
    return statement;
  };
  struct Case {
    const char* what;
    std::function<ParseNode*()> statement;
    int64_t balancePosition = 4;
    int64_t balanceType = kTypeDecimal;
    bool nameIndexActive = true;
    bool noInactiveIndexes = false;
    std::vector<int64_t> messages = {};
    const char* fields = "";   // name:type@position, in definition order
    const char* indexes = "";  // name(components), '*' on the primary
  };
  const Case cases[] = {
      {"a temp-table keeps the schema positions", [&] { return like({"tt", {}}); }, 4, kTypeDecimal, true, false, {},
       "name:1@3 num:4@2 balance:5@4", "cust-num(+num)* name-ix(-name)"},
      {"positions past the copies' own are numbered again", [&] { return like({"tt", {{"extra", "date"}}}); }, 6,
       kTypeDecimal, true, false, {}, "name:1@2 num:4@3 balance:5@4 extra:2@5", "cust-num(+num)* name-ix(-name)"},
      {"USE-INDEX name-ix AS PRIMARY", [&] { return like({"tt", {}}, {{"name-ix", true}}); }, 4, kTypeDecimal, true,
       false, {}, "name:1@3 num:4@2 balance:5@4", "name-ix(-name)*"},
      {"own indexes instead of the table's",
       [&] { return like({"tt", {}, {{"by-bal", {{"balance"}}}}}); }, 4, kTypeDecimal, true, false, {},
       "name:1@3 num:4@2 balance:5@4", "by-bal(+balance)*"},
      {"a work-table numbers its fields in order and has no indexes",
       [&] { return like({"wt", {}, {}, false}); }, 4, kTypeDecimal, true, false, {}, "name:1@1 num:4@2 balance:5@3",
       ""},
      {"an inactive index is refused", [&] { return like({"tt", {}}); }, 4, kTypeDecimal, false, false,
       {kMsgInactiveIndexInLike}},
      {"an inactive index is left out under -noinactiveidx", [&] { return like({"tt", {}}); }, 4, kTypeDecimal, false,
       true, {}, "name:1@3 num:4@2 balance:5@4", "cust-num(+num)*"},
      {"USE-INDEX of an index the table lacks", [&] { return like({"tt", {}}, {{"nothere", false}}); }, 4,
       kTypeDecimal, true, false, {kMsgUseIndexMissing}},
      {"a foreign data type", [&] { return like({"tt", {}}); }, 4, 24, true, false, {kMsgForeignTypeInLike}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    dvzfake::meta_rows(kMetaField, customer->recordId, fieldRows(c.balancePosition, c.balanceType));
    dvzfake::meta_rows(kMetaIndexTable, customer->recordId, indexRows(c.nameIndexActive));
    dvzfake::meta_rows(kMetaIndexField, 9001, {{{4, numRecid}, {5, true}}});
    dvzfake::meta_rows(kMetaIndexField, 9002, {{{4, nameRecid}, {5, false}}});
    cmpSessionSettings().noInactiveIndexes = c.noInactiveIndexes;
    int result = 1;
    std::string fields, indexes, format, label, numInitial;
    bool caseSensitive = false;
    int balanceDecimals = 0;
    uint32_t crc = 0;
    uint16_t layoutCrc = 0;
    std::vector<int> types;
    compile([&] {
      result = cmpDefineStmt(c.statement());
      if (result != 0) return -1;
      const NamedEntry* named = cmpBlockContext()->namedEntries;
      std::map<int, std::string> byPosition;
      for (const VariableEntry* v = cmpBlockContext()->variables; v; v = v->next) {
        if (!(v->flags & kVarTableField) || v->scopeId != named->tableId) continue;
        fields += std::string(fields.empty() ? "" : " ") + v->name + ":" + std::to_string(v->dataType) + "@" +
                  std::to_string(v->position);
        byPosition[v->position] = v->name;
        types.push_back(v->dataType);
        if (std::string(v->name) == "name") {
          format = v->format.text;
          label = v->label.text;
          caseSensitive = (v->flags & kVarCaseSensitive) != 0;
        }
        if (std::string(v->name) == "num") numInitial = v->initialText;
        if (std::string(v->name) == "balance") balanceDecimals = v->decimals;
      }
      const TempTableDefinition* definition = named->definition;
      for (int i = 0; i < definition->indexCount; ++i) {
        const IndexCacheEntry& row = definition->indexRows[i];
        indexes += std::string(indexes.empty() ? "" : " ") + row.name + "(";
        for (int k = 0; k < row.componentCount; ++k)
          indexes += (row.components[k].kind == static_cast<char>(kOrderAscending) ? "+" : "-") +
                     byPosition[definition->fields[row.components[k].fieldSlot].position];
        indexes += &row == definition->primary ? ")*" : ")";
      }
      crc = definition->entry->crc;
      layoutCrc = static_cast<uint16_t>(definition->entry->definitionWord);
      return -1;
    }, true);
    cmpSessionSettings().noInactiveIndexes = false;
    EXPECT_EQ(result, c.messages.empty() ? 0 : -1);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    if (!c.messages.empty()) continue;
    EXPECT_EQ(fields, c.fields);
    EXPECT_EQ(indexes, c.indexes);
    EXPECT_EQ(crc, 0xBEEFu);
    EXPECT_EQ(format, "x(20)");
    EXPECT_EQ(label, "Name");
    EXPECT_TRUE(caseSensitive);
    EXPECT_EQ(numInitial, "7");
    EXPECT_EQ(balanceDecimals, 2);
    if (std::string(c.what) == "a temp-table keeps the schema positions") {
      // name is case-sensitive: its descriptor and component carry flag 2.
      EXPECT_EQ(layoutCrc, expectedCrc(0, types, {{"CUST-NUM", kIndexUnique | kIndexActive, {{0, 105, 0, 2}}},
                                                  {"NAME-IX", kIndexActive, {{1, 106, 2, 3}}}}));
    }
  }
}

// DEFINE BUFFER: a table definition of the routine comes first, else a
// database table (in SQL mode); the buffer's entry describes the table.
TEST_F(TempTableTest, BuffersForDefinitionsAndDatabaseTables) {
  FakeDatabases dbs;
  DbCacheEntry* sports = dbs.database("sports");
  dbs.table(sports, "customer", 1, {{"num", kTypeInteger}});
  auto buffer = [](const char* name, const char* table, int16_t sharing = kNotShared, const char* label = nullptr) {
    ParseNode* node = cmpNewNode(13, kNodeDefineBuffer);
    node->children[0] = leaf(name);
    ParseNode* forTable = cmpNewNode(2, kDefaultNodeCode);
    forTable->children[0] = leaf(table);
    node->children[1] = forTable;
    if (sharing != kNotShared) node->children[kSlotShared] = leaf("shared", 6094);
    if (sharing >= kNewShared) node->children[kSlotNew] = leaf("new", 6134);
    if (label) node->children[12] = leaf(label, kTokString);
    return node;
  };
  struct Case {
    const char* what;
    std::function<ParseNode*()> statement;
    bool sqlMode;
    int16_t routineKind;
    int result;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"a buffer of a temp-table", [&] { return buffer("b", "tt", kNotShared, "Bee"); }, false, 0, 0, {}},
      {"a buffer of a database table in SQL mode", [&] { return buffer("c", "customer"); }, true, 0, 0, {}},
      {"a buffer of a database table outside SQL mode", [&] { return buffer("c", "customer"); }, false, 0, -1,
       {kMsgTableNotReadable}},
      {"a name already defined", [&] { return buffer("TT", "customer"); }, true, 0, -1, {kMsgTableNameDefined}},
      {"no such table", [&] { return buffer("x", "nothere"); }, true, 0, -1, {kMsgLikeTableMissing}},
      {"a shared buffer of an unshared temp-table", [&] { return buffer("s", "tt", kShared); }, false, 0, -1,
       {kMsgSharedBufferUnsharedTable}},
      {"shared in an internal procedure", [&] { return buffer("s", "tt", kShared); }, false, 1, -20,
       {kMsgSharedBufferInProcedure}},
      {"shared in a function", [&] { return buffer("s", "tt", kNewShared); }, false, 128, -20,
       {kMsgSharedBufferInFunction}},
      {"shared in a trigger", [&] { return buffer("s", "tt", kShared); }, false, 2, -20, {kMsgSharedBufferInUnit}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    int result = 1;
    bool appended = false;
    const CompiledProcedure p = compile([&] {
      if (cmpDefineStmt(tableTree({"tt", {{"a", "integer"}}})) != 0) return -1;
      cmpContext()->sqlMode = c.sqlMode ? 1 : 0;
      cmpBlockContext()->routineKind = c.routineKind;
      result = cmpDefineStmt(c.statement());
      cmpContext()->sqlMode = 0;
      cmpBlockContext()->routineKind = 0;
      int count = 0;
      for (const NamedEntry* named = cmpBlockContext()->namedEntries; named; named = named->next) ++count;
      appended = count == 2;
      return result;
    }, true);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.what;
    EXPECT_EQ(appended, c.result == 0) << c.what;
    if (c.result != 0 || std::string(c.what) != "a buffer of a temp-table") continue;
    // The buffer's entry follows the definition's and shares its records.
    ASSERT_TRUE(p.produced()) << c.what;
    const TableEntry definition = firstTableEntry(p.initVal);
    const TableEntry entry = at<TableEntry>(p.initVal, offsetOf(definition.next));
    EXPECT_EQ(static_cast<uint16_t>(entry.flags) & 0x4008, 0x4008);
    EXPECT_EQ(entry.definitionName, definition.definitionName);
    EXPECT_EQ(entry.templateImage, definition.templateImage);
    EXPECT_EQ(entry.fieldPositions, definition.fieldPositions);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.text.data() + entry.label), "Bee");
  }
}

// DEFINE BUFFER trees: the FOR table, sharing, PARAMETER, a FIELDS list
// (names), the slot-2 marker and a label.
struct BufferDef {
  const char* name;
  const char* table;
  int16_t sharing = kNotShared;
  bool parameter = false;
  std::vector<const char*> fields = {};
  const char* label = nullptr;
  bool marker = false;
};
ParseNode* bufferTree(const BufferDef& def) {
  ParseNode* node = cmpNewNode(13, kNodeDefineBuffer);
  node->children[0] = leaf(def.name);
  ParseNode* forTable = cmpNewNode(2, kDefaultNodeCode);
  forTable->children[0] = leaf(def.table);
  node->children[1] = forTable;
  if (def.marker) node->children[2] = leaf("marker");
  if (def.sharing != kNotShared) node->children[kSlotShared] = leaf("shared", 6094);
  if (def.sharing >= kNewShared) node->children[kSlotNew] = leaf("new", 6134);
  if (def.parameter) node->children[6] = leaf("parameter");
  if (!def.fields.empty()) {
    ParseNode* list = cmpNewNode(static_cast<int16_t>(def.fields.size()), 20155);
    for (size_t i = 0; i < def.fields.size(); ++i) list->children[i] = leaf(def.fields[i]);
    node->children[8] = list;
  }
  if (def.label) node->children[12] = leaf(def.label, kTokString);
  return node;
}

// What a DEFINE BUFFER left in the compile: the buffer's TableEntry, the
// record a NEW SHARED buffer hangs off it, the procedure's parameter and
// the buffer the outer block holds for a shared one.
struct BufferOutcome {
  TableEntry entry{};
  SegHandle ttName = 0, ttEntry = 0, bufferName = 0;  // of the NEW SHARED record
  bool hasParam = false;
  int paramMode = 0;
  SegHandle paramVariable = 0;
  SegHandle entryHandle = 0;
  std::string paramLabel;
  bool outerBuffer = false;
};
BufferOutcome bufferOutcome(const char* name) {
  BufferOutcome out;
  for (const TableEntryNode* node = cmpContext()->tables; node; node = node->next) {
    if (!node->name || std::string(node->name) != name) continue;
    out.entry = *node->entry;
    out.entryHandle = rcInitValHandle(node->entry);
  }
  if (out.entry.word44) {
    const auto* record = static_cast<const uint8_t*>(rcInitValPtr(static_cast<uint16_t>(out.entry.word44)));
    std::memcpy(&out.ttName, record + 2, 2);
    std::memcpy(&out.bufferName, record + 6, 2);
    std::memcpy(&out.ttEntry, record + 8, 2);
  }
  if (const SegHandle param = cmpContext()->header->paramChain) {
    const auto* record = static_cast<const ParamRecord*>(rcInitValPtr(param));
    out.hasParam = true;
    out.paramMode = record->mode;
    out.paramVariable = record->variable;
    out.paramLabel = static_cast<const char*>(rcTextPtr(static_cast<SegHandle>(record->kind)));
  }
  for (const BufferEntry* buffer = cmpBlockContext()->procedureScope->buffers; buffer; buffer = buffer->next)
    out.outerBuffer = out.outerBuffer || (buffer->namedEntry && std::string(buffer->namedEntry->name) == name);
  return out;
}

// Shared and parameter buffers: a NEW SHARED buffer's record names the
// temp-table, its entry and the buffer; SHARED and parameter buffers get
// a buffer in the procedure's outer block, a parameter its record (mode
// 8) and flag 0x0400; the routines and procedures that refuse them.
TEST_F(TempTableTest, SharedAndParameterBuffers) {
  struct Case {
    const char* what;
    BufferDef def;
    int16_t routineKind;
    uint8_t defineFlags;
    int result;
    std::vector<int64_t> messages;
    uint16_t flagsSet;      // TableEntry flags the buffer must carry
    bool sharedRecord;      // a NEW SHARED record hangs off the entry
    bool outerBuffer;
    bool parameter;
  };
  const Case cases[] = {
      {"NEW SHARED", {"b", "tt", kNewShared}, 0, 0, 0, {}, 0x4081, true, false, false},
      {"NEW GLOBAL SHARED", {"b", "tt", kNewGlobalShared}, 0, 0, 0, {}, 0x4081, true, false, false},
      {"SHARED", {"b", "tt", kShared}, 0, 0, 0, {}, 0x4001, false, true, false},
      {"SHARED with the marker", {"b", "tt", kShared, false, {}, nullptr, true}, 0, 0, 0, {}, 0x4003, false, true, false},
      {"a parameter with a label", {"b", "tt", kNotShared, true, {}, "Bee"}, 0, 0, 0, {}, 0x4401, false, true, true},
      {"a parameter under header flag 8", {"b", "tt", kNotShared, true}, 0, 0x08, -20, {kMsgBufferParameterRefused}, 0,
       false, false, false},
      {"a parameter under header flags 32", {"b", "tt", kNotShared, true}, 0, 32, -20, {kMsgBufferParameterNotHere}, 0,
       false, false, false},
      {"a parameter of a trigger", {"b", "tt", kNotShared, true}, 2, 0, -20, {kMsgBufferParameterNotHere}, 0, false,
       false, false},
      {"a parameter of a kind-64 procedure", {"b", "tt", kNotShared, true}, 64, 0, -20,
       {kMsgBufferParameterInProcedure}, 0, false, false, false},
      {"a parameter of a function", {"b", "tt", kNotShared, true}, 128, 0, -20, {kMsgParameterInFunction}, 0, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    int result = 1;
    BufferOutcome out;
    SegHandle ttName = 0, ttEntry = 0;
    const CompiledProcedure p = compile([&] {
      if (cmpDefineStmt(tableTree({"tt", {{"a", "integer"}}, {}, true, false, true})) != 0) return -1;
      TableEntry* tt = cmpFindTempTableDef("tt")->definition->entry;
      ttName = tt->definitionName;
      ttEntry = rcInitValHandle(tt);
      cmpBlockContext()->routineKind = c.routineKind;
      cmpContext()->header->defineFlags = c.defineFlags;
      result = cmpDefineStmt(bufferTree(c.def));
      cmpBlockContext()->routineKind = 0;
      cmpContext()->header->defineFlags = 0;
      out = bufferOutcome("b");
      return result;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    if (c.result != 0) continue;
    EXPECT_TRUE(p.produced());
    EXPECT_EQ(static_cast<uint16_t>(out.entry.flags) & c.flagsSet, c.flagsSet);
    EXPECT_EQ(out.entry.word44 != 0, c.sharedRecord);
    if (c.sharedRecord) {
      EXPECT_EQ(out.ttName, ttName);
      EXPECT_EQ(out.ttEntry, ttEntry);
      EXPECT_EQ(out.bufferName, out.entry.name);
    }
    EXPECT_EQ(out.outerBuffer, c.outerBuffer);
    EXPECT_EQ(out.hasParam, c.parameter);
    if (c.parameter) {
      EXPECT_EQ(out.paramMode, 8);
      EXPECT_EQ(out.paramVariable, out.entryHandle);
      EXPECT_EQ(out.paramLabel, "Bee");
    }
  }
}

// An unnamed buffer of the outer block named like the new buffer becomes
// it; a shared buffer cannot take one over.
TEST_F(TempTableTest, ANamedBufferTakesOverTheUnnamedOneOfItsName) {
  FakeDatabases dbs;
  DbCacheEntry* sports = dbs.database("sports");
  TableCacheEntry* customer = dbs.table(sports, "customer", 1, {{"num", kTypeInteger}});
  struct Case {
    const char* what;
    int16_t sharing;
    int result;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"an unshared buffer", kNotShared, 0, {}},
      {"a NEW SHARED buffer", kNewShared, -1, {kMsgSharedBufferOverUnnamed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    int result = 1;
    const NamedEntry* adopted = nullptr;
    compile([&] {
      cmpContext()->sqlMode = 1;  // a buffer of a database table
      BufferEntry* unnamed = cmpNewBufferEntry(cmpBlockContext()->procedureBlock, nullptr, customer, false, nullptr);
      if (!unnamed) return -1;
      result = cmpDefineStmt(bufferTree({"customer", "customer", c.sharing}));
      cmpContext()->sqlMode = 0;
      adopted = unnamed->namedEntry;
      return 0;
    }, true);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_EQ(adopted != nullptr, c.result == 0);
  }
}

// A FIELDS list, where the database type fetches only listed fields:
// the entry is flagged and each field's position noted; a field of
// another table and an unknown name are refused. Where the type fetches
// whole records the list is not read.
TEST_F(TempTableTest, AFieldsListNotesTheFieldsOfItsTable) {
  FakeDatabases dbs;
  DbCacheEntry* sports = dbs.database("sports");
  dbs.table(sports, "customer", 1, {{"num", kTypeInteger}, {"name", kTypeCharacter}});
  dbs.table(sports, "order", 2, {{"odate", kTypeDate}});
  struct Case {
    const char* what;
    bool keepsLists;
    std::vector<const char*> fields;
    int result;
    std::vector<int64_t> messages;
    bool flagged;
    std::vector<int> used;  // positions noted
  };
  const Case cases[] = {
      {"fields of the table", true, {"name", "num"}, 0, {}, true, {2, 3}},
      {"a field of another table", true, {"num", "odate"}, -1, {kMsgFieldsListOtherTable}, true, {2}},
      {"an unknown field", true, {"nothere"}, -1, {kMsgFieldUnknown}, true, {}},
      {"a type that reads whole records", false, {"nothere"}, 0, {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    if (c.keepsLists) dvzfake::script("dbtypeInfoWord12", 1);
    int result = 1;
    uint16_t flags = 0;
    std::vector<int> used;
    compile([&] {
      cmpContext()->sqlMode = 1;  // a buffer of a database table
      result = cmpDefineStmt(bufferTree({"c", "customer", kNotShared, false, c.fields}));
      cmpContext()->sqlMode = 0;
      for (const TableEntryNode* node = cmpContext()->tables; node; node = node->next) {
        if (!node->name || std::string(node->name) != "c") continue;
        flags = static_cast<uint16_t>(node->entry->flags);
        for (int position = 2; position <= 3; ++position)
          if (cmpFieldUsed(node->entry, position)) used.push_back(position);
      }
      return 0;
    }, true);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_EQ((flags & 0x2000) != 0, c.flagged);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(dvzfake::calls_of("sqlSetState").size(), c.messages == std::vector<int64_t>{kMsgFieldUnknown} ? 1u : 0u);
  }
}

// OF between two temp-table records reads the fields their definitions
// compiled: a unique index of one matched by name and type in the other.
// A "-recid" field joins database tables only.
TEST_F(TempTableTest, OfJoinsTempTablesThroughTheirDefinitions) {
  const Table cust{"cust", {{"num", "integer"}, {"name", "character"}}, {{"cust-ix", {{"num"}}, true, true}}};
  struct Case {
    const char* what;
    Table ord;
    int result;
    const char* equalities;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"the customer's unique index on num",
       {"ord", {{"ordnum", "integer"}, {"num", "integer"}}, {{"ord-ix", {{"ordnum"}}, true, true}}}, 0,
       "ord.num=cust.num", {}},
      {"a num of another type", {"ord", {{"ordnum", "integer"}, {"num", "character"}}, {{"ord-ix", {{"ordnum"}}, true, true}}},
       -1, "", {kMsgOfNoRelation}},
      {"a -recid field of a temp-table",
       {"ord", {{"ordnum", "integer"}, {"cust-recid", "recid"}}, {{"ord-ix", {{"ordnum"}}, true, true}}}, -1, "",
       {kMsgOfNoRelation}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dvzfake::reset();
    int result = 1;
    std::string equalities;
    compile([&] {
      if (cmpDefineStmt(tableTree(cust)) != 0 || cmpDefineStmt(tableTree(c.ord)) != 0) return -1;
      auto bufferOf = [](const char* name) {
        NamedEntry* named = cmpFindTempTableDef(name);
        return cmpNewBufferEntry(cmpBlockContext()->procedureBlock, named, named->table, false, nullptr);
      };
      BufferEntry* ord = bufferOf("ord");
      BufferEntry* customer = bufferOf("cust");
      ParseNode* out[kJoinEqualities] = {};
      int count = 0;
      result = cqOfJoinBuffers(ord, customer, out, &count);
      for (int i = 0; i < count; ++i) {
        auto side = [](const ParseNode* reference) {
          return std::string(cmpLeafText(cmpChild(reference, kRefTable))) + "." +
                 cmpLeafText(cmpChild(reference, kRefField));
        };
        equalities += side(cmpChild(out[i], 0)) + "=" + side(cmpChild(out[i], 2));
      }
      return 0;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(equalities, c.equalities);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
  }
}

// FIND of a temp-table record: the FIND action over the table's default
// index, and no transaction block even with EXCLUSIVE-LOCK (only database
// records make one).
TEST_F(TempTableTest, AFindOfATempTableRecordMakesNoTransaction) {
  dvzfake::reset();
  int result = 99;
  uint8_t code = 0;
  int16_t lock = -1;
  bool transaction = true;
  const CompiledProcedure p = compile([&] {
    if (cmpDefineStmt(tableTree({"tt", {{"a", "integer"}}})) != 0) return -1;
    ParseNode* find = cmpNewNode(6, kNodeFindTyped);
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf("tt");
    find->children[0] = reference;
    find->children[1] = leaf("FIRST", kTokFirst);
    ParseNode* options = cmpNewNode(8, kDefaultNodeCode);
    options->children[kOptionLock] = leaf("EXCLUSIVE-LOCK", kTokExclusiveLock);
    find->children[2] = options;
    result = cqFind(find, nullptr, nullptr, 0);
    for (SegHandle at = *cmpBlockContext()->currentChain; at;) {
      const auto* action = static_cast<const FetchSpec*>(rcAcodePtrCompile(at));
      code = action->head.code;
      lock = action->lock;
      at = action->head.next;
    }
    transaction = cmpBlockContext()->currentBlock->transaction != 0;
    return result;
  }, true);
  EXPECT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
  EXPECT_TRUE(p.produced());
  EXPECT_EQ(code, kActFirst);
  EXPECT_EQ(lock, kLockExclusive);
  EXPECT_FALSE(transaction);
}

// A key constant of a temp-table record reads the primary index's last
// component as a field position; the field's name is the definition's,
// which the condition does not read yet: the compile stops there instead
// of naming no field.
TEST_F(TempTableTest, AKeyConstantOfATempTableRecordStopsAsNotBuilt) {
  dvzfake::reset();
  int result = 99;
  compile([&] {
    const Table table{"tt", {{"a", "integer"}, {"b", "integer"}}, {{"ix", {{"a"}, {"b"}}, true, true}}};
    if (cmpDefineStmt(tableTree(table)) != 0) return -1;
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf("tt");
    BufferEntry* buffer = cmpFindRecordBuffer(nullptr, reference, kFindFree);
    if (!buffer) return -1;
    ParseNode* comparison = nullptr;
    result = cqKeyConstantCondition(buffer, leaf("5", kTokInteger), &comparison);
    return -1;
  }, true);
  EXPECT_EQ(result, -1);
  std::string stops;
  for (const auto& call : dvzfake::calls_of("msgt"))
    for (const auto& arg : call.args)
      if (const auto* text = std::get_if<std::string>(&arg)) stops += *text + "|";
  EXPECT_NE(stops.find("The key constant of a temp-table record"), std::string::npos) << stops;
}

// Seventeen distinct components: the limit is counted before the field.
TEST_F(TempTableTest, SeventeenComponentsGiveMessage454) {
  Table table{"tt", {}, {{"i", {}}}};
  static const char* const kNames[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9",
                                       "f10", "f11", "f12", "f13", "f14", "f15", "f16", "f17"};
  for (const char* name : kNames) {
    table.fields.push_back({name, "integer"});
    table.indexes[0].components.push_back({name});
  }
  dvzfake::reset();
  compile([&] { return cmpDefineStmt(tableTree(table)); }, true);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgIndexComponentsMax});
}

// A second table of the same name is refused; a field may share a
// variable's name (the field belongs to its table).
TEST_F(TempTableTest, NamesClashOnlyAmongTablesAndWithinATable) {
  dvzfake::reset();
  int second = 0;
  compile([&] {
    if (cmpDefineStmt(tableTree({"tt", {{"a", "integer"}}})) != 0) return -1;
    second = cmpDefineStmt(tableTree({"TT", {{"b", "integer"}}}));
    return -1;
  }, true);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgTableNameDefined});

  dvzfake::reset();
  const CompiledProcedure p = compile([] {
    ParseNode* variable = cmpNewNode(3, kNodeDefineVariable);
    variable->children[kSlotName] = leaf("a");
    variable->children[kSlotType] = leaf("integer");
    variable->children[kSlotOptions] = cmpNewNode(9, kDefaultNodeCode);
    if (cmpDefineStmt(variable) != 0) return -1;
    return cmpDefineStmt(tableTree({"tt", {{"a", "integer"}}}));
  }, true);
  EXPECT_TRUE(p.produced()) << ::testing::PrintToString(messages());
}

// Streams: at most five, each name at most 12 characters; the stream rows
// go into the header.
TEST_F(TempTableTest, StreamsAreLimitedInNumberAndNameLength) {
  auto stream = [](const char* name) {
    ParseNode* node = cmpNewNode(6, kNodeDefineStream);
    node->children[kSlotName] = leaf(name);
    return cmpDefineStmt(node);
  };
  dvzfake::reset();
  const CompiledProcedure p = compile([&] { return stream("abcdefghijkl") | stream("s2"); }, true);
  ASSERT_TRUE(p.produced());
  EXPECT_EQ(at<int16_t>(p.initVal, offsetof(ProcedureHeader, streamCount)), 2);
  const auto row = at<StreamRow>(p.initVal, offsetOf(at<uint16_t>(p.initVal, offsetof(ProcedureHeader, streamRows))));
  EXPECT_STREQ(reinterpret_cast<const char*>(p.text.data() + row.name), "abcdefghijkl");

  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"a 13-character name", {"abcdefghijklm"}, {kMsgStreamNameLong}},
      {"a sixth stream", {"s1", "s2", "s3", "s4", "s5", "s6"}, {kMsgStreamCount}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    compile([&] {
      int result = 0;
      for (const char* name : c.names) result = stream(name);
      return result;
    }, true);
    EXPECT_EQ(messages(), c.messages) << c.what;
  }
}

}  // namespace KV_TEST_FILE_ID
}  // namespace dvztest
