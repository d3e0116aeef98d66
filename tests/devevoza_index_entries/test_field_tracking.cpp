// The index books of a record buffer: one mark byte per index and three
// pool offsets per field, allocated once, cleared, from the place the
// binder's kind names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/temp_stack.h"

// The interpreter is not linked here: its current activation is this
// program's own.
Activation* rnActivationCurrent = nullptr;

namespace dvztest {
namespace KV_TEST_FILE_ID {

enum class From { TempStack, Procedure, Activation, Heap, Elsewhere };

// A table of `fields` fields and `indexes` indexes, a procedure call and an
// activation with pools of their own, and a temporary stack whose scratch
// bytes are not zero, so books that are not cleared show.
struct TrackingFixture : ::testing::Test {
  TableCacheEntry table{};
  BufferDesc buffer{};
  Pool procedurePool{};
  Pool activationPool{};
  CallStackEntry call{};
  Activation activation{};
  RuntimeContext context{};
  uint8_t sessionMode = 0;
  RuntimeContext* savedContext = nullptr;
  void* stackMark = nullptr;

  void SetUp() override {
    tstkCreate();
    stackMark = tstkAlloc(8);
    // Dirty the scratch the books may be taken from next.
    std::memset(tstkAlloc(512), 0xA5, 512);
    tstkRelease(stackMark);
    poolInit(&procedurePool, 0);
    poolInit(&activationPool, 0);
    call.pool = &procedurePool;
    activation.pool = &activationPool;
    rnCalls.top = &call;
    rnActivationCurrent = &activation;
    savedContext = rtContext;
    context = savedContext ? *savedContext : RuntimeContext{};
    context.sessionMode = &sessionMode;
    rtContext = &context;
    bind(7, 3);
  }
  void TearDown() override {
    rtContext = savedContext;
    rnCalls.top = nullptr;
    rnActivationCurrent = nullptr;
    poolReset(&procedurePool);
    poolReset(&activationPool);
    tstkRelease(stackMark);
    tstkDestroy();
  }
  void bind(int fields, int indexes) {
    table.fieldCount = static_cast<int16_t>(fields);
    table.indexCount = static_cast<int16_t>(indexes);
    buffer = BufferDesc{};
    buffer.tableEntry = &table;
  }
  From whereFrom(void* block) {
    const TstkBounds stack = tstkBounds();
    auto* bytes = static_cast<uint8_t*>(block);
    if (bytes >= stack.bottom && bytes < stack.hardEnd) return From::TempStack;
    if (ownedBy(&procedurePool, block)) return From::Procedure;
    if (ownedBy(&activationPool, block)) return From::Activation;
    return From::Elsewhere;
  }
  static bool ownedBy(Pool* pool, void* wanted) {
    PoolChunk* chunk = nullptr;
    void* block = nullptr;
    while (poolNextBlock(pool, &chunk, &block))
      if (block == wanted) return true;
    return false;
  }
};

TEST_F(TrackingFixture, TheKindChoosesWhereTheBooksComeFrom) {
  struct Case {
    const char* what;
    int kind;
    uint8_t sessionMode;
    bool inProcedure;
    From expected;
  } cases[] = {
      {"a statement's buffer", 2, 0, true, From::TempStack},
      {"a statement's buffer in the embedded session", 2, 4, true, From::TempStack},
      {"a buffer kept by the procedure", 3, 0, true, From::Procedure},
      {"a buffer kept by the procedure, none running", 3, 0, false, From::Elsewhere},
      {"a heap buffer", 4, 0, true, From::Heap},
      {"a session buffer", 1, 0, true, From::Elsewhere},
      {"an activation's buffer", 0, 0, true, From::Activation},
      {"an activation's buffer in the embedded session", 0, 4, true, From::Elsewhere},
      {"an activation's buffer, none current", 0, 0, false, From::Elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bind(7, 3);
    sessionMode = c.sessionMode;
    rnCalls.top = c.inProcedure ? &call : nullptr;
    rnActivationCurrent = c.inProcedure ? &activation : nullptr;
    rnFieldTrackAlloc(bfRecordBuffer(&buffer), c.kind);
    ASSERT_NE(buffer.fieldTracking, nullptr);
    ASSERT_NE(buffer.indexMarks, nullptr);
    // The books are one block: 6 bytes per field, then a byte per index.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer.fieldTracking) + 7 * 6, buffer.indexMarks);
    const uint8_t* books = reinterpret_cast<uint8_t*>(buffer.fieldTracking);
    for (int i = 0; i < 7 * 6 + 3; ++i) ASSERT_EQ(books[i], 0) << "byte " << i;
    if (c.expected == From::Heap) {
      EXPECT_EQ(whereFrom(buffer.fieldTracking), From::Elsewhere);
      std::free(buffer.fieldTracking);
    } else {
      EXPECT_EQ(whereFrom(buffer.fieldTracking), c.expected);
    }
    tstkRelease(stackMark);
  }
}

TEST_F(TrackingFixture, BooksAreAllocatedOnlyOnceAndOnlyWhenTheTableNeedsThem) {
  rnFieldTrackAlloc(bfRecordBuffer(&buffer), 0);
  uint16_t* tracking = buffer.fieldTracking;
  uint8_t* marks = buffer.indexMarks;
  tracking[0] = 12;
  marks[2] = 1;
  // A second bind keeps the books and what they hold.
  rnFieldTrackAlloc(bfRecordBuffer(&buffer), 0);
  EXPECT_EQ(buffer.fieldTracking, tracking);
  EXPECT_EQ(buffer.indexMarks, marks);
  EXPECT_EQ(tracking[0], 12);
  EXPECT_EQ(marks[2], 1);

  struct Case {
    const char* what;
    bool withTable;
    int fields;
    int indexes;
    bool tracking;
    bool marks;
  } cases[] = {
      {"no table", false, 0, 0, false, false},
      {"a table without fields or indexes", true, 0, 0, false, false},
      {"a table without indexes", true, 4, 0, true, false},
      {"a table with fields and indexes", true, 4, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bind(c.fields, c.indexes);
    if (!c.withTable) buffer.tableEntry = nullptr;
    rnFieldTrackAlloc(bfRecordBuffer(&buffer), 0);
    EXPECT_EQ(buffer.fieldTracking != nullptr, c.tracking);
    EXPECT_EQ(buffer.indexMarks != nullptr, c.marks);
  }
}

}  // namespace KV_TEST_FILE_ID
}  // namespace dvztest
