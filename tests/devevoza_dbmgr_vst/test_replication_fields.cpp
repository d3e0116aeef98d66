// The replication change records' field routines: data-type mapping, the
// comparison of a record's old and new images and the time stamps.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/repl/replication_fields.h"
#include "devevoza/dbmgr/repl/replication_sequences.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"
#include "tests/devevoza_dbmgr_vst/repl_collation.h"

namespace {

// Each case runs against a freshly cleared log, so a message found after the call belongs to that
// field type and not to an earlier one.
TEST(ReplicationFields, FieldDataTypesMapToRecordDataTypes) {
  envtest::Context c;
  struct Case {
    int fieldType, want;
  };
  // Several field types share one record type: 3, 4, 7, 22, 23, 26 and 29 all become kRecLong. The
  // last three cases, 0, 9 and 36, have no record type and must give -1.
  const Case cases[] = {{1, kRecCharacter}, {31, kRecCharacter}, {35, kRecCharacter}, {2, kRecDate},
                        {3, kRecLong},      {4, kRecLong},       {7, kRecLong},       {22, kRecLong},
                        {23, kRecLong},     {26, kRecLong},      {29, kRecLong},      {5, kRecDecimal},
                        {28, kRecDecimal},  {6, kRecFloat},      {24, kRecFloat},     {8, kRecRaw},
                        {18, kRecRaw},      {21, kRecTiny},      {27, kRecTiny},      {25, kRecDouble},
                        {32, kRecBig},      {34, kRecBig},       {33, kRecTime},      {0, -1},
                        {9, -1},            {36, -1}};
  for (const Case& k : cases) {
    c.log.messages.clear();
    EXPECT_EQ(pdrConvertDataType(c.context, k.fieldType), k.want) << k.fieldType;
    // Comparing the two conditions checks both directions: an unmapped type must log
    // kMsgReplDataType, and a mapped one must not.
    EXPECT_EQ(c.log.find(kMsgReplDataType) != nullptr, k.want == -1) << k.fieldType;
  }
}

// A record of table 20 with fields 2 to 4; field 4 an array of 3.
struct Image {
  // The buffer starts out zeroed. size is the part in use, and each put gets its address together
  // with the buffer's full room.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096);
  int size = 0;
  // The checks are EXPECT because gtest's ASSERT returns from the function, which a constructor
  // does not allow. Field 4 must be made an array here, before element() can write into it.
  Image() {
    EXPECT_EQ(recRecordInit(20, bytes.data(), static_cast<int>(bytes.size()), &size, 4), 0);
    EXPECT_GE(recInitArray(bytes.data(), static_cast<int>(bytes.size()), &size, 4, 3), 0);
  }
  uint8_t* data() { return bytes.data(); }
  int room() const { return static_cast<int>(bytes.size()); }
};

using Put = std::function<void(Image&)>;

// Like its siblings below, this returns a closure that holds its arguments by value, so a case
// table can build it first and apply it to an image later. The bytes are copied into a local
// string because RecBytes takes a writable pointer, and that pointer is good only until the
// closure returns. A failed ASSERT leaves only the closure, not the test that called it.
Put text(const std::string& value, int type = kRecCharacter) {
  return [=](Image& r) {
    std::string copy = value;
    RecBytes b{reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()),
               static_cast<uint32_t>(copy.size())};
    RecFieldValue v{};
    v.type = type;
    v.value.bytes = b;
    ASSERT_EQ(recPutField(r.data(), r.room(), &r.size, 2, 0, &v), kRecOk);
  };
}
// With kRecUnknown a value is still passed along, so a test can give two unknown fields different
// numbers.
Put integer(int32_t value, int indicator = kRecValue) {
  return [=](Image& r) { ASSERT_EQ(recPutLONG(r.data(), r.room(), &r.size, 2, 0, value, indicator), kRecOk); };
}
Put big(int64_t value) {
  return [=](Image& r) { ASSERT_EQ(recPutBIG(r.data(), r.room(), &r.size, 2, 0, value, kRecValue), kRecOk); };
}
Put logical(uint8_t value) {
  return [=](Image& r) { ASSERT_EQ(recPutBOOL(r.data(), r.room(), &r.size, 2, 0, value, kRecValue), kRecOk); };
}
Put real(double value) {
  return [=](Image& r) { ASSERT_EQ(recPutDOUBLE(r.data(), r.room(), &r.size, 2, 0, value, kRecValue), kRecOk); };
}
Put single(float value) {
  return [=](Image& r) { ASSERT_EQ(recPutFLOAT(r.data(), r.room(), &r.size, 2, 0, value, kRecValue), kRecOk); };
}
// Digits are held one to a byte, and scale counts those after the point: {1, 2, 5} with scale 1
// has the digits of 12.5. The count is narrowed to a uint8_t, so at most 255 digits can be given.
Put decimal(std::vector<uint8_t> digits, uint8_t scale) {
  return [=](Image& r) {
    std::vector<uint8_t> d = digits;
    const RecDecimal v{1, static_cast<uint8_t>(d.size()), scale, d.data()};
    ASSERT_EQ(recPutDECIMAL(r.data(), r.room(), &r.size, 2, 0, &v, kRecValue), kRecOk);
  };
}
Put date(int16_t day) {
  return [=](Image& r) {
    const DbutDate v{2020, 1, day, 'g'};
    ASSERT_EQ(recPutDATE(r.data(), r.room(), &r.size, 2, 0, &v, kRecValue), kRecOk);
  };
}
Put stamp(int16_t day, int32_t hours) {
  return [=](Image& r) {
    const RecTimestamp v{{2020, 1, day, 'g'}, {hours, 0, 0, 0}};
    ASSERT_EQ(recPutTIMESTAMP(r.data(), r.room(), &r.size, 2, 0, &v, kRecValue), kRecOk);
  };
}
// Writes one element of the array field 4. Elements are counted from 1, so m runs from 1 to 3.
Put element(int m, int32_t value) {
  return [=](Image& r) { ASSERT_EQ(recPutLONG(r.data(), r.room(), &r.size, 4, m, value, kRecValue), kRecOk); };
}

