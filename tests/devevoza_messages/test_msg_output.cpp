// Routing of finished lines over recording callbacks, the nesting limits,
// the rings of recent messages and the options.
#include "message_fixture.h"

#include <cstring>

using msgtest::events;
using msgtest::MessageTest;

namespace {

// The callbacks a line reached, in order.
std::vector<int> route() {
  std::vector<int> callbacks;
  for (const msgtest::Event& e : events) callbacks.push_back(e.callback);
  return callbacks;
}

// Gives the flag word of the callback's first event, or -1 when the callback was not reached; the
// routing table uses that -1 for lines the primary output must not see.
int flagsSeenBy(int callback) {
  for (const msgtest::Event& e : events)
    if (e.callback == callback) return e.word;
  return -1;
}

TEST_F(MessageTest, FatalLineIsShownThenEndsTheSession) {
  open(writeMessages({{51, "%GUnknown item type %i. (51)"}}));
  // No expected status is -1, so a msgn that returned normally instead of unwinding would fail the
  // check below.
  int status = -1;
  try {
    msgn(51, {7});
  } catch (const RuntimeUnwind& unwind) {
    status = unwind.status;
  }
  EXPECT_EQ(status, 2);
  EXPECT_EQ(route(), (std::vector<int>{1, 0, 7, 6}));
  EXPECT_EQ(events[0].word, 0x2000);
  EXPECT_EQ(events[1].text, "Unknown item type 7. (51)");
  // The word grows on its way: the display callback saw 0x2000, and the primary output sees the
  // same bit with 0x5002 added.
  EXPECT_EQ(events[1].word, 0x7002);
  auto drexits = dvzfake::calls_of("drexit");
  ASSERT_EQ(drexits.size(), 1u);
  EXPECT_EQ(drexits[0].args, (std::vector<dvzfake::Value>{int64_t{2}, int64_t{2}}));
}

TEST_F(MessageTest, RoutesByFlagsOptionsAndGroup) {
  struct Case {
    const char* what;
    const char* format;
    int displayEnabled;
    uint8_t group;        // the message group's flag byte (0: not collecting)
    const char* option2;  // warning suppression
    const char* option3;  // no forced output
    // What the display callback returns: with 0, the line stays away from the primary output
    // unless it is forced.
    int displayAnswer;
    std::vector<int> route;
    // The word callback 0 must receive, or -1 where the route has no 0 in it.
    int primaryFlags;
  };
  // In the group byte, bit 1 makes callback 4 collect the line in place of the primary output, and
  // bit 4 lets a logged line go on to callback 7 as well, hence 5 for both. A forced line that is
  // not shown reaches 7 before 0, the reverse of a shown one.
  const Case cases[] = {
      {"plain", "x", 1, 0, "", "", 1, {1, 0, 7}, 0},
      {"not shown", "x", 1, 0, "", "", 0, {1}, -1},
      {"logged, not shown", "%Lx", 1, 0, "", "", 0, {1, 7}, -1},
      {"forced, not shown", "%Bx", 1, 0, "", "", 0, {1, 7, 0}, 0x3000},
      {"warning", "%Wx", 1, 0, "", "", 1, {1, 0, 7}, 0x0100},
      {"warning suppressed", "%Wx", 1, 0, "y", "", 1, {}, -1},
      {"no forced output", "%Bx", 1, 0, "", "y", 1, {1, 0, 7}, 0x2000},
      {"display disabled", "x", 0, 0, "", "", 1, {0, 7}, 0x1000},
      {"group collects", "x", 1, 1, "", "", 1, {4}, -1},
      {"group, logged", "%Bx", 1, 1, "", "", 1, {1, 4}, -1},
      {"group, also secondary", "%Bx", 1, 5, "", "", 1, {1, 4, 7}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setCallbacks(c.displayEnabled);
    MsgGroup group{c.group};
    session_.messageGroup = c.group ? &group : nullptr;
    // Options outlast a single message, so each row sets both again before it sends its line.
    msgSetOption(2, c.option2);
    msgSetOption(3, c.option3);
    msgtest::displayAnswer = c.displayAnswer;
    events.clear();
    msgt(c.format);
    EXPECT_EQ(route(), c.route);
    EXPECT_EQ(flagsSeenBy(0), c.primaryFlags);
    // The group is a local of this round, so the session must let go of its address before the
    // round ends.
    session_.messageGroup = nullptr;
  }
}

// The callbacks are plain function pointers without a context argument, so their counts live here
// and the test resets them before use.
int displays = 0;
int ends = 0;
// Sends another line from inside the display of the current one. The bound of 20 lets the test
// fail with a wrong count, instead of running out of stack, if the nesting limit does not hold.
int recursingDisplay(RuntimeContext*, int, const char*, int, const char*) {
  if (++displays < 20) msgt("again");
  return 1;
}
void countEnd() { ++ends; }

TEST_F(MessageTest, OutputNestedTooDeepOnlyRunsTheFatalHandling) {
  MsgCallbacks callbacks{};
  callbacks.display = recursingDisplay;
  callbacks.primary = msgtest::primary;
  callbacks.outputEnd = countEnd;
  MsgRegistration block{&session_, 1, nullptr, nullptr};
  rtSetCallbacks(&callbacks, &block, 0);
  displays = ends = 0;
  msgt("first");
  // The first line and ten nested ones are shown. The eleventh display sends one more line, which
  // is too deep: it reaches no display or primary output and only runs the end callback.
  EXPECT_EQ(displays, 11);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(events.size(), 11u);  // the primary output of each shown line
}

// Reads message 7 while message 7 is being expanded, and so calls itself through its %K directive.
// Nothing here stops the recursion; it ends when the reader's own limit unwinds. Returning out
// unchanged means that the directive adds no text.
char* nestingHook(char, char* out, char*, MsgArgCursor*) {
  msgn(7);
  return out;
}

TEST_F(MessageTest, ReadersNestedTooDeepEndTheSession) {
  open(writeMessages({{7, "%K (7)"}}));
  MsgCallbacks callbacks{};
  callbacks.primary = msgtest::primary;
  callbacks.directive = nestingHook;
  MsgRegistration block{&session_, 1, nullptr, nullptr};
  rtSetCallbacks(&callbacks, &block, 0);
  int status = -1;
  try {
    msgn(7);
  } catch (const RuntimeUnwind& unwind) {
    status = unwind.status;
  }
  EXPECT_EQ(status, 2);
  // The unwind leaves every nested reader before it can output its own line, so the overflow text
  // is the only event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "rcurctr overflow reading zoruzez file.");
  EXPECT_EQ(events[0].word, 0x6000);
  // Replaces the recursing hook; with it still in place the next read would nest again.
  setCallbacks(1);
  char out[kMsgLineMax + 1];
  msgnText(nullptr, 7, out);  // the counter came back down
  EXPECT_EQ(std::string(out), " (7)");
}

TEST_F(MessageTest, RecentMessageRings) {
  std::vector<dlcgen::Message> messages;
  // Each text ends in its own number, so a text taken from the wrong slot would show.
  for (int n = 1; n <= 30; ++n) messages.push_back({n, "m" + std::to_string(n) + " (" + std::to_string(n) + ")"});
  open(writeMessages(messages));
  msgn(10);
  msgn(11);
  msgt("not recorded");
  EXPECT_EQ(msgRecentNumber(1), 11);
  EXPECT_EQ(msgRecentNumber(2), 10);
  EXPECT_STREQ(msgRecentText(1), "m11 (11)");
  // The rings hold 25 entries, so position 26 answers 0 for the number and null for the text.
  EXPECT_EQ(msgRecentNumber(26), 0);
  EXPECT_EQ(msgRecentText(26), nullptr);
  // 26 messages pass through 25 slots: 10 and 11 from before are pushed out, and so is the new 1,
  // which leaves 2 to 26.
  for (int n = 1; n <= 26; ++n) msgn(n);
  EXPECT_EQ(msgRecentNumber(1), 26);
  EXPECT_EQ(msgRecentNumber(25), 2);  // 1 is gone
  EXPECT_EQ(msgRecentNumber(0), 2);   // the oldest slot
  MsgGroup collecting{1};
  session_.messageGroup = &collecting;
  msgn(27);
  session_.messageGroup = nullptr;
  EXPECT_EQ(msgRecentNumber(1), 26);  // a collecting group keeps it out
  msgClose();
  EXPECT_EQ(msgRecentText(1), nullptr);
}

TEST_F(MessageTest, Options) {
  std::string first = writeMessages({{2, "first (2)"}});
  // The second file also holds 24, because the conversion complaints further down are read from
  // whichever file is open then.
  std::string second = writeMessages({{2, "second (2)"}, {24, "No conversion for %s (24)"}});
  open(first);
  // The path starts after eight zero bytes. The count constructor is needed because a literal
  // would end at the first zero, and the option must step over these bytes without measuring the
  // string from its start.
  std::string value = std::string(8, '\0') + second;
  EXPECT_EQ(msgSetOption(1, value.c_str()), 0);
  EXPECT_EQ(route(), std::vector<int>{3});
  char out[kMsgLineMax + 1];
  msgnText(nullptr, 2, out);
  EXPECT_EQ(std::string(out), "second (2)");

  // Code pages the tables convert between give no message; a code page
  // they do not know gives 24 for the file or for the display.
  events.clear();
  EXPECT_EQ(msgSetOption(4, "ISO8859-1"), 0);  // the file's own code page
  EXPECT_EQ(msgSetOption(4, "UTF-8"), 0);
  EXPECT_EQ(msgSetOption(6, "UTF-8"), 0);
  EXPECT_EQ(msgSetOption(6, "IBM850"), 0);
  EXPECT_EQ(textsOf(0), std::vector<std::string>{});
  EXPECT_EQ(msgSetOption(4, "KOI8-R"), 0);
  // Back to a known code page, so that the next complaint can only come from the display's
  // setting.
  EXPECT_EQ(msgSetOption(4, "ISO8859-1"), 0);
  EXPECT_EQ(msgSetOption(6, "KOI8-R"), 0);
  EXPECT_EQ(textsOf(0), (std::vector<std::string>{"No conversion for ZORUZEZ (24)",
                                                  "No conversion for .lg (24)"}));
  msgSetOption(4, "");
  msgSetOption(6, "");

  events.clear();
  EXPECT_EQ(msgSetOption(5, nullptr), 0);  // the default primary output
  // The display declines the line, so only %B sends it to the primary output. As that is now the
  // default one, it leaves no event 0 in the route.
  msgtest::displayAnswer = 0;
  msgt("%Bto standard output");
  EXPECT_EQ(route(), (std::vector<int>{1, 7}));
  setCallbacks(1);
  // Options run from 1 to 6; the values just outside, and a negative one, are refused with -1.
  for (int option : {0, 7, -1}) EXPECT_EQ(msgSetOption(option, "x"), -1) << option;
}

TEST_F(MessageTest, StorageManagerEntries) {
  open(writeMessages({{2, "two %i (2)"}}));
  struct Case {
    // Selects where the text comes from: 1 looks up the message number, while 2 and 3 take the
    // format from the first argument and leave the number unused. Kind 3 also sets 0x8000.
    int kind;
    std::vector<MsgArg> args;
    std::string line;
    int extraFlags;
  };
  const Case cases[] = {
      {1, {5}, "two 5 (2)", 0},
      {2, {"fmt %i", 6}, "fmt 6", 0},
      {3, {"fmt %s", "x"}, "fmt x", 0x8000},
  };
  for (const Case& c : cases) {
    events.clear();
    // A new cursor for each row, as expanding a message moves it through the arguments.
    MsgArgCursor cursor(MsgArgs(c.args.data(), c.args.size()));
    EXPECT_EQ(msgDsmCallback(nullptr, c.kind, 0, 2, cursor), 0);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].text, c.line);
    EXPECT_EQ(events[1].word, c.extraFlags);
  }
  events.clear();
  msgnDsm(2, {9});
  EXPECT_EQ(textsOf(0), std::vector<std::string>{"two 9 (2)"});
}

}  // namespace
