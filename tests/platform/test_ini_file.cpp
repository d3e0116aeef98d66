#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ini_file.h"
#include "tests/support/temp_dir.h"

namespace ini = kv::platform::ini;
using kv::test::TempDir;

namespace {

const char* kSettings =
    "; installation settings\r\n"
    "[Startup]\r\n"
    "DLC = /opt/dvz \r\n"
    "Padded=\"  x  \"\r\n"
    "Empty=\r\n"
    "[Other]\n"
    "A=1\n"
    "[startup]\n"
    "dlc=/usr/dvz\n"
    "Extra=2";  // no final line feed

// The bytes the reader wrote, NULs shown as '|': a value and its NUL, or a
// list with its closing NUL (two NULs for an empty list).
std::string shown(const char* out, size_t count, bool list) {
  std::string text(out, list ? (count == 0 ? 2 : count + 2) : count + 1);
  for (char& c : text)
    if (c == '\0') c = '|';
  return text;
}

}  // namespace

TEST(IniFile, ReadsValuesAndListsLikeTheProfileReader) {
  TempDir dir;
  std::string path = dir.write("settings.ini", kSettings).string();
  struct Case {
    const char* section;
    const char* name;
    size_t size;
    const char* expected;  // the written bytes up to and with the final NUL
  } cases[] = {
      {"STARTUP", "DLC", 64, "/usr/dvz|"},  // a later section of the same name wins
      {"Startup", "padded", 64, "  x  |"},
      {"Startup", "Empty", 64, "|"},
      {"Startup", "Extra", 64, "2|"},
      {"Startup", "Missing", 64, "!@#$|"},
      {"Nowhere", "DLC", 64, "!@#$|"},
      {"Startup", "DLC", 5, "/usr|"},  // cut to the buffer
      {"Startup", nullptr, 64, "DLC|Padded|Empty|Extra||"},
      {nullptr, nullptr, 64, "Startup|Other||"},
      {nullptr, nullptr, 12, "Startup||"},  // "Other" would leave no room for the closing NUL
      {"Nowhere", nullptr, 64, "||"},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'z', sizeof out);
    size_t n = ini::get_string(path, c.section, c.name, "!@#$", out, c.size);
    EXPECT_EQ(shown(out, n, c.name == nullptr), c.expected)
        << (c.section ? c.section : "-") << " / " << (c.name ? c.name : "-");
  }
}

TEST(IniFile, MissingFileGivesTheFallbackAndEmptyLists) {
  char out[16];
  EXPECT_EQ(ini::get_string("/nonexistent/x.ini", "S", "V", "dflt", out, sizeof out), 4u);
  EXPECT_STREQ(out, "dflt");
  EXPECT_EQ(ini::get_string("/nonexistent/x.ini", nullptr, nullptr, "dflt", out, sizeof out), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], '\0');
  EXPECT_EQ(ini::get_string("/nonexistent/x.ini", "S", "V", "dflt", out, 0), 0u);
  EXPECT_FALSE(ini::load("/nonexistent/x.ini").has_value());
}

TEST(IniFile, DamagedFilesReadAsTheValuesTheyStillHold) {
  const char binary_bytes[] = "[S]\nA=1\n\x00\xff\xfe=\x01\n";
  std::string binary(binary_bytes, sizeof binary_bytes - 1);
  struct Case {
    const char* what;
    std::string text;
    const char* name;
    const char* expected;  // nullptr: absent
  } cases[] = {
      {"binary bytes", binary, "A", "1"},
      {"unclosed section header", "[S]\nA=1\n[T\nB=2\n", "B", "2"},  // B stays in S
      {"unclosed header first", "[S\nA=1\n", "A", nullptr},
      {"10,000-byte line", "[S]\nA=" + std::string(10000, 'v') + "\nB=3", "B", "3"},
      {"no final line feed", "[S]\nA=4", "A", "4"},
      {"value before any section", "A=1\n", "A", nullptr},
      {"only an equals sign", "[S]\n=\n", "A", nullptr},
  };
  for (const Case& c : cases) {
    ini::Document doc = ini::parse(c.text);
    const ini::Entry* e = ini::find(doc, "S", c.name);
    if (c.expected)
      EXPECT_TRUE(e && e->data == c.expected) << c.what;
    else
      EXPECT_EQ(e, nullptr) << c.what;
  }
  ini::Document doc = ini::parse(cases[3].text);
  ASSERT_NE(ini::find(doc, "S", "A"), nullptr);
  EXPECT_EQ(ini::find(doc, "S", "A")->data.size(), 10000u);
}
