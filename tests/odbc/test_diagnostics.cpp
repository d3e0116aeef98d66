// Diagnostic records in-process: how pending errors and back-end texts
// become records, the ODBC 3 SQLSTATEs, truncation, and the fields of
// SQLGetDiagField, on records built by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/diagnostics.h"
#include "odbc/error_table.h"

namespace {

// SQLStateTo3 rewrites the state in place. Pairs with equal sides, such as 22003 and IM001, check
// that a state needing no change passes through untouched, and 42000 that a state already in the
// new form is not mapped again.
TEST(Diagnostics, Odbc3StateMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"S1002", "07009"}, {"S1093", "07009"}, {"01S03", "01001"}, {"01S04", "01001"},
      {"22003", "22003"}, {"22008", "22008"}, {"22005", "22018"}, {"24000", "24000"},
      {"37000", "42000"}, {"70100", "HY018"}, {"S1010", "HY010"}, {"S1C00", "HYC00"},
      {"S0002", "42S02"}, {"S0022", "42S22"}, {"08003", "08003"}, {"IM001", "IM001"},
      {"01004", "01004"}, {"42000", "42000"},
  };
  for (auto [from, to] : cases) {
    char state[6];
    // Six bytes take the five characters and the terminator, so the in-place result can be
    // compared as a C string.
    std::memcpy(state, from, 6);
    SQLStateTo3(state);
    EXPECT_STREQ(state, to) << from;
  }
}

// A connection in an environment of the given ODBC version, with the given
// pending error and back-end texts.
struct Handles {
  // The connection points at the env member of the same object, so a copied Handles would still
  // refer to the environment of the original. Each text gets native error 7, which tells records
  // made from texts apart from those made from a pending error, whose native error is 0.
  explicit Handles(int version, int pending = 0, std::vector<std::string> texts = {}) {
    env.odbcVersion = version;
    conn.environment = &env;
    conn.dsn = "KVTEST";
    conn.diag.pendingError = pending;
    for (auto& t : texts) conn.diag.messages.push_back({t, 7});
  }
  Environment env;
  Connection conn;
};

// Serves both as the result of one read and as the expected value in the case tables; length is
// what the call reported, not the size of text.
struct Rec {
  SQLRETURN rc;
  std::string state;
  SQLINTEGER native;
  std::string text;
  SQLSMALLINT length;
};

// Reads one record into buffers prefilled with values no record here has, so an output the call
// leaves alone shows up in the comparison. A bufferLength of zero or less is passed on unchanged,
// with a two-byte buffer behind it.
Rec get_rec(Connection& conn, SQLSMALLINT number, SQLSMALLINT bufferLength = 512) {
  SQLCHAR state[6] = "?????";
  SQLINTEGER native = -1;
  // One byte more than the call may use, so a missing terminator shows.
  std::vector<SQLCHAR> text(bufferLength > 0 ? bufferLength + 1 : 2, '#');
  // Ends the string even if the call wrote no terminator. With a bufferLength of 10 the vector
  // holds 11 bytes: a correct cut reads back as 9 characters, an unterminated one as 10.
  text.back() = '\0';
  SQLSMALLINT length = -1;
  SQLRETURN rc = Diag_GetRec<SQLCHAR>(Diag_TargetOf(&conn), number, state, &native, text.data(),
                                      bufferLength, &length);
  return {rc, reinterpret_cast<char*>(state), native, reinterpret_cast<char*>(text.data()), length};
}

