// Stored-record field edits: prefixes, markers, arrays and their offset
// tables, the 32000-byte limit, placeholders, appended fields, mandatory
// fields, and a random sequence of assignments against records rebuilt by
// the format's own encoder.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "devevoza/runtime/record_edits.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/support/byte_order.h"
#include "records_fixture.h"

namespace dvztest {
namespace {

using dvzfake::Value;
using Args = std::vector<Value>;

// A buffer holding an image of the record.
struct Held {
  BufferDesc buffer{};
  picb* image = nullptr;
  explicit Held(picb* held) : image(held) {
    buffer.image = held;
    // The image's holder is taken from the address of this object's own buffer, so a Held has to
    // stay where it was built for as long as the image refers back to it.
    held->holder = bfRecordBuffer(&buffer);
  }
  RecordBuffer* handle() { return bfRecordBuffer(&buffer); }
};

Bytes filled(int n, uint8_t byte = 'a') { return Bytes(static_cast<size_t>(n), byte); }

class FieldEditTest : public RecordsTest {
 protected:
  // The Held is returned as a temporary and so is built straight into the caller's variable; no
  // copy with another buffer address comes between.
  Held hold(const Bytes& record) { return Held(imageOf(record)); }
  // Element 0 means the field itself, and array elements count from 1. The flags carry what has no
  // bytes, such as unknown or today, and then the value is left empty. The cell lives just for
  // this one call.
  int update(Held& held, int field, const Bytes& value, int element = 0, int16_t flags = 0) {
    CellBox cell(value, flags);
    return recFieldUpdateInPlace(held.handle(), field, cell.cell(), element);
  }
  static int noteCount() {
    int count = 0;
    rnNotes(&count);
    return count;
  }
};

TEST_F(FieldEditTest, ValuesUpTo229BytesTakeAOneBytePrefix) {
  struct Case {
    // From 230 bytes on the prefix is the byte 230 followed by the length in two bytes, high byte
    // first: 1000 is 0x03E8 and gives 230, 0x03, 0xE8. An empty value is the single byte 0, which
    // is not the same as unknown.
    int length;
    Bytes prefix;
  } cases[] = {{0, {0}}, {1, {1}}, {229, {229}}, {230, {230, 0, 230}}, {1000, {230, 0x03, 0xE8}}};
  for (const Case& c : cases) {
    Held held = hold(unknownFields(3));
    ASSERT_EQ(update(held, 2, filled(c.length)), kEditOk) << c.length;
    // Fields 1 and 3 stay unknown, one byte apiece, so the comparison also shows that the bytes
    // after the edited field were moved by the right amount.
    Bytes expected = {kRecLeadUnknown};
    expected.insert(expected.end(), c.prefix.begin(), c.prefix.end());
    const Bytes value = filled(c.length);
    expected.insert(expected.end(), value.begin(), value.end());
    expected.push_back(kRecLeadUnknown);
    EXPECT_EQ(recordOf(held.image), expected) << c.length;
    EXPECT_TRUE(held.image->flags & kImagePendingWrite);
  }
}

TEST_F(FieldEditTest, StoringWhatIsThereChangesNothingAndNotesNothing) {
  struct Case {
    Bytes record;
    Bytes value;
    int16_t flags;
    Bytes after;
    // A note is expected just where the bytes before and after differ. The last row counts as a
    // change because an empty value is stored as 0, not as the unknown mark.
    int notes;
  } cases[] = {
      {{kRecLeadUnknown}, {}, kCellFlagUnknown, {kRecLeadUnknown}, 0},
      {{2, 'h', 'i'}, {'h', 'i'}, 0, {2, 'h', 'i'}, 0},
      {{kRecLeadSpecial}, {}, kCellFlagToday, {kRecLeadSpecial}, 0},
      {{2, 'h', 'i'}, {}, kCellFlagUnknown, {kRecLeadUnknown}, 1},
      {{kRecLeadUnknown}, {}, kCellFlagSpecial8, {kRecLeadSpecial8}, 1},
      {{kRecLeadUnknown}, {}, kCellFlagSpecial16, {kRecLeadSpecial16}, 1},
      {{kRecLeadUnknown}, {}, 0, {0}, 1},
  };
  for (const Case& c : cases) {
    // The list is emptied per row; otherwise the count would include the notes of the rows before
    // it.
    rnNotesReset();
    Held held = hold(c.record);
    EXPECT_EQ(update(held, 1, c.value, 0, c.flags), kEditOk);
    EXPECT_EQ(recordOf(held.image), c.after);
    EXPECT_EQ(noteCount(), c.notes);
    // The pending-write flag goes together with the note: an assignment that leaves the bytes
    // alone must not make the image look as if it had to be stored.
    EXPECT_EQ((held.image->flags & kImagePendingWrite) != 0, c.notes != 0);
  }
}

TEST_F(FieldEditTest, MissingFieldsAndElementsAreReported) {
  Held held = hold(unknownFields(2));
  EXPECT_EQ(update(held, 5, {'x'}), kEditNoElement);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgNoSuchField}));
  // Field 1 becomes an array of three elements, so element 4 below is the first one missing. Field
  // 2 stays a plain field for the last check.
  ASSERT_EQ(recStoreArrayHeader(&held.buffer, 1, 3), kEditOk);
  dvzfake::reset();
  EXPECT_EQ(update(held, 1, {'x'}, 4), kEditNoElement);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgNoSuchElement}));
  CellBox cell({'x'});
  EXPECT_EQ(recStoreArray(&held.buffer, 2, cell.cell(), 3), 1);
  // The list still holds the message about the missing element, so just the newest entry is
  // compared.
  EXPECT_EQ(dvzfake::message_numbers().back(), kMsgNotAnArray);
}

