// The catalog functions: the handlers' argument checks, defaults, quote
// removal and table-type lists (against a recording back end, in-process);
// the test back end's answers from its table store; and both character
// forms of every catalog entry point of the test driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/catalog.h"
#include "tests/odbc/kvtest/kvtest_store.h"
#include "tests/odbc/kvtest/kvtest_stmt.h"
#include "tests/odbc/kvtest_driver.h"

namespace {

// ODBC takes its text arguments as non-const pointers. The cast keeps the caller's storage,
// usually a literal, so nothing may be written through the result.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
// Takes char16_t literals, whose units are 16 bits on every platform, instead of L"" literals,
// whose wchar_t may be 32 bits. The cast relies on SQLWCHAR being a 16-bit unit too.
SQLWCHAR* wide(const char16_t* s) {
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s));
}

using OptionalText = std::optional<std::string>;

// ---- table-type lists ---------------------------------------------------------

TEST(CatalogTableTypes, NormalisedAndAdjustedByTheConnection) {
  // An empty optional stands for a null list and is distinct from the empty text: with no flags
  // set, each comes back as itself.
  struct Case {
    OptionalText list;
    uint32_t flags;
    OptionalText expected;
  };
  // An element loses the blanks and tabs around it and any quotes in it, then gets a fresh pair: "
  // 'SYSTEM TABLE'  ,\tVIEW  " gives 'SYSTEM TABLE','VIEW', with the inner blank kept. An empty
  // element survives as '', letter case is left alone, and a list that starts with the element %
  // shrinks to a bare %.
  const Case cases[] = {
      {std::nullopt, 0, std::nullopt},
      {"", 0, ""},
      {"%", 0, "%"},
      {"%,TABLE", 0, "%"},
      {"TABLE", 0, "'TABLE'"},
      {"TABLE, VIEW", 0, "'TABLE','VIEW'"},
      {"'TABLE','VIEW'", 0, "'TABLE','VIEW'"},
      {"table ,view", 0, "'table','view'"},
      {"  'SYSTEM TABLE'  ,\tVIEW  ", 0, "'SYSTEM TABLE','VIEW'"},
      {"TA'BLE", 0, "'TABLE'"},
      {"TABLE,,VIEW", 0, "'TABLE','','VIEW'"},
      // Include views: only a list naming TABLE (exactly, in upper case)
      // and not VIEW gains VIEW.
      {"'TABLE'", CONN_INCLUDE_VIEWS, "'TABLE','VIEW'"},
      {"TABLE,SYNONYM", CONN_INCLUDE_VIEWS, "'TABLE','SYNONYM','VIEW'"},
      {"table", CONN_INCLUDE_VIEWS, "'table'"},
      {"TABLE,VIEW", CONN_INCLUDE_VIEWS, "'TABLE','VIEW'"},
      {"SYSTEM TABLE", CONN_INCLUDE_VIEWS, "'SYSTEM TABLE'"},
      {std::nullopt, CONN_INCLUDE_VIEWS, std::nullopt},
      // Include all: every type.
      {"TABLE", CONN_INCLUDE_ALL, ""},
      {std::nullopt, CONN_INCLUDE_ALL, ""},
      {"TABLE", CONN_INCLUDE_VIEWS | CONN_INCLUDE_ALL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list.value_or("(null)") + " flags " + std::to_string(c.flags));
    std::optional<std::string_view> list;
    // The view points into the string held by the case, which outlives the call. Without a list it
    // stays unset, so null does not turn into an empty text.
    if (c.list) list = *c.list;
    EXPECT_EQ(Catalog_TableTypes(list, c.flags), c.expected);
  }
}

// ---- the handlers against a recording back end --------------------------------

// What the last catalog operation received.
struct Received {
  // -1 means that no catalog operation was called; the tests of refused arguments depend on it.
  int slot = -1;
  // The texts are copied, because the pointers in the arguments are only sure to be valid during
  // the call. A null pointer is kept as an empty optional, apart from "".
  std::vector<OptionalText> texts;
  uint16_t numbers[2] = {};
  int32_t nullable = 0;
};
// The recorder has to be global, since the operations are plain function pointers and can carry no
// state of their own. The fixture resets it together with the two counters below.
Received received;
int backendAnswer = 0;
int closes = 0;

// Each number makes a separate function with its own address, so the recorded slot tells which
// member of the operations table the handler called. The numbers here must agree with those in the
// fixture's constructor and in the cases.
template <int Slot>
int record_call(BackendHandle, const CatalogArgs* args) {
  received.slot = Slot;
  received.texts.clear();
  for (int i = 0; i < args->textCount; ++i)
    received.texts.push_back(args->texts[i] ? OptionalText(args->texts[i]) : std::nullopt);
  // Both numbers are copied for every operation, whether or not it uses them, so args->numbers
  // must hold at least as many bytes as the record.
  std::memcpy(received.numbers, args->numbers, sizeof received.numbers);
  received.nullable = args->nullable;
  // The arguments are recorded before the answer is given, so a call that is made to fail still
  // shows what it received.
  return backendAnswer;
}

int count_close(BackendHandle) {
  ++closes;
  return 0;
}

