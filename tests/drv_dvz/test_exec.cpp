// The large-client statement work that stands apart from the session: the
// prepare retries on the text, the descriptors made from descriptor-area
// entries, result column names and the text of double parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/esql/sqlda.h"
#include "devevoza/session/startup_params.h"
#include "drv_dvz/dvz_exec.h"

namespace {

// Keeps the text as the caller wrote it apart from the text to be sent, because the retries below
// change the translated text alone. A case can thus carry a suffix in the translation that its
// source never had.
DvzSqlText sql(const char* source, const char* translated, int16_t kind) {
  DvzSqlText text;
  text.source = source;
  text.translated = translated;
  text.kind = kind;
  return text;
}

// Both retries run one after the other on the same text, so the cut sees whatever the unquoting
// left. The final text is compared once, after both.
TEST(DvzExec, PrepareRetriesChangeTheTextOnlyWhereTheyApply) {
  struct Case {
    const char* what;
    DvzSqlText text;
    bool wanted;
    // Expected return codes: 0 when the retry changed the text, 68 when it did not apply and left
    // the text as it was. In the first case each quote becomes a blank, so "TRUE" with its quotes
    // still fills six characters.
    int unquote, cut;
    const char* result;
  } cases[] = {
      {"quoted logicals of an INSERT", sql("insert into t values (\"TRUE\", \"false\")",
                                           "insert into t values (\"TRUE\", \"false\")", DVZ_SQL_DML),
       true, 0, 68, "insert into t values ( TRUE ,  false )"},
      {"unquoting not wanted", sql("insert into t values (\"TRUE\")", "insert into t values (\"TRUE\")", DVZ_SQL_DML),
       false, 68, 68, "insert into t values (\"TRUE\")"},
      {"a DELETE keeps its quotes", sql("delete from t where b = \"TRUE\"", "delete from t where b = \"TRUE\"", DVZ_SQL_DML),
       true, 68, 68, "delete from t where b = \"TRUE\""},
      {"read-only suffix cut", sql("select a from t", "select a from t FOR READ ONLY", DVZ_SQL_SELECT), true, 68, 0,
       "select a from t "},
      {"suffix in lower case", sql("select a from t for read only", "select a from t for read only", DVZ_SQL_SELECT),
       true, 68, 0, "select a from t "},
      {"no suffix to cut", sql("select a from t", "select a from t FOR UPDATE", DVZ_SQL_SELECT), true, 68, 68,
       "select a from t FOR UPDATE"},
  };
  // Taken by non-const reference because both calls rewrite the text of the case in place.
  for (Case& c : cases) {
    EXPECT_EQ(DVZ_UnquoteLogicals(&c.text, c.wanted), c.unquote) << c.what;
    EXPECT_EQ(DVZ_CutReadOnly(&c.text), c.cut) << c.what;
    EXPECT_EQ(c.text.translated, c.result) << c.what;
  }
}

TEST(DvzExec, DoubleParametersKeepTheirValue) {
  // The values are picked to lose something in a careless format: 1e-12 would print as zero with
  // six decimals, and 123456789.125 needs twelve significant digits. The comparison below is
  // exact, with no tolerance, so the text must carry enough digits to read back as the same
  // double.
  for (double value : {1e-12, 1e300, -2.5, 0.1, 123456789.125, 0.0}) {
    const std::string text = DVZ_DoubleText(value);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

// An area of entries given as (name, host type, length, precision, scale).
struct Entry {
  const char* name;
  int16_t type;
  uint32_t length;
  int16_t precision, scale, nullable;
};
// Owns the raw storage of a descriptor area and fills it from the table. The pointer leads into
// the byte vector, so a copied Area would still point at the bytes of the one it was copied from;
// use the original and keep it alive as long as the pointer is in use.
struct Area {
  explicit Area(const std::vector<Entry>& entries) : bytes(sqldaBytes(static_cast<int>(entries.size()))) {
    area = reinterpret_cast<Sqlda*>(bytes.data());
    esqlSqldaInit(area, static_cast<int>(entries.size()));
    // The entry count is stored separately from the capacity handed to the initialisation, and has
    // to follow it so that it is not set before the area is laid out.
    area->used = static_cast<int16_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      SqldaEntry* e = sqldaEntry(area, static_cast<int>(i));
      // A name longer than the field is cut to fit and still ends in a null byte.
      std::snprintf(e->name, sizeof e->name, "%s", entries[i].name);
      e->type = entries[i].type;
      e->length = entries[i].length;
      e->precision = entries[i].precision;
      e->scale = entries[i].scale;
      e->nullable = entries[i].nullable;
    }
  }
  std::vector<unsigned char> bytes;
  Sqlda* area;
};

// Flattens a descriptor into one string so that a single comparison covers all its fields. The
// order is name, SQL type, precision, scale, display size, internal type, declared size, then
// flags and host type.
std::string describe(const ColumnDesc& d, int16_t host) {
  return std::string(d.name) + " " + std::to_string(d.sqlType) + "," + std::to_string(d.precision) + "," +
         std::to_string(d.scale) + "," + std::to_string(d.displaySize) + "," + std::to_string(d.internalType) + "," +
         std::to_string(d.declaredSize) + " flags " + std::to_string(d.flags) + " host " + std::to_string(host);
}

TEST(DvzExec, DescriptorsFromAreaEntries) {
  DvzConnSettings settings;
  // Two bounds far from the length 8 of the character entries, so the result shows which one was
  // applied: 20 for the named column, 300 for the unnamed one.
  settings.minFieldLen = 20;
  settings.maxFieldLen = 300;
  Area area({
      {"name", 1, 8, 0, 0, 1},
      {"", 1, 8, 0, 0, 0},
      {"price", 3, 0, 9, 2, 1},
      {"", 3, 0, 0, 0, 1},
      {"rate", 8, 8, 15, 4, 0},
      {"qty", 4, 4, 0, 0, 0},
      {"small", 5, 2, 0, 0, 0},
      {"flag", -2, 1, 0, 0, 0},
      {"born", -1, 4, 0, 0, 1},
      {"mon[3]x", 4, 4, 0, 0, 0},
  });
  ColumnDesc* descs = nullptr;
  std::vector<int16_t> hosts;
  ASSERT_EQ(DVZ_SqldaToColDescs(settings, area.area, &descs, &hosts), 0);
  // Unnamed entries are numbered among themselves, not by position: the fourth entry is the second
  // without a name and becomes EXPR_2. Nullable entries show flags 49 and the others 48. Types 3,
  // 8 and -1 come back with host type 1 like the character columns, while 4, 5 and -2 keep their
  // own. In the last entry the subscript turns into @3 and the text after the bracket is dropped.
  const char* expected[] = {
      "name 12,20,0,20,17,20 flags 49 host 1",      // raised to MIN_FIELD_LEN
      "EXPR_1 12,300,0,300,17,300 flags 48 host 1",  // an expression gets MAX_FIELD_LEN
      "price 3,15,2,20,17,53 flags 49 host 1",       // size at least EXPR_PREC
      "EXPR_2 3,15,2,20,17,53 flags 49 host 1",      // EXPR_PREC and EXPR_SCALE
      "rate 8,15,4,22,17,22 flags 48 host 1",
      "qty 4,10,0,11,5,4 flags 48 host 4",
      "small 5,5,0,6,4,2 flags 48 host 5",
      "flag -7,1,0,1,2,1 flags 48 host -2",
      "born 9,10,0,10,11,6 flags 49 host 1",
      "mon@3 4,10,0,11,5,4 flags 48 host 4",
  };
  // The count 10 here and in the release below has to match the entries of the area and the
  // expected strings; change them together.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(describe(descs[i], hosts[static_cast<size_t>(i)]), expected[i]) << i;
  ColDescArrayFree(descs, 10);
}

// Numbering looks at neighbours: in a, b, b, b, a, c the three adjacent b columns become b@1 to
// b@3, while the two a columns, being apart, stay plain. A subscript in the select list gives its
// number to the name instead, so a[2] yields a@2.
TEST(DvzExec, ResultColumnsNamedAfterTheSelectList) {
  struct Case {
    const char* select;
    std::vector<const char*> names;
    std::vector<const char*> expected;
  } cases[] = {
      // Repeated names the select list does not spell out are numbered,
      // starting again after a different name.
      {"SELECT * FROM g, h", {"f", "f"}, {"f@1", "f@2"}},
      {"SELECT * FROM t", {"a", "b", "b", "b", "a", "c"}, {"a", "b@1", "b@2", "b@3", "a", "c"}},
      {"SELECT a[2], b FROM t", {"a", "b"}, {"a@2", "b"}},
      {"SELECT x, y FROM t", {"x", "y"}, {"x", "y"}},
      {"SELECT a + 1, a + 2 FROM t", {"EXPR_1", "EXPR_2"}, {"EXPR_1", "EXPR_2"}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.names.size());
    ColumnDesc* descs = ColDescArrayAlloc(n);
    for (int i = 0; i < n; ++i) std::snprintf(descs[i].name, sizeof descs[i].name, "%s", c.names[static_cast<size_t>(i)]);
    // Renames in place, which is why the descriptors are filled with the raw names first and read
    // again afterwards.
    DVZ_NameResultColumns(c.select, descs, n);
    for (int i = 0; i < n; ++i) EXPECT_STREQ(descs[i].name, c.expected[static_cast<size_t>(i)]) << c.select;
    ColDescArrayFree(descs, n);
  }
}

}  // namespace

namespace {

// Dates keep their meaning whatever date order the session was started with.
TEST(DvzExec, DatesFollowTheSessionsDateOrder) {
  struct Case {
    const char* order;
    const char* text;
  } cases[] = {{"mdy", "12/25/2024"}, {"dmy", "25/12/2024"}, {"ymd", "2024/12/25"}};
  // The date order is shared by the whole process, so it is put back at the end for the tests that
  // follow. The checks in the loop are EXPECTs, which do not return early and so cannot skip that
  // step.
  const std::string saved = drargs().dateOrder;
  for (const Case& c : cases) {
    drargs().dateOrder = c.order;
    EXPECT_EQ(DVZ_DateText(2024, 12, 25), c.text) << c.order;
    // A date cell is six bytes: a signed 16-bit year at offset 0, the month at 2 and the day at 4.
    // The parts are copied out with memcpy, as a byte array promises no alignment for 16-bit
    // reads.
    uint8_t cell[6] = {};
    DVZ_ParseDate(c.text, cell);
    int16_t year;
    uint16_t month, day;
    std::memcpy(&year, cell, 2);
    std::memcpy(&month, cell + 2, 2);
    std::memcpy(&day, cell + 4, 2);
    EXPECT_EQ(year, 2024) << c.order;
    EXPECT_EQ(month, 12) << c.order;
    EXPECT_EQ(day, 25) << c.order;
  }
  drargs().dateOrder = saved;
}

}  // namespace
