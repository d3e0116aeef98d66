// Environment lookups through the copy taken at the first lookup, and local
// time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "devevoza/support/os_env.h"
#include "tests/support/temp_dir.h"

// Checks that osGetEnv answers from a private copy of the environment and leaves the live one
// untouched, and that osLocalTime either fills or zeroes its record. The lookup test photographs
// environ before and after a run of lookups and compares the two images. Its variables depend on
// order: one is set ahead of the lookups and is found, the other is set after them and is not.
extern char** environ;

namespace {

// Equal pointers show that no entry was replaced or moved; equal texts show that none was edited
// in place.
struct EnvImage {
  std::vector<const char*> pointers;
  std::vector<std::string> texts;
};

EnvImage image_of_environ() {
  EnvImage image;
  for (char** entry = environ; *entry; ++entry) {
    image.pointers.push_back(*entry);
    image.texts.emplace_back(*entry);
  }
  return image;
}

TEST(OsGetEnv, LooksUpUpperCasedNamesInTheFirstCopyAndLeavesTheEnvironmentAlone) {
  kv::test::ScopedEnv early("KV_ENV_EARLY", "early value");
  EnvImage before = image_of_environ();

  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  struct Case {
    std::string name;
    const char* expected;
  };
  const Case cases[] = {
      {"path", path},
      {"PATH", path},
      {"Kv_Env_Early", "early value"},
      {"", nullptr},
      {std::string(128, 'P'), nullptr},
      {"KV_ENV_NEVER_SET", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* value = osGetEnv(c.name.c_str());
    if (c.expected)
      EXPECT_STREQ(value, c.expected);
    else
      EXPECT_EQ(value, nullptr);
  }

  EnvImage after = image_of_environ();
  EXPECT_EQ(after.pointers, before.pointers);
  EXPECT_EQ(after.texts, before.texts);

  kv::test::ScopedEnv late("KV_ENV_LATE", "late value");
  EXPECT_EQ(osGetEnv("KV_ENV_LATE"), nullptr);
}

TEST(OsLocalTime, FillsTheNineFieldsOrZeroesTheRecord) {
  kv::test::ScopedEnv zone("TZ", "UTC");
  // The C library has to reread TZ here, or the conversion could still use the zone in force
  // before.
  tzset();
  LocalTimeRecord record{};
  // 3723 is 3600 + 120 + 3, so one day plus that gives hour 1, minute 2, second 3.
  ASSERT_EQ(osLocalTime(86400 + 3723, &record), &record);  // 1970-01-02 01:02:03, a Friday
  EXPECT_EQ(record.seconds, 3);
  EXPECT_EQ(record.minutes, 2);
  EXPECT_EQ(record.hours, 1);
  EXPECT_EQ(record.dayOfMonth, 2);
  EXPECT_EQ(record.month, 0);
  EXPECT_EQ(record.yearsSince1900, 70);
  EXPECT_EQ(record.dayOfWeek, 5);
  EXPECT_EQ(record.dayOfYear, 1);
  EXPECT_EQ(record.daylightSaving, 0);

  // The year of this time does not fit the int field of struct tm, so the conversion fails. The
  // record still holds the 1970 values, which makes the zeroes below the work of this call.
  EXPECT_EQ(osLocalTime(std::numeric_limits<std::time_t>::max(), &record), nullptr);
  EXPECT_EQ(record.yearsSince1900, 0);
  EXPECT_EQ(record.dayOfMonth, 0);
}

}  // namespace
