// The pure parts of the SQL-92 back end's catalog functions, type and
// information answers and initial-SQL file: how arguments become SQL
// (quoting, patterns, escaped wildcards, table types), which type rows a
// SQL type asks for, the rewrite of catalogue type codes, the fixed
// SQLGetInfo answers and the file-name rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_catalog.h"
#include "drv_dvz9/qv_conn.h"
#include "drv_dvz9/qv_info.h"
#include "drv_dvz9/qv_initsql.h"
#include "drv_dvz9/qv_typeinfo.h"

// Stands outside the unnamed namespace to have external linkage, so that other code linked into
// the test program can call it.
const char* driver_product_name() { return "Kestrova SQL-92 catalog unit tests"; }

namespace {

// QV_Filter turns one catalog argument into a condition that ends in " AND ", so that conditions
// can be strung together in front of another one. Arguments that restrict nothing (null, empty,
// blank or a lone %) give no text at all.
TEST(QvCatalogSql, ArgumentsBecomeQuotedFilters) {
  struct Case {
    const char* argument;
    bool patterns;
    const char* filter;
  };
  // A wildcard without a backslash leads to LIKE; if each one is escaped, as in staff\_view, the
  // backslash is dropped and a plain equality is enough. A value that still holds a backslash is
  // written as an E'' literal with the backslash doubled, and quotes are doubled in both forms.
  // C++ escaping doubles once more: E'\\\\' here is E'\\' in the SQL, which means one backslash.
  const Case cases[] = {
      {nullptr, true, ""},
      {"", true, ""},
      {"   ", true, ""},
      {"%", true, ""},
      {"staff", true, "T = 'staff' AND "},
      {"staff_%", true, "T LIKE 'staff_%' ESCAPE E'\\\\' AND "},
      {"staff\\_view", true, "T = 'staff_view' AND "},               // escaped: an exact name
      {"st\\_a%", true, "T LIKE E'st\\\\_a%' ESCAPE E'\\\\' AND "},  // the escape reaches LIKE
      {"o'hara", true, "T = 'o''hara' AND "},
      {"x' OR '1'='1", true, "T = 'x'' OR ''1''=''1' AND "},
      {"a\\' OR 1=1 --", true, "T = E'a\\\\'' OR 1=1 --' AND "},  // a backslash cannot end it
      {"staff_%", false, "T = 'staff_%' AND "},                 // an equality filter
      {"my\\_t", false, "T = E'my\\\\_t' AND "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument ? c.argument : "(null)");
    EXPECT_EQ(QV_Filter("T", c.argument, c.patterns), c.filter);
  }
}

TEST(QvCatalogSql, TableTypesBecomeQuotedItems) {
  struct Case {
    const char* types;
    const char* list;
  };
  // Bare words are upper-cased and each item gets its own quotes. Blanks inside quotes are kept,
  // as in SYSTEM TABLE, and those outside are dropped. In the last row there is no comma, so the
  // whole text stays one item, and its parentheses end up inside the quotes.
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"%", ""},
      {"'TABLE','VIEW'", "'TABLE', 'VIEW'"},
      {"table, view", "'TABLE', 'VIEW'"},
      {"'SYSTEM TABLE'", "'SYSTEM TABLE'"},
      {"'TABLE') OR (1=1", "'TABLE)OR(1=1'"},  // one item, never SQL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types ? c.types : "(null)");
    EXPECT_EQ(QV_TableTypeList(c.types), c.list);
  }
}

