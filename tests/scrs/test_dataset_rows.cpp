// Row and column operations on datasets, with a table of cases per
// operation; the long (pointer-held) types take part in each, and the
// sanitizer build checks that every long value is freed exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dataset_builder.h"
#include "scrs/dataset_rows.h"

namespace {

using dsb::put;
using dsb::value;

// A dataset of (INT32, long text) rows holding the given texts ("" = NULL).
Dataset rows_of(const std::vector<std::string>& texts, int32_t capacity) {
  // Column 0 is a plain number and column 1 a pointer-held text, so each row operation is tried on
  // both kinds of storage. The capacity must be at least the number of texts, as nothing here
  // checks it.
  Dataset d = dsb::make({{DST_INT32, 0}, {DST_LONG_CHAR, 0}}, capacity);
  for (size_t r = 0; r < texts.size(); ++r) {
    int32_t number = static_cast<int32_t>(r + 1);
    // The cell takes the raw four bytes of the 1-based row number, not its digits.
    put(d, 0, static_cast<int32_t>(r), std::string(reinterpret_cast<char*>(&number), 4));
    // An empty text is skipped rather than stored, so the cell keeps the NULL indicator it got at
    // allocation.
    if (!texts[r].empty()) put(d, 1, static_cast<int32_t>(r), texts[r]);
  }
  d.rowCount = static_cast<int32_t>(texts.size());
  // The long values belong to the returned dataset, and the caller has to release them with
  // DatasetFree.
  return d;
}

// Reads column 1 only, so it suits datasets with the layout of rows_of. NULL is spelled out as
// "<null>" to keep it apart from an empty text.
std::vector<std::string> texts_of(const Dataset& d) {
  std::vector<std::string> out;
  for (int32_t r = 0; r < d.rowCount; ++r)
    out.push_back(d.columns[1].indicators[r] == -1 ? "<null>" : value(d, 1, r));
  return out;
}

TEST(DatasetRows, InsertRow) {
  struct Case {
    int32_t capacity;
    int32_t at;
    int result;
    std::vector<std::string> after;
  };
  // Two rows are in use each time, so positions 0 to 2 are valid and 2 appends. A refused insert
  // must leave both rows as they were.
  const Case cases[] = {
      {4, 2, 0, {"a", "b", "<null>"}},       // at the end: a NULL row appended
      {4, 0, 0, {"<null>", "a", "b"}},       // at 0: every row shifts
      {4, 1, 0, {"a", "<null>", "b"}},
      {2, 0, 15, {"a", "b"}},                // full
      {4, 3, 15, {"a", "b"}},                // beyond the rows in use
  };
  for (const Case& c : cases) {
    Dataset d = rows_of({"a", "b"}, c.capacity);
    EXPECT_EQ(DatasetInsertRow(&d, c.at), c.result) << c.at;
    EXPECT_EQ(texts_of(d), c.after) << c.at;
    if (c.result == 0) {
      // texts_of shows only the long column, so the number column's indicator is checked on its
      // own: the new row has to be NULL in every column.
      EXPECT_EQ(d.columns[0].indicators[c.at], -1);
    }
    DatasetFree(&d);
  }
  // A zeroed dataset has no capacity, so even position 0 is refused.
  Dataset none{};
  EXPECT_EQ(DatasetInsertRow(&none, 0), 15);
}

TEST(DatasetRows, RowsEqual) {
  Dataset a = dsb::make({{DST_CHAR, 3}, {DST_LONG_CHAR, 0}, {DST_LONG_WCHAR, 0}}, 4);
  Dataset b = dsb::make({{DST_CHAR, 3}, {DST_LONG_CHAR, 0}, {DST_LONG_WCHAR, 0}}, 4);
  a.rowCount = b.rowCount = 4;
  // row 0: all NULL in both; row 1: equal values; row 2: long texts differ
  // in length; row 3: wide texts differ in their second character.
  put(a, 2, 1, dsb::wide(u"xy"));
  put(b, 2, 1, dsb::wide(u"xy"));
  put(a, 0, 1, "abc");
  put(b, 0, 1, "abc");
  put(a, 1, 1, "long");
  put(b, 1, 1, "long");
  put(a, 1, 2, "long");
  put(b, 1, 2, "longer");
  put(a, 2, 3, dsb::wide(u"ab"));
  put(b, 2, 3, dsb::wide(u"ac"));
  // An empty long value equals a NULL one.
  put(a, 1, 0, "");
  struct Case {
    int32_t rowA, rowB;
    int result;
    bool equal;
  };
  // Pair 0/0 sets an empty long value in a against NULL in b, and they count as equal. Pair 0/1
  // sets NULL number-free text cells against real values. Row 4 is one past the four rows in use
  // and gives 15, where the output is not looked at.
  const Case cases[] = {{0, 0, 0, true}, {1, 1, 0, true},  {2, 2, 0, false},
                        {3, 3, 0, false}, {0, 1, 0, false}, {0, 4, 15, false}};
  for (const Case& c : cases) {
    // Starting from the opposite of the expected answer makes the check fail if the call succeeds
    // without writing its output.
    bool equal = !c.equal;
    EXPECT_EQ(DatasetRowsEqual(&a, c.rowA, &b, c.rowB, &equal), c.result);
    if (c.result == 0) {
      EXPECT_EQ(equal, c.equal) << c.rowA << "/" << c.rowB;
    }
  }
  // NULL cells of a fetched block hold whatever bytes were there before.
  Dataset c = dsb::make({{DST_INT32, 0}}, 3), d = dsb::make({{DST_INT32, 0}}, 3);
  c.rowCount = d.rowCount = 3;
  const int32_t zero = 0, stale = 77;
  // Writing through Dataset_Cell changes the bytes but leaves the indicator at -1, which put is
  // not used for here.
  std::memcpy(Dataset_Cell(c.columns[0], 0), &stale, 4);  // rows 0: both NULL, other bytes
  // The NULL cell in d still holds the zero bytes of its allocation, so both cells have the same
  // four bytes and only the indicators tell them apart.
  put(c, 0, 1, std::string(reinterpret_cast<const char*>(&zero), 4));  // row 1: 0 against NULL
  put(c, 0, 2, std::string(reinterpret_cast<const char*>(&stale), 4));  // row 2: equal values
  put(d, 0, 2, std::string(reinterpret_cast<const char*>(&stale), 4));
  for (const Case& k : {Case{0, 0, 0, true}, Case{1, 1, 0, false}, Case{2, 2, 0, true}}) {
    bool equal = !k.equal;
    EXPECT_EQ(DatasetRowsEqual(&c, k.rowA, &d, k.rowB, &equal), 0);
    EXPECT_EQ(equal, k.equal) << "NULL cells, row " << k.rowA;
  }
  DatasetFree(&c);
  DatasetFree(&d);
  Dataset other = dsb::make({{DST_CHAR, 4}, {DST_LONG_CHAR, 0}, {DST_LONG_WCHAR, 0}}, 1);
  other.rowCount = 1;
  bool equal = false;
  // DST_CHAR 3 against DST_CHAR 4: rows of unlike layout are an error, not merely unequal.
  EXPECT_EQ(DatasetRowsEqual(&a, 0, &other, 0, &equal), 15);  // widths differ
  for (Dataset* d : {&a, &b, &other}) DatasetFree(d);
}

TEST(DatasetRows, CopyDuplicatesLongValues) {
  Dataset source = rows_of({"one", "", "three"}, 5);
  Dataset* copy = nullptr;
  ASSERT_EQ(DatasetCopy(&copy, &source), 0);
  EXPECT_EQ(texts_of(*copy), (std::vector<std::string>{"one", "<null>", "three"}));
  // The copy needs its own long values. With shared pointers, the two DatasetFree calls of this
  // test would free the same text twice.
  EXPECT_NE(Dataset_GetLong(copy->columns[1], 0).data, Dataset_GetLong(source.columns[1], 0).data);
  DatasetFree(copy);
  // DatasetFree releases what the dataset holds, but the record came from DatasetCopy on the heap
  // and has to be freed separately, afterwards.
  std::free(copy);

  Dataset empty = rows_of({}, 2);
  // copy still holds the address freed above, so DatasetCopy has to overwrite the pointer without
  // reading through it. A source without rows gives a copy without columns, although the source
  // has two.
  ASSERT_EQ(DatasetCopy(&copy, &empty), 0);
  EXPECT_EQ(copy->colCount, 0);
  EXPECT_EQ(copy->rowCount, 0);
  DatasetFree(copy);
  std::free(copy);
  DatasetFree(&empty);
  DatasetFree(&source);
}

TEST(DatasetRows, CopyRow) {
  struct Case {
    const char* name;
    int32_t targetRow;
    int32_t sourceRow;
    bool move;
    int result;
    std::vector<std::string> target;
    bool sourceKeepsValue;
  };
  // The target uses 3 of 10 rows. Target row 5 lies within the capacity but past the rows in use,
  // so the row lands at index 3 and leaves no gap; row 10 is past the capacity and is refused. The
  // source has rows 0 and 1 only, so source row 2 is missing.
  const Case cases[] = {
      {"beyond the end appends at the end", 5, 0, false, 0, {"a", "b", "c", "x"}, true},
      {"overwrites in place", 1, 0, false, 0, {"a", "x", "c"}, true},
      {"moves the long value", 1, 0, true, 0, {"a", "x", "c"}, false},
      {"a NULL long value is not duplicated", 0, 1, false, 0, {"<null>", "b", "c"}, true},
      {"beyond the capacity", 10, 0, false, 15, {"a", "b", "c"}, true},
      {"missing source row", 0, 2, false, 15, {"a", "b", "c"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset target = rows_of({"a", "b", "c"}, 10);
    Dataset source = rows_of({"x", ""}, 2);
    EXPECT_EQ(DatasetCopyRow(&target, &source, c.targetRow, c.sourceRow, c.move), c.result);
    // Overwriting a row replaces a long value the target owned, which has to be freed on the way,
    // also when the new value is NULL.
    EXPECT_EQ(texts_of(target), c.target);
    // After a move the source's pointer must be null, since the target now owns the text and both
    // datasets are freed below.
    EXPECT_EQ(Dataset_GetLong(source.columns[1], 0).data != nullptr, c.sourceKeepsValue);
    DatasetFree(&target);
    DatasetFree(&source);
  }
  Dataset target = rows_of({"a"}, 2);
  Dataset narrow = dsb::make({{DST_INT32, 0}}, 2);
  narrow.rowCount = 1;
  EXPECT_EQ(DatasetCopyRow(&target, &narrow, 0, 0, false), 15);  // layouts differ
  DatasetFree(&target);
  DatasetFree(&narrow);
}

TEST(DatasetRows, AppendRowsMovesTheLongValues) {
  struct Case {
    std::vector<std::string> target, source, after;
  };
  const Case cases[] = {
      {{"a", "b"}, {"c", "", "d"}, {"a", "b", "c", "<null>", "d"}},
      {{}, {"c"}, {"c"}},
      {{"a"}, {}, {"a"}},
  };
  for (const Case& c : cases) {
    // One spare row is not enough for the first case: 2 + 3 rows need 5 against a capacity of 3,
    // so the target has to grow.
    Dataset target = rows_of(c.target, static_cast<int32_t>(c.target.size()) + 1);
    Dataset source = rows_of(c.source, static_cast<int32_t>(c.source.size()) + 1);
    ASSERT_EQ(DatasetAppendRows(&target, &source), 0);
    EXPECT_EQ(texts_of(target), c.after);
    // An empty source leaves the target's capacity alone (2 for one row in use), so the exact-fit
    // check holds only when rows were added.
    if (!c.source.empty()) {
      EXPECT_EQ(target.rowCapacity, static_cast<int32_t>(c.after.size()));
      // The source keeps its row count, but its long pointers are nulled because the target took
      // them over. Freeing both datasets is then correct in either order.
      EXPECT_EQ(source.rowCount, static_cast<int32_t>(c.source.size()));
      for (int32_t r = 0; r < source.rowCount; ++r)
        EXPECT_EQ(Dataset_GetLong(source.columns[1], r).data, nullptr);
    }
    DatasetFree(&target);
    DatasetFree(&source);
  }
}

TEST(DatasetRows, MergeColumnsPutsTheSourceFirst) {
  Dataset target = rows_of({"t1", "t2"}, 2);  // 2 columns
  Dataset source = dsb::make({{DST_INT16, 0}, {DST_LONG_CHAR, 0}, {DST_CSTRING, 4}}, 2);
  source.rowCount = 2;
  put(source, 1, 1, "s");
  // The three source columns go in front, so the target's own columns move up by three: its text
  // column 1 is read as column 4 below.
  ASSERT_EQ(DatasetMergeColumns(&target, &source), 0);
  ASSERT_EQ(target.colCount, 5);
  const int32_t types[] = {DST_INT16, DST_LONG_CHAR, DST_CSTRING, DST_INT32, DST_LONG_CHAR};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(target.columns[c].type, types[c]) << c;
  EXPECT_EQ(value(target, 1, 1), "s");
  EXPECT_EQ(value(target, 4, 0), "t1");
  // Whole column buffers change owner, unlike the row-wise append. The source's pointer has to be
  // null or freeing the source would release storage the target uses.
  EXPECT_EQ(source.columns[1].values, nullptr);  // handed over
  DatasetFree(&source);

  Dataset fewer = rows_of({"x"}, 1);
  // Two rows against one cannot be lined up. The refused source keeps its columns, so it is freed
  // here as usual.
  EXPECT_EQ(DatasetMergeColumns(&target, &fewer), 15);  // row counts differ
  Dataset none{};
  EXPECT_EQ(DatasetMergeColumns(&target, &none), 15);
  DatasetFree(&fewer);
  DatasetFree(&target);
}

TEST(DatasetRows, CloneLayoutReverseAndColumns) {
  Dataset source = rows_of({"a", "b", "c"}, 3);
  Dataset* clone = nullptr;
  // With a null pointer the call allocates the record; the second call below passes the same
  // record and has it laid out anew for one row.
  ASSERT_EQ(DatasetCloneLayout(&clone, &source, 4), 0);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->colCount, 2);
  EXPECT_EQ(clone->rowCapacity, 4);
  EXPECT_EQ(clone->columns[1].type, DST_LONG_CHAR);
  // All four rows of the capacity start as NULL, not just the rows in use.
  for (int r = 0; r < 4; ++r) EXPECT_EQ(clone->columns[1].indicators[r], -1);
  ASSERT_EQ(DatasetCloneLayout(&clone, &source, 1), 0);  // again, over the same record
  EXPECT_EQ(clone->rowCapacity, 1);
  DatasetFree(clone);
  std::free(clone);

  ASSERT_EQ(DatasetReverseRows(&source), 0);
  EXPECT_EQ(texts_of(source), (std::vector<std::string>{"c", "b", "a"}));

  int32_t type = 0, width = 0;
  // The last argument is the element width as it stands, not a declared length: DST_CSTRING with 5
  // gives width 5, where the builder's declared lengths get a terminator added.
  ASSERT_EQ(DatasetInsertColumn(&source, 1, DST_CSTRING, 5), 0);
  ASSERT_EQ(DatasetColumnType(&source, 1, &type, &width), 0);
  EXPECT_EQ(type, DST_CSTRING);
  EXPECT_EQ(width, 5);
  // Rows that exist already get NULL in the inserted column.
  EXPECT_EQ(source.columns[1].indicators[2], -1);
  // With three columns, positions 0 to 3 are valid: 4 would leave a gap, while 3 appends.
  EXPECT_EQ(DatasetInsertColumn(&source, 4, DST_INT16, 2), 15);
  ASSERT_EQ(DatasetInsertColumn(&source, 3, DST_INT16, 2), 0);  // append
  EXPECT_EQ(source.colCount, 4);
  // Removing column 1 moves the long text back to index 1 and leaves three columns, so index 3 is
  // out of range in the checks that follow.
  ASSERT_EQ(DatasetDeleteColumn(&source, 1), 0);
  ASSERT_EQ(DatasetColumnType(&source, 1, &type, &width), 0);
  EXPECT_EQ(type, DST_LONG_CHAR);
  EXPECT_EQ(DatasetDeleteColumn(&source, 3), 15);
  EXPECT_EQ(DatasetColumnType(&source, 3, &type, &width), 15);
  DatasetFree(&source);
}

TEST(DatasetRows, CopyColumn) {
  struct Case {
    int32_t targetRows;
    int targetColumn;
    int sourceColumn;
    int result;
  };
  // The target must be empty or have as many rows as the source: 0 and 3 pass, 2 does not. The
  // last two cases fail on a number column facing a long text and on source column 2, which does
  // not exist.
  const Case cases[] = {
      {0, 1, 1, 0}, {3, 1, 1, 0}, {2, 1, 1, 15}, {3, 0, 1, 15}, {3, 1, 2, 15},
  };
  for (const Case& c : cases) {
    Dataset source = rows_of({"a", "", "c"}, 3);
    std::vector<std::string> texts(c.targetRows, "z");
    Dataset target = rows_of(texts, 3);
    EXPECT_EQ(DatasetCopyColumn(&target, &source, c.targetColumn, c.sourceColumn), c.result);
    if (c.result == 0) {
      // With an empty target, reading three texts back shows that the row count was taken from the
      // source too.
      EXPECT_EQ(texts_of(target), (std::vector<std::string>{"a", "<null>", "c"}));
      // The column is duplicated and the source keeps its own texts, so equal pointers would mean
      // a double free below.
      EXPECT_NE(Dataset_GetLong(target.columns[1], 0).data,
                Dataset_GetLong(source.columns[1], 0).data);
    }
    DatasetFree(&target);
    DatasetFree(&source);
  }
  Dataset same = rows_of({"a"}, 1);
  // Copying a column onto itself would have to replace the very values it reads, so it is refused.
  EXPECT_EQ(DatasetCopyColumn(&same, &same, 1, 1), 15);  // one column onto itself
  DatasetFree(&same);
}

TEST(DatasetRows, GetValueByType) {
  struct Case {
    int32_t type;
    int32_t declared;
    std::string stored;
    int64_t room;
    std::string expected;
  };
  const std::string pair = dsb::wide(u"hi");
  // Fixed text comes back at full width with its NUL padding, while terminated and prefixed types
  // give only their content: a prefix of 2 before "xyz" yields "xy". Too little room cuts the
  // value without an error, as "long text" in 4 bytes gives "long".
  const Case cases[] = {
      {DST_INT32, 0, std::string("\x01\x02\x03\x04", 4), 100, std::string("\x01\x02\x03\x04", 4)},
      {DST_CHAR, 4, "ab", 100, std::string("ab\0\0", 4)},
      {DST_CSTRING, 9, "abc", 100, "abc"},
      {DST_CHAR_LEN1, 9, std::string("\x02xyz", 4), 100, "xy"},
      {DST_CHAR_LEN2, 9, std::string("\x03\x00xyz", 5), 100, "xyz"},
      {DST_BINARY_LEN4, 9, dsb::prefixed4(2, "xyz"), 100, "xy"},
      {DST_WSTRING, 4, pair, 100, pair},
      {DST_WCHAR_LEN4, 4, dsb::prefixed4(2, pair), 100, pair},
      {DST_LONG_CHAR, 0, "long text", 100, "long text"},
      {DST_LONG_WCHAR, 0, pair, 100, pair},
      {DST_LONG_CHAR, 0, "long text", 4, "long"},
      {DST_CSTRING, 9, "abc", 0, ""},
  };
  for (const Case& c : cases) {
    Dataset d = dsb::make({{c.type, c.declared}}, 2);
    d.rowCount = 2;
    put(d, 0, 0, c.stored);
    std::string buffer(256, '\0');
    // length goes in as the room in bytes and comes back as the bytes copied, so it has to be set
    // again before each call.
    int64_t length = c.room;
    ASSERT_EQ(DatasetGetValue(&d, 0, 0, buffer.data(), &length), 0);
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(length)), c.expected) << c.type;
    length = 100;
    // Row 1 was never written, so it is NULL: the call succeeds with length 0.
    ASSERT_EQ(DatasetGetValue(&d, 1, 0, buffer.data(), &length), 0);  // NULL
    EXPECT_EQ(length, 0);
    DatasetFree(&d);
  }
}