TEST(ReplicationFields, ImagesCompareByTheFieldsDataType) {
  envtest::Context c;
  const std::string longText(300, 'x');
  struct Case {
    const char* what;
    // elements is 0 for a plain field. For an array it is the number of elements to compare,
    // counted from the first.
    int position, type, elements;
    Put now, before;
    bool changed;
  };
  // Some cases pin down one detail. 1 << 33 and 1 << 34 both have zero low halves, so only a
  // comparison of all 64 bits tells them apart. The two unknown integers carry 5 and 6 yet count
  // as equal, since the indicator decides. 1250 with scale 2 and 125 with scale 1 are the same
  // amount but count as a change. The last two cases differ only in element 3, which a count of 3
  // reaches and a count of 2 does not.
  const Case cases[] = {
      {"same text", 2, kRecCharacter, 0, text("abc"), text("abc"), false},
      {"other text", 2, kRecCharacter, 0, text("abc"), text("abd"), true},
      {"longer text", 2, kRecCharacter, 0, text("abc"), text("abc "), true},
      {"same long text", 2, kRecCharacter, 0, text(longText), text(longText), false},
      {"long texts differ at the end", 2, kRecCharacter, 0, text(longText + "a"), text(longText + "b"), true},
      {"raw bytes", 2, kRecRaw, 0, text("a\x01", kRecRaw), text("a\x02", kRecRaw), true},
      {"unknown against a value", 2, kRecLong, 0, integer(0, kRecUnknown), integer(0), true},
      {"both unknown", 2, kRecLong, 0, integer(5, kRecUnknown), integer(6, kRecUnknown), false},
      {"same integer", 2, kRecLong, 0, integer(5), integer(5), false},
      {"other integer", 2, kRecLong, 0, integer(5), integer(6), true},
      {"64-bit high half", 2, kRecBig, 0, big(int64_t{1} << 33), big(int64_t{1} << 34), true},
      {"time stamps a day apart", 2, kRecTimestamp, 0, stamp(2, 10), stamp(3, 10), true},
      {"time stamps an hour apart", 2, kRecTimestamp, 0, stamp(2, 10), stamp(2, 11), true},
      {"logical", 2, kRecBool, 0, logical(1), logical(0), true},
      {"single float", 2, kRecFloat, 0, single(1.5F), single(1.5F), false},
      {"double", 2, kRecDouble, 0, real(0.1), real(0.2), true},
      {"decimal scale", 2, kRecDecimal, 0, decimal({1, 2, 5, 0}, 2), decimal({1, 2, 5}, 1), true},
      {"same decimal", 2, kRecDecimal, 0, decimal({1, 2, 5}, 1), decimal({1, 2, 5}, 1), false},
      {"date", 2, kRecDate, 0, date(2), date(3), true},
      {"array's last element", 4, kRecLong, 3, element(3, 1), element(3, 2), true},
      {"array elements compared", 4, kRecLong, 2, element(3, 1), element(3, 2), false},
  };
  for (const Case& k : cases) {
    Image now;
    Image before;
    k.now(now);
    k.before(before);
    // Starts as the opposite of the expected answer, so a call that returns 0 without setting the
    // result fails the check below.
    bool changed = !k.changed;
    EXPECT_EQ(pdrCompareFields(c.context, k.position, k.type, k.elements, now.data(), before.data(), &changed), 0)
        << k.what;
    EXPECT_EQ(changed, k.changed) << k.what;
  }
  // Checked once for the whole table: no comparison of a supported type may log anything, whether
  // or not it finds a change.
  EXPECT_TRUE(c.log.messages.empty());
  Image a;
  bool changed = false;
  // Both images are the same buffer, so the -1 can come only from the data type and not from a
  // difference in content.
  for (const int type : {kRecText13, kRecText15, 0}) {
    c.log.messages.clear();
    EXPECT_EQ(pdrCompareFields(c.context, 2, type, 0, a.data(), a.data(), &changed), -1) << type;
    EXPECT_NE(c.log.find(kMsgReplDataType), nullptr) << type;
  }
}

