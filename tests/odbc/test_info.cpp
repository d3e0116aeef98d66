// SQLGetInfo and SQLGetFunctions of the test driver, called straight
// through its exports (the Driver Manager answers some information types
// itself). The test back end answers from a fixed table and logs every
// question it gets, which shows what the driver caches.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "odbc/info.h"
#include "tests/odbc/kvtest_driver.h"

namespace {

using kv::test::sql_text;

std::string narrow(const SQLWCHAR* w) {
  std::string out;
  for (; *w; ++w) out += static_cast<char>(*w);  // ASCII in these tests
  return out;
}

class Info : public kv::test::KvTestDriver {
 protected:
  Info() : KvTestDriver("info.log") {
    add_source("INFO", {});
    // Each pair is an SQL type code and a bit mask: -2 is SQL_BINARY, 91 to 93 are the ODBC 3
    // date, time and timestamp, and 9 is the ODBC 2 date. The conversion masks are derived from
    // these rows.
    add_source("TYPES", {{"TypeRows", "-2:1,91:512,92:0,93:2048,9:0"}});
    add_source("NOTYPES", {{"TypeRows", "none"}});
    // 512 is 0x200, the capability bit that hands conversion questions to the back end.
    add_source("CAP200", {{"CapabilityWord", "512"}});
  }

  // The back end's information questions so far.
  std::vector<std::string> asked() const { return log_lines({"get 2104", "get 2204"}); }

  // Reads a 32-bit item through the ANSI or the wide export. The length check fails for 16-bit
  // items, so those have to be read with GetInfo directly.
  SQLUINTEGER number(SQLHDBC dbc, SQLUSMALLINT type, bool wide = false) {
    SQLUINTEGER value = 0xDEADBEEF;
    SQLSMALLINT length = 0;
    SQLRETURN rc = wide ? GetInfoW(dbc, type, &value, sizeof value, &length)
                        : GetInfo(dbc, type, &value, sizeof value, &length);
    EXPECT_EQ(rc, SQL_SUCCESS) << type << " " << state(dbc);
    EXPECT_EQ(length, 4) << type;
    return value;
  }

