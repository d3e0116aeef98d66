// Cursor cache files: every value type round-trips through the files, the
// fill spills past 5000 rows or 64 MiB, windows are read back and grow, and
// the files are private, nameless and gone once closed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dataset_builder.h"
#include "odbc/error_table.h"
#include "scrs/cache_file.h"
#include "scrs/dataset_rows.h"
#include "tests/support/temp_dir.h"

namespace {

using dsb::Col;

// One value of each internal type (type 0 keeps no value).
struct TypeCase {
  // Chooses the column's internal type, and it is also the trace label when a case fails.
  int32_t type;
  // The size given to the test column together with the type. It is 0 in the cases whose type
  // fixes the width itself and in the long types.
  int32_t declaredSize;
  // The exact bytes put in the cell. Length-prefixed types carry their prefix here, so "\3abc" is
  // a one-byte length of 3 and then the text, while plain and terminated texts are given without a
  // terminator.
  std::string bytes;
};

// Copies by length and not up to a zero byte, so values that contain zeros keep their full size in
// the comparisons.
std::string raw(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }
template <typename T>
std::string raw(T v) {
  return raw(&v, sizeof v);
}

// Favours values at the edge of their type, such as -32768 or 0xFFFFFFFF, and binaries with
// embedded zeros, so a lost sign, a narrowed number or a copy that stops at a zero byte shows up
// as a difference.
std::vector<TypeCase> type_cases() {
  const int16_t date[3] = {-44, 3, 15};
  const uint16_t time[3] = {23, 59, 58};
  // Assembled by hand: six 16-bit fields fill bytes 0 to 11 and the 32-bit fraction fills bytes 12
  // to 15.
  uint8_t stamp[16];
  const uint16_t fields[6] = {2026, 12, 17, 4, 5, 6};
  std::memcpy(stamp, fields, 12);
  const uint32_t fraction = 999999999;
  std::memcpy(stamp + 12, &fraction, 4);
  return {
      {DST_BYTE, 0, std::string(1, '\0')},
      {DST_CHAR, 5, "abcde"},
      {DST_UINT8, 0, raw(uint8_t{0xFE})},
      {DST_INT8, 0, raw(int8_t{-128})},
      {DST_INT16, 0, raw(int16_t{-32768})},
      {DST_INT32, 0, raw(int32_t{INT32_MIN})},
      {DST_UTINYINT, 0, raw(uint8_t{200})},
      {DST_UINT16, 0, raw(uint16_t{0xFFFF})},
      {DST_UINT32, 0, raw(uint32_t{0xFFFFFFFF})},
      {DST_FLOAT, 0, raw(1.5f)},
      {DST_DOUBLE, 0, raw(-2.25)},
      {DST_DATE, 0, raw(date, sizeof date)},
      {DST_TIME, 0, raw(time, sizeof time)},
      {DST_TIMESTAMP, 0, raw(stamp, sizeof stamp)},
      {DST_BINARY, 3, std::string("\0\1\2", 3)},
      {DST_LONG_CHAR, 0, std::string(1 << 20, 'L')},  // a long value, whole
      {DST_LONG_BINARY, 0, std::string("\0\xFF\0", 3)},
      {DST_CSTRING, 10, "hello"},
      {DST_CHAR_LEN1, 5, std::string("\3abc", 4)},
      {DST_CHAR_LEN2, 5, std::string("\3\0abc", 5)},
      {DST_CHAR_LEN4, 5, dsb::prefixed4(3, "abc")},
      {DST_BINARY_LEN1, 5, std::string("\2\0\1", 3)},
      {DST_BINARY_LEN2, 5, std::string("\2\0\0\1", 4)},
      {DST_BINARY_LEN4, 5, dsb::prefixed4(2, std::string("\0\1", 2))},
      {DST_WCHAR, 3, dsb::wide(u"xyz")},
      {DST_WSTRING, 4, dsb::wide(u"hi")},
      {DST_LONG_WCHAR, 0, dsb::wide(u"long wide \u00e9")},
      {DST_WCHAR_LEN4, 3, dsb::prefixed4(2, dsb::wide(u"ab"))},
  };
}

// Points TMPDIR at a folder of its own, so the descriptor and entry counts see just the files of
// the running test. The folder is declared before the environment override because the override's
// initialiser reads its path.
class CacheFiles : public ::testing::Test {
 protected:
  void SetUp() override { DSC_Init(&cache); }
  // Runs even after a test has closed the cache itself, which relies on a second close doing
  // nothing.
  void TearDown() override { DSC_Close(&cache); }
  int open_files() const { return dir.open_descriptors(); }
  int entries() const { return dir.entries(); }
  kv::test::TempDir dir;
  kv::test::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
  DatasetCache cache{};
};

// Writes value, NULL, value and reads back from row 1, so one pass covers a value, a NULL and a
// start that is not the beginning of the files.
TEST_F(CacheFiles, EveryTypeRoundTripsWithNulls) {
  const auto cases = type_cases();
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type);
    // A fresh cache for each type, so its rows start at file row 0 and no earlier column layout is
    // in the files.
    DatasetCache one;
    DSC_Init(&one);
    ASSERT_EQ(dsc_Open(&one), 0);
    Dataset written = dsb::make({Col{c.type, c.declaredSize}}, 3);
    dsb::put(written, 0, 0, c.bytes);
    written.columns[0].indicators[1] = DATASET_NULL;
    dsb::put(written, 0, 2, c.bytes);
    written.rowCount = 3;
    // DSC_Serialize answers nonzero for success, unlike dsc_Open and DSC_Append, which answer 0.
    // The first argument is 0 to write and 1 to read.
    ASSERT_NE(DSC_Serialize(0, one.data, one.index, &written, 0, 0), 0);
    Dataset read{};
    ASSERT_NE(DSC_Serialize(1, one.data, one.index, &read, 1, 0), 0);
    // Three rows were written and reading began at row 1, so rows 1 and 2 come back as rows 0 and
    // 1.
    ASSERT_EQ(read.rowCount, 2);
    EXPECT_EQ(read.columns[0].type, c.type);
    if (Dataset_IsLongType(c.type)) {
      // A long column's cell holds the record that points to the value, so its width is the size
      // of that record whatever the length of the text.
      EXPECT_EQ(read.columns[0].width, int32_t{sizeof(DatasetLongValue)});
    }
    EXPECT_EQ(read.columns[0].indicators[0], DATASET_NULL);
    EXPECT_EQ(dsb::value(read, 0, 1), dsb::value(written, 0, 2));
    if (c.type == DST_CSTRING || c.type == DST_LONG_CHAR) {  // a terminator follows the text
      const void* text = c.type == DST_CSTRING ? Dataset_Cell(read.columns[0], 1)
                                               : Dataset_GetLong(read.columns[0], 1).data;
      // The length found by strlen matches only if a zero byte directly follows the text. This
      // works because neither of the two texts contains a zero.
      EXPECT_EQ(std::strlen(static_cast<const char*>(text)), c.bytes.size());
    }
    DatasetFree(&written);
    DatasetFree(&read);
    DSC_Close(&one);
  }
}