TEST(ReplicationFields, AComponentListStopsAtItsFirstChange) {
  envtest::Context c;
  Image now;
  Image before;
  integer(7)(now);
  integer(7)(before);
  // The images differ only in field 4, which the component list does not name at first. Fields 2
  // and 3 must therefore compare as unchanged, field 3 having been written in neither image.
  element(1, 1)(now);
  element(1, 2)(before);
  PdrIndexBlock block{};
  block.componentCount = 2;
  block.components[0] = {0, kRecLong, 2, 0, {}};
  block.components[1] = {0, kRecLong, 3, 0, {}};
  bool changed = true;
  EXPECT_EQ(pdrCompareFieldList(c.context, now.data(), before.data(), &block, &changed), 0);
  EXPECT_FALSE(changed) << "fields 2 and 3 are equal";
  block.components[1].position = 4;  // an array read as a plain field: its first element
  // The type is one that pdrCompareFields refuses. The list comparison must pass the failure on as
  // -1 and log its own message, kMsgReplFieldCompare.
  block.components[1].dataType = kRecText13;
  EXPECT_EQ(pdrCompareFieldList(c.context, now.data(), before.data(), &block, &changed), -1);
  EXPECT_NE(c.log.find(kMsgReplFieldCompare), nullptr);
}

TEST(ReplicationFields, ATimeStampIsTheLocalDayAndWholeSecondsOfTheDay) {
  // The clock is read on both sides of the call, so the stamp can be checked against a range of
  // seconds instead of one exact value.
  const time_t before = std::time(nullptr);
  const int64_t stamp = pdrTimestamp();
  const time_t after = std::time(nullptr);
  tm local{};
  localtime_r(&before, &local);
  const DbutDate today{static_cast<int16_t>(local.tm_year + 1900), static_cast<int16_t>(local.tm_mon + 1),
                       static_cast<int16_t>(local.tm_mday), 'g'};
  int32_t day = 0;
  ASSERT_EQ(dbut_utDateToLong(&day, &today), 0);
  // The upper 32 bits hold the day, as the number dbut_utDateToLong gives less 2433405.
  EXPECT_EQ(stamp >> 32, day - 2433405);
  // The cast to uint32_t drops the day half and keeps the lower half unsigned, so widening it
  // again cannot extend a sign.
  const auto milliseconds = static_cast<int64_t>(static_cast<uint32_t>(stamp));
  // The lower half counts milliseconds since local midnight: 01:02:03 is 3723 seconds, or 3723000.
  const int64_t first = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * int64_t{1000};
  EXPECT_EQ(milliseconds % 1000, 0);
  EXPECT_GE(milliseconds, first);
  // If the clock moves on by one second around the call, the stamp may be first or first + 1000,
  // and both pass.
  EXPECT_LE(milliseconds, first + (after - before) * 1000);
}

