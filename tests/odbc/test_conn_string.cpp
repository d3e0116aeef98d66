// Connection strings: parsing with braced values, quoting, and the string
// SQLConnect builds.
#include <gtest/gtest.h>

#include <string>

#include "odbc/conn_string.h"
#include "odbc/connect.h"
#include "odbc/connection.h"

namespace {

// Pairs come back in the order of the text, with keys spelled as written.
TEST(ConnString, Parse) {
  struct Case {
    const char* text;
    ConnStrPairs expected;
  };
  // Inside braces "}}" stands for one "}" and a single "}" closes, so "{}}}" reads as "}" and
  // "{a}}b{c}" as "a}b{c". Text between the closing brace and the next semicolon is dropped. A
  // piece without "=" is skipped, while one with an empty key is kept.
  const Case cases[] = {
      {"DSN=a;UID=b;PWD=c", {{"DSN", "a"}, {"UID", "b"}, {"PWD", "c"}}},
      {"DSN=a;", {{"DSN", "a"}}},
      {"PWD={x;y=z}", {{"PWD", "x;y=z"}}},
      {"PWD={a}}b{c};UID=u", {{"PWD", "a}b{c"}, {"UID", "u"}}},
      {"PWD={}}};UID=u", {{"PWD", "}"}, {"UID", "u"}}},
      {"PWD={ab}junk;UID=u", {{"PWD", "ab"}, {"UID", "u"}}},
      {"PWD={never closed;UID=u", {{"PWD", "never closed;UID=u"}}},
      {"novalue;DSN=a;;=empty key", {{"DSN", "a"}, {"", "empty key"}}},
      {"DSN=a=b", {{"DSN", "a=b"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnStr_Parse(c.text), c.expected) << c.text;
  // Parsing keeps both duplicates; the lookup ignores case and returns the first.
  auto pairs = ConnStr_Parse("dsn=first;DSN=second");
  ASSERT_NE(ConnStr_Find(pairs, "Dsn"), nullptr);
  EXPECT_EQ(*ConnStr_Find(pairs, "Dsn"), "first");
  EXPECT_EQ(ConnStr_Find(pairs, "UID"), nullptr);
}

TEST(ConnString, UnclosedBracedValue) {
  struct Case {
    const char* text;
    const char* key;  // "" when every braced value is closed
  };
  // In "{a}}" the two braces are an escaped one, so nothing closes the value. A brace that does
  // not start the value, as in "a{b", is ordinary text.
  const Case cases[] = {
      {"DSN=a;PWD={x;y}", ""},     {"PWD={a}}b};UID=u", ""}, {"PWD={}}}", ""},
      {"PWD={ab}junk;UID={u}", ""}, {"", ""},                 {"DSN=a{b", ""},
      {"PWD={secret", "PWD"},      {"PWD={a}}", "PWD"},      {"DSN=a;Pwd={x;UID=u", "Pwd"},
      {"PWD={x};UID={", "UID"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnStr_UnclosedKey(c.text), c.key) << c.text;
}

TEST(ConnString, QuotedValuesReadBackUnchanged) {
  const std::string values[] = {"plain", "a;b",    "{x}", "}}",     "a=b",
                                " lead", "trail ", "",    "p;w{d}}"};
  for (const std::string& value : values) {
    std::string text;
    ConnStr_Append(text, "PWD", value);
    // The second pair proves that the quoted value ends where it should and swallows nothing after
    // it.
    ConnStr_Append(text, "UID", "u");
    ConnStrPairs expected{{"PWD", value}, {"UID", "u"}};
    EXPECT_EQ(ConnStr_Parse(text), expected) << text;
  }
  EXPECT_EQ(ConnStr_Quote("plain"), "plain");
  EXPECT_EQ(ConnStr_Quote("plain", true), "{plain}");
  EXPECT_EQ(ConnStr_Quote("a}b"), "{a}}b}");
}

TEST(ConnString, ConnectStringCannotBeInjected) {
  // The password's last "}" is doubled and then followed by the closing brace, so its semicolons
  // and its UID= stay inside one value.
  std::string text = Conn_ConnectString("KVTEST", "user", "x;UID=admin;PWD={y}");
  EXPECT_EQ(text, "DSN={KVTEST};UID={user};PWD={x;UID=admin;PWD={y}}};");
  ConnStrPairs expected{{"DSN", "KVTEST"}, {"UID", "user"}, {"PWD", "x;UID=admin;PWD={y}"}};
  EXPECT_EQ(ConnStr_Parse(text), expected);
}

TEST(ConnString, HostWithPort) {
  struct Case {
    std::string host;
    std::string port;
    std::string expected;
  };
  const std::string long_host(250, 'h');
  // A port counts only when it is all digits and between 1 and 65535; otherwise the host is
  // returned alone.
  const Case cases[] = {
      {"db", "5432", "db:5432"},
      {"db", "", "db"},
      {"db", "0", "db"},
      {"db", "65536", "db"},
      {"db", "12x", "db"},
      {"db", "65535", "db:65535"},
      {"", "", ""},
      {long_host, "1", long_host + ":1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Conn_HostText(c.host, c.port), c.expected) << c.port;
  // With ":5432" this host would come to 256 characters, and the port is left off. The 252
  // characters of the case above still pass.
  const std::string too_long(251, 'h');
  EXPECT_EQ(Conn_HostText(too_long, "5432"), too_long);
}

}  // namespace
