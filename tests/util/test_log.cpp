/*
 * Checks the logger by giving it channels whose callback records what they are handed, then
 * comparing the recorded lines with the expected ones. The callback, the recorded lines and the
 * clock value are globals, because the logger takes plain function pointers; the fixture resets
 * them and the logger around each test. Channels are walked newest first, and several expected
 * orders rest on that. Standard error is checked by pointing descriptor 2 at a temporary file. The
 * last tests cover two helpers that need no channel: flag names turned into bits, and the text of
 * an errno value.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// ---- capture ------------------------------------------------------------

struct Written {
  // Tells apart the channels that record the same message; it may point to a closed channel later,
  // so it is followed only while the channel is open.
  LogChannel* channel;
  int level;
  std::string line;
};
// Shared by the capturing channels and without a lock: a test may read it only when no other
// thread is logging.
std::vector<Written> written;

// The text is copied into a string here, so the record does not depend on the logger's buffer
// after the call.
void capture(LogChannel* channel, int level, const char* line) {
  written.push_back({channel, level, line});
}

std::vector<std::string> lines() {
  std::vector<std::string> out;
  for (const Written& w : written) out.push_back(w.line);
  return out;
}

// By default the channel takes each level and each mask bit, so that a test sees a message unless
// it narrows the channel itself.
LogChannel* capturing_channel(unsigned style, int level = 7, uint32_t bits = 0xFFFFFFFFu) {
  return log_channel_callbacks(capture, nullptr, level, bits, style);
}

// ---- clock --------------------------------------------------------------

std::tm clock_value;
// Reads the global at each call, so a test moves the time by assigning clock_value, with no need
// to install the clock again.
std::tm fixed_clock() { return clock_value; }

// A normalised broken-down time (weekday filled in).
std::tm at(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC, so the result does not depend on the machine's time zone;
  // gmtime_r then fills in the weekday that the date lines print, such as Sat for 2001-02-03.
  std::time_t seconds = timegm(&t);
  gmtime_r(&seconds, &t);
  return t;
}

// ---- environment and standard error -----------------------------------

// Sets (or, with null, removes) an environment variable for the life of the
// object, then restores it.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied before the variable changes, since setenv may invalidate the pointer
    // from getenv. An empty old value still counts as set.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Redirects descriptor 2 into a temporary file until finish().
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    // Text buffered so far belongs to the real standard error, so it is flushed before descriptor
    // 2 is switched.
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() {
    // A saved_ of -1 means finish() has already put descriptor 2 back; otherwise a test that left
    // early would keep it redirected.
    if (saved_ >= 0) finish();
    std::fclose(file_);
  }
  std::string finish() {
    // Flushed while descriptor 2 still leads to the file, or buffered text would go to the real
    // standard error and be missing from the result.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    // Descriptor 2 was a duplicate of the file's own, so the two share one offset, which the
    // writes left at the end.
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
    return text;
  }

 private:
  FILE* file_;
  int saved_ = -1;
};

// Starts and ends each test with a reset logger, so no channel or remembered state passes from one
// test to the next. The clock is installed after the reset, an order that tests resetting the
// logger themselves repeat.
class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    log_reset_for_tests();
    written.clear();
    clock_value = at(2001, 2, 3, 4, 5, 6);
    log_set_clock_for_tests(fixed_clock);
  }
  void TearDown() override { log_reset_for_tests(); }

  // As a member it is set up before SetUp and undone after TearDown, so a KV_LOG_STDERR in the
  // caller's environment cannot add a channel during a test.
  EnvVar no_stderr_channel_{"KV_LOG_STDERR", nullptr};
};

// ---- line layout --------------------------------------------------------

TEST_F(Log, PrefixStyles) {
  // Each row gives the lines for one message under one combination of styles. A date line is
  // recorded as a line of its own and takes the date out of the timestamp. With a null source the
  // source prefix vanishes, brackets included. The program style adds no text of its own here, yet
  // after a timestamp it still brings the colon.
  struct Case {
    unsigned style;
    const char* source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, "src/a.c", {"hello 5\n"}},
      {LOG_STYLE_TIMESTAMP, "src/a.c", {"02/03/2001 04:05:06 hello 5\n"}},
      {LOG_STYLE_TIMESTAMP | LOG_STYLE_LEVEL, "src/a.c", {"02/03/2001 04:05:06 ERROR: hello 5\n"}},
      {LOG_STYLE_LEVEL, "src/a.c", {"ERROR: hello 5\n"}},
      {LOG_STYLE_SOURCE, "src/a.c", {"(src/a.c:12): hello 5\n"}},
      {LOG_STYLE_SOURCE, nullptr, {"hello 5\n"}},
      {LOG_STYLE_LEVEL | LOG_STYLE_SOURCE, "src/a.c", {"ERROR (src/a.c:12): hello 5\n"}},
      {LOG_STYLE_PROGRAM, "src/a.c", {"hello 5\n"}},
      {LOG_STYLE_TIMESTAMP | LOG_STYLE_PROGRAM, "src/a.c", {"02/03/2001 04:05:06: hello 5\n"}},
      {LOG_STYLE_DATE_LINES | LOG_STYLE_TIMESTAMP,
       "src/a.c",
       {"\n\t\tSat Feb 03 2001\n", "04:05:06 hello 5\n"}},
      {LOG_STYLE_DATE_LINES, "src/a.c", {"\n\t\tSat Feb 03 2001\n", "hello 5\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    // Without a reset for each row the channels of earlier rows would record the message too, and
    // the list would hold their lines as well.
    log_reset_for_tests();
    log_set_clock_for_tests(fixed_clock);
    written.clear();
    capturing_channel(c.style);
    util_log(3, c.source, 12, "hello %d", 5);
    EXPECT_EQ(lines(), c.expected);
  }
}

TEST_F(Log, DateLineOnFirstMessageAndOnEachDateChange) {
  // The steps share one channel and build on each other: the date line depends on the date of the
  // step before. The last two differ only in the year, so comparing day and month alone would miss
  // the change.
  struct Step {
    std::tm now;
    std::vector<std::string> expected;
  };
  const Step steps[] = {
      {at(2001, 2, 3, 10, 0, 0), {"\n\t\tSat Feb 03 2001\n", "10:00:00 m\n"}},
      {at(2001, 2, 3, 23, 59, 59), {"23:59:59 m\n"}},
      {at(2001, 2, 4, 0, 0, 1), {"\n\t\tSun Feb 04 2001\n", "00:00:01 m\n"}},
      {at(2001, 2, 4, 7, 0, 0), {"07:00:00 m\n"}},
      {at(2002, 2, 4, 7, 0, 0), {"\n\t\tMon Feb 04 2002\n", "07:00:00 m\n"}},
  };
  capturing_channel(LOG_STYLE_DATE_LINES | LOG_STYLE_TIMESTAMP);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.expected.back());
    written.clear();
    clock_value = s.now;
    util_log(6, nullptr, 0, "m");
    EXPECT_EQ(lines(), s.expected);
  }
}

TEST_F(Log, DateIsRememberedPerChannel) {
  capturing_channel(LOG_STYLE_DATE_LINES);
  util_log(6, nullptr, 0, "first");
  capturing_channel(LOG_STYLE_DATE_LINES);
  written.clear();
  util_log(6, nullptr, 0, "second");
  // The newer channel writes first and has no date yet, so it gives the date line and "second";
  // the older one gave its date with "first" and now adds just "second".
  EXPECT_EQ(lines(), (std::vector<std::string>{"\n\t\tSat Feb 03 2001\n", "second\n", "second\n"}));
}

TEST_F(Log, FormatExpansion) {
  // The format ends at its first newline, and the line gets exactly one. %m, %F and %L are the
  // logger's own: the errno text, the source and the line number. A source such as dir/f%d.c must
  // come out as it stands, its %d not taken for a conversion, and a doubled %% shields the letter
  // after it. A lone % at the end is kept.
  struct Case {
    const char* format;
    const char* source;
    int saved_errno;
    std::string expected;
  };
  const Case cases[] = {
      {"one\ntwo %s", "a.c", 0, "one\n"},
      {"\nsecond %s", "a.c", 0, "\n"},
      {"open: %m", "a.c", ENOENT, std::string("open: ") + std::strerror(ENOENT) + "\n"},
      {"%F:%L %s", "dir/f%d.c", 0, "dir/f%d.c:42 x\n"},
      {"[%F] %s", nullptr, 0, "[] x\n"},
      {"100%% %s", "a.c", 0, "100% x\n"},
      {"%%m %%F %s", "a.c", EACCES, "%m %F x\n"},
      {"%5s|", "a.c", 0, "    x|\n"},
      {"tail %", "a.c", 0, "tail %\n"},
      {"cut %\nrest", "a.c", 0, "cut %\n"},
  };
  capturing_channel(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    written.clear();
    // Set right before the call, since the steps above it may change errno and %m reads it.
    errno = c.saved_errno;
    // "x" is passed for each row; formats without a conversion leave it unused, which is allowed
    // for variable arguments.
    util_log_mask(3, c.source, 42, 1, c.format, "x");
    EXPECT_EQ(errno, c.saved_errno);  // the logger leaves errno alone
    EXPECT_EQ(lines(), std::vector<std::string>{c.expected});
  }
}

TEST_F(Log, LinesAreCutTo2048BytesKeepingTheNewline) {
  struct Case {
    std::string format;
    std::string argument;
    unsigned style;
    std::string expected;
  };
  // 2046 characters, the newline and the terminating zero make up the 2048 bytes. A prefix counts
  // too: "ERROR: " takes 7 and leaves 2039 for the message.
  const std::string a2046(2046, 'a');
  const Case cases[] = {
      {"%s", a2046, 0, a2046 + "\n"},                     // fits exactly
      {"%s", std::string(3000, 'a'), 0, a2046 + "\n"},    // long argument
      {std::string(3000, 'a'), "", 0, a2046 + "\n"},      // long format
      {"%s", std::string(3000, 'b'), LOG_STYLE_LEVEL,
       "ERROR: " + std::string(2046 - 7, 'b') + "\n"},
  };
  capturing_channel(0);
  capturing_channel(LOG_STYLE_LEVEL);
  for (const Case& c : cases) {
    written.clear();
    util_log(3, nullptr, 0, c.format.c_str(), c.argument.c_str());
    std::vector<std::string> got;
    // Both channels record each message, so the line is picked by the style the row is about.
    for (const Written& w : written)
      if (w.channel->style == c.style) got.push_back(w.line);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 2047u);
    EXPECT_EQ(got[0], c.expected);
  }
}

// ---- levels and masks ---------------------------------------------------

TEST_F(Log, LevelsAreClamped) {
  // Levels above 7 become 7 and negative ones 0. The callback must get the clamped number as well,
  // not just the matching name.
  struct Case {
    int given;
    int logged;
    const char* line;
  };
  const Case cases[] = {{9, 7, "DEBUG: m\n"},   {INT_MAX, 7, "DEBUG: m\n"}, {-1, 0, "EMERG: m\n"},
                        {INT_MIN, 0, "EMERG: m\n"}, {3, 3, "ERROR: m\n"},   {5, 5, "NOTICE: m\n"}};
  capturing_channel(LOG_STYLE_LEVEL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    written.clear();
    util_log(c.given, nullptr, 0, "m");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].level, c.logged);
    EXPECT_EQ(written[0].line, c.line);
  }
}

TEST_F(Log, ChannelTakesMessagesByLevelAndMask) {
  // The channel is open for levels 0 to 4 on bits 0b0110. Mask 0b1111 shares a bit and is taken;
  // 0b1000 shares none and is dropped. Mask 0 passes whatever the level, even 7. Level 9 is
  // clamped to 7, which is still above 4.
  struct Case {
    int level;
    uint32_t mask;
    bool taken;
  };
  const Case cases[] = {
      {4, 0b0010, true}, {4, 0b0100, true}, {4, 0b1111, true}, {4, 0b0001, false},
      {4, 0b1000, false}, {4, 0, true},     {5, 0b0010, false}, {7, 0, true},
      {0, 0b0100, true},  {9, 0b0010, false},
  };
  capturing_channel(0, 4, 0b0110);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " mask " + std::to_string(c.mask));
    written.clear();
    util_log_mask(c.level, nullptr, 0, c.mask, "m");
    EXPECT_EQ(written.size(), c.taken ? 1u : 0u);
  }
}

TEST_F(Log, SetLevelSetsBitsUpToTheLevelAndClearsThemAbove) {
  // A channel keeps one mask for each level. With level 2 and bits 0b01, levels 0 to 2 get the bit
  // (3 stays 3), levels 3 to 5 lose it (3 becomes 2), and 6 and 7 stay 0. Level 9 acts as 7 and -1
  // as 0, and bits of 0 change nothing.
  struct Case {
    int level;
    uint32_t bits;
    std::vector<uint32_t> masks;  // levels 0..7 afterwards
  };
  // Every channel starts at level 5 with bits 0b11.
  const Case cases[] = {
      {2, 0b01, {3, 3, 3, 2, 2, 2, 0, 0}},
      {7, 0b100, {7, 7, 7, 7, 7, 7, 4, 4}},
      {9, 0b100, {7, 7, 7, 7, 7, 7, 4, 4}},
      {-1, 0b11, {3, 0, 0, 0, 0, 0, 0, 0}},
      {5, 0, {3, 3, 3, 3, 3, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " bits " + std::to_string(c.bits));
    LogChannel* channel = log_channel_new(5, 0b11, 0);
    ASSERT_NE(channel, nullptr);
    log_set_level(channel, c.level, c.bits);
    EXPECT_EQ(std::vector<uint32_t>(channel->masks, channel->masks + 8), c.masks);
    log_channel_close(channel);
  }
  LogChannel* all = log_channel_new(7, 0, 0);
  // Sets the whole mask rather than chosen bits: levels 0 and 1 get all 32, the levels above get
  // none.
  log_set_level_all(all, 1);
  EXPECT_EQ(std::vector<uint32_t>(all->masks, all->masks + 8),
            (std::vector<uint32_t>{~0u, ~0u, 0, 0, 0, 0, 0, 0}));
}

// ---- the ring of channels -----------------------------------------------

TEST_F(Log, NewestChannelWritesFirstAndClosedChannelsStop) {
  // Static so that the lambda below can use it without a capture; with one it would not convert to
  // a function pointer. Being static, it also has to be cleared by hand.
  static std::vector<LogChannel*> closed;
  closed.clear();
  auto note_close = [](LogChannel* channel) { closed.push_back(channel); };
  LogChannel* older = log_channel_callbacks(capture, note_close, 7, 1, 0);
  LogChannel* newer = log_channel_callbacks(capture, note_close, 7, 1, 0);
  log_channel_null(7, 1, 0);
  log_channel_new(7, 1, 0);  // no write callback yet: skipped
  util_log(6, nullptr, 0, "m");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].channel, newer);
  EXPECT_EQ(written[1].channel, older);

  log_channel_close(newer);
  EXPECT_EQ(closed, std::vector<LogChannel*>{newer});
  written.clear();
  util_log(6, nullptr, 0, "m");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].channel, older);

  log_channel_close_all();
  // The newer channel is not reported a second time: it left the ring when it was closed above.
  EXPECT_EQ(closed, (std::vector<LogChannel*>{newer, older}));
  written.clear();
  util_log(6, nullptr, 0, "m");
  EXPECT_TRUE(written.empty());
}

// A write callback may log (the lock is re-entrant) and may close its own
// channel while the ring is being walked.
TEST_F(Log, WriteCallbackMayLogAndCloseItsOwnChannel) {
  // Channels are walked newest first, so the self-closing one made last meets "outer" first and
  // leaves the ring. The middle one then logs "inner after outer" with mask 0b10, which only this
  // first channel still takes. The middle channel takes 0b01 alone, so its own message does not
  // come back to it and recurse without end.
  capturing_channel(0, 7, 0b10);
  log_channel_callbacks([](LogChannel*, int, const char* line) {
    // The line ends in a newline, which the precision cuts off: "outer\n" has 6 characters, so 5
    // are printed.
    util_log_mask(6, nullptr, 0, 0b10, "inner after %.*s", int(std::strlen(line)) - 1, line);
  }, nullptr, 7, 0b01, 0);
  log_channel_callbacks([](LogChannel* self, int, const char*) { log_channel_close(self); },
                        nullptr, 7, 0b11, 0);
  util_log_mask(6, nullptr, 0, 0b01, "outer");
  EXPECT_EQ(lines(), std::vector<std::string>{"inner after outer\n"});
  written.clear();
  // The self-closing channel is gone by now; the walk must still reach the other two.
  util_log_mask(6, nullptr, 0, 0b01, "again");
  EXPECT_EQ(lines(), std::vector<std::string>{"inner after again\n"});
}

// The capture vector has no lock of its own: the logger's lock must keep
// writers apart, also while other threads open and close channels.
TEST_F(Log, ConcurrentLoggingAndChannelChanges) {
  capturing_channel(0);
  constexpr int kThreads = 4, kMessages = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kMessages; ++i) util_log(6, nullptr, 0, "message %d", i);
    });
  threads.emplace_back([] {
    // Changes the ring during the other threads' walks without adding lines, so the count stays 4
    // * 300 = 1200.
    for (int i = 0; i < kMessages; ++i) log_channel_close(log_channel_null(7, 1, 0));
  });
  // Joined before the count is read, as reading the vector takes no lock.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(written.size(), static_cast<size_t>(kThreads * kMessages));
}

TEST_F(Log, FileChannelAppendsAndOpenFailureGivesNull) {
  kv::test::TempDir dir;
  auto path = dir.write("trace.log", "earlier\n");
  LogChannel* channel = log_channel_file(path.c_str(), 7, 1, LOG_STYLE_LEVEL);
  ASSERT_NE(channel, nullptr);
  log_warning("careful %d", 1);
  log_debug("detail");
  // Read while the channel is still open; after the close the lines would be there even without a
  // flush for each.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();  // the channel flushes each line
  EXPECT_EQ(text.str(), "earlier\nWARNING: careful 1\nDEBUG: detail\n");
  log_channel_close(channel);

  // The directory "missing" is never made, so the file cannot be opened.
  EXPECT_EQ(log_channel_file((dir.path() / "missing" / "x.log").c_str(), 7, 1, 0), nullptr);
}

TEST_F(Log, StreamChannelClosesItsStreamAndKeptStreamStaysOpen) {
  struct Case {
    bool keep;
    bool open_after_close;
  };
  for (Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.keep ? "keep" : "stream");
    int fds[2];
    // Non-blocking, or the second read in the keep case would wait forever on an empty pipe whose
    // write end is open.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    FILE* stream = ::fdopen(fds[1], "w");
    LogChannel* channel = c.keep ? log_channel_stream_keep(stream, 7, 1, 0)
                                 : log_channel_stream(stream, 7, 1, 0);
    log_info("line");
    log_channel_close(channel);
    char buffer[16] = {};
    // "line" and its newline make 5 bytes.
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "line\n");
    // An open write end leaves the pipe empty; a closed one reads as end of file.
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), c.open_after_close ? -1 : 0);
    // A kept stream is still the test's to close; in the other case the channel has closed it, and
    // a second fclose would be undefined.
    if (c.keep) std::fclose(stream);
    ::close(fds[0]);
  }
}

// ---- standard error -----------------------------------------------------

TEST_F(Log, NothingIsWrittenWithoutAChannel) {
  StderrCapture err;
  // Runs past both ends of the level range, so that clamped levels are covered too.
  for (int level = -1; level <= 9; ++level) util_log(level, __FILE__, __LINE__, "level %d", level);
  log_error("e");
  log_warning("w");
  log_info("i");
  log_debug("d");
  log_channel_close(capturing_channel(0));  // an emptied ring drops messages too
  log_error("after close");
  EXPECT_EQ(err.finish(), "");
}

TEST_F(Log, EnvironmentVariableAddsAStandardErrorChannel) {
  struct Case {
    const char* value;
    std::string expected;
  };
  // 3 lets the error through but not the debug message, 7 lets both through. The other values,
  // whether out of range, not a number or empty, add no channel.
  const Case cases[] = {
      {"3", "02/03/2001 04:05:06 ERROR: boom\n"},
      {"7", "02/03/2001 04:05:06 ERROR: boom\n02/03/2001 04:05:06 DEBUG: quiet\n"},
      {"0", ""},
      {"8", ""},
      {"-1", ""},
      {"33", ""},
      {"x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Also makes the logger read the variable again; otherwise the first row's value would hold
    // for the rest.
    log_reset_for_tests();
    log_set_clock_for_tests(fixed_clock);
    EnvVar env("KV_LOG_STDERR", c.value);
    StderrCapture err;
    log_error("boom");
    log_debug("quiet");
    EXPECT_EQ(err.finish(), c.expected);
  }
}

TEST_F(Log, EnvironmentVariableIsReadOnceAtTheFirstMessage) {
  {
    StderrCapture err;
    log_error("first");  // KV_LOG_STDERR is unset here
    // Set after the first message, so it must have no effect on the second.
    EnvVar env("KV_LOG_STDERR", "7");
    log_error("second");
    EXPECT_EQ(err.finish(), "");
  }
  EnvVar env("KV_LOG_STDERR", "7");
  // The reset allows one more reading, and the variable is already set when "third" is logged.
  log_reset_for_tests();
  StderrCapture err;
  log_error("third");
  // The fixed clock is not installed again after this reset, so the check leaves the timestamp
  // out.
  EXPECT_NE(err.finish().find("ERROR: third\n"), std::string::npos);
}

// ---- helpers ------------------------------------------------------------

TEST(LogFlags, FlagsFromNames) {
  const LogFlagName table[] = {{"sql", 1}, {"net", 2}, {"all", 7}};
  struct Case {
    const char* text;
    int status;
    unsigned result;
  };
  // Names must match whole and in case, and blanks are not skipped, so " net" is unknown. At the
  // first bad name the scan stops with -1 but keeps the bits found before it: "sql,bogus,net"
  // gives 1. An empty text is fine, yet an empty name beside a comma is an error.
  const Case cases[] = {
      {"sql", 0, 1},         {"sql,net", 0, 3},   {"net,sql,net", 0, 3}, {"all", 0, 7},
      {"", 0, 0},            {"sql, net", -1, 1}, {"SQL", -1, 0},        {"sql,bogus,net", -1, 1},
      {"net,", -1, 2},       {",net", -1, 0},     {"sq", -1, 0},         {"sqlx", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned result = 0;
    EXPECT_EQ(flags_from_names(c.text, table, 3, &result), c.status);
    EXPECT_EQ(result, c.result);
  }
  unsigned kept = 0x100;  // bits are ORed into what is there
  EXPECT_EQ(flags_from_names("net", table, 3, &kept), 0);
  EXPECT_EQ(kept, 0x102u);
}

TEST(ErrnoText, SystemTextOrUnknown) {
  struct Case {
    int value;
    std::string expected;
  };
  // The system's text is copied into a string row by row, as a later strerror call may reuse its
  // buffer. An unknown number is printed unsigned, so -1 comes out as 4294967295.
  const Case cases[] = {
      {ENOENT, std::strerror(ENOENT)},
      {EACCES, std::strerror(EACCES)},
      {0, std::strerror(0)},
      {100000, "Unknown error 100000"},
      {-1, "Unknown error 4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(errno_text(c.value), c.expected) << c.value;
}

TEST(ErrnoText, EachThreadHasItsOwnText) {
  const std::string enoent = std::strerror(ENOENT), eacces = std::strerror(EACCES);
  // The two promises fix the order: the first thread gets its text, the second makes both its
  // calls, and then the first reads through its old pointer. With one buffer for both threads it
  // would find the second thread's text there.
  std::promise<void> first_has_text, second_done;
  std::string first_after, second_text;
  std::thread first([&] {
    const char* text = errno_text(ENOENT);
    first_has_text.set_value();
    second_done.get_future().wait();
    first_after = text;
  });
  std::thread second([&] {
    first_has_text.get_future().wait();
    second_text = errno_text(EACCES);
    // An unknown number, whose text has to be put together, is a further chance to overwrite a
    // shared buffer; second_text is already a copy.
    errno_text(123456);
    second_done.set_value();
  });
  first.join();
  second.join();
  EXPECT_EQ(first_after, enoent);
  EXPECT_EQ(second_text, eacces);
}

}  // namespace
