// Parameter markers of dynamic statements, typed on the parser's trees with
// the columns resolved against a generated table: the input variables each
// statement binds (name, data type, host type, decimals) in text order, and
// the markers no context types.
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/esql/esql.h"
#include "devevoza/esql/markers.h"
#include "devevoza/support/heap.h"
#include "fake_databases.h"
#include "marker_request.h"

namespace dvztest::marker_tests {
namespace {

using Bound = BoundInput;

// The typing's refusal of two types that do not fit (SQLSTATE 22005).
constexpr int64_t kTypesRefused = 223;
constexpr int64_t kState22005 = 3452549;

class MarkerTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* db = dbs_.database("sports");
    dbs_.table(db, "t", 1,
               {{"name", kTypeCharacter}, {"price", kTypeDecimal, 0, false, 2}, {"qty", kTypeInteger},
                {"shipped", kTypeDate}, {"paid", kTypeLogical}});
  }
  void TearDown() override {
    esqlModeWord.store(0);
    CompileTest::TearDown();
  }

  // Parses the text as a dynamic prepare does (markers numbered) with the
  // table's buffer in scope and types its markers; the result, the
  // messages and the bound inputs in list order.
  int bind(const char* text, std::vector<int64_t>* messages, std::vector<Bound>* bound) {
    dvzfake::reset();
    int result = -2;
    compile([&] {
      cmpScanSettings().sqlCompileFlags |= kSqlFlagMarkersMayOccur | kSqlFlagMarkersNumbered;
      esqlModeWord |= kEsqlModePreparing;
      ParseNode* ref = cmpNewNode(2, kDefaultNodeCode);
      ref->children[0] = cmpNewLeaf(kTokWord, "t", nullptr);
      EXPECT_NE(cmpFindRecordBuffer(nullptr, ref, kFindFree), nullptr);
      TokenRecord record{};
      char* input = nullptr;
      ParseNode* root = cmpParseText(text, 0, false, &input, &record, true);
      EXPECT_NE(root, nullptr) << text;
      if (root) {
        result = esqlTypeMarkers(root);
        utHeapFree(input);
        utHeapFree(record.tokens);
        utHeapFree(record.attrs);
      }
      esqlModeWord.store(0);
      return -1;
    });
    *messages = dvzfake::message_numbers();
    *bound = markerRequestInputs();
    return result;
  }

  FakeDatabases dbs_;
};