// Records of table 20 keyed on (field 2 integer, field 3 text) in a unique
// index, a non-unique one and a word index.
struct KeyedTable : dsmtest::Connected {
  static constexpr int kTable = 20;
  static constexpr int kUnique = 2300;
  static constexpr int kWord = 2302;
  // The key description shared by the helpers below. Its indexNumber stays zero, because entry()
  // and found() pass the index separately.
  PdrIndexBlock block{};
  KeyedTable() {
    table(kTable);
    index(kUnique, 1);
    index(kWord, 2);
    block.componentCount = 2;
    block.components[0] = {0, kRecLong, 2, 0, {}};
    block.components[1] = {0, kRecCharacter, 3, 0, {}};
    // Anything logged while the table and indexes were set up is dropped, so a test can ask for an
    // empty log.
    log.messages.clear();
  }
  // record points into image's buffer. Moving a Stored keeps that pointer good, as a moved vector
  // hands over its buffer. A copy's record would still point into the original, so don't copy one
  // that may outlive its source.
  struct Stored {
    std::vector<uint8_t> image;
    DsmRecordDesc record{};
  };
  // The image of a record, with its id when it is to be another image of
  // a record already made.
  Stored image(int32_t number, const std::string& name, int64_t id = 0) {
    Stored r;
    r.image.assign(400, 0);
    int size = 0;
    EXPECT_EQ(recRecordInit(kTable, r.image.data(), 400, &size, 3), 0);
    EXPECT_EQ(recPutLONG(r.image.data(), 400, &size, 2, 0, number, kRecValue), kRecOk);
    std::string copy = name;
    const RecBytes text{reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()),
                        static_cast<uint32_t>(copy.size())};
    EXPECT_EQ(recPutBYTES(r.image.data(), 400, &size, 3, 0, &text, kRecValue), kRecOk);
    // The image is cut to its used size before the record descriptor takes its address and length.
    // Resizing it upwards afterwards could move the buffer and leave the descriptor pointing at
    // freed memory.
    r.image.resize(static_cast<size_t>(size));
    r.record = {id, kTable, r.image.data(), static_cast<uint32_t>(size), static_cast<uint32_t>(size)};
    return r;
  }
  // image() leaves the id at 0. dsmRecordCreate gets the descriptor's address, and the tests read
  // the new record's id from it afterwards.
  Stored create(int32_t number, const std::string& name) {
    Stored r = image(number, name);
    EXPECT_EQ(dsmRecordCreate(context, &r.record, 0), 0);
    return r;
  }
  // The key built on the way is thrown away; only the result code matters to callers. mode selects
  // making or removing the entry, with optional flags.
  int entry(const Stored& r, int index, int mode) {
    DsmKey key{};
    return pdrCreateGenericKeyEntry(context, &r.record, &block, index, &key, mode);
  }
  // The records the index holds for the record's key, through its low and
  // high bracket keys.
  std::vector<int64_t> found(const Stored& r, int index, const PdrIndexBlock* by = nullptr) {
    // Callers pass their own block when the index has other components than the shared one, as the
    // number-only index does.
    if (!by) by = &block;
    DsmKey low{};
    DsmKey high{};
    EXPECT_EQ(pdrCreateGenericKeyEntry(context, &r.record, by, index, &low, kPdrKeyLow), 0);
    EXPECT_EQ(pdrCreateGenericKeyEntry(context, &r.record, by, index, &high, kPdrKeyHigh), 0);
    const int id = cursor(kTable, index);
    std::vector<int64_t> ids;
    int64_t recordId = 0;
    // The first pass asks for the first entry in the bracket and later passes for the next. Any
    // nonzero result ends the loop, so a failed find looks the same as the end of the entries.
    for (int mode = kCxModeFirst;
         dsmCursorFind(context, id, &low, &high, 1, mode, 0, nullptr, &recordId, nullptr) == 0; mode = kCxModeNext) {
      ids.push_back(recordId);
    }
    dsmCursorDelete(context, id, 0);
    return ids;
  }
};

