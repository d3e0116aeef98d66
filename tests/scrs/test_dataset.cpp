// Datasets and column descriptors: element widths, allocation, freeing
// (the sanitizer build catches a double or missing free), and the two text
// copy routines.
#include <gtest/gtest.h>

#include <cstring>

#include "dataset_builder.h"
#include "odbc/dataset.h"

namespace {

TEST(Dataset, TypeWidths) {
  struct Case {
    int32_t type;
    int32_t declared;
    int32_t width;
  };
  // Prefixed and terminated types add to the declared length. DST_CSTRING 10 gives 11 with its
  // terminator, and DST_WSTRING 10 gives (10 + 1) * 2 = 22. Sums after a 2- or 4-byte prefix round
  // up to a multiple of the prefix: 2 + 11 = 13 becomes 14, and 4 + 10 = 14 becomes 16. Numbers
  // and timestamps ignore the declared length, and the unknown type 99 falls back to it.
  const Case cases[] = {
      {DST_BYTE, 9, 1},        {DST_CHAR, 30, 30},       {DST_INT16, 0, 2},
      {DST_INT32, 0, 4},       {DST_DOUBLE, 0, 8},       {DST_DATE, 0, 6},
      {DST_TIMESTAMP, 0, 16},  {DST_TIMESTAMP, 99, 16},  {DST_BINARY, 7, 7},
      {DST_CSTRING, 10, 11},   {DST_CHAR_LEN1, 10, 11},  {DST_CHAR_LEN2, 10, 12},
      {DST_CHAR_LEN2, 11, 14}, {DST_CHAR_LEN4, 10, 16},  {DST_BINARY_LEN4, 9, 16},
      {DST_WCHAR, 4, 8},       {DST_WSTRING, 10, 22},    {DST_WCHAR_LEN4, 10, 24},
      {99, 7, 7},
      // The {length, pointer} elements take the platform's width.
      {DST_LONG_CHAR, 100, static_cast<int32_t>(sizeof(DatasetLongValue))},
      {DST_LONG_BINARY, 0, static_cast<int32_t>(sizeof(DatasetLongValue))},
      {DST_LONG_WCHAR, 5, static_cast<int32_t>(sizeof(DatasetLongValue))},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DatasetTypeWidth(c.type, c.declared), c.width) << c.type << "/" << c.declared;
  EXPECT_EQ(sizeof(DatasetLongValue), sizeof(void*) == 8 ? 16u : 8u);
}

TEST(Dataset, ColumnsStartNullAndZeroed) {
  DatasetColumn column{DST_CHAR, 5, nullptr, nullptr};
  ASSERT_EQ(DatasetColAlloc(&column, 3), 0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(column.indicators[r], -1);
  // The sixteenth byte lies past the three 5-byte elements, so the allocation has to hold one
  // extra zeroed byte.
  for (int i = 0; i < 3 * 5 + 1; ++i) EXPECT_EQ(column.values[i], 0) << i;
  DatasetColFree(&column, 3);
  EXPECT_EQ(column.values, nullptr);
  EXPECT_EQ(column.indicators, nullptr);

  // The freed column is used again as it stands, which works because the free reset both pointers.
  // Zero rows succeed without any value storage.
  ASSERT_EQ(DatasetColAlloc(&column, 0), 0);
  EXPECT_EQ(column.values, nullptr);
}

TEST(Dataset, InitFromDescriptorsAndFree) {
  Dataset d = dsb::make({{DST_INT32, 0}, {DST_LONG_CHAR, 0}, {DST_WSTRING, 3}}, 4);
  EXPECT_EQ(d.colCount, 3);
  EXPECT_EQ(d.colCapacity, 3);
  EXPECT_EQ(d.rowCapacity, 4);
  EXPECT_EQ(d.rowCount, 0);
  // Three characters and a terminator, two bytes each: (3 + 1) * 2 = 8.
  EXPECT_EQ(d.columns[2].width, 8);
  // Long values are freed with the dataset, each once.
  dsb::put(d, 1, 0, "first");
  // Rows 0 and 3 are the ends of the four allocated rows, so a free loop that stops short leaks
  // here.
  dsb::put(d, 1, 3, "last");
  DatasetFree(&d);
  EXPECT_EQ(d.columns, nullptr);
  EXPECT_EQ(d.colCapacity, 0);

  Dataset more{};
  ASSERT_EQ(DatasetInit(&more, 1), 0);
  more.colCount = 2;  // more columns in use than allocated
  // The refusal comes before anything is allocated, which is why rowCapacity is still 0.
  EXPECT_EQ(DatasetRowsAlloc(&more, 2), 16);
  EXPECT_EQ(more.rowCapacity, 0);
  DatasetFree(&more);
  ASSERT_EQ(DatasetInit(&more, 0), 0);
  EXPECT_EQ(more.columns, nullptr);
  DatasetFree(&more);
}

TEST(ColumnDesc, ArraysFreeTheirTexts) {
  ColumnDesc* descs = ColDescArrayAlloc(0);  // at least one element
  ASSERT_NE(descs, nullptr);
  ColDescArrayFree(descs, 1);
  descs = ColDescArrayAlloc(2);
  // The texts come from strdup because the array's free releases them with the array.
  descs[0].tableName = strdup("t");
  descs[1].catalogName = strdup("c");
  descs[1].schemaName = strdup("s");
  descs[1].label = strdup("l");
  ColDescArrayFree(descs, 2);
  ColDescArrayFree(nullptr, 3);
}

TEST(StrCopyOut, CutsAndReports) {
  struct Case {
    bool full;
    const char* source;
    int32_t bufferLength;
    const char* copied;
    int32_t length;
    int result;
  };
  // Both routines return -1 when the text is cut, but StrCopyOutFull reports the source's whole
  // length and StrCopyOut what it copied: 5 against 3 for "ABCDE" in 4 bytes. A buffer of 5 is
  // still one short, as the terminator needs a byte.
  const Case cases[] = {
      {true, "ABCDE", 4, "ABC", 5, -1},   {true, "ABCDE", 6, "ABCDE", 5, 0},
      {true, "ABCDE", 0, "", 5, -1},      {true, "ABCDE", 5, "ABCD", 5, -1},
      {false, "ABCDE", 4, "ABC", 3, -1},  {false, "ABCDE", 6, "ABCDE", 5, 0},
      {false, "ABCDE", 0, "", -7, -1},    {false, "", 1, "", 0, 0},
  };
  for (const Case& c : cases) {
    char buffer[16] = {};
    int result;
    // The value -7 shows whether the length was written: StrCopyOut leaves it alone for a
    // zero-length buffer.
    int32_t length = -7;
    if (c.full) {
      result = StrCopyOutFull(c.source, buffer, c.bufferLength, &length);
    } else {
      result = StrCopyOut(c.source, buffer, c.bufferLength, &length);
    }
    EXPECT_EQ(result, c.result) << c.full << c.bufferLength;
    EXPECT_STREQ(buffer, c.copied) << c.full << c.bufferLength;
    EXPECT_EQ(length, c.length) << c.full << c.bufferLength;
  }
  int32_t length = -1;
  EXPECT_EQ(StrCopyOutFull(nullptr, nullptr, 4, &length), -1);
  // A null buffer turns StrCopyOutFull into a length query, while StrCopyOut refuses it.
  EXPECT_EQ(StrCopyOutFull("abc", nullptr, 4, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(StrCopyOut("abc", nullptr, 4, nullptr), -1);
}

}  // namespace
