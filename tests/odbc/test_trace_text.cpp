/*
 * Checks the trace's text helpers as plain functions, with no driver loaded and no trace file
 * opened. Call arguments are wrapped by trace_arg and rendered by Trace_FormatArgs. File names,
 * times and connection strings each go through a function of their own. The process id, user, home
 * and time are passed in as fixed values, so each result can be compared as a complete string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "odbc/trace.h"
#include "odbc/trace_format.h"

namespace {

TEST(TraceFormat, ArgumentsKeepTheirFullWidth) {
  void* pointer = reinterpret_cast<void*>(uintptr_t{0x7FFF12345678ABCD});
  int64_t length = -5;             // an SQLLEN
  uint64_t big = 0x1234567890ULL;  // an SQLULEN above 32 bits
  // Every format gets the same three arguments, and those it has no conversion for are ignored:
  // "p=%p" uses only the pointer.
  auto all = [&](const char* format) {
    return Trace_FormatArgs(format, {trace_arg(pointer), trace_arg(length), trace_arg(big)});
  };
  struct Case {
    std::string got;
    std::string expected;
  };
  // Cut to 32 bits, the pointer would print as 5678ABCD. The 8 in %08lX is a minimum width, so all
  // 16 digits remain.
  const Case cases[] = {
      {all("p=%lX n=%ld u=%lu"), "p=7FFF12345678ABCD n=-5 u=78187493520"},
      {all("p=%08lX"), "p=7FFF12345678ABCD"},
      {all("p=%p"), "p=7FFF12345678ABCD"},
      {all("100%% done"), "100% done"},
      {Trace_FormatArgs("n=%lX", {trace_arg(length)}), "n=FFFFFFFFFFFFFFFB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// A conversion with no argument left prints "?", so "a=%d b=%d" with one value gives "a=1 b=?".
TEST(TraceFormat, SmallIntegersPadsAndMissingArguments) {
  int16_t negative = -1;
  uint16_t column = 3;
  struct Case {
    std::string got;
    std::string expected;
  };
  const Case cases[] = {
      {Trace_FormatArgs("icol=%u fCType=%d", {trace_arg(column), trace_arg(negative)}),
       "icol=3 fCType=-1"},
      {Trace_FormatArgs("x=%u", {trace_arg(negative)}), "x=65535"},  // the value's own width
      {Trace_FormatArgs("h=%08lX", {trace_arg(uint32_t{0x2A})}), "h=0000002A"},
      {Trace_FormatArgs("a=%d b=%d", {trace_arg(1)}), "a=1 b=?"},
      {Trace_FormatArgs("handleType=1", {}), "handleType=1"},
      {Trace_FormatArgs("w=%x", {trace_arg(uint8_t{255})}), "w=ff"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// 250 is the default limit; a third argument replaces it.
TEST(TraceFormat, CutTo250Characters) {
  std::string format(300, 'x');
  EXPECT_EQ(Trace_FormatArgs(format, {}).size(), 250u);
  EXPECT_EQ(Trace_FormatArgs(format, {}, 10), std::string(10, 'x'));
}

TEST(TraceName, Substitutions) {
  TraceNameFacts facts;
  facts.home = "/home/bob";
  facts.user = "bob";
  facts.pid = 1234;
  // `tm_year` counts from 1900 and `tm_mon` from 0, so these fields give 20260105.
  facts.time.tm_year = 2026 - 1900;
  facts.time.tm_mon = 0;
  facts.time.tm_mday = 5;
  facts.time.tm_hour = 7;
  facts.time.tm_min = 8;
  facts.time.tm_sec = 9;
  struct Case {
    const char* name;
    const char* expected;
  };
  // Letters after the dollar work in either case. An unknown letter goes together with its dollar,
  // and so does a lone dollar at the end. Pairs are taken from the left, so four dollars leave
  // two.
  const Case cases[] = {
      {"$H$U-$P.log", "/home/bob/bob-1234.log"},
      {"$h$u-$p.log", "/home/bob/bob-1234.log"},
      {"trace$$.log", "trace$.log"},
      {"trace$X.log", "trace.log"},
      {"trace$", "trace"},
      {"/tmp/t-$T.log", "/tmp/t-20260105-070809.log"},
      {"plain.log", "plain.log"},
      {"$$$$", "$$"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trace_SubstituteName(c.name, facts), c.expected) << c.name;
}

// The weekday comes from `tm_wday`, and the day is padded with a zero, the two digits that the
// header check in test_trace_file.cpp expects.
TEST(TraceName, TimeTextIsEnglish) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 6;
  t.tm_wday = 0;
  t.tm_hour = 20;
  t.tm_min = 5;
  t.tm_sec = 4;
  EXPECT_EQ(Trace_TimeText(t), "Sun Dec 06 20:05:04 2026");
}

// The mask is eight asterisks whatever the password's length, even for none, so it doesn't reveal
// the length. Keywords match in any case and with spaces around them, and the text outside the
// value is kept as written. A braced value runs to its closing brace, with "}}" standing for a
// brace inside: {a;b}}c} is masked whole, and its semicolon does not end it.
TEST(TraceMask, PasswordsNeverInTheClear) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"DSN=x;UID=bob;PWD=secret", "DSN=x;UID=bob;PWD=********"},
      {"pwd=secret;DSN=x", "pwd=********;DSN=x"},
      {"DSN=x; Pwd =s3;UID=u;", "DSN=x; Pwd =********;UID=u;"},
      {"PWD={a;b}}c};UID=u", "PWD=********;UID=u"},
      {"PWD=", "PWD=********"},
      {"DSN={PWD=x};UID=u", "DSN={PWD=x};UID=u"},  // inside another value: not a keyword
      {"OLDPWD=keep;X", "OLDPWD=keep;X"},
      {"DSN=x;PASSWORD=secret;UID=u", "DSN=x;PASSWORD=********;UID=u"},
      {"password={s;t};Passwd=p;pass=q", "password=********;Passwd=********;pass=********"},
      {"Server_Password=s;NEWPASSWORD=n", "Server_Password=********;NEWPASSWORD=********"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Trace_MaskConnectionString(c.in), c.out) << c.in;
}

}  // namespace
