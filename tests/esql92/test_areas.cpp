// The parts of esql92 that need no server: the status area's message
// queue, the descriptor area's accessors, the NUMERIC form and the scan of
// statement texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/esql92/esql92.h"
#include "platform/esql92/sql_text.h"
#include "platform/esql92/status_area.h"
#include "platform/esql92/values.h"

namespace {

// Three messages are queued, and each clear drops the current one and moves the next into the
// fields. The row count belongs to the area and not to a message, so it must read 7 in every
// round.
TEST(Esql92StatusArea, MessagesAreConsumedInOrderAndCountsKept) {
  tpe_sqlca ca;
  esql92::sqlca_reset(&ca);
  ca.rows_processed = 7;
  // At 600 characters this is longer than the 527 that the text field can show, so the third
  // message has to be cut when its turn comes.
  std::string long_text(600, 'x');
  esql92::sqlca_add_message(&ca, -1, "42000", "first");
  esql92::sqlca_add_message(&ca, -2, "23000", "second");
  esql92::sqlca_add_message(&ca, -3, "HY000", long_text);
  struct Expect {
    int32_t code;
    const char* state;
    size_t length;
  };
  // The third message is cut to what the queue had left, then to the text field.
  const Expect expect[] = {{-1, "42000", 5}, {-2, "23000", 6}, {-3, "HY000", 527}, {0, "", 0}};
  // The fourth round reads the emptied area: code 0, an empty state and no text. Its clear then
  // runs with nothing left to drop, and the check after the loop shows that the code stays 0.
  for (const Expect& e : expect) {
    EXPECT_EQ(ca.sqlcode, e.code);
    EXPECT_STREQ(ca.sqlstate, e.state);
    EXPECT_EQ(ca.sqlerrml, static_cast<int32_t>(e.length));
    // The stored length leaves out the terminator, so it has to agree with strlen even for the
    // message that was cut.
    EXPECT_EQ(std::strlen(ca.sqlerrmc), e.length);
    EXPECT_EQ(ca.rows_processed, 7);
    tpe_sqlc_clear(&ca);
  }
  EXPECT_EQ(ca.sqlcode, 0);
}

TEST(Esql92StatusArea, TheCurrentMessageIsCutToItsField) {
  tpe_sqlca ca;
  esql92::sqlca_reset(&ca);
  // The text of 1000 characters is cut to 527, which leaves index 527 for the terminator. The call
  // is given only a state, so the negative code comes from the library, and two different states
  // must not share one native code.
  esql92::sqlca_fail(&ca, "08001", std::string(1000, 'y'));
  EXPECT_EQ(ca.sqlerrml, 527);
  EXPECT_EQ(ca.sqlerrmc[527], '\0');
  EXPECT_LT(ca.sqlcode, 0);
  EXPECT_NE(esql92::native_code("08001"), esql92::native_code("08003"));
}

// The fields hold as much as fits; the whole text of each message stays
// readable until the message is consumed. A copy of the area reads its
// fields.
TEST(Esql92StatusArea, MessagesKeepTheirWholeText) {
  // The texts are 5003, 5 and 3003 characters long. The "end" at the tail of the long ones would
  // be missing if their whole text were cut anywhere.
  const std::vector<std::string> texts = {std::string(5000, 'a') + "end", "short", std::string(3000, 'c') + "end"};
  tpe_sqlca ca;
  esql92::sqlca_reset(&ca);
  for (const std::string& text : texts) esql92::sqlca_add_message(&ca, -1, "HY000", text);
  // The copy has to be taken before the first clear, while both areas show the first message. The
  // original still gives all 5003 characters, but the copy gives only what its own field holds.
  tpe_sqlca copy = ca;
  EXPECT_EQ(tpe_sqlc_text(&copy), std::string(ca.sqlerrmc));
  for (const std::string& text : texts) {
    EXPECT_EQ(tpe_sqlc_text(&ca), text);
    tpe_sqlc_clear(&ca);
  }
  EXPECT_EQ(ca.sqlcode, 0);
  EXPECT_EQ(tpe_sqlc_text(&ca), "");
  // A message is left pending on purpose: the reset has to drop the whole text kept for it as well
  // as the fields.
  esql92::sqlca_add_message(&ca, -1, "HY000", texts[0]);
  esql92::sqlca_reset(&ca);
  EXPECT_EQ(tpe_sqlc_text(&ca), "");
}

using Area = esql92::SqldaPtr;

TEST(Esql92Sqlda, AttributesAreSetAndReadThroughTheAccessors) {
  Area da(DVZ_SQLDA_Allocate(2, DVZ_SQLDA_PARAMS));
  ASSERT_TRUE(da);
  tpe_sqlca ca;
  // One indicator for each of the 3 rows set below.
  int32_t ind[3] = {};
  char buf[8];
  ASSERT_EQ(DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(da.get(), DVZ_DA_ROWS, 3, &ca), 0);
  ASSERT_EQ(DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(da.get(), 2, DVZ_COL_TYPE, ESQL92_INTEGER, &ca), 0);
  ASSERT_EQ(DVZ_SQLDA_Set_Col_Attribute_dh_u32_t(da.get(), 2, DVZ_COL_LENGTH, 4, &ca), 0);
  // Scale and direction go in through the 16-bit setter and are read back through the 32-bit
  // getter, so the width used to set an attribute does not bind the one used to read it.
  ASSERT_EQ(DVZ_SQLDA_Set_Col_Attribute_dh_i16_t(da.get(), 2, DVZ_COL_SCALE, 2, &ca), 0);
  ASSERT_EQ(DVZ_SQLDA_Set_Col_Attribute_dh_i16_t(da.get(), 2, DVZ_COL_DIRECTION, 4, &ca), 0);
  ASSERT_EQ(DVZ_SQLDA_Set_Col_Attribute_void_p(da.get(), 2, DVZ_COL_DATA, buf, &ca), 0);
  ASSERT_EQ(DVZ_SQLDA_Set_Col_Attribute_dh_i32_t_p(da.get(), 2, DVZ_COL_INDICATORS, ind, &ca), 0);

  uint32_t rows = 0;
  int32_t type = 0, scale = 0, direction = 0;
  uint32_t length = 0;
  void* data = nullptr;
  int32_t* indicators = nullptr;
  EXPECT_EQ(DVZ_SQLDA_Get_DA_Attribute_dh_u32_t(da.get(), DVZ_DA_ROWS, &rows, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(da.get(), 2, DVZ_COL_TYPE, &type, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Get_Col_Attribute_dh_u32_t(da.get(), 2, DVZ_COL_LENGTH, &length, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(da.get(), 2, DVZ_COL_SCALE, &scale, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(da.get(), 2, DVZ_COL_DIRECTION, &direction, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Get_Col_Attribute_void_p(da.get(), 2, DVZ_COL_DATA, &data, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Get_Col_Attribute_dh_i32_t_p(da.get(), 2, DVZ_COL_INDICATORS, &indicators, &ca), 0);
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(type, ESQL92_INTEGER);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(direction, 4);
  EXPECT_EQ(data, buf);
  EXPECT_EQ(indicators, ind);
  // The named fields are the same storage.
  EXPECT_EQ(da->types[1], ESQL92_INTEGER);
  // Accessors count entries from 1 and the arrays count from 0, so entry 2 is found at index 1.
  EXPECT_EQ(da->directions[1], 4);
}

TEST(Esql92Sqlda, BadEntriesAndValuesAreRefused) {
  Area da(DVZ_SQLDA_Allocate(2, DVZ_SQLDA_RESULT));
  struct Case {
    const char* what;
    uint32_t entry;
    int attribute;
    int32_t value;
    const char* state;
  };
  // The area has two entries, so 1 and 2 are the valid numbers, and 0 and 3 fall just outside on
  // either side. Each row breaks one thing only, so the state names that fault. Direction 3 is
  // refused although 4 was accepted in the test above.
  const Case cases[] = {
      {"entry 0", 0, DVZ_COL_TYPE, ESQL92_CHAR, "07009"},
      {"entry past the end", 3, DVZ_COL_TYPE, ESQL92_CHAR, "07009"},
      {"unknown attribute", 1, 4, 0, "HY091"},
      {"unknown type", 1, DVZ_COL_TYPE, 99, "HY004"},
      {"negative length", 1, DVZ_COL_LENGTH, -1, "HY090"},
      {"direction 3", 1, DVZ_COL_DIRECTION, 3, "HY105"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The area is handed over without a reset, so the refused call itself must fill in the state
    // and the text that are checked next.
    tpe_sqlca ca;
    EXPECT_LT(DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(da.get(), c.entry, c.attribute, c.value, &ca), 0);
    EXPECT_STREQ(ca.sqlstate, c.state);
    EXPECT_GT(ca.sqlerrml, 0);
  }
  tpe_sqlca ca;
  EXPECT_LT(DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(da.get(), DVZ_DA_COUNT, 1, &ca), 0);  // read-only
  // A row count has to be at least 1, and in the same way an area of 0 entries is not allocated at
  // all.
  EXPECT_LT(DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(da.get(), DVZ_DA_ROWS, 0, &ca), 0);
  EXPECT_EQ(DVZ_SQLDA_Allocate(0, DVZ_SQLDA_RESULT), nullptr);
}

TEST(Esql92Numeric, TextRoundTripsThroughThePackedForm) {
  struct Case {
    const char* text;
    const char* back;  // null: refused
  };
  // Leading zeros go, but trailing decimals stay because they carry the scale: "000.010" comes
  // back as "0.010". A zero loses its minus sign. Too many integer digits are refused, since
  // dropping them would change the size of the value, while a fraction that is too long is merely
  // cut.
  const Case cases[] = {
      {"0", "0"},
      {"-0.50", "-0.50"},
      {"+7", "7"},
      {"000.010", "0.010"},
      {"-0", "0"},
      {".5", "0.5"},
      {"123456789012345678901234567890123456789012345678901234", "123456789012345678901234567890123456789012345678901234"},
      {"1234567890123456789012345678901234567890123456789012345", nullptr},  // 55 integer digits
      {"1.23456789012345678901234567890123456789012345678901234567",
       "1.23456789012345678901234567890123456789012345678901234"},  // fraction cut to 54 digits
      {"", nullptr},
      {"1e3", nullptr},
      {"1.2.3", nullptr},
      {"-", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    esql92_numeric n;
    auto err = esql92::numeric_from_text(c.text, &n);
    // A refused text leaves nothing to read back, so the loop moves on before n is used.
    if (!c.back) {
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(esql92::numeric_to_text(n), c.back);
  }
}

TEST(Esql92Numeric, ConversionEntryWritesTextWithinTheWidth) {
  esql92_numeric n;
  ASSERT_FALSE(esql92::numeric_from_text("-1234.5", &n));
  char out[16];
  EXPECT_EQ(DVZ_ConvertValue(ESQL92_NUMERIC, 30, &n, "", ESQL92_CHAR, sizeof out, out), 0);
  EXPECT_STREQ(out, "-1234.5");
  // The width counts the terminator: 5 bytes hold "-123" and the final null. The cut text is still
  // written, and -1 reports the loss.
  EXPECT_EQ(DVZ_ConvertValue(ESQL92_NUMERIC, 30, &n, "", ESQL92_CHAR, 5, out), -1);
  EXPECT_STREQ(out, "-123");
  // An INTEGER source gets -1 too, so the result alone does not tell a cut text from a conversion
  // that this entry refuses.
  EXPECT_EQ(DVZ_ConvertValue(ESQL92_INTEGER, 4, &n, "", ESQL92_CHAR, sizeof out, out), -1);
}

TEST(Esql92SqlText, MarkersStatementsAndKeyword) {
  struct Case {
    const char* text;
    const char* sql;
    int markers;
    bool several;
    const char* keyword;
  };
  // A question mark counts only outside literals, quoted names, dollar quotes and comments, and
  // block comments nest, so in the third text just the last one becomes $1. A $1 already present
  // is kept and not counted. A semicolon followed only by a comment does not make several
  // statements. The keyword is found behind an opening parenthesis and is given in capitals.
  const Case cases[] = {
      {"select ? from t where a = ?", "select $1 from t where a = $2", 2, false, "SELECT"},
      {"SELECT '?', \"?\", E'\\'?', $$?$$, $a$ ? $a$ FROM t", "SELECT '?', \"?\", E'\\'?', $$?$$, $a$ ? $a$ FROM t",
       0, false, "SELECT"},
      {"SELECT 1 -- ?\n, /* ? /* ? */ ? */ ?", "SELECT 1 -- ?\n, /* ? /* ? */ ? */ $1", 1, false, "SELECT"},
      {"  (SELECT 'it''s ?') ", "  (SELECT 'it''s ?') ", 0, false, "SELECT"},
      {"INSERT INTO t VALUES (1); -- end\n", "INSERT INTO t VALUES (1); -- end\n", 0, false, "INSERT"},
      {"CREATE TABLE a (x int); CREATE TABLE b (y int)", "CREATE TABLE a (x int); CREATE TABLE b (y int)", 0, true,
       "CREATE"},
      {"call p(?, $1)", "call p($1, $1)", 1, false, "CALL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    esql92::SqlText s = esql92::scan_sql(c.text);
    EXPECT_EQ(s.sql, c.sql);
    EXPECT_EQ(s.markers, c.markers);
    EXPECT_EQ(s.several, c.several);
    EXPECT_EQ(s.keyword, c.keyword);
  }
  // The name is folded to lower case and its inner quote is doubled, so that it stays one
  // identifier.
  EXPECT_EQ(esql92::quoted_name("CN7F\"x"), "\"cn7f\"\"x\"");
}

// Backslash escapes in plain literals, names with dollars, the WITH
// queries a server cursor cannot hold, where a text's first statement ends.
TEST(Esql92SqlText, LiteralFormsAndStatementShape) {
  struct Case {
    const char* text;
    bool backslash;
    int markers;
    bool modifies;
    size_t first_end;
  };
  // With backslash escapes on, the quote after the backslash does not close the literal, so only
  // the last question mark of the first text counts. With them off, the literal ends right there.
  // The dollars in a$b$ belong to the name and open no quote. In the last text the semicolon at
  // index 9 is inside the literal, so the statement ends at index 11; a single statement gives 0.
  const Case cases[] = {
      {"SELECT 'a\\'?', ?", true, 1, false, 0},
      {"SELECT 'a\\', ?", false, 1, false, 0},
      {"SELECT a$b$ FROM t WHERE c = ? AND d = $$?$$", false, 1, false, 0},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false, 0, true, 0},
      {"WITH v AS (SELECT 1) INSERT INTO t SELECT * FROM v", false, 0, true, 0},
      {"SELECT * FROM t FOR UPDATE", false, 0, false, 0},
      {"SELECT 'x;'; SELECT 2", false, 0, false, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    esql92::SqlText s = esql92::scan_sql(c.text, c.backslash);
    EXPECT_EQ(s.markers, c.markers);
    EXPECT_EQ(s.modifies, c.modifies);
    EXPECT_EQ(s.first_end, c.first_end);
  }
}

// A COPY whose data would pass through the client, in any statement of a
// text; the words in literals, comments and other statements do not count.
TEST(Esql92SqlText, CopyThroughTheClient) {
  struct Case {
    const char* text;
    bool clientCopy;
  };
  // Only an unquoted STDIN or STDOUT as the source or target of a COPY counts, in any case and
  // also after an earlier statement. A file that is named stdin, or a table that is named copy,
  // does not.
  const Case cases[] = {
      {"COPY t FROM STDIN", true},
      {"copy t (a, b) from stdin with (format csv)", true},
      {"/* load */ COPY (SELECT 1) TO stdout", true},
      {"SELECT 1; COPY t FROM STDIN", true},
      {"COPY t FROM '/tmp/file'", false},
      {"COPY t TO PROGRAM 'cat'", false},
      {"SELECT 'copy t from stdin', stdin FROM t", false},
      {"COPY t FROM '/tmp/stdin' -- stdin", false},
      {"SELECT stdin FROM copy; SELECT stdout", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(esql92::scan_sql(c.text).client_copy, c.clientCopy);
  }
}

}  // namespace
