// The cursor library's own SQLGetInfo access and the refusal checks on the
// statement kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scrs/cursor_context.h"

namespace {

// Checks the information lookup, the refusal rules and the reset of a cursor context. scs_GetInfo
// reaches the fake get_info through a BackendRecord whose table has only that slot, and the shared
// info_result makes the fake fail on demand. The refusal functions depend on nothing but the kind
// bits they are given. The last test fills a context with heap data and expects the reset to clear
// it.
int info_result = 0;

// Returns ten times the low 16 bits of the option id, so code 8 must come back as 80 and a wrongly
// built id gives another number.
int get_info(BackendHandle, OptionId id, void* value, int32_t length, int16_t* out) {
  if (info_result != 0) return info_result;
  if (id == 0x2104002F) {  // SQL_USER_NAME
    // Writes what fits with a terminator, while the reported length stays 9. A buffer of 4
    // therefore gets "dba" and a length of 9.
    std::snprintf(static_cast<char*>(value), static_cast<size_t>(length), "%s", "dbadmin42");
    if (out) *out = 9;
    return 0;
  }
  int32_t number = static_cast<int32_t>(id & 0xFFFF) * 10;
  std::memcpy(value, &number, sizeof number);
  if (out) *out = 4;
  return 0;
}

TEST(ScsGetInfo, CodesBuffersAndCuts) {
  DriverOps ops{};
  ops.DRV_GetInfo = &get_info;
  BackendRecord record{0, &ops};
  struct Case {
    int code;
    int32_t bufferLength;
    int backEnd;
    int result;
    std::string text;  // for text codes
    int32_t number;    // for numeric codes
    int16_t length;
  };
  const Case cases[] = {
      {8, 4, 0, 0, "", 80, 4},
      {99, 8, 0, 0, "", 990, 4},
      {28, 3, 0, 21, "", 0, -1},     // a numeric answer needs 4 bytes
      {47, 32, 0, 0, "dbadmin42", 0, 9},
      {47, 4, 0, 19, "dba", 0, 9},   // cut, the full length reported
      {85, 4, 0, 27, "", 0, -1},     // not among the codes
      {92, 4, 0, 27, "", 0, -1},
      {44, 4, 43, 43, "", 0, -1},    // the back end's failure
  };
  for (const Case& c : cases) {
    info_result = c.backEnd;
    char buffer[64] = {};
    // Stays -1 in the failing cases that must leave the length alone; a cut text is the exception
    // and reports its full length.
    int16_t length = -1;
    EXPECT_EQ(scs_GetInfo(&record, 1, c.code, buffer, c.bufferLength, &length), c.result) << c.code;
    EXPECT_EQ(length, c.length) << c.code;
    if (c.result == 0 && c.text.empty()) {
      int32_t number;
      std::memcpy(&number, buffer, 4);
      EXPECT_EQ(number, c.number);
    }
    // Also covers the cut text, whose result is 19 and not 0.
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(buffer), c.text);
    }
  }
  info_result = 0;
}

// 0 means the operation is allowed. When bits are combined the order of the checks shows: a join
// with GROUP BY gives 88 for keysets but 87 for positioned operations, where the join is reported
// first.
TEST(ScsRefusals, StatementKinds) {
  struct Case {
    uint16_t kind;
    int keyset;
    int positioned;
  };
  const Case cases[] = {
      {0, 0, 0},
      {SCK_ORDER_BY | SCK_OUTER_JOIN, 0, 0},
      {SCK_NOT_SELECT, 90, 0},
      {SCK_GROUP_BY, 88, 88},
      {SCK_UNION, 89, 89},
      {SCK_JOIN, 0, 87},
      {SCK_JOIN | SCK_GROUP_BY, 88, 87},
      {SCK_SCALAR_AGGREGATE, 0, 103},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scs_KeysetRefusal(c.kind), c.keyset) << c.kind;
    EXPECT_EQ(scs_PositionedRefusal(c.kind), c.positioned) << c.kind;
  }
}

// Every pointer set here comes from the heap because the reset takes over releasing it, including
// the table name inside the second column description and the rowset held by the nested state.
TEST(CursorContext, AnalysisResetForgetsThePreparedStatement) {
  CursorContext context;
  context.statementText = strdup("select * from t");
  context.analysisType = SCA_SELECT;
  context.statementKind = SCK_JOIN;
  context.flags = SCX_THROUGH_LIBRARY | SCX_HAS_PARAMS;
  context.comparedFlags = 0x20;
  context.describedColumns = ColDescArrayAlloc(2);
  context.describedColumns[1].tableName = strdup("t");
  context.describedCount = 2;
  context.keptBindings = static_cast<ParamBindInfo*>(std::calloc(1, sizeof(ParamBindInfo)));
  context.keptBindingCount = 1;
  RowsetAlloc(&context.state.rowset, 2);
  scs_AnalysisReset(&context);
  EXPECT_EQ(context.statementText, nullptr);
  EXPECT_EQ(context.analysisType, 0);
  EXPECT_EQ(context.statementKind, 0);
  EXPECT_EQ(context.flags, 0);
  EXPECT_EQ(context.comparedFlags, 0);
  EXPECT_EQ(context.describedColumns, nullptr);
  EXPECT_EQ(context.keptBindings, nullptr);
  EXPECT_EQ(context.state.rowset, nullptr);
}

}  // namespace