// The array's body: its optional table, its elements and the end byte.
struct ArrayShape {
  // The number stored in the two bytes after the array's lead byte; it leaves out those three
  // bytes themselves.
  int bodyLength;
  std::vector<int> entries;
};
// The body starts at byte 3. If a skip table is there, its lead byte is followed by the table's
// size in bytes, two bytes wide, and then by entries of two bytes, which is why the size is halved
// to get their number. The field must exist and be an array, as nothing here checks for it.
ArrayShape shapeOf(const picb* image, int field) {
  const uint8_t* array = recFieldFind(image->data, field);
  ArrayShape shape{getU16BE(array + 1), {}};
  if (array[3] == kRecLeadSkipTable)
    for (int j = 0; j < getU16BE(array + 4) / 2; ++j) shape.entries.push_back(getU16BE(array + 6 + 2 * j));
  return shape;
}

TEST_F(FieldEditTest, ArrayHeadersCarryATableFrom16Elements) {
  struct Case {
    int extent, bodyLength;
    // For 40 unknown elements the body has 40 bytes, an end byte and a table of 1 + 2 + 2 * 2 = 7
    // bytes, 48 in all. The entries are the offsets of elements 16 and 32 from the first element,
    // here 15 and 31. With 15 elements there is no table: 15 + 1 = 16.
    std::vector<int> entries;
  } cases[] = {{15, 16, {}}, {16, 22, {15}}, {40, 48, {15, 31}}, {0, 1, {}}};
  for (const Case& c : cases) {
    Held held = hold(unknownFields(2));
    ASSERT_EQ(recStoreArrayHeader(&held.buffer, 1, c.extent), kEditOk);
    const ArrayShape shape = shapeOf(held.image, 1);
    EXPECT_EQ(shape.bodyLength, c.bodyLength) << c.extent;
    EXPECT_EQ(shape.entries, c.entries) << c.extent;
    // Field 2 is found by stepping over the array, so a wrong body length would land the search on
    // some other byte.
    EXPECT_EQ(recFieldFind(held.image->data, 2)[0], kRecLeadUnknown);
  }
}