// Runs the handlers in-process on a bare statement, with no driver loaded. A handler reaches the
// recorders through stmt.connection and that connection's operations table, so a test sees both
// what the handler returned and what it passed on.
class CatalogHandler : public ::testing::Test {
 protected:
  CatalogHandler() {
    DriverOps_FillEmpty(conn.ops);
    conn.ops.DRV_DDColumnPrivileges = &record_call<25>;
    conn.ops.DRV_DDColumns = &record_call<26>;
    conn.ops.DRV_DDForeignKeys = &record_call<27>;
    conn.ops.DRV_DDPrimaryKeys = &record_call<28>;
    conn.ops.DRV_DDProcedureColumns = &record_call<29>;
    conn.ops.DRV_DDProcedures = &record_call<30>;
    conn.ops.DRV_DDSpecialColumns = &record_call<31>;
    conn.ops.DRV_DDStatistics = &record_call<32>;
    conn.ops.DRV_DDTablePrivileges = &record_call<33>;
    conn.ops.DRV_DDTables = &record_call<34>;
    conn.ops.DRV_CloseCursor = &count_close;
    stmt.connection = &conn;
    // The globals outlive each fixture object. Without this reset, the failure code set by one
    // test would make the handlers fail in the next.
    received = {};
    backendAnswer = 0;
    closes = 0;
  }

  // Leaves qualifier and owner null and always passes the type list as terminated text, so that
  // only the name, its length and the types vary between callers.
  SQLRETURN tables(const char* name, SQLSMALLINT nameLength, const char* types) {
    // The character type is spelled out because a bare nullptr gives the compiler nothing to
    // deduce it from.
    return Catalog_Tables<SQLCHAR>(&stmt, nullptr, SQL_NTS, nullptr, SQL_NTS, text(name),
                                   nameLength, text(types), SQL_NTS);
  }

  // Declared before the statement that points to it, so it is destroyed after that statement.
  Connection conn;
  Statement stmt;
};

using Call = std::function<SQLRETURN(Statement*)>;
// A typed null: it lets the handler templates deduce SQLCHAR, which a plain nullptr could not do.
SQLCHAR* const kNone = nullptr;
SQLCHAR* const kT = text("T");