TEST(DatasetRows, TruncateToTheMaximumLength) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t declared;
    std::string stored;
    int64_t maximum;
    int32_t typeAfter;
    std::string after;
  };
  const std::string thirty(30, 'x');
  // The maximum counts characters, so 2 keeps four bytes of wide text. A fixed column wider than
  // the maximum changes to the type with a 4-byte length, because its values need a length once
  // they are shorter than the element: DST_CHAR 30 at maximum 10 changes, DST_CHAR 5 stays.
  // Terminated, prefixed and long types can hold a shorter value and keep their type.
  const Case cases[] = {
      {"fixed text widens to a 4-byte length", DST_CHAR, 30, thirty, 10, DST_CHAR_LEN4,
       std::string(10, 'x')},
      {"fixed text that fits stays", DST_CHAR, 5, "abcde", 10, DST_CHAR, "abcde"},
      {"fixed binary widens", DST_BINARY, 6, "abcdef", 4, DST_BINARY_LEN4, "abcd"},
      {"fixed wide widens", DST_WCHAR, 4, dsb::wide(u"abcd"), 2, DST_WCHAR_LEN4,
       dsb::wide(u"ab")},
      {"terminated text is cut", DST_CSTRING, 10, "abcdefgh", 3, DST_CSTRING, "abc"},
      {"terminated text within the maximum", DST_CSTRING, 10, "abcdefgh", 9, DST_CSTRING,
       "abcdefgh"},
      {"terminated wide text is cut", DST_WSTRING, 5, dsb::wide(u"abcde"), 2, DST_WSTRING,
       dsb::wide(u"ab")},
      {"2-byte length prefix", DST_CHAR_LEN2, 10, std::string("\x06\x00" "abcdef", 8), 4,
       DST_CHAR_LEN2, "abcd"},
      {"long text", DST_LONG_CHAR, 0, "a long value", 6, DST_LONG_CHAR, "a long"},
      {"long wide text counts characters", DST_LONG_WCHAR, 0, dsb::wide(u"wide!"), 3,
       DST_LONG_WCHAR, dsb::wide(u"wid")},
      {"numbers are left alone", DST_INT32, 0, std::string("\x01\x02\x03\x04", 4), 1, DST_INT32,
       std::string("\x01\x02\x03\x04", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset d = dsb::make({{c.type, c.declared}}, 2);
    d.rowCount = 2;
    put(d, 0, 0, c.stored);
    ASSERT_EQ(DatasetTruncate(&d, c.maximum), 0);
    EXPECT_EQ(d.columns[0].type, c.typeAfter);
    EXPECT_EQ(value(d, 0, 0), c.after);
    // Row 1 checks that a change of layout carries the indicators along with the values.
    EXPECT_EQ(d.columns[0].indicators[1], -1);  // the NULL row stays NULL
    EXPECT_EQ(value(d, 0, 1), "");
    DatasetFree(&d);
  }
}

TEST(DatasetRows, WideToUtf8) {
  // Four characters of three UTF-8 bytes each.
  const std::string cjk = dsb::wide(u"\u4e00\u4e8c\u4e09\u56db");
  // Twelve bytes of UTF-8 against eight of UTF-16. The fixed wide column has elements of 4 * 2 = 8
  // bytes, so converting in place would overrun them.
  const std::string cjkUtf8 = "\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b";
  struct Case {
    const char* name;
    int32_t type;
    int32_t declared;
    std::string stored;
    int32_t typeAfter;
    std::string after;
  };
  // Fixed and terminated wide columns both become DST_CSTRING, the counted type keeps a count and
  // the long type stays long. NUL padding ends the text, so "ab" is left of the first case. The
  // character outside the BMP is a pair of UTF-16 units that must be joined into one sequence of
  // four UTF-8 bytes.
  const Case cases[] = {
      {"fixed wide, padded with NULs", DST_WCHAR, 4, dsb::wide(std::u16string(u"ab\0\0", 4)),
       DST_CSTRING, "ab"},
      {"terminated wide", DST_WSTRING, 5, dsb::wide(u"\u00e9t\u00e9"), DST_CSTRING,
       "\xc3\xa9t\xc3\xa9"},
      {"long wide, outside the BMP", DST_LONG_WCHAR, 0, dsb::wide(u"a\U0001F600"), DST_LONG_CHAR,
       "a\xf0\x9f\x98\x80"},
      {"counted wide", DST_WCHAR_LEN4, 6, dsb::prefixed4(2, dsb::wide(u"\u00e9x")),
       DST_CHAR_LEN4, "\xc3\xa9x"},
      {"narrow columns are left alone", DST_CSTRING, 5, "abc", DST_CSTRING, "abc"},
      // Characters of three UTF-8 bytes fill more than their UTF-16 room:
      // the elements grow, no character is lost.
      {"fixed wide CJK", DST_WCHAR, 4, cjk, DST_CSTRING, cjkUtf8},
      {"terminated wide CJK", DST_WSTRING, 4, cjk, DST_CSTRING, cjkUtf8},
      {"counted wide CJK", DST_WCHAR_LEN4, 4, dsb::prefixed4(4, cjk), DST_CHAR_LEN4, cjkUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset d = dsb::make({{c.type, c.declared}}, 2);
    d.rowCount = 2;
    put(d, 0, 0, c.stored);
    // Taken before the conversion, which may enlarge the elements but must not shrink them.
    const int32_t width = d.columns[0].width;
    ASSERT_EQ(DatasetWideToAnsi(&d), 0);
    EXPECT_EQ(d.columns[0].type, c.typeAfter);
    EXPECT_GE(d.columns[0].width, width);
    EXPECT_EQ(value(d, 0, 0), c.after);
    EXPECT_EQ(d.columns[0].indicators[1], -1);
    DatasetFree(&d);
  }
}

}  // namespace
