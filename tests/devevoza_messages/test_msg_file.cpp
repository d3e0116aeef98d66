// Reading the message file: the header forms, chained texts, and damaged
// files, each of which gives a line and never a crash.
#include "message_fixture.h"

#include <cerrno>

using msgtest::events;
using msgtest::MessageTest;

namespace {

const dlcgen::Message kIoFailed{
    290, "%BErrno %i during %s: %i bytes on descriptor %n at offset %i (290)"};

TEST_F(MessageTest, NumberedMessageWithDescriptorName) {
  open(writeMessages({kIoFailed}));
  // A descriptor number no open file has: the message file's own descriptor
  // is named too, and its number depends on what the process has open.
  msgSetDescriptorName(".lg", 1000);
  msgn(290, {28, "writeit", 512, 1000, 0});
  msgSetDescriptorName(".lg", -1);
  const std::string line = "Errno 28 during writeit: 512 bytes on descriptor 1000(.lg) at offset 0 (290)";
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].callback, 1);
  EXPECT_EQ(events[0].word, 0x2000);
  EXPECT_EQ(events[0].text, line);
  EXPECT_EQ(events[1].callback, 0);
  EXPECT_EQ(events[1].word, 0x3000);
  EXPECT_EQ(events[1].number, 290);
  EXPECT_EQ(events[2].callback, 7);
  char out[kMsgLineMax + 1];
  char* end = msgnText(nullptr, 290, out, {28, "writeit", 512, -1, 0});
  EXPECT_EQ(std::string(out, end),
            "Errno 28 during writeit: 512 bytes on descriptor -1 at offset 0 (290)");
}

TEST_F(MessageTest, LongTextAndDigitVersionReadBack) {
  std::string text;
  for (int i = 0; text.size() < 364; ++i) text += static_cast<char>('a' + i % 26);
  text += " (370)";
  dlcgen::Header digits;
  digits.versionAsDigits = true;
  open(writeMessages({{370, text}}, digits));
  EXPECT_TRUE(events.empty());  // version 62: no message 96
  char out[kMsgLineMax + 1];
  msgnText(nullptr, 370, out);
  EXPECT_EQ(out, text);
  EXPECT_EQ(std::string(msgCtxText(1)), files_.back());
}

TEST_F(MessageTest, OpeningHandsMsgnToTheHost) {
  MsgnEntry entry = nullptr;
  MsgRegistration block{nullptr, 1, &entry, nullptr};
  rtSetCallbacks(nullptr, &block, 0);
  std::string path = writeMessages({kIoFailed});
  ASSERT_EQ(msgOpen(path.c_str()), 0);
  EXPECT_EQ(entry, &msgn);
}

TEST_F(MessageTest, MissingFile) {
  EXPECT_EQ(msgOpen(nullptr), 1);
  EXPECT_EQ(textsOf(1),
            std::vector<std::string>{"msgOpen: unable to open message file: ZORUZEZ"});
  // The first message opens the file; without one the session ends.
  int status = -1;
  try {
    msgn(290);
  } catch (const RuntimeUnwind& unwind) {
    status = unwind.status;
  }
  EXPECT_EQ(status, 2);
  ASSERT_EQ(dvzfake::calls_of("drexit").size(), 1u);
  EXPECT_EQ(dvzfake::calls_of("drexit")[0].args, (std::vector<dvzfake::Value>{int64_t{0}, int64_t{2}}));
  open(writeMessages({kIoFailed}));
  EXPECT_EQ(msgOpen((dir_ + "_absent").c_str()), 0);  // a reopen keeps the old file
  char out[kMsgLineMax + 1];
  msgnText(nullptr, 290, out, {1, "x", 2, 30, 4});
  EXPECT_EQ(std::string(out), "Errno 1 during x: 2 bytes on descriptor 30 at offset 4 (290)");
}

TEST_F(MessageTest, WrongVersionIsReportedAndUsed) {
  dlcgen::Header old;
  old.version = 96;
  std::string path = writeMessages({{96, "File %s has version %i, not %i (96)"}, {2, "two (2)"}}, old);
  ASSERT_EQ(msgOpen(path.c_str()), 0);
  EXPECT_EQ(textsOf(0),
            std::vector<std::string>{"File " + path + " has version 96, not 62 (96)"});
  char out[kMsgLineMax + 1];
  msgnText(nullptr, 2, out);
  EXPECT_EQ(std::string(out), "two (2)");
}

// A damaged file: its image, the message read, and the line it gives.
struct Damage {
  const char* what;
  std::string image;
  int number;
  std::string line;
  std::string reported;  // a line output before it, "" none
};