TEST_F(MarkerTest, EachMarkerTakesTheTypeOfItsContext) {
  const Bound dec0{"esqli0", kTypeDecimal, 3, 2};
  const struct Case {
    const char* text;
    std::vector<Bound> bound;
  } cases[] = {
      {"SELECT name FROM t WHERE price = ?", {dec0}},
      {"SELECT name FROM t WHERE price = ? AND qty > ?", {dec0, {"esqli1", kTypeInteger, 4, 0}}},
      {"SELECT name FROM t WHERE ? < price", {dec0}},
      {"SELECT name FROM t WHERE shipped = ? OR paid = ?",
       {{"esqli0", kTypeDate, -1, 0}, {"esqli1", kTypeLogical, -2, 0}}},
      // Both bounds of a BETWEEN take the tested column's type; a bare
      // tested side takes the lower bound's.
      {"SELECT name FROM t WHERE qty BETWEEN ? AND ?", {{"esqli0", kTypeInteger, 4, 0}, {"esqli1", kTypeInteger, 4, 0}}},
      {"SELECT name FROM t WHERE ? BETWEEN price AND 10", {dec0}},
      {"SELECT name FROM t WHERE NOT paid = ? AND qty IN (1, 2)", {{"esqli0", kTypeLogical, -2, 0}}},
      {"SELECT name FROM t WHERE ? IN (1, 2)", {{"esqli0", kTypeInteger, 4, 0}}},
      {"SELECT name FROM t WHERE name LIKE ?", {{"esqli0", kTypeCharacter, 1, 0}}},
      {"SELECT name FROM t WHERE name LIKE 'a%' ESCAPE ?", {{"esqli0", kTypeCharacter, 1, 0}}},
      {"SELECT name FROM t WHERE name BEGINS ?", {{"esqli0", kTypeCharacter, 1, 0}}},
      // Operator chains: the marker takes the other operand's type.
      {"SELECT name FROM t WHERE qty * ? + 1 > 3", {{"esqli0", kTypeInteger, 4, 0}}},
      {"SELECT name FROM t WHERE UPPER(name) = ?", {{"esqli0", kTypeCharacter, 1, 0}}},
      {"SELECT name FROM t GROUP BY name HAVING COUNT(*) > ?", {{"esqli0", kTypeInteger, 4, 0}}},
      {"SELECT name FROM t WHERE qty > ALL (SELECT qty FROM t WHERE price = ?)", {dec0}},
      {"INSERT INTO t (name, price) VALUES (?, ?)", {{"esqli0", kTypeCharacter, 1, 0}, {"esqli1", kTypeDecimal, 3, 2}}},
      {"INSERT INTO t (qty, name) VALUES (?, NULL)", {{"esqli0", kTypeInteger, 4, 0}}},
      {"DELETE FROM t WHERE name = ?", {{"esqli0", kTypeCharacter, 1, 0}}},
      // The WHERE is typed before the SET list, yet the inputs stand in
      // text order, so the input entries pair with the markers as written.
      {"UPDATE t SET qty = ? WHERE price < ?", {{"esqli1", kTypeInteger, 4, 0}, dec0}},
  };
  for (const Case& c : cases) {
    markerRequestStart();
    std::vector<int64_t> messages;
    std::vector<Bound> bound;
    EXPECT_EQ(bind(c.text, &messages, &bound), 0) << c.text;
    EXPECT_EQ(messages, std::vector<int64_t>{}) << c.text;
    EXPECT_EQ(bound, c.bound) << c.text;
    EXPECT_EQ(markerRequestInputCount(), static_cast<int>(c.bound.size())) << c.text;
    markerRequestEnd();
  }
}

TEST_F(MarkerTest, MarkersNoContextTypesFailWithTheirMessage) {
  const struct Case {
    const char* text;
    int64_t message;
  } cases[] = {
      {"SELECT name FROM t WHERE ? = ?", kMsgMarkerUntyped},
      {"SELECT name FROM t WHERE ? BETWEEN ? AND 3", kMsgMarkerBetweenBoth},
      {"SELECT name FROM t WHERE SUBSTRING(name, ?, 2) = 'x'", kMsgMarkerUntyped},
      {"SELECT name FROM t WHERE ? BEGINS name", kMsgMarkerUntyped},
      {"SELECT name FROM t WHERE qty LIKE ?", kTypesRefused},
      {"SELECT COUNT(?) FROM t", kMsgMarkerUntyped},  // a select item gives no type
  };
  for (const Case& c : cases) {
    markerRequestStart();
    std::vector<int64_t> messages;
    std::vector<Bound> bound;
    EXPECT_EQ(bind(c.text, &messages, &bound), -1) << c.text;
    EXPECT_EQ(messages, std::vector<int64_t>{c.message}) << c.text;
    markerRequestEnd();
  }
}

TEST_F(MarkerTest, LikeOnANonCharacterColumnSetsTheConversionState) {
  markerRequestStart();
  std::vector<int64_t> messages;
  std::vector<Bound> bound;
  EXPECT_EQ(bind("SELECT name FROM t WHERE price LIKE ?", &messages, &bound), -1);
  std::vector<dvzfake::Value> states;
  for (const auto& call : dvzfake::calls_of("sqlSetState"))
    if (!call.args.empty()) states.push_back(call.args[0]);
  EXPECT_EQ(states, std::vector<dvzfake::Value>{dvzfake::Value{kState22005}});
  EXPECT_EQ(messages, std::vector<int64_t>{kTypesRefused});
  EXPECT_TRUE(bound.empty());
  markerRequestEnd();
}