TEST(ReplicationKeys, ARecordsKeyIsMadeFoundAndRemovedByItsComponents) {
  KeyedTable db;
  ASSERT_EQ(db.begin(), 0);
  // Both records have number 7 and differ only in the last letter of the text, so they stay apart
  // in the unique index only if the second component is part of the key.
  const KeyedTable::Stored a = db.create(7, "abc");
  const KeyedTable::Stored b = db.create(7, "abd");
  ASSERT_EQ(db.entry(a, KeyedTable::kUnique, kPdrKeyCreate), 0);
  ASSERT_EQ(db.entry(b, KeyedTable::kUnique, kPdrKeyCreate), 0);
  EXPECT_EQ(db.found(a, KeyedTable::kUnique), std::vector<int64_t>{a.record.recordId});
  EXPECT_EQ(db.found(b, KeyedTable::kUnique), std::vector<int64_t>{b.record.recordId});
  EXPECT_TRUE(db.log.messages.empty());

  // A second entry of the same key in the unique index.
  const KeyedTable::Stored again = db.create(7, "abc");
  // The quiet attempt has to come before the loud one: the log is not cleared between them, so a
  // message from the loud one would spoil the check for silence.
  EXPECT_NE(db.entry(again, KeyedTable::kUnique, kPdrKeyCreate | kPdrKeyQuietDuplicate), 0);
  EXPECT_EQ(db.log.find(kMsgReplKeyCreate), nullptr) << "quiet";
  EXPECT_NE(db.entry(again, KeyedTable::kUnique, kPdrKeyCreate), 0);
  EXPECT_NE(db.log.find(kMsgReplKeyCreate), nullptr);

  EXPECT_EQ(db.entry(a, KeyedTable::kUnique, kPdrKeyDelete), 0);
  EXPECT_TRUE(db.found(a, KeyedTable::kUnique).empty());
  // Removing a's entry must not touch b's, although the two keys share their first component.
  EXPECT_EQ(db.found(b, KeyedTable::kUnique), std::vector<int64_t>{b.record.recordId});
  EXPECT_EQ(db.commit(), 0);
}

TEST(ReplicationKeys, TextComponentsGoThroughTheCollation) {
  KeyedTable db;
  // Set before any key is built, so that entries and bracket keys go through the same collation.
  db.context->collationCallback = repltest::upperCase;
  ASSERT_EQ(db.begin(), 0);
  const KeyedTable::Stored lower = db.create(1, "abc");
  const KeyedTable::Stored upper = db.create(1, "ABC");
  ASSERT_EQ(db.entry(lower, KeyedTable::kUnique, kPdrKeyCreate), 0);
  EXPECT_NE(db.entry(upper, KeyedTable::kUnique, kPdrKeyCreate | kPdrKeyQuietDuplicate), 0) << "the same sort key";
  // The lookup uses the key of "ABC" but returns the record holding "abc", the only one of the two
  // that got an entry.
  EXPECT_EQ(db.found(upper, KeyedTable::kUnique), std::vector<int64_t>{lower.record.recordId});
  EXPECT_EQ(db.undo(), 0);
}