// Back-end texts take precedence over the pending error: code 15 is set beside them, yet it is not
// reported, not even for a number past the last text. A text loses its leading blanks and its
// SQLSTATE tag and gains the driver prefix; without a tag the state is S1000.
TEST(Diagnostics, RecordsFromTextsAndPendingErrors) {
  const std::string table_text = "[Devevoza Server]Table not found[SQLSTATE:42S02]";
  struct Case {
    const char* what;
    int version;
    int pending;
    std::vector<std::string> texts;
    SQLSMALLINT number;
    Rec expected;
  };
  // Lengths count the whole finished text without a terminator. In the first case the prefix has
  // 16 characters, "[Devevoza Server]" 17 and the message 15, which makes 48. Version 380 stands
  // beside 3 to show that later versions get ODBC 3 states as well, here 42S02.
  const Case cases[] = {
      {"back-end text",
       2,
       15,
       {table_text},
       1,
       {SQL_SUCCESS, "42S02", 7, "[Kestrova][ODBC][Devevoza Server]Table not found", 48}},
      {"second text",
       2,
       15,
       {table_text, "  [KvTest]no tag"},
       2,
       {SQL_SUCCESS, "S1000", 7, "[Kestrova][ODBC][KvTest]no tag", 30}},
      {"beyond the texts", 2, 15, {table_text, "x"}, 3, {SQL_NO_DATA, "00000", 0, "", 0}},
      {"pending error only",
       2,
       52,
       {},
       1,
       {SQL_SUCCESS, "08003", 0, "[Kestrova][ODBC][Driver]Connection not open", 43}},
      {"ODBC 3: 17",
       3,
       17,
       {},
       1,
       {SQL_SUCCESS, "07009", 0, "[Kestrova][ODBC][Driver]Invalid column number", 45}},
      {"ODBC 3: 22",
       3,
       22,
       {},
       1,
       {SQL_SUCCESS, "HY010", 0, "[Kestrova][ODBC][Driver]Function sequence error", 47}},
      {"ODBC 3: 10",
       380,
       10,
       {},
       1,
       {SQL_SUCCESS, "42S02", 0, "[Kestrova][ODBC][Driver]Table or view not found", 47}},
      {"undefined code",
       2,
       200,
       {},
       1,
       {SQL_SUCCESS, "S1000", 0,
        "[Kestrova][ODBC][Driver]Undefined errorcode (200).\nPlease install a newer client.", 81}},
      {"nothing", 3, 0, {}, 1, {SQL_NO_DATA, "00000", 0, "", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New handles for each case keep the texts and the pending error of one case out of the next.
    Handles h(c.version, c.pending, c.texts);
    Rec r = get_rec(h.conn, c.number);
    EXPECT_EQ(r.rc, c.expected.rc);
    EXPECT_EQ(r.state, c.expected.state);
    EXPECT_EQ(r.native, c.expected.native);
    EXPECT_EQ(r.text, c.expected.text);
    EXPECT_EQ(r.length, c.expected.length);
    // Reading never consumes.
    EXPECT_EQ(h.conn.diag.messages.size(), c.texts.size());
    // The pending code must survive even where texts hid it or there was no such record; taking
    // records away is the work of Diag_Error.
    EXPECT_EQ(h.conn.diag.pendingError, c.pending);
  }
}

// The two rounds take different sources: with pending 0 the record comes from a text, with 52 from
// the error table. Both must be cut in the same way and still report their full length.
TEST(Diagnostics, ShortBufferCutsBothKindsOfText) {
  for (int pending : {0, 52}) {
    SCOPED_TRACE(pending);
    std::vector<std::string> texts;
    if (!pending) texts.push_back("[KvTest]0123456789012345678901[SQLSTATE:08001]");
    Handles h(3, pending, texts);
    Rec r = get_rec(h.conn, 1, 10);
    EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(r.text, "[Kestrova");  // 9 characters and the terminator
    // The length is that of the uncut text, so a caller can size a second buffer. The prefix and
    // "[KvTest]" or "[Driver]" take 24 characters; 22 digits make 46, and "Connection not open"
    // makes 43.
    EXPECT_EQ(r.length, pending ? 43 : 46);
  }
  // A cut never splits a UTF-8 character.
  Handles h(3, 0, {"[KvTest]\xC3\xA9t\xC3\xA9"});
  Rec r = get_rec(h.conn, 1, 27);  // room for 26 bytes: the prefix, 8, and 2 of "\xC3\xA9t"
  EXPECT_EQ(r.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(r.text, "[Kestrova][ODBC][KvTest]\xC3\xA9");
  // A negative buffer length is an error even though the record exists, and is not treated as a
  // very short buffer.
  EXPECT_EQ(get_rec(h.conn, 1, -1).rc, SQL_ERROR);
}

// Diag_Error removes what it reports, so repeated calls walk through the records in order. The
// pending code 15 set beside the two texts must not surface as a third record once they are used
// up.
TEST(Diagnostics, SQLErrorConsumesEachRecordOnce) {
  Handles h(2, 15, {"[KvTest]first[SQLSTATE:28000]", "[KvTest]second[SQLSTATE:08S01]"});
  // Each call gets emptied buffers, so text left from the record before cannot satisfy a
  // comparison.
  auto next = [&]() {
    SQLCHAR state[6] = "";
    SQLCHAR text[100] = "";
    SQLRETURN rc =
        Diag_Error<SQLCHAR>(Diag_TargetOf(&h.conn), state, nullptr, text, sizeof text, nullptr);
    return std::make_pair(
        rc, std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text));
  };
  // With texts, the pending error is not reported.
  EXPECT_EQ(next(), std::make_pair(SQLRETURN(SQL_SUCCESS),
                                   std::string("28000 [Kestrova][ODBC][KvTest]first")));
  EXPECT_EQ(next(), std::make_pair(SQLRETURN(SQL_SUCCESS),
                                   std::string("08S01 [Kestrova][ODBC][KvTest]second")));
  EXPECT_EQ(next().first, SQL_NO_DATA);

  // Without texts the pending error is itself the single record: the first call reports and
  // consumes it, and the second finds nothing and writes the state "00000".
  Handles only_pending(2, 52);
  SQLCHAR state[6];
  SQLCHAR text[100];
  auto target = Diag_TargetOf(&only_pending.conn);
  EXPECT_EQ(Diag_Error<SQLCHAR>(target, state, nullptr, text, sizeof text, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "08003");
  EXPECT_STREQ(reinterpret_cast<char*>(text), "[Kestrova][ODBC][Driver]Connection not open");
  EXPECT_EQ(Diag_Error<SQLCHAR>(target, state, nullptr, text, sizeof text, nullptr), SQL_NO_DATA);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "00000");
}

// Texts are kept as UTF-8 and converted to UTF-16 on reading. Buffer sizes and lengths of this
// call count UTF-16 units, not bytes: the prefix gives 24, the euro sign and the blank one each,
// and the last character a surrogate pair, 28 in total.
TEST(Diagnostics, WideRecords) {
  Handles h(3, 0, {"[KvTest]\xE2\x82\xAC \xF0\x9F\x98\x80[SQLSTATE:01000]"});
  SQLWCHAR state[6];
  SQLWCHAR text[64];
  SQLSMALLINT length = 0;
  auto target = Diag_TargetOf(&h.conn);
  // ASSERT rather than EXPECT, because state and text start uninitialized and must not be read if
  // the call failed.
  ASSERT_EQ(Diag_GetRec<SQLWCHAR>(target, 1, state, nullptr, text, 64, &length), SQL_SUCCESS);
  const std::u16string expected = u"[Kestrova][ODBC][KvTest]\u20AC \U0001F600";
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), expected);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size()));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state)), u"01000");
  ASSERT_EQ(Diag_GetRec<SQLWCHAR>(target, 1, state, nullptr, text, 10, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"[Kestrova");
  // Still 28 after the cut to 9 units: the narrow rule that the full length is reported holds for
  // the wide form too.
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size()));
}