  KV_DRIVER_FN(GetInfo);
  KV_DRIVER_FN(GetInfoW);
  KV_DRIVER_FN(GetFunctions);
};

// Walks the whole 16-bit range of information types. Texts and numbers have separate slot
// numberings, so the same slot may occur once in each. A shared slot would let one item's cached
// answer be returned for another.
TEST(InfoSlots, EveryKnownTypeHasASlotOfItsOwnInsideTheCache) {
  std::set<int> texts, numbers;
  for (int type = 0; type <= 65535; ++type) {
    InfoSlot s = Info_Slot(type);
    switch (s.kind) {
      case InfoKind::None:
        EXPECT_EQ(s.slot, -1);
        break;
      case InfoKind::Text:
        ASSERT_TRUE(s.slot >= 0 && s.slot < Info_TextSlots()) << type;
        // The set's insert reports false when an earlier type already took this slot.
        EXPECT_TRUE(texts.insert(s.slot).second) << type;
        break;
      // Number and Small items share one numbering, so both are checked against the same set.
      default:
        ASSERT_TRUE(s.slot >= 0 && s.slot < Info_NumberSlots()) << type;
        EXPECT_TRUE(numbers.insert(s.slot).second) << type;
        break;
    }
  }
  // With all slots distinct and in range, equal counts prove that the numbering has no unused
  // slot.
  EXPECT_EQ(static_cast<int>(texts.size()), Info_TextSlots());
  EXPECT_EQ(static_cast<int>(numbers.size()), Info_NumberSlots());
  // The far ends of the numbering.
  EXPECT_EQ(Info_Slot(SQL_DTC_TRANSITION_COST).kind, InfoKind::Number);
  EXPECT_EQ(Info_Slot(SQL_ASYNC_MODE).kind, InfoKind::Number);
  EXPECT_EQ(Info_Slot(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS).kind, InfoKind::Small);
  EXPECT_EQ(Info_Slot(65003).kind, InfoKind::Number);
  EXPECT_EQ(Info_Slot(SQL_COLLATION_SEQ).kind, InfoKind::Text);
  EXPECT_EQ(Info_Slot(171).kind, InfoKind::None);
}

TEST_F(Info, AnsweredWithoutAConnection) {
  // The empty source name yields a connection handle that is allocated but not connected, as the
  // 08003 refusals below show.
  SQLHDBC dbc = connection("");
  SQLCHAR buffer[32] = "";
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetInfo(dbc, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "03.50");
  // The length leaves out the terminating null: "03.50" has 5 characters.
  EXPECT_EQ(length, 5);
  SQLUSMALLINT small = 0;
  EXPECT_EQ(GetInfo(dbc, SQL_ODBC_API_CONFORMANCE, &small, sizeof small, &length), SQL_SUCCESS);
  EXPECT_EQ(small, SQL_OAC_LEVEL1);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(number(dbc, SQL_DTC_TRANSITION_COST), 3u);
  EXPECT_EQ(number(dbc, SQL_CONVERT_CHAR), 0x73FFu);
  // The wide export adds the three wide character types: 0x73FF | 0xE00000 = 0xE073FF.
  EXPECT_EQ(number(dbc, SQL_CONVERT_CHAR, true), 0xE073FFu);
  // Everything else needs the connection.
  for (int type : {SQL_DBMS_NAME, SQL_SCROLL_OPTIONS, 3000}) {
    EXPECT_EQ(GetInfo(dbc, type, buffer, sizeof buffer, &length), SQL_ERROR) << type;
    EXPECT_EQ(state(dbc), "08003") << type;
  }
  // Neither the fixed answers nor the refusals may reach the back end.
  EXPECT_TRUE(asked().empty());
}

TEST_F(Info, AnswersByKind) {
  SQLHDBC dbc = connection("INFO");
  struct Case {
    SQLUSMALLINT type;
    const char* text;    // a text answer, or null
    SQLUINTEGER value;   // a number answer
    SQLSMALLINT length;  // 2 or 4 for numbers
    const char* error;   // SQLSTATE of a refusal, or null
  };
  const Case cases[] = {
      {SQL_DATA_SOURCE_NAME, "INFO", 0, 4, nullptr},
      {SQL_DBMS_NAME, "KvTest", 0, 6, nullptr},
      {SQL_USER_NAME, "user", 0, 4, nullptr},
      {SQL_DATABASE_NAME, "kvtest", 0, 6, nullptr},
      {SQL_SPECIAL_CHARACTERS, "", 0, 0, nullptr},
      {SQL_MAX_CONCURRENT_ACTIVITIES, nullptr, 1, 2, nullptr},
      // A 16-bit item keeps the low 16 bits of the back end's answer.
      {SQL_NULL_COLLATION, nullptr, 0, 2, nullptr},
      {SQL_SCROLL_OPTIONS, nullptr, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, 4, nullptr},
      {SQL_GETDATA_EXTENSIONS, nullptr, SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER, 4, nullptr},
      // Items the back end does not answer, and types no one knows.
      {SQL_ROW_UPDATES, nullptr, 0, 0, "IM001"},
      {SQL_CONVERT_FUNCTIONS, nullptr, 0, 0, "IM001"},
      {171, nullptr, 0, 0, "HY096"},
      {3000, nullptr, 0, 0, "HY096"},
      {65535, nullptr, 0, 0, "HY096"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    char buffer[64];
    // A known filler makes it visible when the driver writes more bytes than the item's size.
    std::fill(std::begin(buffer), std::end(buffer), '\x55');
    SQLSMALLINT length = -1;
    SQLRETURN rc = GetInfo(dbc, c.type, buffer, sizeof buffer, &length);
    if (c.error) {
      EXPECT_EQ(rc, SQL_ERROR);
      // IM001 marks a known item that the back end left unanswered, HY096 a type that has no slot
      // at all.
      EXPECT_EQ(state(dbc), c.error);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << state(dbc);
    EXPECT_EQ(length, c.length);
    if (c.text) {
      EXPECT_STREQ(buffer, c.text);
    } else if (c.length == 2) {
      SQLUSMALLINT v;
      // Copied out because the char buffer need not be aligned for the integer type.
      memcpy(&v, buffer, sizeof v);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(buffer[2], '\x55');  // nothing beyond the 16 bits
    } else {
      SQLUINTEGER v;
      memcpy(&v, buffer, sizeof v);
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(buffer[4], '\x55');
    }
  }
}

TEST_F(Info, AskedOnceThenCachedUntilDisconnect) {
  SQLHDBC dbc = connection("INFO");
  // Two reads of the same item, of which only the first may appear in the back end's log.
  EXPECT_EQ(number(dbc, SQL_SCROLL_OPTIONS), number(dbc, SQL_SCROLL_OPTIONS));
  SQLCHAR name[16];
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(GetInfo(dbc, SQL_DBMS_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  // A refusal is not cached: it is asked again.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(GetInfo(dbc, SQL_ROW_UPDATES, name, sizeof name, nullptr), SQL_ERROR);
  // The low half of each question is the information type in hexadecimal: 2C is 44,
  // SQL_SCROLL_OPTIONS; 11 is 17, SQL_DBMS_NAME; 0B is 11, SQL_ROW_UPDATES. The high half is 2204
  // for numbers and 2104 for texts. The last question stands twice because its refusal was not
  // kept.
  std::vector<std::string> expected = {"get 2204002C", "get 21040011", "get 2104000B",
                                       "get 2104000B"};
  EXPECT_EQ(asked(), expected);
  // After a reconnect the back end is asked again.
  EXPECT_EQ(Disconnect(dbc), SQL_SUCCESS);
  // Reconnects on the same handle, so an answer that outlived the disconnect would be found here
  // and the question would be missing from the log.
  EXPECT_EQ(Connect(dbc, sql_text("INFO"), SQL_NTS, sql_text("user"), SQL_NTS, sql_text("pass"), SQL_NTS),
            SQL_SUCCESS);
  number(dbc, SQL_SCROLL_OPTIONS);
  expected.push_back("get 2204002C");
  EXPECT_EQ(asked(), expected);
}

TEST_F(Info, TextsCutToTheBuffer) {
  SQLHDBC dbc = connection("INFO");
  SQLCHAR full[512];
  SQLSMALLINT full_length = 0;
  ASSERT_EQ(GetInfo(dbc, SQL_KEYWORDS, full, sizeof full, &full_length), SQL_SUCCESS);
  // Guarantees that the text is longer than both short buffers used below, so both calls really
  // have to cut it.
  ASSERT_GT(full_length, 20);
  std::string keywords(reinterpret_cast<char*>(full));

  SQLCHAR cut[10];
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetInfo(dbc, SQL_KEYWORDS, cut, sizeof cut, &length), SQL_SUCCESS_WITH_INFO);
  // Ten bytes hold 9 characters and the terminating null.
  EXPECT_EQ(reinterpret_cast<char*>(cut), keywords.substr(0, 9));
  // The reported length is that of the uncut text, which lets an application allocate a large
  // enough buffer and ask again.
  EXPECT_EQ(length, full_length);
  EXPECT_EQ(state(dbc), "01004");
  // No buffer: only the length.
  EXPECT_EQ(GetInfo(dbc, SQL_KEYWORDS, nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, full_length);

  // The wide form counts bytes: a 10-byte buffer holds 4 characters.
  SQLWCHAR wide[5];
  EXPECT_EQ(GetInfoW(dbc, SQL_KEYWORDS, wide, sizeof wide, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(narrow(wide), keywords.substr(0, 4));
  // Two bytes for each character of the whole text, again without the terminator.
  EXPECT_EQ(length, 2 * full_length);
  SQLWCHAR whole[16];
  EXPECT_EQ(GetInfoW(dbc, SQL_DRIVER_ODBC_VER, whole, sizeof whole, &length), SQL_SUCCESS);
  EXPECT_EQ(narrow(whole), "03.50");
  EXPECT_EQ(length, 10);
}

TEST_F(Info, ConversionMasksFollowTheTypeTable) {
  struct Case {
    const char* dsn;
    SQLINTEGER version;
    SQLUSMALLINT type;
    SQLUINTEGER ansi;  // the wide form adds the three wide character types
  };
  // The masks are sums of SQL_CVT bits. 0x28301 for dates is the three character types (0x301)
  // plus date (0x8000) and timestamp (0x20000); timestamps add time (0x10000). 0x40F01 is the
  // character types plus the three binary ones, 0x400, 0x800 and 0x40000. A type whose row is
  // absent or lacks its bit gets 0.
  const Case cases[] = {
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_BINARY, 0x40F01},
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_VARBINARY, 0x40F01},
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_LONGVARBINARY, 0x40F01},
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_DATE, 0x28301},
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_TIME, 0},  // its row lacks bit 1024
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_TIMESTAMP, 0x38301},
      {"TYPES", SQL_OV_ODBC3, SQL_CONVERT_INTEGER, 0x73FF},
      // An ODBC 2 application's date types are the ODBC 2 ones.
      {"TYPES", SQL_OV_ODBC2, SQL_CONVERT_DATE, 0},
      {"TYPES", SQL_OV_ODBC2, SQL_CONVERT_TIMESTAMP, 0},
      {"TYPES", SQL_OV_ODBC2, SQL_CONVERT_BINARY, 0x40F01},
      {"NOTYPES", SQL_OV_ODBC3, SQL_CONVERT_BINARY, 0},
      {"NOTYPES", SQL_OV_ODBC3, SQL_CONVERT_WVARCHAR, 0x73FF},
      // The default table has no binary row.
      {"INFO", SQL_OV_ODBC3, SQL_CONVERT_BINARY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dsn) + " " + std::to_string(c.type));
    // The version decides which type code is looked up for dates. In TYPES the ODBC 3 code 91
    // carries bit 512, while the ODBC 2 code 9 carries no bits, so the same question gives 0x28301
    // or 0.
    SQLHDBC dbc = connection(c.dsn, c.version);
    EXPECT_EQ(number(dbc, c.type), c.ansi);
    // The wide types are added even where the ANSI mask is 0, which then gives 0xE00000.
    EXPECT_EQ(number(dbc, c.type, true), c.ansi | 0xE00000u);
  }
  // The driver works these masks out from the type rows without a single information question.
  EXPECT_TRUE(asked().empty());
}

