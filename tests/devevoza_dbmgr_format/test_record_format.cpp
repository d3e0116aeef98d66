// The stored record image: field encodings at their boundaries, the skip
// table through puts and added columns, arrays, capacity refusals and
// damaged images read within their end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "devevoza/dbmgr/format/record_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record of n unknown fields in a buffer of `capacity` bytes.
struct Record {
  // The default of 70000 bytes leaves room for the longest string the tests store, 65535 bytes
  // with its 3-byte lead.
  Bytes buffer;
  // Bytes in use, end marker included. Every put takes its address and updates it, so a test must
  // pass this one or keep a copy in step.
  int size = 0;

  // The image is formatted in place and usually far smaller than the buffer, so capacity and size
  // are different limits. recFormat returns the size needed even when it refuses, so a capacity
  // too small for n fields would leave size larger than the buffer.
  explicit Record(int n, int capacity = 70000) : buffer(static_cast<size_t>(capacity)) {
    size = recFormat(buffer.data(), capacity, n);
  }
  uint8_t* data() { return buffer.data(); }
  int capacity() const { return static_cast<int>(buffer.size()); }
  // Null when the field is not found before size. The pointer goes into the buffer, so after a put
  // that changes the length of an earlier field it no longer marks the start of field n.
  const uint8_t* field(int n) const { return recFieldFindLimit(buffer.data(), n, buffer.data() + size); }
  // The encoded field n (lead included).
  Bytes encoded(int n) const {
    // A field that is not found gives an empty vector, which no stored field equals, since even
    // the shortest one has its lead byte.
    const uint8_t* f = field(n);
    return f ? Bytes(f, f + recFieldSize(f)) : Bytes{};
  }
  // Entry j belongs to field 16*j and holds its distance from the first field, high byte first.
  // The entries follow the 3-byte table lead, so entry 1 is in bytes 3 and 4. The result means
  // something only in a record of at least sixteen fields, which has the table.
  int skipEntry(int j) const { return buffer[3 + 2 * (j - 1)] << 8 | buffer[4 + 2 * (j - 1)]; }
};

TEST(RecordFormat, FormatWritesTheSkipTableFromSixteenFields) {
  struct Case {
    int n;
    int capacity;
    int size;
    Bytes start;  // the first bytes written
  };
  // Each unknown field takes one byte and the end marker one. From sixteen fields on, a 3-byte
  // lead and two bytes per entry come on top: 16 fields need 3 + 2 + 16 + 1 = 22 bytes, 32 fields
  // need 3 + 4 + 32 + 1 = 40.
  const Case cases[] = {
      {0, 10, 1, {0xFF}},
      {15, 16, 16, {0xFD, 0xFD}},
      {16, 22, 22, {0xE7, 0x00, 0x02, 0x00, 0x0F, 0xFD}},
      {32, 40, 40, {0xE7, 0x00, 0x04, 0x00, 0x0F, 0x00, 0x1F, 0xFD}},
      {16, 0, 22, {}},   // too small: nothing written
      {16, 21, 22, {}},
  };
  for (const Case& c : cases) {
    // The fill value and the 32 bytes beyond the stated capacity make a write past the image
    // visible.
    Bytes buffer(32 + static_cast<size_t>(c.capacity), 0xAA);
    EXPECT_EQ(recFormat(buffer.data(), c.capacity, c.n), c.size) << c.n;
    // An empty start marks a refused case: the size needed is still returned, so a caller has to
    // compare it with the capacity.
    if (c.start.empty()) {
      EXPECT_EQ(buffer[0], 0xAA) << c.n << " wrote into a buffer too small";
      continue;
    }
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.start.size())), c.start) << c.n;
    // The end marker is the last byte counted in the size, and the byte after it still has the
    // fill value.
    EXPECT_EQ(buffer[static_cast<size_t>(c.size) - 1], 0xFF) << c.n;
    EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 0xAA) << c.n;
    EXPECT_EQ(recFieldCount(buffer.data(), c.size), c.n);
  }
}

// A value stored with `put` into field 2 of three is encoded as `field` and
// reads back bit for bit through `get`.
template <typename T>
struct Encoding {
  T value;
  Bytes field;
};

// The value goes into the middle of three fields, so that the put has to move the field after it.
// Passing put and get as parameters lets one body serve each numeric type.
template <typename T, size_t N, typename Put, typename Get>
void checkEncodings(const Encoding<T> (&cases)[N], Put put, Get get) {
  for (const Encoding<T>& c : cases) {
    Record r(3);
    ASSERT_EQ(put(r.data(), r.capacity(), &r.size, 2, 0, c.value, kRecValue), kRecOk);
    EXPECT_EQ(r.encoded(2), c.field) << c.value;
    T back{};
    int indicator = -1;
    EXPECT_EQ(get(r.data(), 2, 0, &back, &indicator), kRecOk);
    // Compared as bytes because == takes 0.0 and -0.0 for equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << c.value;
    EXPECT_EQ(indicator, kRecValue);
    EXPECT_EQ(r.encoded(3), Bytes{0xFD}) << "the field after it";
  }
}