// Two rows are serialised and the same two appended, which makes file rows 0 to 3. Row 4 equals
// the row count and is refused, while row 3 is the second appended row and holds 2.
TEST_F(CacheFiles, ReadingFromTheRowCountFails) {
  ASSERT_EQ(dsc_Open(&cache), 0);
  Dataset rows = dsb::make({Col{DST_INT32, 0}}, 2);
  dsb::put(rows, 0, 0, raw(int32_t{1}));
  dsb::put(rows, 0, 1, raw(int32_t{2}));
  rows.rowCount = 2;
  ASSERT_NE(DSC_Serialize(0, cache.data, cache.index, &rows, 0, 0), 0);
  ASSERT_EQ(DSC_Append(cache.data, cache.index, &rows), 0);
  Dataset read{};
  EXPECT_EQ(DSC_Serialize(1, cache.data, cache.index, &read, 4, 0), 0);
  ASSERT_NE(DSC_Serialize(1, cache.data, cache.index, &read, 3, 0), 0);
  EXPECT_EQ(dsb::value(read, 0, 0), raw(int32_t{2}));
  DatasetFree(&rows);
  DatasetFree(&read);
}

// A back end whose statement yields rows (n, a 1 KiB or 1 MiB text of n).
int64_t total_rows = 0, next_row = 0;
int32_t text_size = 0;
// Hands out the next rows of a numbered sequence. When the sequence runs out it still returns 0,
// and the short or zero rowCount is the only sign of the end.
int fetch_rows(BackendHandle, int32_t rows, Dataset* block) {
  // The caller may pass the same block again, so the previous rows are released before the block
  // is overwritten.
  DatasetFree(block);
  *block = dsb::make({Col{DST_INT32, 0}, Col{DST_LONG_CHAR, 0}}, rows);
  for (int32_t i = 0; i < rows && next_row < total_rows; ++i, ++next_row) {
    dsb::put(*block, 0, i, raw(static_cast<int32_t>(next_row)));
    dsb::put(*block, 1, i, std::string(static_cast<size_t>(text_size), static_cast<char>('a' + next_row % 26)));
    ++block->rowCount;
  }
  return 0;
}

struct Filled {
  int state;
  int64_t total;
  int32_t inMemory;
};
// Restarts the row generator and fills the cache from it. DRV_Fetch is the only slot set, so the
// fill can't use another back-end operation here.
Filled fill(DatasetCache* cache, Dataset* rows, int64_t count, int32_t size) {
  total_rows = count;
  next_row = 0;
  text_size = size;
  DriverOps ops{};
  ops.DRV_Fetch = &fetch_rows;
  // Starts at -1 so that a total left unwritten can't pass for the empty result's 0.
  int64_t total = -1;
  EXPECT_EQ(DSC_Fill(cache, ops, 1, rows, &total), 0);
  return {cache->state, total, rows->rowCount};
}