TEST(ReplicationKeys, AWordIndexOrAFieldTheRecordLacksIsRefused) {
  KeyedTable db;
  ASSERT_EQ(db.begin(), 0);
  const KeyedTable::Stored r = db.create(1, "abc");
  DsmKey key{};
  EXPECT_EQ(pdrCreateGenericKeyEntry(db.context, &r.record, &db.block, KeyedTable::kWord, &key, kPdrKeyCreate), -1);
  EXPECT_NE(db.log.find(kMsgReplWordIndex), nullptr);
  PdrIndexBlock past = db.block;
  // The record has no field past 3, so reading the second component must fail. The change is made
  // to a copy, leaving the shared block as it was.
  past.components[1].position = 9;
  EXPECT_EQ(pdrCreateGenericKeyEntry(db.context, &r.record, &past, KeyedTable::kUnique, &key, kPdrKeyCreate), -1);
  EXPECT_NE(db.log.find(kMsgReplFieldRead), nullptr);
  EXPECT_EQ(db.undo(), 0);
}

// Two unique indexes: (field 2, field 3) and field 2 alone; a block
// without an index number between them is passed over.
TEST(ReplicationKeys, IndexEntriesFollowAChangeOrAreAllPutBackOnADuplicate) {
  KeyedTable db;
  constexpr int kByNumber = 2301;
  db.index(kByNumber, 1);
  PdrIndexBlock byNumber{};
  byNumber.indexNumber = kByNumber;
  byNumber.componentCount = 1;
  byNumber.components[0] = db.block.components[0];
  PdrIndexBlock none{};
  // pdrBuildIndexes takes no index argument and reads the number from each block, so it has to be
  // filled in here.
  db.block.indexNumber = KeyedTable::kUnique;
  // The order matters for the clash below: the two-field index comes first, so its entry has
  // already been changed when the number index reports the duplicate.
  const PdrIndexBlock* blocks[] = {&db.block, &none, &byNumber};
  ASSERT_EQ(db.begin(), 0);
  const KeyedTable::Stored a = db.create(1, "x");
  const KeyedTable::Stored b = db.create(2, "y");
  // With no old record there is nothing to compare or remove, and entries are only added.
  ASSERT_EQ(pdrBuildIndexes(db.context, blocks, 3, &a.record, nullptr, 0), 0);
  ASSERT_EQ(pdrBuildIndexes(db.context, blocks, 3, &b.record, nullptr, 0), 0);

  // Another image of record a under the same id. Its key goes from (1, "x") to (1, "z") in the
  // two-field index, while the number index keeps its key 1 and must not report a's own entry as a
  // duplicate.
  const KeyedTable::Stored renamed = db.image(1, "z", a.record.recordId);
  EXPECT_EQ(pdrBuildIndexes(db.context, blocks, 3, &renamed.record, &a.record, 0), 0);
  EXPECT_TRUE(db.found(a, KeyedTable::kUnique).empty());
  EXPECT_EQ(db.found(renamed, KeyedTable::kUnique), std::vector<int64_t>{a.record.recordId});
  EXPECT_EQ(db.found(renamed, kByNumber, &byNumber), std::vector<int64_t>{a.record.recordId});

  // Number 2 is b's: the first index's change is undone.
  const KeyedTable::Stored clash = db.image(2, "w", a.record.recordId);
  db.log.messages.clear();
  EXPECT_EQ(pdrBuildIndexes(db.context, blocks, 3, &clash.record, &renamed.record, kPdrKeyQuietDuplicate),
            kPdrDuplicateKey);
  EXPECT_TRUE(db.log.messages.empty());
  // The new key (2, "w") must be gone again and the old key (1, "z") back, with both entries of
  // the number index untouched.
  EXPECT_TRUE(db.found(clash, KeyedTable::kUnique).empty());
  EXPECT_EQ(db.found(renamed, KeyedTable::kUnique), std::vector<int64_t>{a.record.recordId});
  EXPECT_EQ(db.found(renamed, kByNumber, &byNumber), std::vector<int64_t>{a.record.recordId});
  EXPECT_EQ(db.found(b, kByNumber, &byNumber), std::vector<int64_t>{b.record.recordId});
  EXPECT_EQ(db.commit(), 0);
}

