// Lists, the row-stride binary search, packed sparse arrays, the time text
// and the decoding of record images (damaged images never read past their
// end).
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "devevoza/support/pool.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/record_image.h"
#include "devevoza/support/small_utils.h"
#include "devevoza/support/temp_stack.h"
#include "runtime_fixture.h"

namespace KV_TEST_FILE_ID {

// Small helpers are checked on hand-built inputs against exact results. The fixtures derived from
// this one add what their helpers need: a temporary stack for packing sparse arrays, or a pool for
// decoded records. For images, body() supplies the content, image() puts a header before it, and
// decode() hands the bytes to the decoder with a descriptor.
class SmallUtilsTest : public dvztest::RuntimeTest {};

struct Node {
  Node* next;
  int value;
};

std::vector<int> values_of(Node* first) {
  std::vector<int> out;
  for (Node* n = first; n; n = n->next) out.push_back(n->value);
  return out;
}

TEST_F(SmallUtilsTest, ListsAppendAndPrependWholeChains) {
  Node a{nullptr, 1}, b{nullptr, 2}, c{nullptr, 3}, d{nullptr, 4};
  Node* first = nullptr;
  // The result is the address of the link that received the item: the list head for an empty list,
  // a.next for the second node. Appending null gives null and leaves the list as it was.
  EXPECT_EQ(utListAppend(reinterpret_cast<void**>(&first), &a), reinterpret_cast<void**>(&first));
  EXPECT_EQ(utListAppend(reinterpret_cast<void**>(&first), &b), reinterpret_cast<void**>(&a.next));
  EXPECT_EQ(utListAppend(reinterpret_cast<void**>(&first), nullptr), nullptr);
  c.next = &d;
  struct Record {
    Node* first;
  } record{first};
  // The record's address serves as the list's because the head is its first member. The old list
  // must be hung behind d, the end of the prepended chain; behind c it would cut d off.
  utListPrepend(&record, &c);
  EXPECT_EQ(values_of(record.first), (std::vector<int>{3, 4, 1, 2}));
}

TEST_F(SmallUtilsTest, BinarySearchWithARowStride) {
  // Rows of four words (shift 2), keyed by their first word.
  const int32_t table[] = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
  struct Case {
    int32_t key;
    int index;
  };
  // The result is the first row whose key is not below the one sought: 25 falls between 20 and 30
  // and gives 2, and 99 gives the row count, 3. Both 5 and 10 give 0, so the index alone does not
  // tell a hit from a miss.
  for (Case c : {Case{10, 0}, Case{20, 1}, Case{30, 2}, Case{5, 0}, Case{25, 2}, Case{99, 3}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(utBsearchInt(c.key, table, 2, 3), c.index);
  }
  EXPECT_EQ(utBsearchInt(1, table, 2, 0), 0);
}

class SparseTest : public SmallUtilsTest {
 protected:
  static void SetUpTestSuite() {
    if (!tstkBounds().bottom) tstkCreate();
  }
};

TEST_F(SparseTest, RunsSurviveTwoAbsentElementsAndSplitAtThree) {
  constexpr int16_t X = kSparseAbsent;
  struct Case {
    std::vector<int16_t> values;
    std::vector<int16_t> packed;  // without the size word
  };
  // A run is its first index, its last index and its values; 0x7FFF, 0x7FFE ends the list. In the
  // first case the run 1 to 4 keeps two absent elements, which cost no more than the two index
  // words of a new run. Three would cost more, so the second case splits. Absent elements at
  // either end are dropped.
  const Case cases[] = {
      {{X, 5, X, X, 6, X}, {1, 4, 5, X, X, 6, 0x7FFF, 0x7FFE}},
      {{5, X, X, X, 6}, {0, 0, 5, 4, 4, 6, 0x7FFF, 0x7FFE}},
      {{X, X}, {0x7FFF, 0x7FFE}},
      {{}, {0x7FFF, 0x7FFE}},
  };
  for (const Case& c : cases) {
    void* mark = tstkAlloc(0);
    int16_t* packed = utSparsePack(c.values.data(), static_cast<int>(c.values.size()));
    // The size word counts bytes and includes itself: eight packed words give 2 * 9 = 18.
    ASSERT_EQ(packed[0], static_cast<int16_t>(2 * (c.packed.size() + 1)));
    EXPECT_EQ(std::vector<int16_t>(packed + 1, packed + 1 + c.packed.size()), c.packed);
    for (size_t i = 0; i < c.values.size() + 2; ++i)
      EXPECT_EQ(utSparseGet(packed, static_cast<int>(i)), i < c.values.size() ? c.values[i] : X) << i;
    tstkRelease(mark);
  }
}

int64_t g_clock = 0;
int64_t fixed_clock() { return g_clock; }

TEST_F(SmallUtilsTest, TimeTextIsTheLocalTimeAndTheResultTheYearAndDay) {
  ProcessHooks hooks{};
  hooks.clockSeconds = fixed_clock;
  rtSetHooks(hooks);
  struct tm when {};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 17;
  when.tm_hour = 5;
  when.tm_min = 6;
  when.tm_sec = 7;
  // Lets mktime decide on daylight saving, so that the clock value turns back into 05:06:07 in the
  // local zone.
  when.tm_isdst = -1;
  g_clock = static_cast<int64_t>(std::mktime(&when));
  char buffer[9] = "########";
  // Years since 1900 fill the high half and the zero-based day of the year the low half: 17
  // December 2026 is 334 + 17 - 1 = 350.
  EXPECT_EQ(utTimeText(buffer), (126 << 16) + 350);
  EXPECT_STREQ(buffer, "05:06:07") << "eight characters, no terminator";
  rtResetHooks();
}

// A record decoded from an image: every element kind once.
struct Decoded {
  char fixed[4];
  int16_t small;
  int32_t large;
  char* text;
  uint8_t byte;
  char pad[7];
  uint8_t* raw;
};

// Widths are those in the record, with skips over its alignment gaps: 4+2+2+4+4+8+1+7+8 = 40,
// which is sizeof(Decoded) with 8-byte pointers. Skips take no image bytes; text and raw fields
// are pointers in the record but a two-byte length and their bytes in the image.
const ImageElement kElements[] = {
    {kImgTextFixed, 1, 4, 0, 0}, {kImgInt16, 1, 2, 0, 0}, {kImgSkip, 1, 2, 0, 0}, {kImgInt32, 1, 4, 0, 0},
    {kImgSkip, 1, 4, 0, 0},
    {kImgText, 1, 8, 0, 0},      {kImgByte, 1, 1, 0, 0},  {kImgSkip, 1, 7, 0, 0}, {kImgRaw, 1, 8, 0, 0},
    {kImgEnd, 0, 0, 0, 0}};
const ImageDescriptor kDescriptor{0x0102, sizeof(Decoded), kElements};

std::vector<uint8_t> body() {
  return {'a', 'b', 'c', 'd', 0xFF, 0xFE, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 'h', 'i',
          0x7F, 0x00, 0x03, 'x', 0x00, 'y'};
}

std::vector<uint8_t> image(std::vector<uint8_t> content, uint16_t id = 0x0102, uint16_t header = 6,
                           int body_length = -1) {
  // A negative body_length means the content's true size; other values let the header claim a
  // length the content does not have.
  const uint16_t length = static_cast<uint16_t>(body_length < 0 ? content.size() : body_length);
  std::vector<uint8_t> out{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                           static_cast<uint8_t>(header >> 8), static_cast<uint8_t>(header),
                           static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

void upper_in_place(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(text[i]));
}

class UnmarshalTest : public SmallUtilsTest {
 protected:
  void SetUp() override {
    SmallUtilsTest::SetUp();
    poolInit(&pool_, 0);
  }
  void TearDown() override {
    poolReset(&pool_);
    SmallUtilsTest::TearDown();
  }
  // Decodes from a heap copy of exactly the image's length, so that a read
  // past its end is caught by AddressSanitizer.
  int decode(const std::vector<uint8_t>& bytes, void** record, const ImageDescriptor& descriptor = kDescriptor) {
    auto exact = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    return utUnmarshal(exact.get(), bytes.size(), record, &descriptor, &pool_, upper_in_place);
  }
  Pool pool_{};
};

TEST_F(UnmarshalTest, EveryKindIsDecodedFromItsBigEndianForm) {
  void* record = nullptr;
  const auto bytes = image(body());
  ASSERT_EQ(decode(bytes, &record), static_cast<int>(bytes.size()));
  ASSERT_NE(record, nullptr);
  const auto* r = static_cast<const Decoded*>(record);
  EXPECT_EQ(std::string(r->fixed, 4), "ABCD");
  EXPECT_EQ(r->small, -2);
  EXPECT_EQ(r->large, 0x00010002);
  EXPECT_STREQ(r->text, "HI");
  EXPECT_EQ(r->byte, 0x7F);
  ASSERT_NE(r->raw, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->raw), 3), std::string("x\0y", 3));
}

TEST_F(UnmarshalTest, AnEmptyBodyBuildsNoRecordAndANoTextLengthLeavesNoText) {
  void* record = nullptr;
  EXPECT_EQ(decode(image({}), &record), 6);
  EXPECT_EQ(record, nullptr);
  auto content = body();
  content[10] = content[11] = 0xFF;  // the text's length: none
  // The two text bytes must go as well, or 'h' would be read as the byte field that follows.
  content.erase(content.begin() + 12, content.begin() + 14);
  ASSERT_GT(decode(image(content), &record), 0);
  EXPECT_EQ(static_cast<Decoded*>(record)->text, nullptr);
}

TEST_F(UnmarshalTest, DamagedImagesAreRejectedWithTheirCodes) {
  const auto whole = body();
  // The cuts fall inside fields: 9 leaves three of the integer's four bytes, 11 one of the text's
  // two length bytes, 19 two of the three raw bytes.
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(whole.begin(), whole.begin() + keep); };
  const ImageElement unknown[] = {{9, 1, 4, 0, 0}, {kImgEnd, 0, 0, 0, 0}};
  const ImageElement short_record[] = {{kImgBytes, 1, 4, 0, 0}, {kImgEnd, 0, 0, 0, 0}};
  // The width of 1 agrees with the record length of 1 used below, so comparing totals alone would
  // not show that a 32-bit integer cannot fit.
  const ImageElement int_as_byte[] = {{kImgInt32, 1, 1, 0, 0}, {kImgEnd, 0, 0, 0, 0}};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ImageDescriptor descriptor;
    int code;
  };
  const Case cases[] = {
      {"five bytes", {1, 2, 0, 6, 0}, kDescriptor, kImgTooShort},
      {"wrong record", image(whole, 0x0103), kDescriptor, kImgWrongRecord},
      {"header length", image(whole, 0x0102, 8), kDescriptor, kImgBadHeader},
      {"body longer than the image", image(cut(10), 0x0102, 6, 20), kDescriptor, kImgTooShort},
      {"fixed text cut", image(cut(3)), kDescriptor, kImgTooShort},
      {"integer cut", image(cut(9)), kDescriptor, kImgTooShort},
      {"text length cut", image(cut(11)), kDescriptor, kImgTooShort},
      {"text cut", image(cut(13)), kDescriptor, kImgTooShort},
      {"raw bytes cut", image(cut(19)), kDescriptor, kImgTooShort},
      {"unknown kind", image(whole), ImageDescriptor{0x0102, 4, unknown}, kImgUnknownKind},
      {"fields fill less", image(whole), ImageDescriptor{0x0102, 8, short_record}, kImgSizeMismatch},
      {"fields pass the record", image(whole), ImageDescriptor{0x0102, 2, short_record}, kImgSizeMismatch},
      {"field too small", image(whole), ImageDescriptor{0x0102, 1, int_as_byte}, kImgSizeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* record = nullptr;
    EXPECT_EQ(decode(c.bytes, &record, c.descriptor), c.code);
    EXPECT_EQ(record, nullptr) << "a record made for the call is freed";
  }
}

TEST_F(UnmarshalTest, ARecordThatCannotBeAllocatedGivesNoMemory) {
  // The pool is fresh and holds no chunk, so the record needs heap memory; the refusal has to come
  // back as a code, not as an unwind.
  dvztest::TestHeap::refuse = true;
  void* record = nullptr;
  EXPECT_EQ(decode(image(body()), &record), kImgNoMemory);
  EXPECT_EQ(record, nullptr);
  dvztest::TestHeap::refuse = false;
}

}  // namespace