std::string chainOfSix() {
  std::string file = dlcgen::buildFile({{1, std::string(370, 'a') + "(1)"}});
  // Continue the last record of the chain into one more record.
  size_t last = dlcgen::recordOffset(file.size() / dlcgen::kRecordSize - 1);
  file.replace(last, 81, "000001" + std::string(75, 'b'));
  return file;
}

std::string withChainDigits(const char* digits) {
  std::string file = dlcgen::buildFile({{1, std::string(100, 'a') + " (1)"}});
  file.replace(dlcgen::recordOffset(1), 6, digits);
  return file;
}

TEST_F(MessageTest, DamagedFilesGiveAClearLine) {
  std::string twoMessages = dlcgen::buildFile({{1, std::string(100, 'a') + " (1)"}, {2, "two (2)"}});
  const Damage cases[] = {
      {"six records", chainOfSix(), 1,
       "Exceeded maximum message size while processing message number 1.", ""},
      {"chain 000000", withChainDigits("000000"), 1,
       "Error formatting message 1.  Message file is corrupt. ", ""},
      {"chain letters", withChainDigits("00a012"), 1,
       "Error formatting message 1.  Message file is corrupt. ", ""},
      {"beyond the end", twoMessages, 9, "Unable to format message number 9",
       "errno=0 reading zoruzez file, it may have been deleted."},
      {"cut in the chain", twoMessages.substr(0, dlcgen::recordOffset(3) + 20), 1,
       "errno=0 reading zoruzez file, it may have been deleted.",
       "Unable to format message number 1"},
      {"hangup past the end", twoMessages, 562, "", "HANGUP signal received"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    open(writeFile(c.image));
    errno = 0;
    try {
      msgn(c.number);
    } catch (const RuntimeUnwind& unwind) {
      ADD_FAILURE() << "unwound with " << unwind.status << " " << ::testing::PrintToString(dvzfake::call_names());
    }
    std::vector<std::string> shown = textsOf(1);
    std::vector<std::string> expected;
    if (!c.reported.empty()) expected.push_back(c.reported);
    expected.push_back(c.line);
    EXPECT_EQ(shown, expected);
    msgClose();
  }
}


// Texts of a file in another code page reach the message code page
// converted, a chained message too; a conversion that grows the text past
// the message room gives the size text; a file whose code page has no
// conversion is reported with 24 and read unconverted.
TEST_F(MessageTest, TextsAreConvertedFromTheFilesCodePage) {
  const std::string e850(1, '\x82');  // e acute in IBM850
  dlcgen::Header ibm850;
  ibm850.codePage = "IBM850";
  std::string repeated;
  for (int i = 0; i < 150; ++i) repeated += e850;
  std::string tooLong;
  for (int i = 0; i < 210; ++i) tooLong += e850;
  const std::string file = writeMessages(
      {{5, "caf" + e850 + " %s (5)"}, {6, repeated + " (6)"}, {7, tooLong + " (7)"}, {24, "none for %s (24)"}},
      ibm850);
  std::string utf8;
  for (int i = 0; i < 150; ++i) utf8 += "\xC3\xA9";
  const struct {
    const char* messageCodePage;
    int number;
    std::string line;
  } cases[] = {
      {"", 5, "caf\x82 x (5)"},  // no message code page: as stored
      {"ISO8859-1", 5, "caf\xE9 x (5)"},
      {"UTF-8", 5, "caf\xC3\xA9 x (5)"},
      {"UTF-8", 6, utf8 + " (6)"},
      {"UTF-8", 7, "Exceeded maximum message size while processing message number 7"},
      {"IBM850", 5, "caf\x82 x (5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.messageCodePage) + " " + std::to_string(c.number));
    msgSetOption(4, c.messageCodePage);
    open(file);
    char out[kMsgLineMax + 1];
    msgnText(nullptr, c.number, out, {"x"});
    EXPECT_EQ(std::string(out), c.line);
    EXPECT_EQ(textsOf(0), std::vector<std::string>{});
    msgClose();
  }
  // The tables know no KOI8-R: 24 at the open, texts as stored.
  dlcgen::Header koi8;
  koi8.codePage = "KOI8-R";
  msgSetOption(4, "ISO8859-1");
  events.clear();
  ASSERT_EQ(msgOpen(writeMessages({{5, "caf" + e850 + " %s (5)"}, {24, "none for %s (24)"}}, koi8).c_str()), 0);
  EXPECT_EQ(textsOf(0), std::vector<std::string>{"none for ZORUZEZ (24)"});
  char out[kMsgLineMax + 1];
  msgnText(nullptr, 5, out, {"x"});
  EXPECT_EQ(std::string(out), "caf\x82 x (5)");
}

}  // namespace
