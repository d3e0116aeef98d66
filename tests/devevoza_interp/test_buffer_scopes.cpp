// Buffer-scope nodes: uses counted per id, dropped by the last clear or by
// a clear of another scope, query references kept on a fresh node.
#include "interp_fixture.h"

namespace dvztest {
namespace {

class BufferScopes : public InterpTest {
 protected:
  BufferScopeList list_{};
};

TEST_F(BufferScopes, UsesOfOneIdShareANodeUntilTheLastClear) {
  const int32_t serial = bufNewScopeId();
  EXPECT_EQ(bufNewScopeId(), serial + 1);
  void* mark = rnTempMark();
  bufNodeAdd(&list_, 3, nullptr, nullptr, serial, nullptr);
  bufNodeAdd(&list_, 3, nullptr, nullptr, serial, nullptr);
  bufNodeAdd(&list_, 4, nullptr, nullptr, serial, nullptr);
  ASSERT_NE(bufFindNode(&list_, 3), nullptr);
  EXPECT_EQ(bufFindNode(&list_, 3)->count, 2);
  EXPECT_EQ(*bufNodeCursorSlot(&list_, 4), -1);
  EXPECT_EQ(bufFindNode(&list_, 5), nullptr);
  EXPECT_EQ(bufNodeCursorSlot(&list_, 5), nullptr);

  bufCtxClear(&list_, 3, serial, nullptr);
  ASSERT_NE(bufFindNode(&list_, 3), nullptr) << "a use of the same scope remains";
  bufCtxClear(&list_, 3, serial, nullptr);
  EXPECT_EQ(bufFindNode(&list_, 3), nullptr);
  // A clear from another scope drops the node whatever its count.
  bufNodeAdd(&list_, 4, nullptr, nullptr, serial, nullptr);
  bufCtxClear(&list_, 4, serial + 1, nullptr);
  EXPECT_EQ(bufFindNode(&list_, 4), nullptr);
  EXPECT_EQ(list_.first, nullptr);
  rnTempRelease(mark);
}

// A node in a query pool whose block scope ends while a query still uses
// the buffer: the query's reference moves to a fresh node.
TEST_F(BufferScopes, AQueryKeepsItsUseWhenTheScopeEnds) {
  Pool pool{};
  poolInit(&pool, kPoolZeroed);
  int query = 0;
  bufNodeAdd(&list_, 3, nullptr, &pool, 5, &query);
  bufNodeAdd(&list_, 3, nullptr, &pool, 5, nullptr);
  bufCtxClear(&list_, 3, 6, nullptr);
  const BufferScopeNode* kept = bufFindNode(&list_, 3);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->queries, nullptr);
  EXPECT_EQ(kept->queries->query, &query);
  EXPECT_EQ(kept->queries->next, nullptr);
  poolReset(&pool);
}

}  // namespace
}  // namespace dvztest
