// Buffered streams: modes, line reads, item reads and writes, switching
// between reading and writing, seeks inside and outside the buffer, the
// failed flush on the always-full device, directory listings as lines,
// printer names, reuse of list entries.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devevoza/support/condition.h"
#include "devevoza/support/stream.h"
#include "io_fixture.h"

namespace {

namespace fs = std::filesystem;

// ConditionWord outlives a single test, so it is cleared on both sides; otherwise the bit raised
// by the failed-flush test could show up in a later one.
class StreamTest : public dvztest::IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    ConditionWord = 0;
    reported_.clear();
  }
  void TearDown() override {
    ConditionWord = 0;
    IoTest::TearDown();
  }
  // Stops at the first negative result, so an end of file and a failed read look the same here.
  static std::string read_all(Stream* s) {
    std::string out;
    for (int c; (c = strmGetc(s)) >= 0;) out += static_cast<char>(c);
    return out;
  }
  // The size is both the buffer's length and the limit given to strmGets, so one call returns at
  // most size - 1 bytes plus the terminator.
  static std::vector<std::string> lines(Stream* s, int size = 2048) {
    std::vector<std::string> out;
    std::vector<char> buffer(static_cast<size_t>(size));
    while (strmGets(buffer.data(), size, s)) out.emplace_back(buffer.data());
    return out;
  }
  // The item size is 1, so the returned count is a number of bytes. A failed ASSERT_EQ leaves only
  // this helper; the calling test runs on.
  static void write_text(Stream* s, const std::string& text) {
    ASSERT_EQ(strmWrite(text.data(), 1, text.size(), s), static_cast<int64_t>(text.size()));
  }
  // The hook is a plain function pointer without a fixture object, which is why both this function
  // and reported_ are static, and why SetUp has to empty the list.
  static void record_write_error(int message) { reported_.push_back(message); }
  static inline std::vector<int> reported_;
};