// A null text is replaced before the back end sees it, by "" or by the match-all pattern "%"
// depending on the argument. Calls that require a table name get "T", since a null there is
// refused.
TEST_F(CatalogHandler, NullArgumentsTakeTheirDefaults) {
  struct Case {
    const char* what;
    Call call;
    int slot;
    std::vector<OptionalText> texts;
  };
  const Case cases[] = {
      {"ColumnPrivileges",
       [](Statement* s) {
         return Catalog_ColumnPrivileges(s, kNone, SQL_NTS, kNone, SQL_NTS, kT, SQL_NTS, kNone,
                                         SQL_NTS);
       },
       25, {"", "", "T", "%"}},
      {"Columns",
       [](Statement* s) {
         // The column name is null with length 0 and still becomes "%". The null pointer decides,
         // not the length: a non-null name of length 0 arrives as "", as the quote-removal cases
         // show.
         return Catalog_Columns(s, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS, kNone, 0);
       },
       26, {"", "%", "%", "%"}},
      {"ForeignKeys",
       [](Statement* s) {
         // Neither table is named, yet the call goes through with six empty texts. The handler
         // does not insist on a table here, as it does for PrimaryKeys.
         return Catalog_ForeignKeys(s, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS, kNone,
                                    SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS);
       },
       27, {"", "", "", "", "", ""}},
      {"PrimaryKeys",
       [](Statement* s) {
         return Catalog_PrimaryKeys(s, kNone, SQL_NTS, kNone, SQL_NTS, kT, SQL_NTS);
       },
       28, {"", "", "T"}},
      {"ProcedureColumns",
       [](Statement* s) {
         return Catalog_ProcedureColumns(s, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS, kNone,
                                         SQL_NTS);
       },
       29, {"", "%", "%", "%"}},
      {"Procedures",
       [](Statement* s) {
         return Catalog_Procedures(s, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS);
       },
       30, {"", "%", "%"}},
      {"SpecialColumns",
       [](Statement* s) {
         // Only the texts are compared in this test; the identifier type, scope and nullability
         // are covered by NumbersFollowTheTexts.
         return Catalog_SpecialColumns(s, SQL_BEST_ROWID, kNone, SQL_NTS, kNone, SQL_NTS, kT,
                                       SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE);
       },
       31, {"", "", "T"}},
      {"Statistics",
       [](Statement* s) {
         return Catalog_Statistics(s, kNone, SQL_NTS, kNone, SQL_NTS, kT, SQL_NTS,
                                   SQL_INDEX_UNIQUE, SQL_QUICK);
       },
       32, {"", "", "T"}},
      {"TablePrivileges",
       [](Statement* s) {
         return Catalog_TablePrivileges(s, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS);
       },
       33, {"", "%", "%"}},
      {"Tables",
       [](Statement* s) {
         // The type list is the one text here without a default: null stays null. The test back
         // end then lists tables of every type, as it also does for an empty list.
         return Catalog_Tables(s, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS, kNone, SQL_NTS);
       },
       34, {"", "%", "%", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the slot back to -1, so a handler that never reached the back end cannot pass on the
    // record of the case before.
    received = {};
    // The statement is shared by all the cases, and the one before left a result open. Resetting
    // state and flags makes the final check speak for this call alone.
    stmt.state = 1;
    stmt.flags = 0;
    EXPECT_EQ(c.call(&stmt), SQL_SUCCESS);
    EXPECT_EQ(received.slot, c.slot);
    EXPECT_EQ(received.texts, c.texts);
    // The result is open: the application fetches it next.
    EXPECT_TRUE(Stmt_HasOpenResult(stmt));
  }
}

// Every case must fail with the same code and before the back end is called. The arguments beside
// the bad one are acceptable, so the refusal can only come from the one named in the case.
TEST_F(CatalogHandler, BadLengthsAndMissingNamesAreRefused) {
  struct Case {
    const char* what;
    Call call;
  };
  // SQL_NTS is -3, and both its neighbours -2 and -4 are refused below, as are values further off.
  // A negative length is therefore accepted only when it equals SQL_NTS exactly.
  const Case cases[] = {
      {"PrimaryKeys without a table",
       [](Statement* s) {
         // Qualifier and owner are given, which does not make up for the missing table name.
         return Catalog_PrimaryKeys(s, kT, SQL_NTS, kT, SQL_NTS, kNone, SQL_NTS);
       }},
      {"Statistics without a table",
       [](Statement* s) {
         return Catalog_Statistics(s, kNone, 0, kNone, 0, kNone, 0, SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SpecialColumns without a table",
       [](Statement* s) {
         return Catalog_SpecialColumns(s, SQL_BEST_ROWID, kNone, 0, kNone, 0, kNone, 0,
                                       SQL_SCOPE_CURROW, SQL_NULLABLE);
       }},
      {"ColumnPrivileges without a table",
       [](Statement* s) {
         return Catalog_ColumnPrivileges(s, kNone, 0, kNone, 0, kNone, 0, kT, SQL_NTS);
       }},
      {"Columns with a negative column length",
       [](Statement* s) {
         return Catalog_Columns(s, kNone, 0, kNone, 0, kT, SQL_NTS, kT, -5);
       }},
      // SQLTables checks its lengths like the other nine: a negative length
      // is not read as "up to the terminator".
      {"Tables with a negative table-type length",
       [](Statement* s) { return Catalog_Tables(s, kNone, 0, kNone, 0, kT, SQL_NTS, kT, -1); }},
      {"Tables with a negative qualifier length",
       [](Statement* s) { return Catalog_Tables(s, kT, -2, kNone, 0, kNone, 0, kNone, 0); }},
      {"ForeignKeys with a negative foreign-key table length",
       [](Statement* s) {
         // The bad length belongs to the last of the six names, so the check has to run through to
         // the end of the argument list.
         return Catalog_ForeignKeys(s, kNone, 0, kNone, 0, kT, SQL_NTS, kNone, 0, kNone, 0, kT,
                                    -100);
       }},
      {"Procedures with a negative name length",
       [](Statement* s) { return Catalog_Procedures(s, kNone, 0, kNone, 0, kT, -4); }},
      {"TablePrivileges with a negative owner length",
       [](Statement* s) { return Catalog_TablePrivileges(s, kNone, 0, kT, -9, kT, SQL_NTS); }},
      {"ProcedureColumns with a negative qualifier length",
       [](Statement* s) {
         return Catalog_ProcedureColumns(s, kT, -7, kNone, 0, kNone, 0, kNone, 0);
       }},
      {"wide Columns with a negative table length",
       [](Statement* s) {
         // The wide form applies the same length rule; -6 is refused before any conversion result
         // could reach the back end.
         return Catalog_Columns<SQLWCHAR>(s, nullptr, 0, nullptr, 0, wide(u"T"), -6, nullptr, 0);
       }},
      {"wide PrimaryKeys without a table",
       [](Statement* s) {
         return Catalog_PrimaryKeys<SQLWCHAR>(s, nullptr, 0, nullptr, 0, nullptr, SQL_NTS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received = {};
    // Cleared so that the 21 checked below comes from this call and is not left over from the
    // previous case.
    stmt.diag.pendingError = 0;
    EXPECT_EQ(c.call(&stmt), SQL_ERROR);
    EXPECT_EQ(stmt.diag.pendingError, 21);  // S1009
    EXPECT_EQ(received.slot, -1) << "the back end was asked";
  }
}

TEST_F(CatalogHandler, NamesLoseOneEnclosingPairOfQuotesAndKeepTheirLength) {
  struct Case {
    const char* name;
    SQLSMALLINT length;
    const char* expected;
  };
  // The length is applied before the quotes are looked at: "ab"cd with length 4 is first cut to
  // "ab" in quotes, then gives ab. The quotes must be a matching pair of two separate characters,
  // so a lone quote and a mixed pair stay as they are, and a doubled pair loses only its outer
  // one.
  const Case cases[] = {
      {"\"Customer\"", SQL_NTS, "Customer"},
      {"'orders'", SQL_NTS, "orders"},
      {"\"\"", SQL_NTS, ""},
      {"\"", SQL_NTS, "\""},
      {"\"mixed'", SQL_NTS, "\"mixed'"},
      {"\"\"twice\"\"", SQL_NTS, "\"twice\""},
      {"CUSTOMERS", 4, "CUST"},
      {"\"ab\"cd", 4, "ab"},
      {"ignored", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(tables(c.name, c.length, "TABLE"), SQL_SUCCESS);
    // Stops here on a wrong count, because the checks below index into the vector.
    ASSERT_EQ(received.texts.size(), 4u);
    EXPECT_EQ(received.texts[CAT_NAME], c.expected);
    // The table types keep their quotes and are normalised.
    EXPECT_EQ(received.texts[CAT_TABLE_TYPES], "'TABLE'");
  }
}

// The flags are changed between calls on the same statement, so the handler has to read them from
// the connection on each call instead of remembering them.
TEST_F(CatalogHandler, TableTypesFollowTheConnectionsIncludeFlags) {
  ASSERT_EQ(tables("T", SQL_NTS, "table ,view"), SQL_SUCCESS);
  EXPECT_EQ(received.texts[CAT_TABLE_TYPES], "'table','view'");
  conn.flags |= CONN_INCLUDE_VIEWS;
  ASSERT_EQ(tables("T", SQL_NTS, "'TABLE'"), SQL_SUCCESS);
  EXPECT_EQ(received.texts[CAT_TABLE_TYPES], "'TABLE','VIEW'");
  // The include-views flag is still set at this point. Include-all wins over it and replaces the
  // list with the empty text, which means every type.
  conn.flags |= CONN_INCLUDE_ALL;
  ASSERT_EQ(tables("T", SQL_NTS, "'TABLE'"), SQL_SUCCESS);
  EXPECT_EQ(received.texts[CAT_TABLE_TYPES], "");
}

TEST_F(CatalogHandler, WideTextsArriveAsUtf8) {
  // The length 5 counts UTF-16 units, not bytes: it cuts TABLE_NAME_CUT to TABLE. The quotes
  // around the owner are removed in the wide form as well.
  ASSERT_EQ(Catalog_Columns<SQLWCHAR>(&stmt, nullptr, SQL_NTS, wide(u"\"Ow\u00e9r\""), SQL_NTS,
                                      wide(u"TABLE_NAME_CUT"), 5, wide(u"\U0001F600\u20AC"),
                                      SQL_NTS),
            SQL_SUCCESS);
  // The accented letter becomes two bytes. U+1F600, which takes a surrogate pair of two units in
  // UTF-16, becomes one four-byte sequence and not two separate three-byte ones, and the euro sign
  // becomes three bytes.
  const std::vector<OptionalText> expected = {"", "Ow\xC3\xA9r", "TABLE",
                                              "\xF0\x9F\x98\x80\xE2\x82\xAC"};
  EXPECT_EQ(received.texts, expected);
  // A wide type list goes through the same normalisation as a narrow one, so each element comes
  // out trimmed and quoted.
  ASSERT_EQ(Catalog_Tables<SQLWCHAR>(&stmt, nullptr, 0, nullptr, 0, wide(u"T"), SQL_NTS,
                                     wide(u"table,view"), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(received.texts[CAT_TABLE_TYPES], "'table','view'");
}

// Statistics and SpecialColumns share the same two-element number array under different index
// names, so a mix-up of positions would show here. Nullability travels in a field of its own.
TEST_F(CatalogHandler, NumbersFollowTheTexts) {
  ASSERT_EQ(Catalog_Statistics<SQLCHAR>(&stmt, nullptr, 0, nullptr, 0, kT, SQL_NTS,
                                        SQL_INDEX_ALL, SQL_ENSURE),
            SQL_SUCCESS);
  EXPECT_EQ(received.numbers[CAT_UNIQUE], SQL_INDEX_ALL);
  EXPECT_EQ(received.numbers[CAT_ACCURACY], SQL_ENSURE);
  // The identifier type comes before the names in the argument list and the scope after them; both
  // still land in the number array. Three different settings are used so that each can be told
  // apart by its constant.
  ASSERT_EQ(Catalog_SpecialColumns<SQLCHAR>(&stmt, SQL_ROWVER, nullptr, 0, nullptr, 0, kT,
                                            SQL_NTS, SQL_SCOPE_TRANSACTION, SQL_NO_NULLS),
            SQL_SUCCESS);
  EXPECT_EQ(received.numbers[CAT_IDENTIFIER_TYPE], SQL_ROWVER);
  EXPECT_EQ(received.numbers[CAT_SCOPE], SQL_SCOPE_TRANSACTION);
  EXPECT_EQ(received.nullable, SQL_NO_NULLS);
}

TEST_F(CatalogHandler, AnOpenResultIsClosedFirst) {
  // Sets by hand the state of a statement that has been executed and still has a result, without
  // running anything.
  stmt.state = 2;
  stmt.flags = STMT_EXECUTED;
  EXPECT_EQ(tables("T", SQL_NTS, "TABLE"), SQL_SUCCESS);
  // Exactly one close: the old result goes, and the open result seen next is the one the catalog
  // call made.
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(Stmt_HasOpenResult(stmt));
}

TEST_F(CatalogHandler, BackEndFailureLeavesItsCodeAndNoResult) {
  // The recorder returns this value as its answer, and the handler must turn it into SQL_ERROR
  // while keeping the code itself unchanged in the diagnostics.
  backendAnswer = 10;
  EXPECT_EQ(tables("T", SQL_NTS, "TABLE"), SQL_ERROR);
  EXPECT_EQ(stmt.diag.pendingError, 10);
  EXPECT_FALSE(Stmt_HasOpenResult(stmt));
}

// ---- the test back end's answers ------------------------------------------------

class CatalogBackend : public ::testing::Test {
 protected:
  // Calls the back end's operations directly, without the handlers in between. Nothing fills in
  // defaults, strips quotes or normalises type lists here, so the tests pass the texts in the form
  // a handler would deliver.
  CatalogBackend() {
    kvtest::add_statement_ops(ops);
    kvtest::add_catalog_ops(ops);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(Backend_AddConnection(&connection, &conn), 0);
    EXPECT_EQ(ops.DRV_AllocStmt(conn, &stmt), 0);
    // The two table names differ only where one has an underscore, so an unescaped _ in a pattern
    // matches both and an escaped one matches just CAT_ONE. The two inserted rows are the row
    // count that the statistics test expects.
    for (const char* command :
         {"CREATE TABLE CAT_ONE (id INTEGER, name VARCHAR(20), price NUMERIC(10,2), "
          "note NVARCHAR(5), day DATE, d DOUBLE)",
          "CREATE TABLE CATXONE (x SMALLINT)", "INSERT INTO CAT_ONE VALUES (1, 'a', 2, 'b', NULL, 1.5)",
          "INSERT INTO CAT_ONE VALUES (2, 'c', 3, 'd', NULL, 2.5)"}) {
      int64_t rows = 0;
      EXPECT_EQ(ops.DRV_ExecDirect(stmt, command, nullptr, 0, nullptr, &rows), 0) << command;
    }
  }
  // The tables are dropped first, while the statement needed to run the commands still exists;
  // then the statement and the connection go, in the reverse order of their creation.
  ~CatalogBackend() override {
    for (const char* command : {"DROP TABLE CAT_ONE", "DROP TABLE CATXONE"}) {
      int64_t rows = 0;
      // The answer is ignored so that a failed drop does not keep the rest of the clean-up from
      // running.
      ops.DRV_ExecDirect(stmt, command, nullptr, 0, nullptr, &rows);
    }
    ops.DRV_FreeStmt(stmt);
    Backend_Remove(conn);
  }

  // The rows of the operation's result; column k of each row as text.
  using Op = int (*)(BackendHandle, const CatalogArgs*);
  // Runs one operation and reads the rows straight from the back end's statement object, with no
  // fetching. Only the first number can be set; the other stays 0 from the initialiser.
  std::vector<std::vector<std::string>> rows(Op op, std::vector<const char*> texts,
                                             uint16_t number0 = 0) {
    CatalogArgs args{};
    args.textCount = static_cast<int32_t>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) args.texts[i] = texts[i];
    args.numbers[0] = number0;
    // An ASSERT cannot be used in a function that returns a value, so a failed operation is
    // reported here and the function goes on.
    EXPECT_EQ(op(stmt, &args), 0);
    std::vector<std::vector<std::string>> out;
    const kvtest::Stmt* s = kvtest::find(stmt);
    // A statement without a result gives no rows, which a caller cannot tell from an empty result
    // except by the check on the answer above.
    if (!s || !s->result) return out;
    for (const auto& row : s->result->rows) {
      std::vector<std::string> cells;
      // NULL becomes the word NULL and integers their decimal digits; every other kind is taken
      // from its text member. Expected values can then be written as plain strings.
      for (const kvtest::Value& v : row)
        cells.push_back(v.kind == kvtest::Value::Null  ? "NULL"
                        : v.kind == kvtest::Value::Int ? std::to_string(v.i)
                                                       : v.s);
      out.push_back(cells);
    }
    return out;
  }
  // One column of every row.
  std::vector<std::string> column(Op op, std::vector<const char*> texts, size_t k,
                                  uint16_t number0 = 0) {
    std::vector<std::string> out;
    // at() throws when a row has fewer columns than k, instead of reading past its end.
    for (const auto& row : rows(op, texts, number0)) out.push_back(row.at(k));
    return out;
  }

  DriverOps ops{};
  BackendConnection connection;
  BackendHandle conn = 0;
  BackendHandle stmt = 0;
};

using Names = std::vector<std::string>;

TEST_F(CatalogBackend, TablesMatchPatternsAndTypes) {
  struct Case {
    const char* qualifier;
    const char* owner;
    const char* name;
    const char* types;
    Names expected;
  };
  // Matching ignores case and must cover the whole name: cat_one finds both tables because _
  // stands for any one character, while CAT_ON finds none. An empty name matches nothing. A null,
  // empty or % type list does not filter, and the type names are compared without regard to case.
  const Case cases[] = {
      {"", "%", "CAT%", nullptr, {"CATXONE", "CAT_ONE"}},
      {"", "%", "cat_one", nullptr, {"CATXONE", "CAT_ONE"}},
      {"", "%", "CAT\\_ONE", nullptr, {"CAT_ONE"}},
      {"", "%", "%XONE", "", {"CATXONE"}},
      {"", "%", "CAT_ON", nullptr, {}},
      {"", "%", "", nullptr, {}},
      {"", "%", "CAT%", "'TABLE','VIEW'", {"CATXONE", "CAT_ONE"}},
      {"", "%", "CAT%", "'table'", {"CATXONE", "CAT_ONE"}},
      {"", "%", "CAT%", "%", {"CATXONE", "CAT_ONE"}},
      {"", "%", "CAT%", "'VIEW'", {}},
      // The store has no owners or catalogs.
      {"", "dbo", "CAT%", nullptr, {}},
      {"main", "%", "CAT%", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " types " + (c.types ? c.types : "(null)"));
    // In the order of their names (bytes: 'X' before '_').
    EXPECT_EQ(column(ops.DRV_DDTables, {c.qualifier, c.owner, c.name, c.types}, 2), c.expected);
  }
  // The special lists: types, catalogs and owners.
  EXPECT_EQ(rows(ops.DRV_DDTables, {"", "", "", "%"}),
            (std::vector<Names>{{"NULL", "NULL", "NULL", "TABLE", "NULL"}}));
  // A lone % in the qualifier or owner position, with the other texts empty, asks for the list of
  // catalogs or owners. The store has neither, so the answer is empty and not an error.
  EXPECT_TRUE(rows(ops.DRV_DDTables, {"%", "", "", ""}).empty());
  EXPECT_TRUE(rows(ops.DRV_DDTables, {"", "%", "", ""}).empty());
}

TEST_F(CatalogBackend, ColumnsDescribeTheStoresColumns) {
  // TABLE_NAME COLUMN_NAME DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH
  // DECIMAL_DIGITS NUM_PREC_RADIX NULLABLE ... SQL_DATA_TYPE SQL_DATETIME_SUB
  // CHAR_OCTET_LENGTH ORDINAL_POSITION IS_NULLABLE.
  auto all = rows(ops.DRV_DDColumns, {"", "%", "CAT\\_ONE", "%"});
  // Stops on any other count, because the loop below uses the same index into the expected rows.
  ASSERT_EQ(all.size(), 6u);
  // Leaves out the catalog, owner and table name (0 to 2) and the remarks and default value (11
  // and 12), so position 0 of a picked row is the column name.
  auto pick = [](const Names& row) {
    return Names{row[3], row[4], row[5], row[6], row[7], row[8], row[9],
                 row[10], row[13], row[14], row[15], row[16], row[17]};
  };
  // Names created in lower case are reported in upper case. The buffer length depends on the type:
  // NUMERIC(10,2) needs 12, its 10 digits plus sign and point, and NVARCHAR(5) needs 10 bytes at
  // two per character. DATE shows 91 as its concise type but splits into type 9 with subcode 1,
  // and DOUBLE counts its radix in base 2.
  const std::vector<Names> expected = {
      {"ID", "4", "INTEGER", "10", "4", "0", "10", "1", "4", "NULL", "NULL", "1", "YES"},
      {"NAME", "12", "VARCHAR", "20", "20", "NULL", "NULL", "1", "12", "NULL", "20", "2", "YES"},
      {"PRICE", "2", "NUMERIC", "10", "12", "2", "10", "1", "2", "NULL", "NULL", "3", "YES"},
      {"NOTE", "-9", "NVARCHAR", "5", "10", "NULL", "NULL", "1", "-9", "NULL", "10", "4", "YES"},
      {"DAY", "91", "DATE", "10", "6", "NULL", "NULL", "1", "9", "1", "NULL", "5", "YES"},
      {"D", "8", "DOUBLE", "15", "8", "NULL", "2", "1", "8", "NULL", "NULL", "6", "YES"},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i][2], "CAT_ONE");
    EXPECT_EQ(pick(all[i]), expected[i]);
  }
  // Column patterns, and every table the table pattern matches.
  EXPECT_EQ(column(ops.DRV_DDColumns, {"", "%", "CAT_ONE", "%A%"}, 3), (Names{"NAME", "DAY"}));
  // A single _ matches the columns whose names have one character. X comes before D because rows
  // are grouped by table in name order, CATXONE ahead of CAT_ONE; within a table the columns keep
  // their position, as NAME before DAY shows above.
  EXPECT_EQ(column(ops.DRV_DDColumns, {"", "%", "CAT%", "_"}, 3), (Names{"X", "D"}));
  EXPECT_TRUE(rows(ops.DRV_DDColumns, {"", "%", "NO_SUCH_TABLE", "%"}).empty());
}

TEST_F(CatalogBackend, StatisticsGiveTheRowCountOfTheNamedTable) {
  // One row describes the table itself: type 0 is SQL_TABLE_STAT, and the 2 is the cardinality,
  // the number of rows inserted by the fixture. The index columns and the page count stay NULL.
  // The name is found without regard to case and reported as stored.
  EXPECT_EQ(rows(ops.DRV_DDStatistics, {"", "", "cat_one"}, SQL_INDEX_ALL),
            (std::vector<Names>{{"NULL", "NULL", "CAT_ONE", "NULL", "NULL", "NULL", "0", "NULL",
                                 "NULL", "NULL", "2", "NULL", "NULL"}}));
  // An ordinary name, not a pattern.
  EXPECT_TRUE(rows(ops.DRV_DDStatistics, {"", "", "CAT_ON_"}).empty());
  // Here % is an ordinary character as well, so no table matches; an unknown table gives an empty
  // result and not a failure.
  EXPECT_TRUE(rows(ops.DRV_DDStatistics, {"", "", "CAT%"}).empty());
}

TEST_F(CatalogBackend, TheEchoProcedureAndItsParameters) {
  EXPECT_EQ(column(ops.DRV_DDProcedures, {"", "%", "%"}, 2), (Names{"ECHO"}));
  // Column 7 is the procedure type, and 1 stands for SQL_PT_PROCEDURE. The pattern matches ECHO
  // through _ and without regard to case.
  EXPECT_EQ(column(ops.DRV_DDProcedures, {"", "%", "ec_o"}, 7), (Names{"1"}));
  EXPECT_TRUE(rows(ops.DRV_DDProcedures, {"", "%", "ECHOES"}).empty());
  // COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, COLUMN_SIZE, ORDINAL_POSITION.
  std::vector<Names> params;
  for (const auto& row : rows(ops.DRV_DDProcedureColumns, {"", "%", "ECHO", "%"}))
    params.push_back({row[3], row[4], row[5], row[7], row[17]});
  // Column type 1 is an input parameter, 4 an output and 2 one that is both, so the codes do not
  // follow the ordinal positions. Data type 12 is SQL_VARCHAR.
  EXPECT_EQ(params, (std::vector<Names>{{"*I", "1", "12", "255", "1"},
                                        {"*O", "4", "12", "255", "2"},
                                        {"*B", "2", "12", "255", "3"}}));
  // A backslash before a character that is not a wildcard simply stands for that character, so the
  // pattern names *B and nothing else.
  EXPECT_EQ(column(ops.DRV_DDProcedureColumns, {"", "%", "ECHO", "\\*B"}, 3), (Names{"*B"}));
  EXPECT_TRUE(rows(ops.DRV_DDProcedureColumns, {"", "%", "OTHER", "%"}).empty());
}

// The handlers replace nulls by defaults, but the back end also guards itself when it is called
// without them, and answers with the same code 21 the handlers use.
TEST_F(CatalogBackend, MissingArgumentsAreRefused) {
  CatalogArgs args{};
  args.textCount = 4;
  // Only the name is set; the other texts remain null from the initialiser, and those are what the
  // back end refuses.
  args.texts[CAT_NAME] = "T";
  EXPECT_EQ(ops.DRV_DDColumns(stmt, &args), 21);
  EXPECT_EQ(ops.DRV_DDTables(stmt, nullptr), 21);
  // With three texts the table name is present and only qualifier and owner are null, which is
  // still refused.
  args.textCount = 3;
  EXPECT_EQ(ops.DRV_DDPrimaryKeys(stmt, &args), 21);
}

// ---- every catalog entry point of the test driver ---------------------------------

class CatalogEntries : public kv::test::KvTestDriver {
 protected:
  // Goes through the loaded driver's entry points instead of the handlers. The source has to be
  // added before the connection that names it, and the statement is allocated on that connection.
  CatalogEntries() : KvTestDriver("catalog.log") {
    add_source("CATALOG", {});
    dbc = connection("CATALOG");
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }

  // The result's column names, joined by commas.
  std::string result_columns() {
    SQLSMALLINT count = 0;
    EXPECT_EQ(NumResultCols(stmt, &count), SQL_SUCCESS);
    std::string names;
    // Column numbers start at 1 in ODBC. A result without columns leaves the joined text empty.
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      // Starts empty, so a column that cannot be described adds an empty name and the comparison
      // with the expected list fails visibly.
      SQLCHAR name[64] = "";
      DescribeCol(stmt, i, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr);
      names += (i > 1 ? "," : "") + std::string(reinterpret_cast<char*>(name));
    }
    return names;
  }

  std::string stmt_state() {
    // An SQLSTATE has five characters; the sixth byte holds the terminator.
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = GetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    // The word none stands for a statement without a diagnostic record. Only the first record is
    // read.
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(sqlstate) : "none";
  }

  KV_DRIVER_FN(NumResultCols);
  KV_DRIVER_FN(DescribeCol);
  KV_DRIVER_FN(Fetch);
  KV_DRIVER_FN(ColumnPrivileges);
  KV_DRIVER_FN(ColumnPrivilegesW);
  KV_DRIVER_FN(Columns);
  KV_DRIVER_FN(ColumnsW);
  KV_DRIVER_FN(ForeignKeys);
  KV_DRIVER_FN(ForeignKeysW);
  KV_DRIVER_FN(PrimaryKeys);
  KV_DRIVER_FN(PrimaryKeysW);
  KV_DRIVER_FN(ProcedureColumns);
  KV_DRIVER_FN(ProcedureColumnsW);
  KV_DRIVER_FN(Procedures);
  KV_DRIVER_FN(ProceduresW);
  KV_DRIVER_FN(SpecialColumns);
  KV_DRIVER_FN(SpecialColumnsW);
  KV_DRIVER_FN(Statistics);
  KV_DRIVER_FN(StatisticsW);
  KV_DRIVER_FN(TablePrivileges);
  KV_DRIVER_FN(TablePrivilegesW);
  KV_DRIVER_FN(Tables);
  KV_DRIVER_FN(TablesW);
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

TEST_F(CatalogEntries, BothFormsOfEveryFunctionOpenTheirResult) {
  // The table need not exist: the cases compare only the return code and the columns of the
  // result, not its rows.
  SQLWCHAR* const w = wide(u"T");
  SQLWCHAR* const wnone = nullptr;
  struct Case {
    const char* what;
    std::function<SQLRETURN()> call;
    const char* columns;
  };
  // These are the ODBC 3 column names. Each list serves both character forms of its function, so
  // the two forms must describe their results identically.
  const char* const kTablesColumns = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS";
  const char* const kColumnsColumns =
      "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,"
      "BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,SQL_DATA_TYPE,"
      "SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE";
  const char* const kColumnPrivilegesColumns =
      "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE";
  const char* const kForeignKeysColumns =
      "PKTABLE_CAT,PKTABLE_SCHEM,PKTABLE_NAME,PKCOLUMN_NAME,FKTABLE_CAT,FKTABLE_SCHEM,"
      "FKTABLE_NAME,FKCOLUMN_NAME,KEY_SEQ,UPDATE_RULE,DELETE_RULE,FK_NAME,PK_NAME,DEFERRABILITY";
  const char* const kPrimaryKeysColumns =
      "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME";
  const char* const kProcedureColumnsColumns =
      "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,COLUMN_NAME,COLUMN_TYPE,DATA_TYPE,TYPE_NAME,"
      "COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,NUM_PREC_RADIX,NULLABLE,REMARKS,COLUMN_DEF,"
      "SQL_DATA_TYPE,SQL_DATETIME_SUB,CHAR_OCTET_LENGTH,ORDINAL_POSITION,IS_NULLABLE";
  const char* const kProceduresColumns =
      "PROCEDURE_CAT,PROCEDURE_SCHEM,PROCEDURE_NAME,NUM_INPUT_PARAMS,NUM_OUTPUT_PARAMS,"
      "NUM_RESULT_SETS,REMARKS,PROCEDURE_TYPE";
  const char* const kSpecialColumnsColumns =
      "SCOPE,COLUMN_NAME,DATA_TYPE,TYPE_NAME,COLUMN_SIZE,BUFFER_LENGTH,DECIMAL_DIGITS,"
      "PSEUDO_COLUMN";
  const char* const kStatisticsColumns =
      "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,NON_UNIQUE,INDEX_QUALIFIER,INDEX_NAME,TYPE,"
      "ORDINAL_POSITION,COLUMN_NAME,ASC_OR_DESC,CARDINALITY,PAGES,FILTER_CONDITION";
  const char* const kTablePrivilegesColumns =
      "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,GRANTOR,GRANTEE,PRIVILEGE,IS_GRANTABLE";
  // The lambdas capture the local pointers and the fixture by reference, so they may run only
  // inside this test. Each function appears twice, narrow form first.
  const Case cases[] = {
      {"SQLTables", [&] { return Tables(stmt, kNone, 0, kNone, 0, kT, SQL_NTS, kNone, 0); },
       kTablesColumns},
      {"SQLTablesW", [&] { return TablesW(stmt, wnone, 0, wnone, 0, w, SQL_NTS, wnone, 0); },
       kTablesColumns},
      {"SQLColumns", [&] { return Columns(stmt, kNone, 0, kNone, 0, kT, SQL_NTS, kNone, 0); },
       kColumnsColumns},
      {"SQLColumnsW", [&] { return ColumnsW(stmt, wnone, 0, wnone, 0, w, SQL_NTS, wnone, 0); },
       kColumnsColumns},
      {"SQLColumnPrivileges",
       [&] { return ColumnPrivileges(stmt, kNone, 0, kNone, 0, kT, SQL_NTS, kNone, 0); },
       kColumnPrivilegesColumns},
      {"SQLColumnPrivilegesW",
       [&] { return ColumnPrivilegesW(stmt, wnone, 0, wnone, 0, w, SQL_NTS, wnone, 0); },
       kColumnPrivilegesColumns},
      {"SQLForeignKeys",
       [&] {
         // Only the primary-key table is named; the foreign-key side is left null, which the
         // handler accepts.
         return ForeignKeys(stmt, kNone, 0, kNone, 0, kT, SQL_NTS, kNone, 0, kNone, 0, kNone, 0);
       },
       kForeignKeysColumns},
      {"SQLForeignKeysW",
       [&] {
         return ForeignKeysW(stmt, wnone, 0, wnone, 0, w, SQL_NTS, wnone, 0, wnone, 0, wnone, 0);
       },
       kForeignKeysColumns},
      {"SQLPrimaryKeys", [&] { return PrimaryKeys(stmt, kNone, 0, kNone, 0, kT, SQL_NTS); },
       kPrimaryKeysColumns},
      {"SQLPrimaryKeysW", [&] { return PrimaryKeysW(stmt, wnone, 0, wnone, 0, w, SQL_NTS); },
       kPrimaryKeysColumns},
      {"SQLProcedureColumns",
       [&] { return ProcedureColumns(stmt, kNone, 0, kNone, 0, kNone, 0, kNone, 0); },
       kProcedureColumnsColumns},
      {"SQLProcedureColumnsW",
       [&] { return ProcedureColumnsW(stmt, wnone, 0, wnone, 0, wnone, 0, wnone, 0); },
       kProcedureColumnsColumns},
      {"SQLProcedures", [&] { return Procedures(stmt, kNone, 0, kNone, 0, kNone, 0); },
       kProceduresColumns},
      {"SQLProceduresW", [&] { return ProceduresW(stmt, wnone, 0, wnone, 0, wnone, 0); },
       kProceduresColumns},
      {"SQLSpecialColumns",
       [&] {
         return SpecialColumns(stmt, SQL_BEST_ROWID, kNone, 0, kNone, 0, kT, SQL_NTS,
                               SQL_SCOPE_CURROW, SQL_NULLABLE);
       },
       kSpecialColumnsColumns},
      {"SQLSpecialColumnsW",
       [&] {
         return SpecialColumnsW(stmt, SQL_BEST_ROWID, wnone, 0, wnone, 0, w, SQL_NTS,
                                SQL_SCOPE_CURROW, SQL_NULLABLE);
       },
       kSpecialColumnsColumns},
      {"SQLStatistics",
       [&] {
         return Statistics(stmt, kNone, 0, kNone, 0, kT, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       },
       kStatisticsColumns},
      {"SQLStatisticsW",
       [&] {
         return StatisticsW(stmt, wnone, 0, wnone, 0, w, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       },
       kStatisticsColumns},
      {"SQLTablePrivileges",
       [&] { return TablePrivileges(stmt, kNone, 0, kNone, 0, kT, SQL_NTS); },
       kTablePrivilegesColumns},
      {"SQLTablePrivilegesW",
       [&] { return TablePrivilegesW(stmt, wnone, 0, wnone, 0, w, SQL_NTS); },
       kTablePrivilegesColumns},
  };
  // All the calls share one statement and nothing closes its result between them, so the loop also
  // shows that a catalog call can follow another directly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call closes the result of the one before.
    ASSERT_EQ(c.call(), SQL_SUCCESS) << stmt_state();
    EXPECT_EQ(result_columns(), c.columns);
  }
  // The procedure is listed through both forms.
  ASSERT_EQ(ProceduresW(stmt, wnone, 0, wnone, 0, wide(u"E%"), SQL_NTS), SQL_SUCCESS);
  // E% matches ECHO alone, so the first fetch finds a row and the second reaches the end.
  EXPECT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(Fetch(stmt), SQL_NO_DATA);
}

TEST_F(CatalogEntries, RefusalsReachTheApplication) {
  EXPECT_EQ(PrimaryKeys(stmt, kNone, 0, kNone, 0, kNone, 0), SQL_ERROR);
  // The handlers' code 21, labelled S1009 above, reaches the application under its ODBC 3 name
  // HY009.
  EXPECT_EQ(stmt_state(), "HY009");
  // The other names are null with length 0, which is accepted, so the refusal can only come from
  // the length -8.
  EXPECT_EQ(TablesW(stmt, nullptr, 0, nullptr, 0, wide(u"T"), -8, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(stmt_state(), "HY009");
  // Without a statement there is nowhere to keep a diagnostic, so the return code alone carries
  // the refusal and no state is read afterwards.
  EXPECT_EQ(Tables(SQL_NULL_HSTMT, kNone, 0, kNone, 0, kNone, 0, kNone, 0), SQL_INVALID_HANDLE);
}

}  // namespace