TEST_F(FieldEditTest, StoringAValueInEveryElementScalesTheTable) {
  Held held = hold(unknownFields(2));
  ASSERT_EQ(recStoreArrayHeader(&held.buffer, 1, 5), kEditOk);
  CellBox cell({'a', 'b', 'c'});
  // The array has five elements so far and the call asks for 32, so it has to grow as well as be
  // filled.
  ASSERT_EQ(recStoreArray(&held.buffer, 1, cell.cell(), 32), kEditOk);
  const ArrayShape shape = shapeOf(held.image, 1);
  // An element now takes 4 bytes, its prefix and three letters: 32 * 4, the end byte and a table
  // of 7 bytes make 136. The entries grow by the same factor, 15 * 4 = 60 and 31 * 4 = 124.
  EXPECT_EQ(shape.bodyLength, 136);
  EXPECT_EQ(shape.entries, (std::vector<int>{60, 124}));
  // Element 1 is where the elements begin; 16 and 32 are the two that the table entries point at.
  for (int m : {1, 16, 32}) {
    const uint8_t* element = recArrayElementFind(recFieldFind(held.image->data, 1), m);
    ASSERT_NE(element, nullptr) << m;
    EXPECT_EQ(Bytes(element, element + 4), (Bytes{3, 'a', 'b', 'c'})) << m;
  }
  EXPECT_EQ(recFieldFind(held.image->data, 2)[0], kRecLeadUnknown);
  // Storing the header and then the elements are two edits of the same image, yet they leave one
  // note.
  EXPECT_EQ(noteCount(), 1);
}

TEST_F(FieldEditTest, ChangingElement20BuildsTheMissingTable) {
  // A 20-element array stored without a table, then field 2.
  Bytes record = {kRecLeadArray, 0, 21};
  const Bytes unknowns = filled(20, kRecLeadUnknown);
  record.insert(record.end(), unknowns.begin(), unknowns.end());
  record.push_back(kRecLeadEnd);
  record.push_back(1);
  record.push_back('z');
  Held held = hold(record);
  ASSERT_EQ(update(held, 1, {'x'}, 20), kEditOk);
  const ArrayShape shape = shapeOf(held.image, 1);
  // Element 20 lies behind element 16, so its growth does not move the entry: 15 one-byte elements
  // still come before it.
  EXPECT_EQ(shape.entries, (std::vector<int>{15}));
  // The old body of 21, one more byte for the element and 5 for the table: lead byte, two bytes of
  // size and one entry.
  EXPECT_EQ(shape.bodyLength, 21 + 1 + 5);
  const uint8_t* array = recFieldFind(held.image->data, 1);
  EXPECT_EQ(Bytes(recArrayElementFind(array, 20), recArrayElementFind(array, 20) + 2), (Bytes{1, 'x'}));
  EXPECT_EQ(Bytes(recFieldFind(held.image->data, 2), recFieldFind(held.image->data, 2) + 2), (Bytes{1, 'z'}));
  // Below element 16 no table is built.
  Held small = hold(record);
  ASSERT_EQ(update(small, 1, {'x'}, 15), kEditOk);
  EXPECT_TRUE(shapeOf(small.image, 1).entries.empty());
}