// Lists the texts in the order the catalog function takes them, with null standing for an argument
// not given. The numbers are the flags some functions need, such as the unique-or-all choice of
// Statistics.
CatalogArgs args(std::initializer_list<const char*> texts, uint16_t n0 = 0, uint16_t n1 = 0) {
  CatalogArgs a{};
  for (const char* t : texts) a.texts[a.textCount++] = t;
  a.numbers[0] = n0;
  a.numbers[1] = n1;
  return a;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(QvCatalogSql, QueriesByFunctionAndArguments) {
  struct Case {
    const char* name;
    QvCatalog function;
    CatalogArgs args;
    const char* part;     // a text the query holds ("" for a refused call)
    const char* absent;   // a text it must not hold, or null
  };
  // ForeignKeys takes the primary table in its first three texts and the foreign one in its last
  // three, and sorts by the columns of the side that was not given. For Statistics the number 0
  // keeps unique indexes and 1 lists the others too. A row-version request is still a valid query,
  // but one with the condition 0 = 1, so it returns columns and no rows.
  const Case cases[] = {
      {"catalog list refused", QvCatalog::Tables, args({"%", "", "", nullptr}), "", nullptr},
      {"schema list", QvCatalog::Tables, args({"", "%", "", nullptr}), "SELECT DISTINCT", "\"_File-Name\" ="},
      {"type list", QvCatalog::Tables, args({"", "", "", "%"}), "ORDER BY 4", nullptr},
      {"typed tables", QvCatalog::Tables, args({"", "kvtest", "%", "'VIEW'"}), "IN ('VIEW')", "IN ('T'"},
      {"column escape", QvCatalog::Columns, args({"", "%", "t", "A\\_B"}), "c1.\"_Field-Name\" = 'A_B'", "LIKE"},
      {"quoted table", QvCatalog::PrimaryKeys, args({"", "", "o'x"}), "K.TBLNAME = 'o''x'", nullptr},
      {"primary keys only", QvCatalog::PrimaryKeys, args({"", "", "t"}), "K.CNSTRTYPE = 'P'", nullptr},
      {"key columns pair up", QvCatalog::ForeignKeys, args({"", "s", "t", "", "", ""}),
       "FK.COLPOSITION = PK.COLPOSITION", nullptr},
      {"key sequence from 1", QvCatalog::ForeignKeys, args({"", "", "", "", "", "t"}), "FK.COLPOSITION + 1",
       nullptr},
      {"by foreign table", QvCatalog::ForeignKeys, args({"", "", "", "", "", "t"}), "ORDER BY 1, 2, 3, 9", nullptr},
      {"by primary table", QvCatalog::ForeignKeys, args({"", "", "t", "", "", ""}), "ORDER BY 5, 6, 7, 9", nullptr},
      {"unique only", QvCatalog::Statistics, args({"", "", "t"}, 0), "SI.IDXTYPE = 'U ' AND", nullptr},
      {"all indexes", QvCatalog::Statistics, args({"", "", "t"}, 1), "SI.TBL = 't'", "SI.IDXTYPE = 'U ' AND"},
      {"best row id", QvCatalog::SpecialColumns, args({"", "", "t"}, 1), "LIMIT 1", nullptr},
      {"row version", QvCatalog::SpecialColumns, args({"", "", "t"}, 2), "WHERE 0 = 1", nullptr},
      {"procedure pattern", QvCatalog::Procedures, args({"", "%", "staff%"}), "PROC_NAME LIKE 'staff%'", nullptr},
      {"privileges", QvCatalog::TablePrivileges, args({"", "", "t"}), "IN ('y', 'g')", nullptr},
      {"column privileges", QvCatalog::ColumnPrivileges, args({"", "", "t", "%"}), "REF = 'y'", "COL ="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvCatalogQuery q = QV_CatalogQuery(c.function, c.args, {});
    // A refused call shows itself by empty SQL, so there is no text to search.
    if (!*c.part) {
      EXPECT_TRUE(q.sql.empty()) << q.sql;
      continue;
    }
    EXPECT_TRUE(contains(q.sql, c.part)) << q.sql;
    if (c.absent) {
      EXPECT_FALSE(contains(q.sql, c.absent)) << q.sql;
    }
    EXPECT_TRUE(q.shapes.empty() || q.shapes.size() <= 19);
  }
}

TEST(QvCatalogSql, RemarksChangeTheSelectList) {
  const CatalogArgs a = args({"", "s", "t", "%"});
  // The description column is read only on request: the first query asks for it through its second
  // flag, and the second leaves both flags off.
  EXPECT_TRUE(contains(QV_CatalogQuery(QvCatalog::Columns, a, {false, true}).sql, "c1.\"_Desc\""));
  EXPECT_FALSE(contains(QV_CatalogQuery(QvCatalog::Tables, args({"", "s", "t", nullptr}), {}).sql, "\"_Desc\""));
}

// What TypeBlock::at reads from a NULL cell: no value a cell can hold, so a
// NULL never passes for -10 (SQL_WLONGVARCHAR).
constexpr int32_t kNullCell = INT32_MIN;

// A one-row block of SMALLINT and INTEGER columns laid out as SQLColumns'.
struct TypeBlock {
  // Columns 1 and 2 hold the size and the buffer length, which need four bytes, as a text column
  // can report 1073741823; the other five fit in two. Types and widths are in place before the row
  // storage is allocated.
  TypeBlock() {
    DatasetInit(&d, 7);
    d.colCount = 7;
    for (int c = 0; c < 7; ++c) {
      d.columns[c].type = c == 1 || c == 2 ? DST_INT32 : DST_INT16;
      d.columns[c].width = c == 1 || c == 2 ? 4 : 2;
    }
    DatasetRowsAlloc(&d, 1);
    d.rowCount = 1;
  }
  ~TypeBlock() { DatasetFree(&d); }
  // Widens either cell type to 32 bits so one expected array serves both. The indicator is tested
  // first, because the bytes of a NULL cell carry no value.
  int32_t at(int c) const {
    if (d.columns[c].indicators[0] == DATASET_NULL) return kNullCell;
    if (d.columns[c].type == DST_INT32) {
      int32_t v;
      std::memcpy(&v, Dataset_Cell(d.columns[c], 0), 4);
      return v;
    }
    int16_t v;
    std::memcpy(&v, Dataset_Cell(d.columns[c], 0), 2);
    return v;
  }
  Dataset d{};
};

TEST(QvCatalogSql, TypeCodesBecomeOdbcTypes) {
  struct Case {
    int16_t code;
    int32_t size;
    bool wide, odbc3;
    int32_t expected[7];  // DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DIGITS, RADIX, SQL_DATA_TYPE, SUB
  };
  constexpr int32_t N = kNullCell;
  // The same code can give different types: 1 becomes 12, or -9 on a wide connection, and a date
  // (2) becomes 9 or, for ODBC 3, 91, while its SQL_DATA_TYPE stays 9 with subcode 1. For code 5
  // the buffer is the precision plus two, 9 + 2 = 11.
  const Case cases[] = {
      {1, 20, false, false, {12, 20, 20, N, N, 12, N}},
      {1, 20, true, false, {-9, 20, 20, N, N, -9, N}},
      {31, 2, true, true, {-8, 2, 2, N, N, -8, N}},
      {2, 10, false, false, {9, 10, 6, N, N, 9, 1}},
      {2, 10, false, true, {91, 10, 6, N, N, 9, 1}},
      {34, 26, false, true, {93, 26, 16, 2, N, 9, 3}},  // size and digits as the catalogue declares them
      {38, 36, true, true, {-11, 36, 16, N, N, -11, N}},  // uuid
      {5, 9, false, true, {3, 9, 11, 2, 10, 3, N}},  // room for sign and point
      {4, 10, false, true, {4, 10, 4, 0, 10, 4, N}},
      {36, 1073741823, false, true, {-1, 1073741823, 1073741823, N, N, -1, N}},  // text
      {36, 1073741823, true, true, {-10, 1073741823, 1073741823, N, N, -10, N}},
      {36, 1073741823, true, false, {-10, 1073741823, 1073741823, N, N, -10, N}},
      {37, 1073741823, false, true, {-4, 1073741823, 1073741823, N, N, -4, N}},  // bytea
      {37, 1073741823, true, false, {-4, 1073741823, 1073741823, N, N, -4, N}},
      {99, 7, false, true, {99, 7, 7, 2, 10, 0, 0}},  // unknown codes stay
  };
  // Tells the rewrite which column plays which part; here the parts simply follow the block's
  // order.
  const QvTypeColumns k{0, 1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TypeBlock b;
    // The digits 2 and radix 10 are starting values that a known type must overwrite or set to
    // NULL where they do not apply. The unknown code 99 has to keep the row exactly as it is
    // written here.
    const int32_t start[7] = {c.code, c.size, c.size, 2, 10, 0, 0};
    for (int col = 0; col < 7; ++col) DVZ_SetIntCell(&b.d, col, 0, start[col]);
    QV_MapTypeCodes(&b.d, 0, k, c.wide, c.odbc3);
    for (int col = 0; col < 7; ++col) EXPECT_EQ(b.at(col), c.expected[col]) << "column " << col;
  }
}

TEST(QvTypeInfo, RowsBySqlType) {
  struct Case {
    int16_t type;
    bool wide, odbc3;
    size_t count;
    const char* first;
    int16_t dataType;
  };
  // Type 0 asks for the full list, and another code for the row that serves it. A date row carries
  // the code asked for, 9 or 91, whichever ODBC version is set. The code -5 has no row of its own
  // and is answered with "character".
  const Case cases[] = {
      {0, false, true, 14, "character", 1},
      {0, true, true, 14, "character", -8},  // a wide connection lists its text types wide
      {-5, false, true, 1, "character", 1},
      {6, false, true, 1, "float", 8},
      {7, false, true, 1, "real", 7},
      {9, false, true, 1, "date", 9},
      {91, false, false, 1, "date", 91},
      {-9, false, true, 0, nullptr, 0},  // wide rows only on a wide connection
      {-9, true, true, 1, "varchar", -9},
      {-1, false, true, 1, "text", -1},
      {-1, true, false, 1, "text", -1},
      {-10, false, true, 0, nullptr, 0},
      {-10, true, true, 1, "text", -10},
      {-4, false, true, 1, "bytea", -4},
      {-4, true, false, 1, "bytea", -4},
      {-5, true, true, 1, "character", 1},
      {-11, true, true, 0, nullptr, 0},
      // Types the server lacks are not offered; its boolean is the bit type.
      {-6, false, true, 0, nullptr, 0},
      {-2, false, true, 0, nullptr, 0},
      {-3, true, true, 0, nullptr, 0},
      {-7, false, true, 1, "boolean", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto rows = QV_TypeRows(c.type, c.wide, c.odbc3);
    // Has to be an ASSERT, as rows[0] below does not exist in a list that came out empty.
    ASSERT_EQ(rows.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_STREQ(rows[0]->typeName, c.first);
    // In the full list just the leading name is compared, so the dataType given for type 0 is not
    // used.
    if (c.count == 1) {
      EXPECT_EQ(rows[0]->dataType, c.dataType);
    }
  }
  auto all3 = QV_TypeRows(0, false, true);
  auto all2 = QV_TypeRows(0, false, false);
  // Entry 8 is the date row: in the full list its code follows the ODBC version, unlike in a
  // request for one date code.
  EXPECT_EQ(all3[8]->dataType, 91);
  EXPECT_EQ(all2[8]->dataType, 9);
  // The long types are listed under the server's names; the wide one only
  // on a wide connection.
  struct Listed {
    bool wide;
    int16_t dataType;
    const char* name;  // nullptr: not listed
  };
  // In the full list the long text type appears once, as -1 or as -10 depending on the connection.
  // A wide connection therefore does not list -1, although a direct request for it is answered in
  // the cases above.
  const Listed listed[] = {
      {false, -1, "text"}, {false, -4, "bytea"}, {false, -10, nullptr},
      {true, -1, nullptr}, {true, -4, "bytea"},  {true, -10, "text"},
  };
  for (const Listed& l : listed) {
    SCOPED_TRACE(std::to_string(l.dataType) + (l.wide ? " wide" : " narrow"));
    std::vector<const char*> names;
    for (const TypeInfoRow* row : QV_TypeRows(0, l.wide, true))
      if (row->dataType == l.dataType) names.push_back(row->typeName);
    ASSERT_EQ(names.size(), l.name ? 1u : 0u);
    if (l.name) {
      EXPECT_STREQ(names[0], l.name);
    }
  }
}

TEST(QvInfo, FixedAnswers) {
  struct Case {
    uint16_t code;
    int32_t number;
    const char* text;
  };
  // A row with a text is compared by text, the others by number. The backslash for 14, the search
  // pattern escape, has to agree with the escape character QV_Filter understands, since
  // applications use this answer to build their arguments.
  const Case cases[] = {
      {29, 0, "\""}, {14, 0, "\\"}, {8, 191, nullptr}, {35, 63, nullptr}, {85, 0, nullptr},
      {72, 15, nullptr}, {65003, 51, nullptr}, {10, 0, "03.50.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto answer = QV_InfoAnswer(c.code);
    ASSERT_TRUE(answer.has_value());
    if (c.text) {
      EXPECT_STREQ(answer->text, c.text);
    }
    else EXPECT_EQ(answer->number, c.number);
  }
  // A code without a fixed answer gives an empty optional, which a caller can tell apart from an
  // answer of 0 such as that of code 85.
  for (uint16_t unanswered : {6, 16, 17, 122, 171, 9999}) EXPECT_FALSE(QV_InfoAnswer(unanswered)) << unanswered;
}

TEST(QvInitialSql, DefaultExtension) {
  struct Case {
    const char* name;
    int type;
    const char* result;
  };
  const std::string longName(4000, 'x');
  // Type 2 adds the extension where there is none, type 1 also replaces an existing one, and type
  // 0 removes it and adds nothing. Only a dot inside the last path component counts, and not a
  // leading one: .profile is a whole name and becomes .profile.sql.
  const Case cases[] = {
      {"setup", 2, "setup.sql"},
      {"setup.txt", 2, "setup.txt"},
      {"/etc/kv.d/setup", 2, "/etc/kv.d/setup.sql"},  // the dot of a directory is no extension
      {"/home/u/.profile", 2, "/home/u/.profile.sql"},
      {"setup.txt", 1, "setup.sql"},
      {"setup", 1, "setup.sql"},
      {"setup.txt", 0, "setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathDefaultExt(c.name, "sql", c.type), c.result);
  }
  EXPECT_EQ(PathDefaultExt(longName, "sql", 2), longName + ".sql");  // no fixed buffer
  // Without a connection the call fails with -1 before the file name matters.
  EXPECT_EQ(QV_RunInitialSql(nullptr, "x"), -1);
}

}  // namespace

namespace {

// The table registers every catalog and type-information slot, and the
// fetch that hands out type rows and rewrites catalog rows.
TEST(QvCatalogSlots, TheOperationsTableCarriesThem) {
  // Starts out zeroed, so the ops pointer used at the end must have been set by backend_register.
  BackendRecord record{};
  ASSERT_EQ(backend_register(&record), 0);
  const DriverOps& ops = QV_Operations();
  // Compares function addresses, so a slot that is left empty or wired to the wrong routine fails
  // here and not in a running application.
  EXPECT_EQ(ops.DRV_DDTables, &QV_DDTables);
  EXPECT_EQ(ops.DRV_DDColumns, &QV_DDColumns);
  EXPECT_EQ(ops.DRV_DDForeignKeys, &QV_DDForeignKeys);
  EXPECT_EQ(ops.DRV_DDTypeInfo, &QV_DDTypeInfo);
  EXPECT_EQ(ops.DRV_Fetch, &QV_FetchResult);
  EXPECT_EQ(ops.DRV_GetInfo, &QV_GetInfo);
  // Reads through the registered record and not through QV_Operations, to show that registration
  // hands out a usable table.
  EXPECT_NE(record.ops->DRV_DDStatistics, nullptr);
}

}  // namespace