// 5000 rows stay in memory and 5001 move to the files, leaving the dataset empty. The 70 rows of 1
// MiB are far below the row limit but pass 64 MiB.
TEST_F(CacheFiles, FillSpillsPastFiveThousandRowsOrSixtyFourMebibytes) {
  struct Case {
    int64_t rows;
    int32_t textSize;
    int state;
    int32_t inMemory;
  };
  const Case cases[] = {
      {0, 8, DSC_CLOSED, 0},
      {5000, 8, DSC_CLOSED, 5000},
      {5001, 8, DSC_ON_FILE, 0},
      {12345, 8, DSC_ON_FILE, 0},
      {70, 1 << 20, DSC_ON_FILE, 0},  // the memory limit comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    DatasetCache one;
    DSC_Init(&one);
    Dataset rows{};
    const Filled f = fill(&one, &rows, c.rows, c.textSize);
    EXPECT_EQ(f.state, c.state);
    EXPECT_EQ(f.total, c.rows);
    EXPECT_EQ(f.inMemory, c.inMemory);
    EXPECT_EQ(open_files(), c.state == DSC_ON_FILE ? 2 : 0);
    if (c.state == DSC_ON_FILE) {
      // The last row comes back from the files.
      int64_t start = -1;
      ASSERT_EQ(DSC_WindowLoad(&one, c.rows - 1, 1, &start, &rows), 0);
      // Checked before the subtraction below, because a window starting after the row would give a
      // negative cell index.
      ASSERT_LE(start, c.rows - 1);
      EXPECT_EQ(dsb::value(rows, 0, static_cast<int32_t>(c.rows - 1 - start)),
                raw(static_cast<int32_t>(c.rows - 1)));
      // Long texts in a window are expected to be at most 4096 bytes: the 8-byte text returns
      // whole, the 1 MiB text as 4096 bytes.
      EXPECT_EQ(dsb::value(rows, 1, static_cast<int32_t>(c.rows - 1 - start)).size(),
                std::min<size_t>(static_cast<size_t>(c.textSize), 4096));
    }
    DatasetFree(&rows);
    DSC_Close(&one);
    EXPECT_EQ(open_files(), 0);
  }
}

TEST_F(CacheFiles, WindowsAreCentredAndGrowForLargeRequests) {
  Dataset rows{};
  fill(&cache, &rows, 20000, 4);
  int64_t start = -1;
  ASSERT_EQ(DSC_WindowLoad(&cache, 10000, 100, &start, &rows), 0);
  EXPECT_EQ(cache.windowSize, 5000);
  // The spare rows are split around the request: 10000 - (5000 - 100) / 2 = 7550, so the window
  // holds rows 7550 to 12549 and the later request for 9000 to 9099 lies inside it.
  EXPECT_EQ(start, 10000 - (5000 - 100) / 2);
  EXPECT_EQ(rows.rowCount, 5000);
  // Within the window: nothing is read.
  const int64_t before = start;
  ASSERT_EQ(DSC_WindowLoad(&cache, 9000, 100, &start, &rows), 0);
  EXPECT_EQ(start, before);
  // Over half the window: it doubles the request first.
  ASSERT_EQ(DSC_WindowLoad(&cache, 100, 3000, &start, &rows), 0);
  EXPECT_EQ(cache.windowSize, 6000);
  // Centring would give 100 - (6000 - 3000) / 2 = -1400, which is held at row 0.
  EXPECT_EQ(start, 0);
  // Row 3099 is the last one requested, and its index equals its row number because the window
  // starts at 0.
  EXPECT_EQ(dsb::value(rows, 0, 3099), raw(int32_t{3099}));
  DatasetFree(&rows);
}

TEST_F(CacheFiles, FilesArePrivateNamelessAndGoWhenClosed) {
  ASSERT_EQ(dsc_Open(&cache), 0);
  EXPECT_EQ(open_files(), 2);
  EXPECT_EQ(entries(), 0);  // no name in the folder, even while open
  for (FILE* f : {cache.data, cache.index}) {
    struct stat st{};
    // The files have no name to look up, so their mode is read through the open descriptor.
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  DSC_Close(&cache);
  EXPECT_EQ(open_files(), 0);
  EXPECT_EQ(cache.state, DSC_CLOSED);
  DSC_Close(&cache);  // closing again is harmless
  // A folder that cannot hold files: 15, nothing left open.
  setenv("TMPDIR", "/proc/no-such-folder", 1);
  EXPECT_EQ(dsc_Open(&cache), DRVERR_GENERAL);
  EXPECT_EQ(cache.state, DSC_CLOSED);
}

}  // namespace