TEST_F(Info, BackEndWithCapability200AnswersConversionsItself) {
  SQLHDBC dbc = connection("CAP200");
  EXPECT_EQ(number(dbc, SQL_CONVERT_CHAR), 1u);
  // The back end's own answer is passed on unchanged: the wide export does not add 0xE00000 here.
  // It also comes from the cache that the ANSI call filled, so the log below holds one question
  // for type 0x38 (56, SQL_CONVERT_CHAR).
  EXPECT_EQ(number(dbc, SQL_CONVERT_CHAR, true), 1u);
  SQLUINTEGER value;
  // A refusal stays a refusal; the driver does not fall back to a mask of its own.
  EXPECT_EQ(GetInfo(dbc, SQL_CONVERT_DATE, &value, sizeof value, nullptr), SQL_ERROR);
  EXPECT_EQ(state(dbc), "IM001");
  EXPECT_EQ(asked(), (std::vector<std::string>{"get 22040038", "get 22040039"}));
}

TEST_F(Info, FunctionsOutsideTheTablesAreAbsent) {
  SQLHDBC dbc = connection("");
  SQLUSMALLINT odbc2[100];
  SQLUSMALLINT bitmap[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  ASSERT_EQ(GetFunctions(dbc, SQL_API_ALL_FUNCTIONS, odbc2), SQL_SUCCESS);
  ASSERT_EQ(GetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bitmap), SQL_SUCCESS);
  // Starts at 1 because id 0 is SQL_API_ALL_FUNCTIONS, for which the driver fills 100 elements and
  // would write far past the single variable below.
  for (SQLUSMALLINT id = 1; id < 100; ++id) {
    // Neither true nor false, so an answer that was not written is noticed.
    SQLUSMALLINT one = 99;
    EXPECT_EQ(GetFunctions(dbc, id, &one), SQL_SUCCESS);
    EXPECT_EQ(one, odbc2[id]) << id;
    // The single query, the ODBC 2 array and the ODBC 3 bitmap must agree on each id.
    EXPECT_EQ(SQL_FUNC_EXISTS(bitmap, id), odbc2[id]) << id;
  }
  // Ids beyond both tables answer "absent" without reading past them.
  for (int id : {100, 998, 1002, 1022, 3999, 4000, 65535}) {
    // 999 must stay out of this list: it is SQL_API_ODBC3_ALL_FUNCTIONS and fills a whole bitmap.
    // That bitmap has 250 words of 16 bits, so 3999 is its last id and 4000 the first one outside.
    SQLUSMALLINT one = 99;
    EXPECT_EQ(GetFunctions(dbc, id, &one), SQL_SUCCESS);
    EXPECT_EQ(one, 0) << id;
  }
  // A null result pointer is accepted and the call still succeeds.
  EXPECT_EQ(GetFunctions(dbc, SQL_API_SQLGETINFO, nullptr), SQL_SUCCESS);
}

}  // namespace