TEST(Diagnostics, HeaderFieldsByHandleKind) {
  Handles h(3, 0, {"[KvTest]a[SQLSTATE:01000]", "[KvTest]b[SQLSTATE:01000]"});
  Statement stmt;
  stmt.connection = &h.conn;
  stmt.rowCount = 0x123456789LL;  // needs all 8 bytes of SQLLEN
  stmt.isSelect = true;
  // Gives the statement the same two records, so the checks below can show for both handles that
  // reading a header field removes nothing.
  stmt.diag = h.conn.diag;
  auto conn_target = Diag_TargetOf(&h.conn);
  auto stmt_target = Diag_TargetOf(&stmt);

  SQLINTEGER number = 0;
  // Record number 0 addresses the header, and the count covers both texts.
  EXPECT_EQ(Diag_GetField(conn_target, 0, SQL_DIAG_NUMBER, &number, 0, nullptr, 'A'), SQL_SUCCESS);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(Diag_GetField(conn_target, 0, SQL_DIAG_RETURNCODE, nullptr, 0, nullptr, 'A'),
            SQL_SUCCESS);
  for (SQLSMALLINT id : {SQL_DIAG_ROW_COUNT, SQL_DIAG_CURSOR_ROW_COUNT}) {
    SQLLEN count = -1;
    EXPECT_EQ(Diag_GetField(stmt_target, 0, id, &count, 0, nullptr, 'A'), SQL_SUCCESS);
    EXPECT_EQ(count, 0x123456789LL);
    // Statement-only fields on a connection fail without touching its records.
    EXPECT_EQ(Diag_GetField(conn_target, 0, id, &count, 0, nullptr, 'A'), SQL_ERROR);
  }
  EXPECT_EQ(h.conn.diag.messages.size(), 2u);
  EXPECT_EQ(h.conn.diag.pendingError, 0);
  EXPECT_EQ(stmt.diag.messages.size(), 2u);

  char function[32] = "";
  SQLSMALLINT length = 0;
  // The function name follows from isSelect, set above; its 13 characters are reported without the
  // terminator. The matching numeric code is read separately below.
  EXPECT_EQ(Diag_GetField(stmt_target, 0, SQL_DIAG_DYNAMIC_FUNCTION, function, sizeof function,
                          &length, 'A'),
            SQL_SUCCESS);
  EXPECT_STREQ(function, "SELECT CURSOR");
  EXPECT_EQ(length, 13);
  SQLINTEGER code = 0;
  EXPECT_EQ(Diag_GetField(stmt_target, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr, 'A'),
            SQL_SUCCESS);
  EXPECT_EQ(code, SQL_DIAG_SELECT_CURSOR);
  // Two ways to get SQL_ERROR: an unknown field identifier, and a negative record number even with
  // a valid header field.
  EXPECT_EQ(Diag_GetField(conn_target, 0, 4242, &code, 0, nullptr, 'A'), SQL_ERROR);
  EXPECT_EQ(Diag_GetField(conn_target, -1, SQL_DIAG_NUMBER, &code, 0, nullptr, 'A'), SQL_ERROR);
}

