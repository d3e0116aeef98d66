// Field access over stored record images: locating fields through every
// prefix kind and the skip table, extraction by data type, the damage
// checks, and compaction to a field list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/field_access.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/decimal.h"

namespace dvztest {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds images field by field in the record format's lead bytes; a skip
// table is added in front when asked.
struct Image {
  // One entry per encoded unit, lead bytes included. A run is a single entry although it covers
  // several field numbers.
  std::vector<Bytes> fields;

  // Up to kRecLeadShortMax bytes the length is the lead byte itself; beyond that come kRecLeadLong
  // and two length bytes, high byte first. For 300 bytes these are 1 and 44, as 1 * 256 + 44 =
  // 300. The length must fit in 16 bits, since higher bits are cut off.
  Image& value(Bytes data) {
    Bytes f;
    if (data.size() <= kRecLeadShortMax) f.push_back(static_cast<uint8_t>(data.size()));
    else f = {kRecLeadLong, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    fields.push_back(f);
    return *this;
  }
  // Keeps the low byte of n alone, which is enough for the small numbers used as field values.
  Image& integer(int n) { return value(Bytes{static_cast<uint8_t>(n)}); }
  // Adds a field that consists of its lead byte, with no length and no data.
  Image& lead(uint8_t b) { fields.push_back({b}); return *this; }
  // Three bytes take the place of count left-out fields, so the field after the run has a number
  // higher by count.
  Image& run(int count) {
    fields.push_back({kRecLeadAbsentRun, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
    return *this;
  }
  // The lead carries the byte length of the elements, not how many there are, and no end marker
  // follows them. Elements 5 and 6 become 1, 5, 1, 6 behind a length of 4.
  Image& array(const Image& elements) {
    Bytes body;
    for (const Bytes& e : elements.fields) body.insert(body.end(), e.begin(), e.end());
    Bytes f{kRecLeadArray, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    fields.push_back(f);
    return *this;
  }
  // Field i holds the value i, so a value that is read back names the field it came from.
  Image& numbered(int count) {
    for (int i = 1; i <= count; ++i) integer(i);
    return *this;
  }
  Bytes bytes() const {
    Bytes out;
    for (const Bytes& f : fields) out.insert(out.end(), f.begin(), f.end());
    out.push_back(kRecLeadEnd);
    return out;
  }
  // A skip table whose entry k points at field 16k (runs count their fields).
  Bytes withTable() const {
    Bytes body, table;
    int position = 1;
    for (const Bytes& f : fields) {
      // A run moves the position on by its count, any other unit by 1, so that field numbers and
      // table entries stay in step.
      const int count = f[0] == kRecLeadAbsentRun ? (f[1] << 8 | f[2]) : 1;
      // The offset is counted from the start of the body, behind the table, high byte first. With
      // forty one-byte integers of 2 bytes each, field 16 lies at 15 * 2 = 30 and field 32 at 62.
      for (int p = position; p < position + count; ++p)
        if (p % kRecSkipStride == 0) table.insert(table.end(), {uint8_t(body.size() >> 8), uint8_t(body.size())});
      position += count;
      body.insert(body.end(), f.begin(), f.end());
    }
    body.push_back(kRecLeadEnd);
    // The length behind the lead counts the bytes of the entries: 4 for two entries.
    Bytes out{kRecLeadSkipTable, uint8_t(table.size() >> 8), uint8_t(table.size())};
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// Borrows the bytes without a copy, so the vector must outlive the view. Table 7 and record id
// 4242 serve to be recognised in the damage messages.
RecImage view(const Bytes& b) { return RecImage{b.data(), static_cast<int>(b.size()), 7, 4242}; }

// A value cell with room behind it.
struct Cell {
  // The room has to follow the cell directly, because values longer than the cell's own bytes run
  // on into it.
  ValueCell cell{};
  uint8_t room[300]{};
  explicit Cell(int type, int capacity = 300) {
    cell.type = static_cast<uint8_t>(type);
    cell.capacity = static_cast<uint16_t>(capacity);
  }
  int32_t integer() const { return cellGet<int32_t>(&cell); }
  // Takes the length from the cell and does not look for an ending zero.
  std::string text() const { return std::string(reinterpret_cast<const char*>(cell.value), cell.length); }
};

class FieldAccessTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The blob warning is given once per session; without this reset its count would depend on the
    // tests that ran before.
    recImageSessionReset();
  }
};

// The value byte of the field found (each field i holds the integer i), or
// -1 when nothing was found.
int foundValue(const Bytes& image, int n) {
  const uint8_t* p = recImageFieldFind(view(image), n, 0);
  // A field without data gives 1000 plus its lead byte, so lead 249 reads as 1249 and cannot be
  // mistaken for a stored value. For a long field p[1] would be a length byte, so the cases do not
  // ask for one.
  return p ? (recImageFieldLength(p) ? p[1] : 1000 + *p) : -1;
}

TEST_F(FieldAccessTest, FindWalksEveryPrefixKindAndTheSkipTable) {
  Image forty;
  forty.numbered(40);
  Image gaps;
  // Field numbers: 1 is an integer, 2 is left out, the run covers 3 to 5, 6 is an integer, 7 and 8
  // are the leads 249 and 254, 9 is the 300-byte value and 10 the last integer.
  gaps.integer(1).lead(kRecLeadAbsent).run(3).integer(6).lead(249).lead(254).value(Bytes(300, 9)).integer(10);
  Image arrays;
  // The array takes one field number whatever it holds, so the integer behind it is field 3; the
  // walk must step over the array's whole body.
  arrays.integer(1).array(Image().integer(5).integer(6)).integer(3);
  struct Case {
    const char* name;
    Bytes image;
    int n;
    int expected;
  } cases[] = {
      {"first", forty.bytes(), 1, 1},
      {"field 20 without a table", forty.bytes(), 20, 20},
      {"field 20 through entry 1", forty.withTable(), 20, 20},
      {"field 16 at entry 1", forty.withTable(), 16, 16},
      {"field 15 before entry 1", forty.withTable(), 15, 15},
      {"field 40 through entry 2", forty.withTable(), 40, 40},
      {"past the last field", forty.withTable(), 41, -1},
      {"field 0", forty.bytes(), 0, -1},
      {"a left-out field", gaps.bytes(), 2, -1},
      {"inside a run", gaps.bytes(), 4, -1},
      {"end of a run", gaps.bytes(), 5, -1},
      {"after a run", gaps.bytes(), 6, 6},
      {"special 249", gaps.bytes(), 7, 1249},
      {"empty 254", gaps.bytes(), 8, 1254},
      {"after a long field", gaps.bytes(), 10, 10},
      {"after an array", arrays.bytes(), 3, 3},
  };
  // Field 20 of the image with a table is reached from entry 1, which leads to field 16, plus four
  // steps. Field 15 lies before that entry and has to be walked to from the start.
  for (const Case& c : cases) EXPECT_EQ(foundValue(c.image, c.n), c.expected) << c.name;
  // A null image is taken as one without fields: nothing is found, and no message is posted even
  // though a message number is passed.
  EXPECT_EQ(recImageFieldFind(RecImage{nullptr, 0}, 1, kMsgFieldNotFound), nullptr);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

// Lengths come from the lead bytes alone, so these arrays need no data behind them. The long field
// has 1 * 256 + 2 = 258 bytes of data and 261 with its 3-byte prefix; lead 253 has no data and a
// size of 1.
TEST_F(FieldAccessTest, PrefixSizes) {
  const Bytes longField{kRecLeadLong, 1, 2};
  const Bytes inlineField{5};
  const Bytes special{253};
  EXPECT_EQ(recImageFieldLength(longField.data()), 258);
  EXPECT_EQ(recImageFieldSize(longField.data()), 261);
  EXPECT_EQ(recImageFieldPrefixLen(longField.data()), 3);
  EXPECT_EQ(recImageFieldSize(inlineField.data()), 6);
  EXPECT_EQ(recImageFieldLength(special.data()), 0);
  EXPECT_EQ(recImageFieldSize(special.data()), 1);
}

TEST_F(FieldAccessTest, ExtractConvertsByDataType) {
  Image image;
  image.value({'a', 'b', 'c'})            // 1 character
      .value({})                          // 2 empty: 0 for integers and dates
      .value({0xFF, 0xFE})                // 3 -2
      .value({0x7F, 0xFF, 0xFF, 0xFF})    // 4 the largest integer
      .value({0x80, 0x12, 0x3F})          // 5 decimal 123, padded
      .value({0x02, 0x12, 0x34})          // 6 decimal -12.34
      .value({0x00, 0x01})                // 7 day 1
      .value({1})                         // 8 logical true: one byte
      .value({1, 2, 3, 4, 5})             // 9 raw, and too long for an integer
      .lead(kRecLeadUnknown)              // 10
      .lead(249);                         // 11
  const Bytes bytes = image.bytes();
  // Some rows are less obvious. Field -3 gives the value of field 3. The five raw bytes of field 9
  // read as an integer give 0 and still kFieldOk. Lead 249 puts 4 into the flags, the unknown lead
  // puts kCellUnknown.
  struct Case {
    int n, type, status;
    int32_t integer;
    int16_t flags;
  } cases[] = {
      {2, kTypeInteger, kFieldOk, 0, 0},        {2, kTypeDate, kFieldOk, kRecDayBase, 0},
      {3, kTypeInteger, kFieldOk, -2, 0},       {3, kTypeRecid, kFieldOk, -2, 0},
      {4, kTypeInteger, kFieldOk, 2147483647, 0}, {7, kTypeDate, kFieldOk, kRecDayBase + 1, 0},
      {2, kTypeLogical, kFieldOk, 0, 0},        {9, kTypeInteger, kFieldOk, 0, 0},
      {10, kTypeInteger, kFieldOk, 0, kCellUnknown}, {11, kTypeInteger, kFieldOk, 0, 4},
      {-3, kTypeHandle, kFieldOk, -2, 0},      {8, kTypeLogical, kFieldOk, 1, 0},
  };
  for (const Case& c : cases) {
    Cell cell(c.type);
    EXPECT_EQ(recImageFieldExtract(view(bytes), c.n, &cell.cell, 0), c.status) << c.n;
    EXPECT_EQ(cell.cell.flags, c.flags) << c.n;
    // The value is compared just for cells without flags; for the others the flags are the result.
    if (c.flags == 0) {
      EXPECT_EQ(cell.integer(), c.integer) << c.n;
    }
  }
  Cell text(kTypeCharacter);
  ASSERT_EQ(recImageFieldExtract(view(bytes), 1, &text.cell, 0), kFieldOk);
  EXPECT_EQ(text.text(), "abc");
  // Text gets an ending zero behind it that the length of 3 does not count.
  EXPECT_EQ(text.cell.value[3], 0);
  Cell raw(kTypeRaw);
  ASSERT_EQ(recImageFieldExtract(view(bytes), 9, &raw.cell, 0), kFieldOk);
  EXPECT_EQ(raw.cell.length, 5);
  Cell shortCell(kTypeShort);
  ASSERT_EQ(recImageFieldExtract(view(bytes), 3, &shortCell.cell, 0), kFieldOk);
  EXPECT_EQ(cellGet<int16_t>(&shortCell.cell), -2);

  // In the first byte the high bit is the sign, set for positive, and the rest is the scale. Two
  // digits follow per byte, and an F nibble fills up an odd count, so 0x80, 0x12, 0x3F gives the 3
  // digits 1, 2, 3 with scale 0.
  Cell padded(kTypeDecimal);
  ASSERT_EQ(recImageFieldExtract(view(bytes), 5, &padded.cell, 0), kFieldOk);
  EXPECT_EQ(decSign(&padded.cell), 1);
  EXPECT_EQ(decCount(&padded.cell), 3);
  EXPECT_EQ(decScale(&padded.cell), 0);
  EXPECT_EQ(Bytes(decDigits(&padded.cell), decDigits(&padded.cell) + 3), (Bytes{1, 2, 3}));
  // 0x02 has no sign bit and the scale 2, so the digits 1, 2, 3, 4 mean -12.34.
  Cell negative(kTypeDecimal);
  ASSERT_EQ(recImageFieldExtract(view(bytes), 6, &negative.cell, 0), kFieldOk);
  EXPECT_EQ(decSign(&negative.cell), 0);
  EXPECT_EQ(decCount(&negative.cell), 4);
  EXPECT_EQ(decScale(&negative.cell), 2);
  // An empty value becomes a decimal of no digits with a positive sign.
  Cell empty(kTypeDecimal);
  ASSERT_EQ(recImageFieldExtract(view(bytes), 2, &empty.cell, 0), kFieldOk);
  EXPECT_EQ(decSign(&empty.cell), 1);
  EXPECT_EQ(decCount(&empty.cell), 0);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(FieldAccessTest, MissingFieldsAndElements) {
  Image image;
  // Field 1 is an integer, 2 is left out, the run covers 3 to 7, 8 is the array of 5 and 6, and
  // there is no field 9.
  image.integer(1).lead(kRecLeadAbsent).run(5).array(Image().integer(5).integer(6));
  const Bytes bytes = image.bytes();
  Cell cell(kTypeInteger);
  EXPECT_EQ(recImageFieldExtract(view(bytes), 2, &cell.cell, 0), kFieldAbsent);
  EXPECT_EQ(recImageFieldExtract(view(bytes), 5, &cell.cell, 0), kFieldAbsent);
  // The same missing field as before, with the same status; kFieldQuiet just holds back the
  // message. That is why five failed extractions leave four messages.
  EXPECT_EQ(recImageFieldExtract(view(bytes), 5, &cell.cell, kFieldQuiet), kFieldAbsent);
  EXPECT_EQ(recImageFieldExtract(view(bytes), 8, &cell.cell, 2), kFieldOk);
  EXPECT_EQ(cell.integer(), 6);
  EXPECT_EQ(recImageFieldExtract(view(bytes), 8, &cell.cell, 3), kFieldNoElement);
  EXPECT_EQ(recImageFieldExtract(view(bytes), 9, &cell.cell, 0), kFieldAbsent);
  EXPECT_EQ(dvzfake::message_numbers(),
            (std::vector<int64_t>{kMsgFieldNotFound, kMsgFieldNotFound, kMsgElementNotFound,
                                  kMsgFieldNotFound}));
}

TEST_F(FieldAccessTest, TooLongValuesAndUnsupportedTypes) {
  const Bytes bytes = Image().value(Bytes(20, 'x')).value({0x80, 0x12, 0x34, 0x56}).bytes();
  Cell small(kTypeCharacter, 4);
  // 20 characters do not go into a cell of capacity 4. The extraction refuses the value with a
  // message and does not cut it short.
  EXPECT_EQ(recImageFieldExtract(view(bytes), 1, &small.cell, 0), kFieldTooLong);
  // Capacity 13 takes all 20 characters, so the check allows for room in the cell that the
  // capacity does not count.
  Cell fits(kTypeCharacter, 13);
  EXPECT_EQ(recImageFieldExtract(view(bytes), 1, &fits.cell, 0), kFieldOk);
  // The stored decimal has the six digits 1 to 6, one more than fit.
  Cell decimal(kTypeDecimal, 0);  // room for 5 digits
  EXPECT_EQ(recImageFieldExtract(view(bytes), 2, &decimal.cell, 0), kFieldTooLong);
  Cell odd(kTypeMemptr);
  // An unsupported type is told by the message alone: the status is still kFieldOk, so a caller
  // that looks at the status does not notice it.
  EXPECT_EQ(recImageFieldExtract(view(bytes), 1, &odd.cell, 0), kFieldOk);
  EXPECT_EQ(dvzfake::message_numbers(),
            (std::vector<int64_t>{kMsgFieldTooLong, kMsgFieldTooLong, kMsgFieldBadType}));
}

TEST_F(FieldAccessTest, BlobWarningOncePerSession) {
  const Bytes bytes = Image().value({1, 2}).bytes();
  for (int i = 0; i < 2; ++i) {
    Cell blob(18);
    // The cell comes back unknown and the status is good both times; the second extraction just
    // leaves out the warning.
    EXPECT_EQ(recImageFieldExtract(view(bytes), 1, &blob.cell, 0), kFieldOk);
    EXPECT_EQ(blob.cell.flags, kCellUnknown);
  }
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u);
  // A new session warns again, which takes the count from 1 to 2.
  recImageSessionReset();
  Cell clob(19);
  recImageFieldExtract(view(bytes), 1, &clob.cell, 0);
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 2u);
}

TEST_F(FieldAccessTest, LocateGivesDataWithoutCopy) {
  const Bytes bytes = Image().value({'h', 'i'}).lead(249).lead(252).bytes();
  FieldLocation at;
  ASSERT_EQ(recImageFieldLocate(view(bytes), 1, 0, kTypeCharacter, &at), kFieldOk);
  // The data pointer goes into the image itself, one byte in, behind the length byte. It is good
  // for as long as the image stays where it is.
  EXPECT_EQ(at.data, bytes.data() + 1);
  EXPECT_EQ(at.length, 2);
  ASSERT_EQ(recImageFieldLocate(view(bytes), 2, 0, kTypeInteger, &at), kFieldOk);
  // The two leads without data are reported in different places: 249 through marker249, 252
  // through special.
  EXPECT_TRUE(at.marker249);
  ASSERT_EQ(recImageFieldLocate(view(bytes), 3, 0, kTypeInteger, &at), kFieldOk);
  EXPECT_EQ(at.special, 252);
  EXPECT_EQ(recImageFieldLocate(view(bytes), 4, 0, kTypeInteger, &at), kFieldAbsent);
  ASSERT_EQ(recImageFieldLocate(view(bytes), 1, 0, 18, &at), kFieldOk);
  // For type 18 the location has no data although the status is kFieldOk, so a caller must test
  // the pointer before use.
  EXPECT_EQ(at.data, nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgFieldNotFound, kMsgFieldBadType}));
}

// Malformed images: each is a damaged record (message 52 naming the table
// and the record id), never a read past the image.
TEST_F(FieldAccessTest, DamagedImagesAreReportedNotRead) {
  // The table's two entries hold the offsets 30 and 62, in bytes 3 to 4 and 5 to 6. The copies
  // below break one entry each and leave the fields themselves intact.
  Bytes table = Image().numbered(40).withTable();
  Bytes backwards = table;
  backwards[5] = 0, backwards[6] = 0;  // entry 2 before entry 1
  Bytes outside = table;
  // Turns offset 30 into 0x7F1E, which is 32542, in an image of 88 bytes.
  outside[3] = 0x7F;  // entry 1 far past the end
  // The lengths are all consistent here, 27 bytes of data and then the end marker, so it is the
  // digit count alone that makes the record damaged.
  Bytes bigDecimal{27, 0x80};  // the scale byte and 26 digit pairs
  bigDecimal.insert(bigDecimal.end(), 26, 0x11);
  bigDecimal.push_back(kRecLeadEnd);
  // A length is held against what encloses it. In "array element past its data" the element claims
  // 5 bytes and the image has them, but the array ends after 2, so stepping over it to element 2
  // is damage.
  struct Case {
    const char* name;
    Bytes image;
    int n, type;
  } cases[] = {
      {"length byte past the end", {1, 5, 2}, 2, kTypeInteger},
      {"long length past the end", {kRecLeadLong, 0x10, 0x00, 1, 2}, 1, kTypeRaw},
      {"no end marker", {1, 5, 1, 6}, 3, kTypeInteger},
      {"table longer than the image", {kRecLeadSkipTable, 0, 40, 1, 2}, 1, kTypeInteger},
      {"skip entry backwards", backwards, 40, kTypeInteger},
      {"skip entry outside", outside, 20, kTypeInteger},
      {"array count beyond the image", {kRecLeadArray, 0, 9, 1, 5, kRecLeadEnd}, 1, kTypeInteger},
      {"array element past its data", {kRecLeadArray, 0, 2, 5, 1, 2, 3, 4, kRecLeadEnd}, 1, kTypeInteger},
      {"unknown prefix byte", {240, 1, 5, kRecLeadEnd}, 2, kTypeInteger},
      {"decimal of 52 digits", bigDecimal, 1, kTypeDecimal},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    Cell cell(c.type);
    // Element 2 is passed for every case and makes a difference for the array images.
    EXPECT_EQ(recImageFieldExtract(view(c.image), c.n, &cell.cell, 2), kFieldDamaged) << c.name;
    const auto messages = dvzfake::calls_of("msgn");
    // One damaged record gives exactly one message, even if several checks could object to it.
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].args[0], dvzfake::Value(int64_t{kMsgFieldBadType})) << c.name;
    EXPECT_EQ(messages[0].args[2], dvzfake::Value(int64_t{4242})) << c.name;
  }
  // Zero bytes would read as empty values, so field 1 would be found here; it is the size, one
  // byte over kRecImageMax, that rules the image out.
  Bytes huge(kRecImageMax + 1, 0);
  bool damaged = false;
  EXPECT_EQ(recImageFieldFind(view(huge), 1, 0, &damaged), nullptr);
  // A null pointer also means a field that is not there, so the flag is what tells damage from
  // absence.
  EXPECT_TRUE(damaged);
}

// Each field i of the compacted image, as found by the reader (value i,
// -1 when absent).
std::vector<int> readBack(const Bytes& image, int count) {
  std::vector<int> out;
  for (int n = 1; n <= count; ++n) out.push_back(foundValue(image, n));
  return out;
}

TEST_F(FieldAccessTest, ProjectKeepsListedFieldsBehindRuns) {
  // The first entry is the byte length of those behind it, 2 for the one field number 40. Field 1
  // is kept without being listed.
  const uint16_t ends[] = {2, 40};
  Bytes image = Image().numbered(40).withTable();
  // Works in place and returns the new length; the bytes behind it are left over, so the vector is
  // cut to that length.
  const int length = dbRecordProject(image.data(), static_cast<int>(image.size()), ends);
  image.resize(length);
  // Table of two entries, field 1, a run 2..31, a run 32..39, field 40, end.
  const Bytes expected{kRecLeadSkipTable, 0, 4, 0, 2, 0, 5, 1, 1,
                       kRecLeadAbsentRun, 0, 30, kRecLeadAbsentRun, 0, 8, 1, 40, kRecLeadEnd};
  // Entry 1 is offset 2, behind field 1, and entry 2 is offset 5, behind the first run. The gap is
  // split at field 32 so that entry 2 meets a run that starts there: 32 + 8 = 40 leads to the kept
  // field.
  EXPECT_EQ(image, expected);
  std::vector<int> want(40, -1);
  want[0] = 1, want[39] = 40;
  EXPECT_EQ(readBack(image, 40), want);

  // Fields 2 to 40 make 39 entries of 2 bytes, hence 78. With nothing to leave out, image and
  // length must stay as they were.
  const uint16_t all[] = {78, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                          15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                          29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  Bytes whole = Image().numbered(40).withTable();
  const Bytes before = whole;
  EXPECT_EQ(dbRecordProject(whole.data(), static_cast<int>(whole.size()), all),
            static_cast<int>(before.size()));
  EXPECT_EQ(whole, before);

  // An empty list leaves field 1. Nothing kept follows, so the end marker comes right behind it
  // with no run in between.
  const uint16_t one[] = {0};
  Bytes plain = Image().numbered(40).bytes();
  const int kept = dbRecordProject(plain.data(), static_cast<int>(plain.size()), one);
  plain.resize(kept);
  EXPECT_EQ(plain, (Bytes{1, 1, kRecLeadEnd}));

  // Array entries bring a sub-list that is not a field number.
  const uint16_t arrays[] = {8, 0x8000 | 3, 2, 1, 5};
  Bytes mixed = Image().numbered(6).bytes();
  mixed.resize(dbRecordProject(mixed.data(), static_cast<int>(mixed.size()), arrays));
  EXPECT_EQ(readBack(mixed, 6), (std::vector<int>{1, -1, 3, -1, 5, -1}));
}

}  // namespace
}  // namespace dvztest