TEST_F(MarkerTest, BindingRefusesADataTypeOutsideTheHostTypes) {
  markerRequestStart();
  esqlModeWord |= kEsqlModePreparing;
  ParseNode* marker = cmpNewNode(2, 10262);
  marker->children[1] = cmpNewLeaf('?', "?", nullptr);
  leafToken(marker->children[1])->sourceNumber = 3;
  EXPECT_EQ(esqlBindMarker(marker, kTypeRecid, 0), 1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgMarkerDataType});
  EXPECT_EQ(esqlHasMarker(marker), 1);
  EXPECT_EQ(esqlBindMarker(marker, kTypeInteger, 0), 0);
  EXPECT_EQ(esqlHasMarker(marker), 0);  // the leaf now carries the variable's name
  EXPECT_EQ(markerRequestInputs(), (std::vector<Bound>{{"esqli0", kTypeInteger, 4, 0}}));
  markerRequestEnd();
}

// The bound markers' variables are declared to the procedure, and every
// marker becomes a reference to its variable, resolved with the variable's
// type: nothing of a ? is left in the statement.
TEST_F(MarkerTest, BoundMarkersAreDeclaredAndReferToTheirVariables) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, int>> declared;  // name, data type
  } cases[] = {
      {"SELECT name FROM t WHERE qty = 1", {}},
      {"SELECT name FROM t WHERE qty = ?", {{"esqli0", kTypeInteger}}},
      {"SELECT name FROM t WHERE price > ? AND name = ?", {{"esqli0", kTypeDecimal}, {"esqli1", kTypeCharacter}}},
      {"INSERT INTO t (qty, shipped) VALUES (?, ?)", {{"esqli0", kTypeInteger}, {"esqli1", kTypeDate}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    markerRequestStart();
    dvzfake::reset();
    compile([&] {
      cmpScanSettings().sqlCompileFlags |= kSqlFlagMarkersMayOccur | kSqlFlagMarkersNumbered;
      esqlModeWord |= kEsqlModePreparing;
      ParseNode* ref = cmpNewNode(2, kDefaultNodeCode);
      ref->children[0] = cmpNewLeaf(kTokWord, "t", nullptr);
      cmpFindRecordBuffer(nullptr, ref, kFindFree);
      TokenRecord record{};
      char* input = nullptr;
      ParseNode* root = cmpParseText(c.text, 0, false, &input, &record, true);
      EXPECT_EQ(esqlBindMarkers(root), 0);
      EXPECT_EQ(esqlHasMarker(root), 0);
      for (const auto& [name, type] : c.declared) {
        FieldLookup field{};
        VariableEntry* variable = nullptr;
        EXPECT_EQ(cmpFindLocalTableField(name.c_str(), &field, &variable), 0) << name;
        EXPECT_EQ(field.info.dataType, type) << name;
      }
      utHeapFree(input);
      utHeapFree(record.tokens);
      utHeapFree(record.attrs);
      esqlModeWord.store(0);
      return -1;
    });
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{});
    markerRequestEnd();
  }
}

TEST_F(MarkerTest, DescribedAreaIsTheCurrentItemsWithEveryEntryInUse) {
  markerRequestStart();
  Sqlda* area = esqlNewSqlda(4);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->count, 4);
  EXPECT_EQ(area->used, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(area->entries[i], sqldaEntry(area, i));
  markerRequestEnd();
}

TEST_F(MarkerTest, CursorAliasNamesOnlyAnOpenCursor) {
  const char* full = "SQL_CUR0x0ABCD_long_internal";
  for (bool open : {true, false}) {
    markerRequestStart();
    markerRequestCursor(full, open);
    const char* alias = esqlCursorAlias(full);
    EXPECT_EQ(std::string(alias), open ? std::string(full, 17) : std::string(full)) << open;
    EXPECT_STREQ(esqlCursorAlias("other"), "other");
    markerRequestEnd();
  }
}

}  // namespace
}  // namespace dvztest::marker_tests