TEST(Diagnostics, RecordFields) {
  Handles h(3, 0, {"[KvTest]denied[SQLSTATE:28000]", "[KvTest]driver[SQLSTATE:IM002]"});
  // Replaces the 7 given by the constructor, so the native error read below must come from this
  // very record.
  h.conn.diag.messages[0].nativeError = 18456;
  auto target = Diag_TargetOf(&h.conn);
  // Reads a text field and checks the reported length against the text itself. A length still at
  // -1 means the call wrote none, which is accepted only together with an empty text.
  auto text_field = [&](SQLSMALLINT rec, SQLSMALLINT id, SQLRETURN rc = SQL_SUCCESS) {
    char out[100] = "";
    SQLSMALLINT length = -1;
    EXPECT_EQ(Diag_GetField(target, rec, id, out, sizeof out, &length, 'A'), rc) << id;
    EXPECT_EQ(length == -1 ? 0u : static_cast<size_t>(length), std::strlen(out)) << id;
    return std::string(out);
  };
  EXPECT_EQ(text_field(1, SQL_DIAG_SQLSTATE), "28000");
  EXPECT_EQ(text_field(1, SQL_DIAG_MESSAGE_TEXT), "[Kestrova][ODBC][KvTest]denied");
  // The origin depends on the state: 28000 has its class defined by the standard, while IM002 has
  // a subclass defined by ODBC. The connection and server names both come from the connection's
  // dsn.
  EXPECT_EQ(text_field(1, SQL_DIAG_CLASS_ORIGIN), "ISO 9075");
  EXPECT_EQ(text_field(2, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC 3.0");
  EXPECT_EQ(text_field(2, SQL_DIAG_CONNECTION_NAME), "KVTEST");
  EXPECT_EQ(text_field(1, SQL_DIAG_SERVER_NAME), "KVTEST");
  SQLINTEGER native = 0;
  EXPECT_EQ(Diag_GetField(target, 1, SQL_DIAG_NATIVE, &native, 0, nullptr, 'A'), SQL_SUCCESS);
  EXPECT_EQ(native, 18456);
  // Past the last of two records the answer is SQL_NO_DATA, unlike a negative number, which is an
  // error.
  EXPECT_EQ(Diag_GetField(target, 3, SQL_DIAG_SQLSTATE, nullptr, 0, nullptr, 'A'), SQL_NO_DATA);

  // The wide form counts its buffer and lengths in bytes.
  SQLWCHAR wide[4];
  SQLSMALLINT length = 0;
  // The buffer of 8 bytes holds three characters and a terminator, so "28000" is cut to "280"; the
  // length is that of the whole state, 5 characters of 2 bytes.
  EXPECT_EQ(Diag_GetField(target, 1, SQL_DIAG_SQLSTATE, wide, sizeof wide, &length, 'W'),
            SQL_SUCCESS);  // a cut text does not change the result
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"280");
  EXPECT_EQ(length, 10);

  // A handle without records: SQLSTATE "00000", no message text.
  Handles empty(3);
  auto none = Diag_TargetOf(&empty.conn);
  char state[6] = "";
  EXPECT_EQ(Diag_GetField(none, 1, SQL_DIAG_SQLSTATE, state, sizeof state, nullptr, 'A'),
            SQL_SUCCESS);
  EXPECT_STREQ(state, "00000");
  EXPECT_EQ(Diag_GetField(none, 1, SQL_DIAG_MESSAGE_TEXT, state, sizeof state, nullptr, 'A'),
            SQL_NO_DATA);
}

// A null text buffer of size 0 counts as not asked for, so the result is SQL_SUCCESS and not a
// truncation notice. The loop tries nine fields in both narrow and wide form.
TEST(Diagnostics, EveryOutputMayBeNull) {
  Handles h(3, 52);
  auto target = Diag_TargetOf(&h.conn);
  EXPECT_EQ(Diag_GetRec<SQLCHAR>(target, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Diag_GetRec<SQLWCHAR>(target, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  for (SQLSMALLINT id : {SQL_DIAG_SQLSTATE, SQL_DIAG_NATIVE, SQL_DIAG_MESSAGE_TEXT,
                         SQL_DIAG_CLASS_ORIGIN, SQL_DIAG_SUBCLASS_ORIGIN, SQL_DIAG_CONNECTION_NAME,
                         SQL_DIAG_SERVER_NAME, SQL_DIAG_ROW_NUMBER, SQL_DIAG_COLUMN_NUMBER})
    for (int mark : {'A', 'W'})
      EXPECT_EQ(Diag_GetField(target, 1, id, nullptr, 0, nullptr, mark), SQL_SUCCESS) << id;
  EXPECT_EQ(Diag_GetField(target, 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr, 'A'), SQL_SUCCESS);
  // Has to come after the reads above, since it consumes the pending error they depend on. It does
  // so even with nowhere to write the record, as the check on pendingError shows.
  EXPECT_EQ(Diag_Error<SQLCHAR>(target, nullptr, nullptr, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(h.conn.diag.pendingError, 0);
}

}  // namespace