// Id-range records (name, low, -, high, next in fields 2 to 6) make the
// change-id sequence of a "$PDC" name once.
TEST(ReplicationSequences, AnIdRangeMakesItsChangeIdSequenceOnce) {
  dsmtest::Connected db(true);
  db.table(20);
  // Builds the bytes of one id-range record. Field 4 is never written, and a missing low is stored
  // as unknown rather than as 0.
  auto range = [](const std::string& name, std::optional<int32_t> low, int32_t high, int32_t next) {
    std::vector<uint8_t> r(400);
    int size = 0;
    EXPECT_EQ(recRecordInit(20, r.data(), 400, &size, 6), 0);
    std::string copy = name;
    const RecBytes text{reinterpret_cast<uint8_t*>(copy.data()), static_cast<uint32_t>(copy.size()),
                        static_cast<uint32_t>(copy.size())};
    EXPECT_EQ(recPutBYTES(r.data(), 400, &size, 2, 0, &text, kRecValue), kRecOk);
    EXPECT_EQ(recPutLONG(r.data(), 400, &size, 3, 0, low.value_or(0), low ? kRecValue : kRecUnknown), kRecOk);
    EXPECT_EQ(recPutLONG(r.data(), 400, &size, 5, 0, high, kRecValue), kRecOk);
    EXPECT_EQ(recPutLONG(r.data(), 400, &size, 6, 0, next, kRecValue), kRecOk);
    r.resize(static_cast<size_t>(size));
    return r;
  };
  // The range record is handed straight to pdrGUIDCreate and is never stored in the table, so a
  // fixed record id of 1 is enough.
  auto create = [&](std::vector<uint8_t>& r) {
    const DsmRecordDesc d{1, 20, r.data(), static_cast<uint32_t>(r.size()), static_cast<uint32_t>(r.size())};
    return dsmOperation(db.context, "create", [&] { return pdrGUIDCreate(db.context, &d); });
  };
  // Any failure of the lookup gives -1, which exists() reads as no such sequence.
  auto numberOf = [&](const char* name) {
    int number = -1;
    return dsmOperation(db.context, "id", [&] { return seqGetId(db.context, name, &number); }) == 0 ? number : -1;
  };
  auto exists = [&](const char* name) { return numberOf(name) >= 0; };
  auto info = [&](const char* name) {
    SeqDefinition d{};
    d.number = numberOf(name);
    EXPECT_EQ(dsmOperation(db.context, "info", [&] { return seqInfo(db.context, &d); }), 0) << name;
    return d;
  };
  ASSERT_EQ(db.begin(), 0);
  // The sequence name is the range's name in upper case behind a "$". Low, high and next become
  // its minimum, maximum and initial value, here 100, 200 and 150.
  std::vector<uint8_t> first = range("pdcSite1", 100, 200, 150);
  ASSERT_EQ(create(first), 0);
  ASSERT_TRUE(exists("$PDCSITE1"));
  SeqDefinition d = info("$PDCSITE1");
  EXPECT_EQ(d.initial, 150);
  EXPECT_EQ(d.minimum, 100);
  EXPECT_EQ(d.maximum, 200);
  EXPECT_EQ(d.increment, 1);
  EXPECT_EQ(d.cycle, 0);

  // The same name in another case, with other limits. Had the sequence been made anew, its initial
  // value would now read 1 instead of 150.
  std::vector<uint8_t> again = range("PDCSITE1", 1, 2, 1);
  EXPECT_EQ(create(again), 0) << "the sequence is there already";
  EXPECT_EQ(info("$PDCSITE1").initial, 150) << "unchanged";

  // A name that does not begin with "pdc" is no error: the call returns 0 and makes no sequence.
  std::vector<uint8_t> other = range("site2", 1, 2, 1);
  EXPECT_EQ(create(other), 0);
  EXPECT_FALSE(exists("$SITE2")) << "not a change-id range";

  db.log.messages.clear();
  // With the low value unknown there is no minimum to use, so the call must fail with a field-read
  // message and leave no sequence behind.
  std::vector<uint8_t> unknownLow = range("pdcSite3", std::nullopt, 2, 1);
  EXPECT_EQ(create(unknownLow), -1);
  EXPECT_NE(db.log.find(kMsgReplFieldRead), nullptr);
  EXPECT_FALSE(exists("$PDCSITE3"));
  EXPECT_EQ(db.commit(), 0);
}

}  // namespace