TEST(RecordFormat, IntegersTakeTheFewestSignedBytes) {
  using Case = Encoding<int32_t>;
  // The lead counts the value bytes, which are two's complement, high byte first; zero has none.
  // One byte holds -127 to 127, two hold -32512 to 32511, three hold -8323072 to 8323071, and the
  // rest take four. So -128 and 32512 take a byte more than plain two's complement needs: 32512 is
  // 7F 00 and is stored as 00 7F 00. The cases sit on both sides of each limit.
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01, 0x01}},
      {127, {0x01, 0x7F}},
      {128, {0x02, 0x00, 0x80}},
      {-1, {0x01, 0xFF}},
      {-127, {0x01, 0x81}},
      {-128, {0x02, 0xFF, 0x80}},
      {32511, {0x02, 0x7E, 0xFF}},
      {32512, {0x03, 0x00, 0x7F, 0x00}},
      {-32512, {0x02, 0x81, 0x00}},
      {-32513, {0x03, 0xFF, 0x80, 0xFF}},
      {8323071, {0x03, 0x7E, 0xFF, 0xFF}},
      {8323072, {0x04, 0x00, 0x7F, 0x00, 0x00}},
      {-8323072, {0x03, 0x81, 0x00, 0x00}},
      {-8323073, {0x04, 0xFF, 0x80, 0xFF, 0xFF}},
      {INT32_MAX, {0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {INT32_MIN, {0x04, 0x80, 0x00, 0x00, 0x00}},
  };
  checkEncodings(cases, recPutLONG, recGetLONG);
  // A 64-bit read of the same fields sign-extends them.
  for (const Case& c : cases) {
    // The value is stored as a 32-bit integer and read as a 64-bit one: -1 is the single byte FF
    // and must come back with all 64 bits set.
    Record r(1);
    recPutLONG(r.data(), r.capacity(), &r.size, 1, 0, c.value, kRecValue);
    int64_t wide = 0;
    int indicator = -1;
    EXPECT_EQ(recGetBIG(r.data(), 1, 0, &wide, &indicator), kRecOk);
    EXPECT_EQ(wide, c.value);
  }
}