// A record of fields 1 and 2 whose length is `length` with field 2 unknown.
Bytes recordOfLength(int length) {
  // One byte goes to the unknown field 2 and three to the long prefix: a length of 31999 leaves a
  // value of 31995 bytes. The long form is written whatever the size, so the length should be at
  // least 234, where the value reaches 230 bytes.
  const int value = length - 1 - 3;
  Bytes record = {kRecLeadLong, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  const Bytes bytes = filled(value);
  record.insert(record.end(), bytes.begin(), bytes.end());
  record.push_back(kRecLeadUnknown);
  return record;
}

TEST_F(FieldEditTest, RecordsMayReach32000BytesButNotPassThem) {
  struct Case {
    // Field 2 takes one byte while unknown and a prefix more than its value afterwards. One byte
    // of value thus brings 31999 to exactly 32000, which is allowed, and two bytes would make
    // 32001.
    int valueLength;
    const char* name;
    int result;
    std::string text;
  } cases[] = {
      {1, nullptr, kEditOk, ""},
      {2, nullptr, kEditTooLarge, "Attempt to update data exceeding %d"},
      {2, "customer", kEditTooLarge, "Attempt to update %s record data exceeding %d"},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    Held held = hold(recordOfLength(31999));
    // A buffer without a name selects the text that does not mention a record.
    held.buffer.name = c.name;
    const Bytes before = recordOf(held.image);
    EXPECT_EQ(update(held, 2, filled(c.valueLength, 'b')), c.result);
    const auto texts = dvzfake::calls_of("msgt");
    if (c.result == kEditOk) {
      EXPECT_EQ(held.image->length, 32000);
      EXPECT_TRUE(texts.empty());
      continue;
    }
    // The size has to be checked before any byte is moved, because a refused edit must leave the
    // record as it was.
    EXPECT_EQ(recordOf(held.image), before);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(std::get<std::string>(texts[0].args.at(0)), c.text);
    EXPECT_EQ(texts[0].args.back(), Value{int64_t{32000}});
  }
}

TEST_F(FieldEditTest, ATableThatWouldPassTheLimitLeavesTheRecordAsItWas) {
  // A 20-element array near the limit: the element fits, its table does not.
  Bytes record = {kRecLeadArray, 0, 21};
  const Bytes unknowns = filled(20, kRecLeadUnknown);
  record.insert(record.end(), unknowns.begin(), unknowns.end());
  record.push_back(kRecLeadEnd);
  // The array takes 24 bytes and the long prefix 3, so the filler is 31971 bytes and the record
  // 31998. The larger element would make it 31999, and the 5 bytes of the table then 32004. The
  // refusal must therefore cover both steps, not leave the element changed and the table out.
  const int rest = 31998 - static_cast<int>(record.size()) - 3;
  record.push_back(kRecLeadLong);
  record.push_back(static_cast<uint8_t>(rest >> 8));
  record.push_back(static_cast<uint8_t>(rest));
  const Bytes bytes = filled(rest);
  record.insert(record.end(), bytes.begin(), bytes.end());
  Held held = hold(record);
  ASSERT_EQ(held.image->length, 31998);
  EXPECT_EQ(update(held, 1, {'x'}, 20), kEditTooLarge);
  EXPECT_EQ(recordOf(held.image), record);
}

TEST_F(FieldEditTest, TodayPlaceholdersBecomeTodaysDay) {
  ValueCell today{};
  rnToday(&today);
  uint8_t packed[8];
  // A day is stored as an integer counted from kTodayBase. The encoder returns the end of what it
  // wrote, so these bytes include the length prefix.
  const Bytes day(packed, recEncodeLong(packed, cellGet<int32_t>(&today) - kTodayBase));
  Bytes record = {kRecLeadSpecial, kRecLeadUnknown, kRecLeadArray, 0, 4, kRecLeadSpecial, 1, 'q', kRecLeadEnd};
  picb* image = imageOf(record);
  recConvertFields(image);
  Bytes expected = day;
  expected.push_back(kRecLeadUnknown);
  // The placeholder inside the array grows too, so its body length has to follow: the day, two
  // bytes for 'q' with its prefix and one end byte.
  expected.insert(expected.end(), {kRecLeadArray, 0, static_cast<uint8_t>(3 + day.size())});
  expected.insert(expected.end(), day.begin(), day.end());
  expected.insert(expected.end(), {1, 'q', kRecLeadEnd});
  EXPECT_EQ(recordOf(image), expected);
  const Bytes plain = {1, 'x', kRecLeadUnknown};
  picb* untouched = imageOf(plain);
  recConvertFields(untouched);
  EXPECT_EQ(recordOf(untouched), plain);
}

TEST_F(FieldEditTest, EmptyMarksAndTheFieldEnd) {
  Held held = hold(unknownFields(5));
  // Without a mark among the five fields the answer is negative, -6, the number just past the last
  // field with its sign turned.
  EXPECT_EQ(recMarkFieldEnd(held.handle()), -6);
  ASSERT_EQ(recStoreEmpty(&held.buffer, 4), kEditOk);
  ASSERT_EQ(recStoreEmpty(&held.buffer, 1), kEditOk);  // field 1 is never looked at
  EXPECT_EQ(recordOf(held.image)[3], kRecLeadEmptyMark);
  // The mark in field 1 is passed over, so the answer is 4, and the mark found there is turned
  // back into unknown.
  EXPECT_EQ(recMarkFieldEnd(held.handle()), 4);
  EXPECT_EQ(recordOf(held.image)[3], kRecLeadUnknown);
}

TEST_F(FieldEditTest, AppendedFieldsEqualARecordMadeWithThem) {
  struct Case {
    int before, added;
  } cases[] = {{3, 2}, {3, 14}, {20, 30}};
  for (const Case& c : cases) {
    Bytes record(200);
    int size = 0;
    ASSERT_EQ(recRecordInit(5, record.data(), 200, &size, c.before), kRecOk);
    // The size counts the end byte, which imageOf adds itself, so it is cut off here.
    record.resize(static_cast<size_t>(size - 1));
    Held held = hold(record);
    recAppendFields(held.handle(), c.added);
    Bytes expected(400);
    // The yardstick is a record made with the full number of fields at once, so whatever the
    // encoder lays out differently for longer records must come out of the appending as well.
    ASSERT_EQ(recRecordInit(5, expected.data(), 400, &size, c.before + c.added), kRecOk);
    expected.resize(static_cast<size_t>(size - 1));
    EXPECT_EQ(recordOf(held.image), expected) << c.before << "+" << c.added;
  }
}

TEST_F(FieldEditTest, MandatoryFieldsMayNotBeUnknown) {
  // Field 1 is 'a', field 2 unknown, field 3 an array of 'b' and unknown, field 4 empty. An empty
  // value satisfies the check, while a single unknown element fails the whole array.
  Bytes record = {1, 'a', kRecLeadUnknown, kRecLeadArray, 0, 4, 1, 'b', kRecLeadUnknown, kRecLeadEnd, 0};
  picb* image = imageOf(record);
  struct Case {
    // The list ends at the entry with field number 0.
    std::vector<MandatoryField> fields;
    int result;
    std::string field;
  } cases[] = {
      {{{1, "name"}, {4, "note"}, {0, nullptr}}, 0, ""},
      {{{1, "name"}, {2, "city"}, {0, nullptr}}, 1, "city"},
      {{{3, "codes"}, {0, nullptr}}, 1, "codes"},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    EXPECT_EQ(recCheckMandatory(image, c.fields.data(), "customer"), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(dvzfake::message_numbers().empty());
      continue;
    }
    EXPECT_EQ(dvzfake::calls_of("msgn").at(0).args,
              (Args{int64_t{kMsgMandatory}, std::string("customer"), c.field}));
  }
}

TEST_F(FieldEditTest, ImagesCompareFromField2On) {
  picb* a = imageOf({1, 'a', 1, 'x', kRecLeadUnknown});
  picb* b = imageOf({1, 'b', 1, 'x', kRecLeadUnknown});
  picb* c = imageOf({1, 'a', 1, 'y', kRecLeadUnknown});
  // This record is also five bytes long, but its longer field 1 leaves two bytes from field 2 on
  // instead of three; such a difference in length gives -1.
  picb* d = imageOf({2, 'a', 'a', 1, 'x'});
  EXPECT_EQ(recCompareImages(a, b), 0);
  EXPECT_NE(recCompareImages(a, c), 0);
  EXPECT_EQ(recCompareImages(a, d), -1);
}

TEST_F(FieldEditTest, OverwritesOnlyFieldsOfTheSameLength) {
  picb* image = imageOf({2, 'a', 'b', kRecLeadArray, 0, 5, 1, 'c', 1, 'd', kRecLeadEnd});
  recFieldWriteInPlace(image, "xy", 2, 1, 0);
  recFieldWriteInPlace(image, "z", 1, 2, 2);
  // Four bytes do not fit a field of two, so nothing is written and "xy" stays.
  recFieldWriteInPlace(image, "long", 4, 1, 0);
  EXPECT_EQ(recordOf(image), (Bytes{2, 'x', 'y', kRecLeadArray, 0, 5, 1, 'c', 1, 'z', kRecLeadEnd}));
}

TEST_F(FieldEditTest, TemplatesTakeTheirNumberInFieldOneOrItsSecondElement) {
  struct Case {
    Bytes record;
    int32_t value;
    Bytes after;
  } cases[] = {
      {{1, 0, kRecLeadUnknown}, 7, {1, 7, kRecLeadUnknown}},
      {{1, 0, kRecLeadUnknown}, 70000, {3, 0x01, 0x11, 0x70, kRecLeadUnknown}},
      {{kRecLeadArray, 0, 4, 1, 5, 1, 0, kRecLeadEnd, kRecLeadUnknown}, -2,
       {kRecLeadArray, 0, 4, 1, 5, 1, 0xFE, kRecLeadEnd, kRecLeadUnknown}},
  };
  for (const Case& c : cases) {
    Bytes record = c.record;
    record.push_back(kRecLeadEnd);
    // The spare bytes give the number room to grow: 70000 is 0x011170 and takes three value bytes
    // where the template had one.
    record.resize(record.size() + 8);
    const int length = recInitTemplate(record.data(), static_cast<int>(c.record.size()),
                                       static_cast<int>(record.size()), c.value);
    ASSERT_EQ(length, static_cast<int>(c.after.size())) << c.value;
    EXPECT_EQ(Bytes(record.begin(), record.begin() + length), c.after) << c.value;
    EXPECT_EQ(record[static_cast<size_t>(length)], kRecLeadEnd);
  }
  Bytes full = {1, 0, kRecLeadEnd};
  // The packed number and the end byte need five bytes, but the capacity is three.
  EXPECT_EQ(recInitTemplate(full.data(), 2, 3, 70000), -1);
}

// ---- Random assignments against the format's encoder ---------------------------

// One value as the format stores it: a descriptor and the bytes it points at.
struct ModelValue {
  int type = kRecCharacter;
  int indicator = kRecUnknown;
  Bytes bytes;         // byte strings; decimal digits
  int64_t number = 0;  // integers, dates, logicals
  double real = 0;
  uint8_t scale = 0;
};

struct ModelField {
  bool array = false;
  // A plain field is kept as a single element, so the same loops serve both kinds.
  std::vector<ModelValue> elements{ModelValue{}};
};

// The descriptor points into the value's own bytes, so the value must outlive it and must not be
// resized meanwhile.
RecFieldValue descriptorOf(ModelValue& v) {
  RecFieldValue d{};
  d.type = v.type;
  d.indicator = v.indicator;
  switch (v.type) {
    case kRecLong: d.value.integer = static_cast<int32_t>(v.number); break;
    case kRecBig: d.value.big = v.number; break;
    case kRecBool: d.value.logical = static_cast<uint8_t>(v.number); break;
    case kRecDouble: d.value.dbl = v.real; break;
    case kRecDecimal:
      d.value.decimal = RecDecimal{static_cast<uint8_t>(v.number), static_cast<uint8_t>(v.bytes.size()), v.scale,
                                   v.bytes.data()};
      break;
    // Besides text this branch takes the today placeholder, whose type is a date and whose bytes
    // are empty; its indicator carries the meaning.
    default: d.value.bytes = RecBytes{v.bytes.data(), static_cast<uint32_t>(v.bytes.size()),
                                      static_cast<uint32_t>(v.bytes.size())};
  }
  return d;
}

// The record the engine's encoder makes of the fields (without the end byte).
Bytes rebuild(std::vector<ModelField>& fields) {
  // The buffer is larger than the 32000-byte limit on purpose, so a record that the edit must
  // refuse can still be built and measured. It is reused between calls, and the result is a copy.
  static Bytes record(70000);
  const int capacity = static_cast<int>(record.size());
  int size = recFormat(record.data(), capacity, static_cast<int>(fields.size()));
  for (size_t n = 0; n < fields.size(); ++n) {
    ModelField& f = fields[n];
    if (f.array) {
      // The address is looked up anew for each array, since the fields written before it have
      // moved the bytes behind them.
      uint8_t* at = const_cast<uint8_t*>(recFieldFind(record.data(), static_cast<int>(n + 1)));
      size = recFormatARRAY(record.data(), size, capacity, at, static_cast<int>(f.elements.size()));
    }
    for (size_t m = 0; m < f.elements.size(); ++m) {
      const RecFieldValue d = descriptorOf(f.elements[m]);
      EXPECT_EQ(recPutField(record.data(), capacity, &size, static_cast<int>(n + 1),
                            f.array ? static_cast<int>(m + 1) : 0, &d),
                kRecOk);
    }
  }
  return Bytes(record.begin(), record.begin() + size - 1);
}

// The value's stored form as a cell, through the same encoder.
CellBox cellOf(ModelValue& v) {
  // Encoding a record of one field gives the stored form; its mark then becomes a cell flag, or
  // its prefix is cut off.
  std::vector<ModelField> one{ModelField{false, {v}}};
  const Bytes stored = rebuild(one);
  if (stored[0] == kRecLeadUnknown) return CellBox({}, kCellFlagUnknown);
  if (stored[0] == kRecLeadSpecial) return CellBox({}, kCellFlagToday);
  const int prefix = recFieldPrefixLength(stored.data()) + (stored[0] == 0 ? 1 : 0);
  return CellBox(Bytes(stored.begin() + prefix, stored.begin() + prefix + recFieldLength(stored.data())));
}

ModelValue randomValue(std::mt19937& random) {
  ModelValue v;
  v.indicator = kRecValue;
  // Ten kinds are drawn and the last falls to the default, a text of 0 to 39 bytes.
  const int kind = static_cast<int>(random() % 10);
  auto text = [&](int length) {
    Bytes b(static_cast<size_t>(length));
    for (auto& c : b) c = static_cast<uint8_t>('a' + random() % 26);
    return b;
  };
  switch (kind) {
    case 0: v.indicator = kRecUnknown; break;
    case 1: v.indicator = kRecSpecial; v.type = kRecDate; break;
    case 2: v.type = kRecLong; v.number = static_cast<int32_t>(random()); break;
    case 3: v.type = kRecBig; v.number = (int64_t{static_cast<int32_t>(random())} << 20) + random() % 7; break;
    case 4: v.type = kRecBool; v.number = random() % 2; break;
    case 5: v.type = kRecDouble; v.real = static_cast<double>(random()) / 7.0; break;
    case 6:
      v.type = kRecDecimal;
      v.number = random() % 2;
      v.scale = static_cast<uint8_t>(random() % 5);
      v.bytes.resize(1 + random() % 20);
      for (auto& d : v.bytes) d = static_cast<uint8_t>(random() % 10);
      break;
    case 7: v.bytes = text(static_cast<int>(220 + random() % 20)); break;  // both sides of 230
    case 8: v.bytes = text(random() % 50 == 0 ? static_cast<int>(1000 + random() % 3000) : 0); break;
    default: v.bytes = text(static_cast<int>(random() % 40)); break;
  }
  return v;
}

TEST_F(FieldEditTest, RandomAssignmentsEqualRecordsRebuiltByTheEncoder) {
  std::mt19937 random(86);
  constexpr int kRecords = 6;
  constexpr int kFields = 20;
  std::vector<std::vector<ModelField>> models(kRecords, std::vector<ModelField>(kFields));
  std::vector<Held> held;
  // Without this a growing vector would move the Held objects while the images' holders kept the
  // old buffer addresses.
  held.reserve(kRecords);
  for (auto& model : models) held.emplace_back(imageOf(rebuild(model)));
  int refused = 0;
  for (int step = 0; step < 20000; ++step) {
    const int r = static_cast<int>(random() % kRecords);
    const int n = static_cast<int>(random() % kFields);
    // The assignment is tried on a copy, which replaces the model once the record proves to fit.
    std::vector<ModelField> next = models[r];
    ModelField& field = next[static_cast<size_t>(n)];
    int result = kEditOk;
    const int op = static_cast<int>(random() % 100);
    if (op < 3) {
      const int extent = static_cast<int>(1 + random() % 40);
      field = ModelField{true, std::vector<ModelValue>(static_cast<size_t>(extent))};
      result = recStoreArrayHeader(&held[r].buffer, n + 1, extent);
    } else if (op < 5 && field.array) {
      ModelValue v = randomValue(random);
      // The cut keeps a fill of up to 40 elements from using up most of the record in one step.
      if (v.bytes.size() > 100) v.bytes.resize(100);
      for (auto& e : field.elements) e = v;
      CellBox cell = cellOf(v);
      result = recStoreArray(&held[r].buffer, n + 1, cell.cell(), static_cast<int>(field.elements.size()));
    } else {
      const int m = field.array ? static_cast<int>(1 + random() % field.elements.size()) : 0;
      ModelValue v = randomValue(random);
      field.elements[static_cast<size_t>(m ? m - 1 : 0)] = v;
      CellBox cell = cellOf(v);
      result = recFieldUpdateInPlace(held[r].handle(), n + 1, cell.cell(), m);
    }
    Bytes expected = rebuild(next);
    if (static_cast<int>(expected.size()) > kRecordMaxLength) {
      ASSERT_EQ(result, kEditTooLarge) << "step " << step;
      ++refused;
      // After a refusal the image has to equal the model from before this step.
      expected = rebuild(models[r]);
    } else {
      ASSERT_EQ(result, kEditOk) << "step " << step;
      models[r] = std::move(next);
    }
    ASSERT_EQ(recordOf(held[r].image), expected) << "step " << step;
  }
  // Refusals for size are reported through msgt, so a message here would mean an unexpected error.
  EXPECT_TRUE(dvzfake::calls_of("msgn").empty());
  RecordProperty("refused", refused);
}

}  // namespace
}  // namespace dvztest