TEST_F(StreamTest, ModesOpenAsTheyShould) {
  std::string file = dir_.write("f", "old\r\ncontent").string();
  // The directory letters O and N go only with "r", and a mode cannot start with one. The read
  // further down still finds the old content, so refusing "wO" must not truncate the file first.
  for (const char* bad : {"x", "", "Ob", "wO", "aN"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(strmOpen(file.c_str(), bad), nullptr);
  }
  EXPECT_EQ(strmOpen(file.c_str(), nullptr), nullptr);

  Stream* in = strmOpen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The flags are compared as a whole, so one extra bit fails the test as well as a missing one.
  EXPECT_EQ(in->flags, kStrmOpen | kStrmBinary | kStrmOwnsBuffer | kStrmRead);
  EXPECT_EQ(read_all(in), "old\r\ncontent");  // no line-end translation
  EXPECT_EQ(strmPutc('x', in), -1) << "not open for writing";
  EXPECT_EQ(strmClose(in), 0);
  // The entry stays readable after the close, which lets a second close be detected and answered
  // with -1.
  EXPECT_EQ(strmClose(in), -1);

  Stream* out = strmOpen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  write_text(out, "new");
  EXPECT_EQ(strmGetc(out), -1) << "not open for reading";
  strmClose(out);
  EXPECT_EQ(read_file(file), "new");

  Stream* append = strmOpen(file.c_str(), "a");
  ASSERT_NE(append, nullptr);
  // Plain "a" opens for reading as well as writing, and without the binary flag.
  EXPECT_EQ(append->flags, kStrmOpen | kStrmOwnsBuffer | kStrmRead | kStrmWrite);
  write_text(append, "er");
  strmClose(append);
  EXPECT_EQ(read_file(file), "newer");

  std::string missing = path("made");
  // The first pass creates the file and writes "a", the second finds it and appends "ab", which
  // together give "aab".
  for (const char* mode : {"a", "ab"}) {
    Stream* created = strmOpen(missing.c_str(), mode);
    ASSERT_NE(created, nullptr) << mode;
    write_text(created, mode);
    strmClose(created);
  }
  EXPECT_EQ(read_file(missing), "aab");

  EXPECT_EQ(strmOpen(path("absent").c_str(), "r"), nullptr);
  // Linux itself would accept "*" in a file name, so the refusal has to come from strmOpen, before
  // anything is created.
  EXPECT_EQ(strmOpen(path("bad*name").c_str(), "w"), nullptr);
  EXPECT_FALSE(fs::exists(path("bad*name")));
}

TEST_F(StreamTest, LineReads) {
  struct Case {
    const char* content;
    int size;
    std::vector<std::string> lines;
  };
  // With size 4 only three bytes fit beside the terminator, so "abc\n" comes out as "abc" and then
  // a line holding just the line feed. With size 5 it fits in one piece.
  const Case cases[] = {
      {"ab\ncd", 10, {"ab\n", "cd"}},  // the last line has no line feed
      {"abc\n", 5, {"abc\n"}},          // the line feed fits as the last byte
      {"abc\n", 4, {"abc", "\n"}},
      {"", 10, {}},
      {"\n\n", 10, {"\n", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.content) + " size " + std::to_string(c.size));
    Stream* s = strmOpen(dir_.write("lines", c.content).c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(lines(s, c.size), c.lines);
    strmClose(s);
  }
  Stream* s = strmOpen(dir_.write("one", "abc").c_str(), "r");
  // The buffer starts with other text so that the empty string below proves the terminator was
  // really stored.
  char buffer[4] = "xyz";
  EXPECT_EQ(strmGets(buffer, 1, s), buffer);
  EXPECT_STREQ(buffer, "") << "size 1 stores only the terminator";
  // Null is also the answer to a size of 0, so it does not by itself mean the end of the file.
  EXPECT_EQ(strmGets(buffer, 0, s), nullptr);
  EXPECT_EQ(strmGetc(s), 'a') << "nothing was consumed";
  strmClose(s);
}

TEST_F(StreamTest, ItemsAcrossBufferBoundaries) {
  std::string data;
  // The pattern repeats every 26 bytes, so a block that lands at a wrong offset shows up unless it
  // is off by a multiple of 26.
  for (int i = 0; i < 1500; ++i) data += static_cast<char>('a' + i % 26);
  std::string file = path("items");
  Stream* out = strmOpen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(strmWrite(data.data(), 100, 15, out), 15);
  EXPECT_EQ(strmFlush(out), 0);
  EXPECT_EQ(read_file(file), data) << "a flush writes everything buffered";
  strmClose(out);

  Stream* in = strmOpen(file.c_str(), "rb");
  std::string back(1500, '\0');
  // Four items of 400 bytes ask for 1600, but only 1500 exist: three whole items count, and the
  // 300 bytes of the fourth are still stored, as the next compare shows.
  EXPECT_EQ(strmRead(back.data(), 400, 4, in), 3) << "only whole items count";
  EXPECT_EQ(back, data);
  EXPECT_EQ(strmRead(back.data(), 1, 1, in), 0);
  EXPECT_TRUE(in->flags & kStrmEof);
  strmClose(in);
}

TEST_F(StreamTest, SwitchingBetweenReadingAndWriting) {
  std::string file = dir_.write("rw", "abcdef").string();
  Stream* s = strmOpen(file.c_str(), "r+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(strmGetc(s), 'a');
  EXPECT_EQ(strmGetc(s), 'b');
  // Two bytes were consumed, so the X belongs at offset 2, however far the buffer has already read
  // ahead in the file.
  EXPECT_EQ(strmPutc('X', s), 'X');  // lands where the reader was
  EXPECT_EQ(strmGetc(s), 'd');       // the write goes out before reading on
  strmClose(s);
  EXPECT_EQ(read_file(file), "abXdef");

  s = strmOpen(path("fresh").c_str(), "w+");
  write_text(s, "hello");
  // The seek comes without a flush, so it must itself see to it that the buffered "hello" can be
  // read back.
  EXPECT_EQ(strmSeek(s, 0, 0), 0);
  EXPECT_EQ(read_all(s), "hello");
  strmClose(s);
}

TEST_F(StreamTest, SeeksInsideAndOutsideTheBuffer) {
  std::string data;
  for (int i = 0; i < 2000; ++i) data += static_cast<char>('0' + i % 10);
  // Without the marker, offset 1500 would hold "0" like every tenth byte, and a seek to a wrong
  // block could pass unnoticed.
  data[1500] = 'X';
  Stream* s = strmOpen(dir_.write("seek", data).c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(strmGetc(s), '0');
  struct Step {
    int64_t offset;
    int origin;
    int next;  // the byte read after the seek
  };
  // The steps build on each other. Reading at offset 5 leaves the position at 6, so -2 from there
  // gives offset 4; -1 from the end is offset 1999, a "9".
  const Step steps[] = {
      {5, 0, '5'},      // inside the buffer
      {-2, 1, '4'},     // from the logical position
      {1500, 0, 'X'},   // outside the buffer
      {-1, 2, '9'},     // from the end
      {0, 2, -1},
      {511, 0, '1'},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.offset) + " from " + std::to_string(step.origin));
    EXPECT_EQ(strmSeek(s, step.offset, step.origin), 0);
    EXPECT_EQ(strmGetc(s), step.next);
  }
  // A target before the start and an origin other than 0, 1 or 2 are both refused.
  EXPECT_EQ(strmSeek(s, -10, 0), -1);
  EXPECT_EQ(strmSeek(s, 0, 3), -1);
  strmClose(s);
}

TEST_F(StreamTest, AFailedFlushStopsTheStreamsOutput) {
  context_.streamWriteError = record_write_error;
  // Opening /dev/full succeeds and every write to it fails, so the error first appears when the
  // buffer is flushed.
  Stream* s = strmOpen("/dev/full", "w");
  ASSERT_NE(s, nullptr) << "the always-full device /dev/full is needed";
  for (int i = 0; i < 600; ++i) ASSERT_EQ(strmPutc('a', s), 'a');
  // No flush was called, so filling the buffer within these 600 bytes must have triggered the
  // write and its single report.
  EXPECT_EQ(reported_, std::vector<int>{291});
  EXPECT_TRUE(ConditionWord & 0x02);
  EXPECT_TRUE(s->flags & kStrmFlushFailed);

  // Cleared so that the last check can tell whether the later output raises the bit again.
  ConditionWord = 0;
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(strmPutc('b', s), 'b') << "the byte is still returned";
  EXPECT_EQ(strmFlush(s), -1);
  // Closing returns 0 even though output was lost; the failure shows in strmFlush, the flag and
  // the hook, not here.
  EXPECT_EQ(strmClose(s), 0);
  EXPECT_EQ(reported_, std::vector<int>{291}) << "nothing more was written";
  EXPECT_EQ(ConditionWord & 0x02, 0);
}

TEST_F(StreamTest, DirectoryListingsAsLines) {
  fs::create_directory(path("empty"));
  std::string empty = path("empty");
  Stream* s = strmOpen(empty.c_str(), "rO");
  ASSERT_NE(s, nullptr);
  std::vector<std::string> got = lines(s);
  // A directory has no fixed order of entries, so both sides are sorted before they are compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"\".\" \"" + empty + "/.\" D\n", "\"..\" \"" + empty + "/..\" D\n"}));
  EXPECT_EQ(strmSeek(s, 0, 0), -1);
  strmClose(s);

  fs::create_directory(path("full"));
  dir_.write("full/plain", "");
  dir_.write("full/.hidden", "");
  dir_.write("full/q\"uote", "");
  fs::create_directory(path("full/sub"));
  std::string full = path("full");
  for (const char* mode : {"rO", "rN"}) {
    SCOPED_TRACE(mode);
    bool attributes = mode[1] == 'O';
    Stream* listing = strmOpen(full.c_str(), mode);
    ASSERT_NE(listing, nullptr);
    got = lines(listing);
    std::sort(got.begin(), got.end());
    // Builds one expected line; the attribute is there only for "rO". The callers pass names with
    // quotes already doubled.
    auto line = [&](const std::string& quotedName, const std::string& quotedPath, const char* attribute) {
      return "\"" + quotedName + "\" \"" + full + "/" + quotedPath + "\"" + (attributes ? std::string(" ") + attribute : "") +
             "\n";
    };
    // A leading dot adds H to a file's attribute, while "." and ".." stay plain D. A quote inside
    // a name is doubled in both columns.
    std::vector<std::string> expected = {line(".", ".", "D"),          line("..", "..", "D"),
                                         line(".hidden", ".hidden", "FH"), line("plain", "plain", "F"),
                                         line("q\"\"uote", "q\"\"uote", "F"), line("sub", "sub", "D")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    strmClose(listing);
  }
  EXPECT_EQ(strmOpen(dir_.write("notdir", "").c_str(), "rO"), nullptr);
}

TEST_F(StreamTest, ALongListingLineComesOutWhole) {
  // A 290-byte directory path and a 250-byte name: the line is longer than
  // the stream buffer.
  fs::path deep = dir_.path();
  while (deep.string().size() < 290) {
    // The 1 is for the slash that joins the next component. Components stop at 200 bytes because
    // Linux allows at most 255. From a 50-byte path, 200 bytes give 251, then 38 more give 290.
    size_t missing = 290 - deep.string().size() - 1;
    deep /= std::string(std::min<size_t>(missing, 200), 'd');
    fs::create_directory(deep);
  }
  ASSERT_EQ(deep.string().size(), 290u);
  std::string name(250, 'n');
  std::ofstream(deep / name).put('x');
  Stream* s = strmOpen(deep.c_str(), "rO");
  ASSERT_NE(s, nullptr);
  std::vector<std::string> got = lines(s);
  strmClose(s);
  // This line has 799 bytes, still well below the 2048 that lines() reads at a time.
  std::string expected = "\"" + name + "\" \"" + deep.string() + "/" + name + "\" F\n";
  EXPECT_EQ(std::count(got.begin(), got.end(), expected), 1);
  // The file, "." and ".." make three; a line broken at a buffer boundary would raise the count.
  EXPECT_EQ(got.size(), 3u);
}

TEST_F(StreamTest, PrinterNamesOpenNothing) {
  // The names are relative, so both the opens and the existence checks have to happen inside the
  // test's own directory.
  dvztest::ScopedCwd cwd(dir_.path());
  for (const char* printer : {"LPT1", "lpt9", "PRN", "prn", "<<prn>>", "printer"}) {
    SCOPED_TRACE(printer);
    EXPECT_EQ(strmOpen(printer, "w"), nullptr);
    EXPECT_FALSE(fs::exists(printer));
  }
  // Near misses are ordinary files: LPT takes a single digit from 1 to 9, and "printer" counts
  // only in lower case, whereas LPT and PRN match in either case.
  for (const char* file : {"LPT10", "LPT0", "PRN1", "Printer"}) {
    SCOPED_TRACE(file);
    Stream* s = strmOpen(file, "w");
    ASSERT_NE(s, nullptr);
    strmClose(s);
    EXPECT_TRUE(fs::exists(file));
  }
}

TEST_F(StreamTest, ListEntriesAndReopening) {
  Stream* standard = context_.streams;
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->fd, 0);
  EXPECT_EQ(standard->flags, kStrmOpen | kStrmRead);
  EXPECT_EQ(standard->next->fd, 1);
  EXPECT_EQ(standard->next->next->fd, 2);
  EXPECT_EQ(standard->next->next->flags, kStrmOpen | kStrmWrite);
  // Closing a standard stream reports success but leaves the entry open.
  EXPECT_EQ(strmClose(standard->next->next), 0);
  EXPECT_TRUE(standard->next->next->flags & kStrmOpen) << "standard streams stay open";

  std::string a = dir_.write("a", "from a").string();
  std::string b = dir_.write("b", "from b").string();
  Stream* first = strmOpen(a.c_str(), "r");
  Stream* second = strmOpen(a.c_str(), "r");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  strmClose(first);
  // A pointer kept after strmClose can therefore come to stand for a different file; from here on
  // first reads b.
  EXPECT_EQ(strmOpen(b.c_str(), "r"), first) << "a closed entry is reused";

  // The given entry is closed and opened again in place, so the same pointer comes back and
  // reading starts at the beginning of the new file.
  EXPECT_EQ(strmOpenSource(a.c_str(), "r", second), second);
  EXPECT_EQ(read_all(second), "from a");
  EXPECT_EQ(strmOpenSource(b.c_str(), "r", second), second);
  EXPECT_EQ(read_all(second), "from b");
  // The old file is closed before the mode is rejected, so a failed reopen loses the stream the
  // caller had.
  EXPECT_EQ(strmOpenSource(b.c_str(), "x", second), nullptr);
  EXPECT_EQ(second->flags, 0) << "the old file was closed";
  EXPECT_EQ(strmOpenSource(b.c_str(), "r", second), nullptr) << "not open any more";
  strmClose(first);
}

TEST_F(StreamTest, NoBufferWithoutHeap) {
  dvztest::TestHeap::refuse = true;
  Stream* s = strmOpen(dir_.write("h", "abc").c_str(), "r");
  ASSERT_NE(s, nullptr);
  // The open succeeds without heap, so the buffer is only obtained at the first read. That failure
  // is not remembered: once the heap serves again, the same stream reads from its first byte.
  EXPECT_EQ(strmGetc(s), -1);
  dvztest::TestHeap::refuse = false;
  EXPECT_EQ(strmGetc(s), 'a');
  strmClose(s);
}

}  // namespace
