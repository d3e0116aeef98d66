// The tuning block of a record phrase: the defaults the session asks for,
// the stored 28-byte record with its companions, and what a reader gets back
// from it.
#include <cstring>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/record/query_tuning.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/support/pool.h"

namespace dvztest::query_tuning_tests {
namespace {

std::vector<uint8_t> bytesOf(const void* at, size_t n) {
  const auto* p = static_cast<const uint8_t*>(at);
  return {p, p + n};
}

// Little-endian bytes of a record written field by field.
struct Bytes {
  std::vector<uint8_t> out;
  Bytes& u16(uint16_t v) { return put(v, 2); }
  Bytes& u32(uint32_t v) { return put(v, 4); }
  Bytes& put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

class QueryTuningTest : public CompileTest {
 protected:
  // Runs the body inside a compile, so the action segment exists.
  void inCompile(const std::function<void()>& body) {
    compile([&] {
      body();
      return 0;
    });
  }
};

TEST_F(QueryTuningTest, DefaultsGiveTheStoredRecordAndReadBack) {
  struct Case {
    const char* name;
    bool noJoinBySqlDb;
    bool noIndexHints;
    uint32_t given;     // options already in the block
    uint32_t expected;  // options written
  };
  const Case cases[] = {
      {"no default setting", false, false, 0, 0},
      {"index hints off", false, true, 0, 0x800},
      {"joins by the database off", true, false, 0, 0x80},
      {"both settings", true, true, 0, 0x880},
      {"an index hint already asked for stays", true, true, kQtIndexHint, 0x400 | 0x80},
      {"a join already asked for stays", true, true, kQtJoinBySqlDb, 0x40 | 0x800},
  };
  for (const Case& c : cases) {
    cmpSessionSettings().noJoinBySqlDb = c.noJoinBySqlDb;
    cmpSessionSettings().noIndexHints = c.noIndexHints;
    inCompile([&] {
      QueryTuningBlock block;
      std::memset(&block, 0xAB, sizeof block);
      ASSERT_EQ(qtInitBlock(&block), 0);
      block.options = c.given;
      EXPECT_EQ(qtApplyDefaults(&block), 0);
      const QueryTuningRecord* record = qtWriteBlock(&block, nullptr, nullptr);
      ASSERT_NE(record, nullptr) << c.name;
      const std::vector<uint8_t> expected = Bytes{}.u16(24).u16(0).u32(c.expected).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).out;
      EXPECT_EQ(bytesOf(record, sizeof *record), expected) << c.name;

      QueryTuningBlock back;
      std::memset(&back, 0xCD, sizeof back);
      QueryTuningHintHead* hint = reinterpret_cast<QueryTuningHintHead*>(&back);
      QueryTuningExtension* extension = reinterpret_cast<QueryTuningExtension*>(&back);
      EXPECT_EQ(qtReadBlock(record, &back, &hint, &extension, rcAcodePtrCompile), kQtReadOk) << c.name;
      QueryTuningBlock written{};
      written.options = c.expected;
      EXPECT_EQ(bytesOf(&back, sizeof back), bytesOf(&written, sizeof written)) << c.name;
      EXPECT_EQ(hint, nullptr) << c.name;
      EXPECT_EQ(extension, nullptr) << c.name;
    });
  }
  EXPECT_EQ(qtInitBlock(nullptr), 1);
}

// A block with every value and both companions: the stored record names the
// companions (extension low, hint high), and reading it back gives the block,
// the hint's text length and the extension's working words.
TEST_F(QueryTuningTest, CompanionsAreStoredAndReadBack) {
  inCompile([] {
    QueryTuningBlock block{};
    block.options = kQtDebug | kQtCacheSize | kQtCacheRows | kQtHintFollows | kQtExtensionFollows;
    block.cacheSize = 500;
    block.state = 0x80;
    block.debugKind = 6;
    block.debugExtra = 0x12;
    block.cacheRows = 500;
    alignas(8) uint8_t hintBytes[16] = {};
    auto* hint = reinterpret_cast<QueryTuningHintHead*>(hintBytes);
    hint->totalLength = 16;
    std::memcpy(qtHintText(hint), "abc", 4);
    QueryTuningExtension extension{};
    extension.length = 44;
    extension.readMark = 9;
    extension.workingWord = 3;
    extension.workingOptions = 0x01 | 0x08;
    extension.workingValue1 = 7;
    extension.workingValue2 = 8;
    extension.last = 5;

    const QueryTuningRecord* record = qtWriteBlock(&block, hint, &extension);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->length, 24);
    EXPECT_EQ(bytesOf(reinterpret_cast<const uint8_t*>(record) + 4, 20),
              bytesOf(&block, 20));
    ASSERT_NE(record->hint, 0);
    ASSERT_NE(record->extension, 0);
    auto* storedHint = static_cast<QueryTuningHintHead*>(rcAcodePtrCompile(record->hint));
    EXPECT_EQ(storedHint->textLength, 0) << "the text length is filled only when read";
    auto* stored = static_cast<QueryTuningExtension*>(rcAcodePtrCompile(record->extension));
    EXPECT_EQ(stored->last, 0);
    EXPECT_EQ(stored->storedWord, 3);
    EXPECT_EQ(stored->storedOptions, 0x09u);
    EXPECT_EQ(stored->storedValue1, 7u);
    EXPECT_EQ(stored->storedValue2, 8u);

    // What a later run changed in the working words is replaced by the
    // stored ones when the record is read again.
    stored->workingWord = 0;
    stored->workingOptions = 0x10;
    QueryTuningBlock back;
    QueryTuningHintHead* backHint = nullptr;
    QueryTuningExtension* backExtension = nullptr;
    ASSERT_EQ(qtReadBlock(record, &back, &backHint, &backExtension, rcAcodePtrCompile), kQtReadOk);
    EXPECT_EQ(bytesOf(&back, 20), bytesOf(&block, 20));
    EXPECT_EQ(back.handles, 0u);
    ASSERT_EQ(backHint, storedHint);
    EXPECT_EQ(backHint->totalLength, 16);
    EXPECT_EQ(backHint->textLength, 3);
    EXPECT_STREQ(qtHintText(backHint), "abc");
    ASSERT_EQ(backExtension, stored);
    EXPECT_EQ(stored->workingWord, 3);
    EXPECT_EQ(stored->workingOptions, 0x09u);
    EXPECT_EQ(stored->readMark, 0u);

    // A reader that asks for no companions gets the block alone.
    EXPECT_EQ(qtReadBlock(record, &back, nullptr, nullptr, rcAcodePtrCompile), kQtReadOk);
  });
}

// Stored records of another length: an older, shorter one reads as far as
// it goes; a longer one is not read at all.
TEST_F(QueryTuningTest, RecordsOfOtherLengths) {
  struct Case {
    const char* name;
    uint16_t length;
    int status;
    bool read;
  };
  const Case cases[] = {
      {"older, shorter record", 20, kQtReadShort, true},
      {"length word only", 0, kQtReadShort, false},
      {"longer record", 28, kQtReadLong, false},
      {"length word read unsigned", 0x8018, kQtReadLong, false},
  };
  for (const Case& c : cases) {
    alignas(8) uint8_t stored[28];
    const std::vector<uint8_t> bytes = Bytes{}.u16(c.length).u16(0).u32(0x0880).u32(100).u16(0x80).u16(2)
                                           .u32(0x30).u32(40).u16(4).u16(8).out;
    std::memcpy(stored, bytes.data(), sizeof stored);
    QueryTuningBlock back;
    std::memset(&back, 0xEE, sizeof back);
    const QueryTuningBlock untouched = back;
    QueryTuningHintHead* hint = reinterpret_cast<QueryTuningHintHead*>(stored);
    QueryTuningExtension* extension = reinterpret_cast<QueryTuningExtension*>(stored);
    EXPECT_EQ(qtReadBlock(reinterpret_cast<QueryTuningRecord*>(stored), &back, &hint, &extension,
                          rcAcodePtrCompile),
              c.status)
        << c.name;
    EXPECT_EQ(hint, nullptr) << c.name;
    EXPECT_EQ(extension, nullptr) << c.name;
    if (!c.read && c.status == kQtReadLong) {
      EXPECT_EQ(bytesOf(&back, sizeof back), bytesOf(&untouched, sizeof untouched)) << c.name;
      continue;
    }
    QueryTuningBlock expected{};
    if (c.read) {
      expected.options = 0x0880;
      expected.cacheSize = 100;
      expected.state = 0x80;
      expected.debugKind = 2;
      expected.debugExtra = 0x30;
      expected.cacheRows = 40;
    }
    EXPECT_EQ(bytesOf(&back, sizeof back), bytesOf(&expected, sizeof expected)) << c.name;
  }
  QueryTuningBlock back{};
  EXPECT_EQ(qtReadBlock(nullptr, &back, nullptr, nullptr, rcAcodePtrCompile), kQtReadNull);
}

// The pooled copy: the block, the hint record and the extension block in
// one allocation, its flags naming exactly the companions that follow.
TEST_F(QueryTuningTest, PooledCopyHoldsTheCompanionsBehindTheBlock) {
  Pool pool{};
  poolInit(&pool, 0);
  QueryTuningBlock block{};
  block.options = kQtLookahead | kQtExtensionFollows;  // a stale flag the copy corrects
  block.cacheSize = 12;
  alignas(8) uint8_t hintBytes[16] = {};
  auto* hint = reinterpret_cast<QueryTuningHintHead*>(hintBytes);
  hint->totalLength = 16;
  std::memcpy(qtHintText(hint), "abc", 4);
  QueryTuningExtension extension{};
  extension.length = 44;
  extension.workingOptions = 0x04;

  const QueryTuningBlock* both = qtCopyBlock(&block, hint, &extension, &pool);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->options, kQtLookahead | kQtHintFollows | kQtExtensionFollows);
  EXPECT_EQ(both->cacheSize, 12u);
  const auto* after = reinterpret_cast<const uint8_t*>(both + 1);
  EXPECT_EQ(bytesOf(after, 16), bytesOf(hintBytes, 16));
  EXPECT_EQ(bytesOf(after + 16, 44), bytesOf(&extension, 44));

  const QueryTuningBlock* hintOnly = qtCopyBlock(&block, hint, nullptr, &pool);
  EXPECT_EQ(hintOnly->options, kQtLookahead | kQtHintFollows);
  const QueryTuningBlock* alone = qtCopyBlock(&block, nullptr, nullptr, &pool);
  EXPECT_EQ(alone->options, kQtLookahead);
  EXPECT_EQ(qtCopyBlock(nullptr, hint, &extension, &pool), nullptr);
  poolReset(&pool);
}

}  // namespace
}  // namespace dvztest::query_tuning_tests