TEST(RecordFormat, BigIntegersSplitAtThirtyTwoBits) {
  using Case = Encoding<int64_t>;
  // Values that fit 32 bits are stored as recPutLONG stores them. Beyond that the low word takes
  // four full bytes and the high word as few as it needs, but at least one: 2147483648 has a high
  // word of 0, yet without the leading 00 its bytes 80 00 00 00 would read back as INT32_MIN.
  const Case cases[] = {
      {-1, {0x01, 0xFF}},
      {INT32_MAX, {0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {int64_t{INT32_MAX} + 1, {0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {(int64_t{1} << 32) - 1, {0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {int64_t{1} << 32, {0x05, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {(int64_t{1} << 32) + 1, {0x05, 0x01, 0x00, 0x00, 0x00, 0x01}},
      {int64_t{INT32_MIN} - 1, {0x05, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
      {-(int64_t{1} << 32), {0x05, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {INT64_MAX, {0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {INT64_MIN, {0x08, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  checkEncodings(cases, recPutBIG, recGetBIG);
}

TEST(RecordFormat, RealsAreStoredLowWordFirst) {
  using Case = Encoding<double>;
  // Each 32-bit word is stored high byte first, but the low word comes before the high one: 1.0 is
  // 3FF00000 00000000 and is stored as 00000000 3FF00000. The last case has a nonzero low word, so
  // exchanged words would show. Unlike an integer zero, 0.0 keeps its eight bytes.
  const Case cases[] = {
      {1.0, {0x08, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xF0, 0x00, 0x00}},
      {-1.0, {0x08, 0x00, 0x00, 0x00, 0x00, 0xBF, 0xF0, 0x00, 0x00}},
      {0.0, {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {-0.0, {0x08, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {1.0 + 0x1p-52, {0x08, 0x00, 0x00, 0x00, 0x01, 0x3F, 0xF0, 0x00, 0x00}},
  };
  checkEncodings(cases, recPutDOUBLE, recGetDOUBLE);
  // A float is a single word, so there is no word order to turn round; its zero also keeps all its
  // bytes.
  const Encoding<float> floats[] = {{-1.5f, {0x04, 0xBF, 0xC0, 0x00, 0x00}}, {0.0f, {0x04, 0, 0, 0, 0}}};
  checkEncodings(floats, recPutFLOAT, recGetFLOAT);
}

// The calendar is set before the conversion, which fills in the rest.
DbutDate dateOfDay(int32_t day) {
  DbutDate date{0, 0, 0, 'g'};
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(dbut_utLongToDate(day, &date), 0);
  return date;
}

TEST(RecordFormat, DatesAreDaysFromTheBaseDay) {
  // The offsets lie around the points where the integer encoding changes its width: 127 takes one
  // value byte, 128 and -128 take two, and the base day itself takes none.
  for (const int32_t offset : {-129, -128, -1, 0, 1, 127, 128, 40000}) {
    const DbutDate date = dateOfDay(kRecDayBase + offset);
    Record r(1);
    ASSERT_EQ(recPutDATE(r.data(), r.capacity(), &r.size, 1, 0, &date, kRecValue), kRecOk);
    // The expected bytes come from storing the offset as a plain integer, so this checks that a
    // date field is exactly that integer.
    Record expected(1);
    recPutLONG(expected.data(), expected.capacity(), &expected.size, 1, 0, offset, kRecValue);
    EXPECT_EQ(r.encoded(1), expected.encoded(1)) << offset;
    // The calendar is set by the caller here too, before the get.
    DbutDate back{0, 0, 0, 'g'};
    int indicator = -1;
    ASSERT_EQ(recGetDATE(r.data(), 1, 0, &back, &indicator), kRecOk);
    EXPECT_EQ(std::tie(back.year, back.month, back.day), std::tie(date.year, date.month, date.day));
  }
  // A timestamp keeps the whole day number and the time number.
  const RecTimestamp stamp{dateOfDay(kRecDayBase), {1, 2, 3, 4}};
  Record r(1);
  ASSERT_EQ(recPutTIMESTAMP(r.data(), r.capacity(), &r.size, 1, 0, &stamp, kRecValue), kRecOk);
  // The day number comes first, without the base day taken off, then the time in milliseconds,
  // both as four bytes with the high byte first. 1:02:03.004 is 3723004 milliseconds, hex 38CEFC.
  EXPECT_EQ(r.encoded(1), (Bytes{0x08, 0x00, 0x25, 0x21, 0x7D, 0x00, 0x38, 0xCE, 0xFC}));
  RecTimestamp back{{0, 0, 0, 'g'}, {}};
  int indicator = -1;
  ASSERT_EQ(recGetTIMESTAMP(r.data(), 1, 0, &back, &indicator), kRecOk);
  EXPECT_EQ(back.date.day, stamp.date.day);
  EXPECT_EQ(back.time.milliseconds, 4);
  EXPECT_EQ(back.time.hours, 1);
}

TEST(RecordFormat, BadDatesLeaveTheRecordAlone) {
  struct Case {
    DbutDate date;
    int status;
  };
  // One fault per case, in the order year, month, day, calendar. Each has its own status, which
  // the put hands on to its caller.
  const Case cases[] = {
      {{0, 1, 1, 'g'}, -4},
      {{2000, 13, 1, 'g'}, -5},
      {{2000, 2, 30, 'g'}, -6},
      {{2000, 1, 1, 'x'}, -7},
  };
  for (const Case& c : cases) {
    Record r(1);
    // A copy of the whole buffer, not only of the bytes in use, so that a write behind the end
    // marker would show as well.
    const Bytes before = r.buffer;
    EXPECT_EQ(recPutDATE(r.data(), r.capacity(), &r.size, 1, 0, &c.date, kRecValue), c.status);
    EXPECT_EQ(r.buffer, before);
  }
}

TEST(RecordFormat, DecimalsPackTwoDigitsPerByte) {
  struct Case {
    uint8_t sign;
    std::string digits;
    uint8_t scale;
    Bytes field;  // empty: check only the length
  };
  // After the length lead comes a byte with the sign in its top bit (set for positive) and the
  // scale below it, then two digits per byte. An odd count is filled up with F: 123 with scale 2
  // is 82 12 3F. The last two cases are an odd and an even count at the upper limit of 96 digits.
  const Case cases[] = {
      {1, "", 0, {0x00}},
      {1, "1", 0, {0x02, 0x80, 0x1F}},
      {0, "12", 0, {0x02, 0x00, 0x12}},
      {1, "123", 2, {0x03, 0x82, 0x12, 0x3F}},
      {0, "9876", 4, {0x03, 0x04, 0x98, 0x76}},
      {1, std::string(95, '7'), 10, {}},
      {0, std::string(96, '3'), 50, {}},
  };
  for (const Case& c : cases) {
    Bytes digits;
    for (const char d : c.digits) digits.push_back(static_cast<uint8_t>(d - '0'));
    const RecDecimal value{c.sign, static_cast<uint8_t>(digits.size()), c.scale, digits.data()};
    Record r(1);
    ASSERT_EQ(recPutDECIMAL(r.data(), r.capacity(), &r.size, 1, 0, &value, kRecValue), kRecOk) << c.digits;
    if (!c.field.empty()) {
      EXPECT_EQ(r.encoded(1), c.field) << c.digits;
    }
    // Lead, sign and scale byte, and the digit pairs rounded up: 3 digits take 2 + 2 = 4 bytes,
    // and 95 and 96 digits both take 50. A value without digits is the lead alone.
    EXPECT_EQ(r.encoded(1).size(), digits.empty() ? 1 : 2 + (digits.size() + 1) / 2) << c.digits;
    uint8_t out[kRecDecimalDigitsMax];
    // The nines match none of the cases, so a sign, count or scale that the get left unset would
    // fail the checks.
    RecDecimal back{9, 9, 9, out};
    int indicator = -1;
    ASSERT_EQ(recGetDECIMAL(r.data(), 1, 0, &back, &indicator), kRecOk);
    // Without digits there is no sign and scale byte, so whatever was put, the value reads back as
    // positive with scale 0.
    EXPECT_EQ(back.sign, digits.empty() ? 1 : c.sign) << c.digits;
    EXPECT_EQ(back.scale, digits.empty() ? 0 : c.scale);
    EXPECT_EQ(Bytes(out, out + back.digitCount), digits);
  }
  // More digits than the format holds, or a digit above 9, are refused.
  Bytes many(97, 1);
  const RecDecimal tooLong{1, 97, 0, many.data()};
  const uint8_t bad[] = {1, 10};
  // The cast is needed because the digit pointer of RecDecimal is not const.
  const RecDecimal badDigit{1, 2, 0, const_cast<uint8_t*>(bad)};
  for (const RecDecimal* value : {&tooLong, &badDigit}) {
    Record r(1);
    EXPECT_EQ(recPutDECIMAL(r.data(), r.capacity(), &r.size, 1, 0, value, kRecValue), kRecBadType);
  }
}

TEST(RecordFormat, StringsOfEveryLengthAreStoredWhole) {
  struct Case {
    size_t length;
    Bytes lead;
  };
  // Up to 229 the lead byte is the length itself. From 230 on, the lead E6 is followed by the
  // length in two bytes, high byte first: 40000 is 9C 40. That makes 65535 the longest string.
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {229, {0xE5}},
      {230, {0xE6, 0x00, 0xE6}},
      {31998, {0xE6, 0x7C, 0xFE}},
      {40000, {0xE6, 0x9C, 0x40}},
      {65535, {0xE6, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::string value(c.length, 'x');
    // The letters change from byte to byte, so that a copy shifted by a few places differs from
    // the original.
    for (size_t i = 0; i < c.length; ++i) value[i] = static_cast<char>('a' + i % 26);
    // The capacity is 0 because a put goes by the length; the capacity matters when a get fills
    // the buffer.
    RecBytes in{reinterpret_cast<uint8_t*>(value.data()), 0, static_cast<uint32_t>(c.length)};
    Record r(3);
    ASSERT_EQ(recPutBYTES(r.data(), r.capacity(), &r.size, 2, 0, &in, kRecValue), kRecOk) << c.length;
    const Bytes field = r.encoded(2);
    ASSERT_EQ(field.size(), c.lead.size() + c.length);
    EXPECT_EQ(Bytes(field.begin(), field.begin() + static_cast<long>(c.lead.size())), c.lead);
    // One byte longer than the value: with room to spare the get adds a closing zero byte, which
    // the comparison below expects in place of the last '#'.
    std::string back(c.length + 1, '#');
    RecBytes out{reinterpret_cast<uint8_t*>(back.data()), static_cast<uint32_t>(back.size()), 0};
    int indicator = -1;
    ASSERT_EQ(recGetBYTES(r.data(), 2, 0, &out, &indicator), kRecOk);
    EXPECT_EQ(out.length, c.length);
    EXPECT_EQ(back, value + '\0') << c.length;
    EXPECT_EQ(r.encoded(3), Bytes{0xFD}) << "the field after it";
  }
  // Longer than a field holds: refused, nothing stored.
  std::string huge(65536, 'y');
  RecBytes in{reinterpret_cast<uint8_t*>(huge.data()), 0, 65536};
  // There is room for 65536 bytes in this buffer, so the refusal comes from the length and not
  // from the capacity.
  Record r(1, 70000);
  EXPECT_EQ(recPutBYTES(r.data(), r.capacity(), &r.size, 1, 0, &in, kRecValue), kRecBadType);
}

TEST(RecordFormat, ACutStringReportsItsWholeLength) {
  Record r(1);
  std::string value = "abcde";
  RecBytes in{reinterpret_cast<uint8_t*>(value.data()), 0, 5};
  ASSERT_EQ(recPutBYTES(r.data(), r.capacity(), &r.size, 1, 0, &in, kRecValue), kRecOk);
  // The filler shows which bytes were written: three letters and no closing zero, since the value
  // already fills the capacity of 3.
  char out[8] = "#######";
  RecBytes small{reinterpret_cast<uint8_t*>(out), 3, 0};
  int indicator = -1;
  EXPECT_EQ(recGetBYTES(r.data(), 1, 0, &small, &indicator), kRecCut);
  EXPECT_EQ(indicator, kRecCutIndicator);
  // The length is that of the stored value, not of the part copied, so a caller can tell how large
  // a buffer the whole value needs.
  EXPECT_EQ(small.length, 5u);
  EXPECT_EQ(std::string(out), "abc####");
}

TEST(RecordFormat, UnknownAndSpecialValuesLeaveTheValueAlone) {
  struct Case {
    int indicator;
    uint8_t lead;
  };
  for (const Case& c : {Case{kRecUnknown, 0xFD}, Case{kRecSpecial, 0xF9}}) {
    Record r(1);
    std::string value = "ignored";
    RecBytes in{reinterpret_cast<uint8_t*>(value.data()), 0, 7};
    ASSERT_EQ(recPutBYTES(r.data(), r.capacity(), &r.size, 1, 0, &in, c.indicator), kRecOk);
    // The whole field is the lead byte; the string passed along with the indicator is not stored.
    EXPECT_EQ(r.encoded(1), Bytes{c.lead});
    // The get reports the indicator and leaves the output as it was, so a caller must look at the
    // indicator before using the value. The integer getter reads this field although a string put
    // wrote it, since there is no value to convert.
    int32_t number = 77;
    int indicator = 0;
    EXPECT_EQ(recGetLONG(r.data(), 1, 0, &number, &indicator), kRecOk);
    EXPECT_EQ(indicator, c.indicator);
    EXPECT_EQ(number, 77);
  }
  // Fields without value bytes read as an empty value; a put indicator or a
  // type the format does not know is refused.
  for (uint8_t lead = 234; lead <= 254; ++lead) {
    if (lead == kRecLeadSpecial || lead == kRecLeadArray || lead == kRecLeadUnknown) continue;
    // A whole record: one field that is just this lead byte, then the end marker.
    const uint8_t image[] = {lead, 0xFF};
    int32_t number = 77;
    int indicator = -1;
    EXPECT_EQ(recGetLONG(image, 1, 0, &number, &indicator), kRecOk) << int{lead};
    EXPECT_EQ(number, 0);
    EXPECT_EQ(indicator, kRecValue);
  }
  Record r(1);
  EXPECT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 1, 0, 5, 1), kRecBadType);
  // The general put and get choose the encoding by the type in the value, so an unknown type is
  // refused in both directions.
  RecFieldValue v{};
  v.type = 99;
  EXPECT_EQ(recPutField(r.data(), r.capacity(), &r.size, 1, 0, &v), kRecBadType);
  EXPECT_EQ(recGetField(r.data(), 1, 0, &v), kRecBadType);
}

TEST(RecordFormat, MissingFieldsAndRunsOfAbsentFields) {
  // Field 1 = 7, a run of 3 absent fields (2 to 4), field 5 = 9, an absent
  // field 6, field 7 unknown.
  const uint8_t image[] = {0x01, 0x07, 0xE9, 0x00, 0x03, 0x01, 0x09, 0xE8, 0xFD, 0xFF};
  struct Case {
    int n;
    int status;
    int32_t value;
  };
  // An absent field is reported missing, just like a number outside the record (0, 8 and 100),
  // whereas the unknown field 7 is found and reads with kRecOk.
  const Case cases[] = {{1, kRecOk, 7},        {2, kRecMissing, 0}, {4, kRecMissing, 0},
                        {5, kRecOk, 9},        {6, kRecMissing, 0}, {7, kRecOk, 0},
                        {8, kRecMissing, 0},   {0, kRecMissing, 0}, {100, kRecMissing, 0}};
  for (const Case& c : cases) {
    int32_t value = 0;
    int indicator = 0;
    EXPECT_EQ(recGetLONG(image, c.n, 0, &value, &indicator), c.status) << c.n;
    // Field 7 is left out because the get does not set the value of an unknown field.
    if (c.status == kRecOk && c.n != 7) {
      EXPECT_EQ(value, c.value) << c.n;
    }
  }
  // Absent fields count by their number, not by their bytes: 1 + 3 + 1 + 1 + 1 = 7.
  EXPECT_EQ(recFieldCount(image, sizeof image), 7);
}

TEST(RecordFormat, APutMovesOnlyTheSkipEntriesAfterIt) {
  // Forty fields give two entries, for fields 16 and 32. With one byte per field, these start 15
  // and 31 bytes after the first.
  Record r(40);
  ASSERT_EQ(r.skipEntry(1), 15);
  ASSERT_EQ(r.skipEntry(2), 31);
  std::string value(300, 'v');
  RecBytes in{reinterpret_cast<uint8_t*>(value.data()), 0, 300};
  ASSERT_EQ(recPutBYTES(r.data(), r.capacity(), &r.size, 20, 0, &in, kRecValue), kRecOk);
  EXPECT_EQ(r.skipEntry(1), 15);
  // Field 20 lies between the two, so only the second entry moves. The field grows from 1 byte to
  // 3 + 300 = 303, which is 302 more.
  EXPECT_EQ(r.skipEntry(2), 31 + 302);
  ASSERT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 20, 0, 1, kRecValue), kRecOk);
  // The entry has to shrink as well: the field is now 01 01, one byte longer than it was at the
  // start.
  EXPECT_EQ(r.skipEntry(2), 31 + 1);
  // A put into field 16 itself leaves its own entry alone.
  ASSERT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 16, 0, 1000, kRecValue), kRecOk);
  EXPECT_EQ(r.skipEntry(1), 15);
  // 1000 takes three bytes where the unknown field took one, so field 32 moves by 2 more, on top
  // of the 1 from field 20.
  EXPECT_EQ(r.skipEntry(2), 31 + 3);
}

// Random puts of values of every size: every field keeps its value, found
// through the table as by walking.
TEST(RecordFormat, EveryFieldStaysFindableThroughRandomPuts) {
  // A fixed seed makes each run the same, so a failure can be repeated.
  std::mt19937 random(49);
  Record r(70);
  // One element more than there are fields, so that field numbers, which start at 1, can be used
  // as indexes.
  std::vector<int32_t> values(71, 0);
  std::vector<bool> set(71, false);
  for (int round = 0; round < 500; ++round) {
    const int n = 1 + static_cast<int>(random() % 70);
    // The shift by 0 to 31 bits spreads the values over all the encoded lengths; without it nearly
    // all would take four bytes. Repeated puts therefore both lengthen and shorten fields.
    const int32_t value = static_cast<int32_t>(random()) >> (random() % 32);
    ASSERT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, n, 0, value, kRecValue), kRecOk);
    values[static_cast<size_t>(n)] = value;
    set[static_cast<size_t>(n)] = true;
  }
  for (int n = 1; n <= 70; ++n) {
    int32_t value = 0;
    int indicator = 0;
    ASSERT_EQ(recGetLONG(r.data(), n, 0, &value, &indicator), kRecOk);
    EXPECT_EQ(indicator, set[static_cast<size_t>(n)] ? kRecValue : kRecUnknown) << n;
    if (set[static_cast<size_t>(n)]) {
      EXPECT_EQ(value, values[static_cast<size_t>(n)]) << n;
    }
  }
  // The count through the skip table agrees with a count by walking.
  int walked = 0;
  // This walk does not use the skip table: it starts at the first field behind it and goes on by
  // the length of each field up to the end marker.
  for (const uint8_t* f = recSkipHeader(r.data()); *f != kRecLeadEnd; f = recFieldSkip(f)) ++walked;
  EXPECT_EQ(walked, 70);
  EXPECT_EQ(recFieldCount(r.data(), r.size), walked);
  EXPECT_EQ(r.buffer[static_cast<size_t>(r.size) - 1], 0xFF);
}

TEST(RecordFormat, AddedColumnsKeepEveryFieldFindable) {
  // The counts lie around multiples of 16, so that the table is created (15 + 1), left as it is
  // (16 + 1), and extended by one or more entries (31 + 1, 10 + 40).
  for (int n : {1, 10, 15, 16, 17, 31, 40}) {
    for (int count : {1, 5, 16, 17, 40}) {
      Record r(1, 4000);
      ASSERT_EQ(recRecordInit(5, r.data(), r.capacity(), &r.size, n), kRecOk);
      // Field 1 is the record header, so values start at field 2. They take two or three value
      // bytes, so a table entry cannot be right by merely counting fields.
      for (int f = 2; f <= n; ++f) recPutLONG(r.data(), r.capacity(), &r.size, f, 0, f * 1000, kRecValue);
      // recAddColumns works with the offset of the end marker, not with the size, hence the 1
      // taken off here and added again afterwards.
      int end = r.size - 1;
      ASSERT_EQ(recAddColumns(r.data(), r.capacity(), &end, count), kRecOk) << n << "+" << count;
      r.size = end + 1;
      const int total = n + count;
      ASSERT_EQ(recFieldCount(r.data(), r.size), total) << n << "+" << count;
      for (int f = 2; f <= total; ++f) {
        int32_t value = 0;
        int indicator = 0;
        ASSERT_EQ(recGetLONG(r.data(), f, 0, &value, &indicator), kRecOk) << n << "+" << count << " field " << f;
        if (f <= n) {
          EXPECT_EQ(value, f * 1000) << f;
        } else {
          EXPECT_EQ(indicator, kRecUnknown) << f;
        }
      }
      // Element 3 of the header holds the number of fields and must be raised along with the added
      // columns.
      int32_t fields = 0;
      int indicator = 0;
      ASSERT_EQ(recGetLONG(r.data(), 1, 3, &fields, &indicator), kRecOk);
      EXPECT_EQ(fields, total);
      // The table has an entry for every sixteenth field, each pointing at it.
      const int entries = r.buffer[0] == kRecLeadSkipTable ? (r.buffer[1] << 8 | r.buffer[2]) / 2 : 0;
      EXPECT_EQ(entries, total / 16) << n << "+" << count;
      const uint8_t* first = recSkipHeader(r.data());
      for (int j = 1; j <= entries; ++j) {
        const uint8_t* walked = first;
        // Field 16*j is reached after 16*j - 1 skips from the first field.
        for (int f = 1; f < 16 * j; ++f) walked = recFieldSkip(walked);
        EXPECT_EQ(first + r.skipEntry(j), walked) << n << "+" << count << " entry " << j;
      }
    }
  }
}

TEST(RecordFormat, AddColumnsRefusesWithoutRoom) {
  Record r(1, 200);
  ASSERT_EQ(recRecordInit(5, r.data(), 200, &r.size, 15), kRecOk);
  const Bytes before(r.buffer.begin(), r.buffer.begin() + r.size);
  // Sixteen fields need the 5-byte table as well as the byte of the field.
  int end = r.size - 1;
  EXPECT_EQ(recAddColumns(r.data(), r.size + 1, &end, 1), kRecNoRoom);
  // The refusal still sets end to where it would have been: 1 byte for the field and 5 for the
  // table (3-byte lead and one entry) beyond the old one.
  EXPECT_EQ(end, r.size - 1 + 1 + 5);
  EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + r.size), before);
  // Set again because the refused call changed it. Six more bytes are then exactly enough.
  end = r.size - 1;
  EXPECT_EQ(recAddColumns(r.data(), r.size + 6, &end, 1), kRecOk);
  EXPECT_EQ(end, r.size + 5);
}

TEST(RecordFormat, RecordHeaders) {
  Record r(1, 200);
  ASSERT_EQ(recRecordInit(5, r.data(), r.capacity(), &r.size, 10), kRecOk);
  const struct {
    int element;
    int indicator;
    // Field 1 is an array of eight elements: 2 is the table number, 3 the number of fields, and
    // those from 4 on that are read here start out unknown. Element 9 does not exist.
    int32_t value;
  } header[] = {{1, kRecValue, 0}, {2, kRecValue, 5}, {3, kRecValue, 10}, {4, kRecUnknown, 0},
                {8, kRecUnknown, 0}};
  for (const auto& h : header) {
    int32_t value = -1;
    int indicator = -1;
    ASSERT_EQ(recGetLONG(r.data(), 1, h.element, &value, &indicator), kRecOk);
    EXPECT_EQ(indicator, h.indicator) << h.element;
    if (h.indicator == kRecValue) {
      EXPECT_EQ(value, h.value) << h.element;
    }
  }
  int32_t value = 0;
  int indicator = 0;
  EXPECT_EQ(recGetLONG(r.data(), 1, 9, &value, &indicator), kRecMissing);
  EXPECT_EQ(recGetTableNum(r.data()), 5);
  EXPECT_EQ(recFieldCount(r.data(), r.size), 10);
  // 300 needs two value bytes where 5 needed one, so the record grows by a byte. The size check
  // further down relies on this.
  ASSERT_EQ(recSetTableNum(r.data(), r.capacity(), &r.size, 300), kRecOk);
  EXPECT_EQ(recGetTableNum(r.data()), 300);

  Record n(1, 200);
  // Unlike recRecordInit, which puts 0 there, this one takes the value of header element 1 as its
  // last argument.
  ASSERT_EQ(recRecordNew(7, n.data(), n.capacity(), &n.size, 3, 42), kRecOk);
  ASSERT_EQ(recGetLONG(n.data(), 1, 1, &value, &indicator), kRecOk);
  EXPECT_EQ(value, 42);

  // A negative table number is field 1 itself.
  Record meta(1, 200);
  ASSERT_EQ(recRecordNew(-3, meta.data(), meta.capacity(), &meta.size, 4, 42), kRecOk);
  // No header array in this case: the field is the integer -3. The FD is its value byte and not
  // the lead of an unknown field.
  EXPECT_EQ(meta.encoded(1), (Bytes{0x01, 0xFD}));
  EXPECT_EQ(recGetTableNum(meta.data()), -3);

  // Too small: the size needed, exactly.
  Record small(1, 200);
  int needed = 0;
  EXPECT_EQ(recRecordInit(5, small.data(), 10, &needed, 10), kRecNoRoom);
  EXPECT_EQ(needed, r.size - 1);  // the table number 300 took one byte more
  // A second try with exactly the size reported must succeed.
  EXPECT_EQ(recRecordInit(5, small.data(), needed, &small.size, 10), kRecOk);
}

TEST(RecordFormat, APutThatDoesNotFitChangesNothing) {
  Record r(3, 64);
  const Bytes before = r.buffer;
  int size = r.size;
  // 100000 takes four bytes in place of one, so the record needs 3 more and 2 are offered. The
  // copy of the size receives the size needed, which leaves r.size valid for the next call.
  EXPECT_EQ(recPutLONG(r.data(), r.size + 2, &size, 2, 0, 100000, kRecValue), kRecNoRoom);
  EXPECT_EQ(size, r.size + 3);
  EXPECT_EQ(r.buffer, before);
  EXPECT_EQ(recPutLONG(r.data(), r.size + 3, &r.size, 2, 0, 1000, kRecValue), kRecOk);
  // A put does not add fields: number 9 of a record of three is missing, however much room there
  // is.
  EXPECT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 9, 0, 1, kRecValue), kRecMissing);
}

TEST(RecordFormat, ArrayElementsKeepBothSkipTables) {
  Record r(20, 4000);
  // field() returns a const pointer, while recFormatARRAY turns the field into an array in place.
  uint8_t* field = const_cast<uint8_t*>(r.field(5));
  r.size = recFormatARRAY(r.data(), r.size, r.capacity(), field, 40);
  ASSERT_EQ(recFieldCount(r.data(), r.size), 20);
  // Taken after the array was formatted, so that the later comparison shows only the growth caused
  // by the element puts and the put into field 6.
  const int before16 = r.skipEntry(1);
  for (int m = 1; m <= 40; ++m) {
    ASSERT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 5, m, m * 300, kRecValue), kRecOk) << m;
  }
  ASSERT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 6, 0, -6, kRecValue), kRecOk);
  ASSERT_EQ(recPutLONG(r.data(), r.capacity(), &r.size, 16, 0, 16, kRecValue), kRecOk);
  for (int m = 1; m <= 40; ++m) {
    int32_t value = 0;
    int indicator = 0;
    ASSERT_EQ(recGetLONG(r.data(), 5, m, &value, &indicator), kRecOk);
    EXPECT_EQ(value, m * 300) << m;
  }
  EXPECT_NE(r.skipEntry(1), before16);
  const uint8_t* walked = recSkipHeader(r.data());
  for (int f = 1; f < 16; ++f) walked = recFieldSkip(walked);
  // Field 5 lies before field 16, so each element that grows must also move the entry of the
  // record's own table.
  EXPECT_EQ(recSkipHeader(r.data()) + r.skipEntry(1), walked);
  int32_t value = 0;
  int indicator = 0;
  EXPECT_EQ(recGetLONG(r.data(), 16, 0, &value, &indicator), kRecOk);
  EXPECT_EQ(value, 16);
  EXPECT_EQ(recGetLONG(r.data(), 5, 41, &value, &indicator), kRecMissing);
  // Element 0 means the field as a plain value, which an array does not have.
  EXPECT_EQ(recGetLONG(r.data(), 5, 0, &value, &indicator), kRecMissing);
  // An element through the element address.
  const uint8_t* array = r.field(5);
  const uint8_t* third = recArrayElementFind(array, 3);
  ASSERT_NE(third, nullptr);
  // 900 is hex 0384: elements are encoded just as fields are.
  EXPECT_EQ(Bytes(third, third + recFieldSize(third)), (Bytes{0x02, 0x03, 0x84}));
  EXPECT_EQ(recArrayElementFind(r.field(6), 1), nullptr);
}

TEST(RecordFormat, RowBuildersStoreLongTextsWhole) {
  Record r(4, 1000);
  uint8_t* array = const_cast<uint8_t*>(r.field(4));
  r.size = recFormatARRAY(r.data(), r.size, r.capacity(), array, 3);
  const std::string text(100, 'q');
  array = const_cast<uint8_t*>(r.field(4));
  const int grown = recPutArrayElement(r.data(), 1, text.c_str(), 2, r.size, r.capacity(), array);
  // The unknown element of one byte becomes a lead and 100 letters, 101 bytes. The result is the
  // new size of the record, which the caller has to store.
  ASSERT_EQ(grown, r.size + 100);
  r.size = grown;
  char out[128];
  RecBytes back{reinterpret_cast<uint8_t*>(out), sizeof out, 0};
  int indicator = 0;
  ASSERT_EQ(recGetBYTES(r.data(), 4, 2, &back, &indicator), kRecOk);
  EXPECT_EQ(std::string(out), text);
  // An element that does not fit: the size needed, the record unchanged.
  const Bytes before = r.buffer;
  // Without room the result is the size needed, larger than the capacity passed, so a caller must
  // compare the two before taking it as the new size. A type it does not know gives -1.
  EXPECT_EQ(recPutArrayElement(r.data(), 1, text.c_str(), 3, r.size, r.size + 10, array), r.size + 100);
  EXPECT_EQ(r.buffer, before);
  EXPECT_EQ(recPutArrayElement(r.data(), 7, text.c_str(), 3, r.size, r.capacity(), array), -1);

  // The field cursor: field 2, then 3.
  uint8_t* cursor = const_cast<uint8_t*>(r.field(1));
  const int32_t number = 12;
  r.size = recPutNextField(r.data(), &cursor, 4, &number, r.size, r.capacity());
  r.size = recPutNextField(r.data(), &cursor, 1, text.c_str(), r.size, r.capacity());
  // A failed put gives -1, which must not be used as a size by the checks below.
  ASSERT_GT(r.size, 0);
  EXPECT_EQ(cursor, r.field(3));
  int32_t value = 0;
  ASSERT_EQ(recGetLONG(r.data(), 2, 0, &value, &indicator), kRecOk);
  EXPECT_EQ(value, 12);
  back.capacity = sizeof out;
  ASSERT_EQ(recGetBYTES(r.data(), 3, 0, &back, &indicator), kRecOk);
  EXPECT_EQ(std::string(out), text);
  const std::string longer(300, 'z');
  // Here a lack of room gives -1 and not the size needed, unlike recPutArrayElement.
  EXPECT_EQ(recPutNextField(r.data(), &cursor, 1, longer.c_str(), r.size, r.size + 50), -1);
}

TEST(RecordFormat, HelpersMeasureFields) {
  struct Case {
    Bytes field;
    int length;
    int prefix;
    int size;
  };
  // The size is not simply prefix plus length: an empty value has prefix 0 but still takes its
  // lead byte, and the run of absent fields (E9) has prefix 1 and length 0 but takes three bytes
  // with its count.
  const Case cases[] = {
      {{0x00}, 0, 0, 1},
      {{0x03, 1, 2, 3}, 3, 1, 4},
      {{0xE6, 0x01, 0x00}, 256, 3, 259},
      {{0xE7, 0x00, 0x04}, 4, 3, 7},
      {{0xE9, 0x00, 0x09}, 0, 1, 3},
      {{0xFA, 0x00, 0x02}, 2, 3, 5},
      {{0xFD}, 0, 1, 1},
      {{0xF0}, 0, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recFieldLength(c.field.data()), c.length) << int{c.field[0]};
    EXPECT_EQ(recFieldPrefixLength(c.field.data()), c.prefix) << int{c.field[0]};
    EXPECT_EQ(recFieldSize(c.field.data()), c.size) << int{c.field[0]};
  }
  uint8_t encoded[8];
  // The encoders return the position after the last byte written, so the difference is the encoded
  // length.
  EXPECT_EQ(recEncodeLong(encoded, 300) - encoded, 3);
  EXPECT_EQ(Bytes(encoded, encoded + 3), (Bytes{0x02, 0x01, 0x2C}));
  const uint8_t text[] = "abc";
  // Three letters and the lead fit a capacity of 4 exactly; with 3 the result is null.
  EXPECT_EQ(recEncodeBytes(encoded, 4, text, 3, 0), encoded + 4);
  EXPECT_EQ(recEncodeBytes(encoded, 3, text, 3, 0), nullptr);
  // Replacing a field with an encoded one.
  Record r(3);
  // The buffer still holds the field from the call that succeeded. Four bytes replace one, so the
  // record goes from 4 bytes to 7.
  r.size = recFieldReplace(r.data(), r.size, r.capacity(), const_cast<uint8_t*>(r.field(2)), encoded);
  EXPECT_EQ(r.encoded(2), (Bytes{0x03, 'a', 'b', 'c'}));
  EXPECT_EQ(r.size, 7);
}

// Damaged images, each in a heap block of its exact size so that the
// sanitizer build sees any read past it: the bounded forms report the field
// missing.
TEST(RecordFormat, DamagedImagesAreReadWithinTheirEnd) {
  struct Case {
    const char* name;
    Bytes image;
    int n;
    int m;
  };
  // Each image breaks one length or offset. In the first, the lead 05 promises five bytes where
  // two are left; in the skip entry case, the entry 01 00 points 256 bytes on in an image of
  // seven. Field 17 is asked for in the table cases because it lies past the first field that has
  // an entry.
  const Case cases[] = {
      {"length lead past the end", {0x01, 0x05, 0x09, 0x01}, 3, 0},
      {"wanted field runs past the end", {0x01, 0x05, 0x09, 0x01}, 2, 0},
      {"long lead past the end", {0xE6, 0x10, 0x00, 0x41}, 1, 0},
      {"long lead cut in its length", {0x01, 0x02, 0xE6}, 2, 0},
      {"no end marker", {0x01, 0x05, 0x01, 0x06}, 3, 0},
      {"skip table longer than the image", {0xE7, 0x00, 0x40, 0x00, 0x0F}, 17, 0},
      {"skip entry past the end", {0xE7, 0x00, 0x02, 0x01, 0x00, 0xFD, 0xFF}, 17, 0},
      {"run past the end", {0xE9, 0x00, 0x02}, 3, 0},
      {"run cut in its count", {0x00, 0xE9}, 5, 0},
      {"array longer than the record", {0xFA, 0x00, 0x20, 0xFD, 0xFF}, 1, 1},
      {"element past its array", {0xFA, 0x00, 0x02, 0x05, 0x01, 0xFF}, 1, 1},
      {"empty image", {}, 1, 0},
  };
  for (const Case& c : cases) {
    // The empty image still gets a byte of storage, but end equals image, so not even that byte
    // may be read.
    auto* image = new uint8_t[c.image.size() + (c.image.empty() ? 1 : 0)];
    if (!c.image.empty()) std::memcpy(image, c.image.data(), c.image.size());
    const uint8_t* end = image + c.image.size();
    RecFieldValue v{};
    // The type must be set before the call, since it selects how the field is decoded.
    v.type = kRecLong;
    EXPECT_EQ(recGetFieldLimit(image, c.n, c.m, &v, end), kRecMissing) << c.name;
    // The cases with an element are left out: in the last of them the array field itself is whole
    // and only its element runs too far.
    if (c.m == 0) {
      EXPECT_EQ(recFieldFindLimit(image, c.n, end), nullptr) << c.name;
    }
    // The result is not checked, as a damaged image has no right count; the call only has to stay
    // within the block.
    recFieldCount(image, static_cast<int>(c.image.size()));
    delete[] image;
  }
}

}  // namespace
