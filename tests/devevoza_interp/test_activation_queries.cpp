// A procedure with record phrases and queries run by name: its entry builds
// the result lists of its PRESELECT and BY phrases, maps its index
// references to the connected database's index numbers and builds its
// query table on its buffers; OPEN QUERY runs on that table; the exit
// gives back every list and pool. Damaged tables and a schema that moved
// since the compile end the entry with their messages.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/activation_queries.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/shared_objects.h"
#include "devevoza/support/condition.h"

#include "buffer_databases.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

constexpr int16_t kSeeTables = 1;
constexpr int16_t kAfterOpen = 2;
constexpr int16_t kOpenLine = 3;

// What the procedure declares beside its customer buffer in slot 0.
struct Declared {
  int16_t querySlot = 0;          // the query's buffer slot
  uint8_t queryFlags = 0x08 | 0x10;  // SCROLLING
  int16_t listIndex = 0;          // the result list's index
  int16_t listSlot = 0;
  const char* indexName = "cust-num";
  int16_t indexNumber = 12;
  int16_t indexSlot = 0;
};

template <typename T>
T* ivPlace() { return detail::place<T>(sizeof(T), rcInitValAlloc); }
template <typename T>
SegHandle acodePlace(const T& record) {
  auto* placed = detail::place<T>(sizeof(T), rcAcodeAlloc);
  *placed = record;
  return rcAcodeHandle(placed);
}

// The records a case may damage.
struct Placed {
  QueryRow* row;
  SortRecord* sort;
};

// One customer buffer, a query "custq" on it, a BY list of one component
// on it and one index reference.
Placed declareQueries(Proc& proc, const Declared& d) {
  auto* table = ivPlace<TableEntry>();
  table->name = table->schemaName = rcTextHandle(rcTextAdd(nullptr, "customer"));
  table->crc = 77;
  table->flags = 0x80;
  ProcedureHeader& header = proc.header();
  header.tableChain = rcInitValHandle(table);
  header.tableCount = 1;

  auto* row = ivPlace<QueryRow>();
  row->name = rcTextHandle(rcTextAdd(nullptr, "custq"));
  row->flags = d.queryFlags;
  row->bufferCount = 1;
  row->tableIds = acodePlace(d.querySlot);
  header.queryTable = rcInitValHandle(row);
  header.queryCount = 1;

  auto* sort = ivPlace<SortRecord>();
  auto* listSlot = ivPlace<int16_t>();
  *listSlot = d.listSlot;
  auto* lock = ivPlace<int16_t>();
  *lock = 4;
  sort->byCount = 1;
  sort->bufferCount = 1;
  sort->tableIds = rcInitValHandle(listSlot);
  sort->lockCodes = rcInitValHandle(lock);
  sort->index = d.listIndex;
  sort->flags = 4;
  header.sortRecordChain = rcInitValHandle(sort);
  header.recordPhraseCount = 1;

  auto* reference = ivPlace<IndexRefRow>();
  reference->id = d.indexSlot;
  reference->name = rcTextHandle(rcTextAdd(nullptr, d.indexName));
  reference->index = d.indexNumber;
  header.indexRefRows = rcInitValHandle(reference);
  header.indexRefCount = 1;
  return {row, sort};
}

class ActivationQueries : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    indexes_[0] = IndexCacheEntry{nullptr, 0, "cust-num", 12, 1, 0, 0, 0};
    indexes_[1] = IndexCacheEntry{nullptr, 0, "name", 13, 1, 0, 0, 0};
    indexes_[2] = IndexCacheEntry{nullptr, 0, "name-city", 14, 2, 0, 0, 0};
    indexes_[3] = IndexCacheEntry{nullptr, 0, "default", 0, 0, 0, 0, 0};
    indexes_[4] = IndexCacheEntry{};
    indexes_[4].number = -1;
    dbs_.customer.indexes = indexes_;
  }
  void TearDown() override {
    ConditionWord.store(0);
    InterpTest::TearDown();
  }
  int32_t run(Proc& proc, const char* name) { return runByName(proc, name, {.record = &dbs_.record}); }

  BufferDatabases dbs_;
  IndexCacheEntry indexes_[5]{};
};

TEST_F(ActivationQueries, EntryBuildsTheListsTheIndexMapAndTheQueryTableOnTheProcedureBuffers) {
  Proc proc;
  declareQueries(proc, {});
  QueryOpenStatement open{};
  open.code = 115;
  open.lineTag = kOpenLine;
  auto* node = detail::place<RecordPhraseNode>(sizeof(RecordPhraseNode), rcAcodeAlloc);
  node->resultList = -1;
  open.nodeChain = rcAcodeHandle(node);
  const SegHandle first = Stmt::Expression(kProbe, kSeeTables);
  const SegHandle openQuery = acodePlace(open);
  acode<StatementHead>(first)->next = openQuery;
  acode<StatementHead>(openQuery)->next = Stmt::Expression(kProbe, kAfterOpen);
  proc.main(Block({.body = first}));

  Activation* seen = nullptr;
  QueryState* query = nullptr;
  on(kSeeTables, [&] {
    seen = rnActivationCurrent;
    BufferDesc* customer = bfDesc(seen->buffers[0].buffer);
    EXPECT_STREQ(seen->queries[0].name, "custq");
    EXPECT_EQ(seen->queries[0].flags, kQteScrolling | kQteBuiltAtEntry);
    EXPECT_EQ(seen->queries[1].name, nullptr) << "the table ends with an empty entry";
    query = seen->queries[0].query;
    EXPECT_TRUE(query->navigation & kQnClosed);
    EXPECT_TRUE(query->options & kQoScrolling);
    EXPECT_EQ(query->bufferArray[0], customer);
    EXPECT_EQ(query->bufferArray[1], nullptr);
    EXPECT_EQ(query->resultList->buffers[0], customer);
    EXPECT_EQ(query->resultList->owner, query);
    ResultList* list = rnActivationResultList(seen, 0);
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(list->buffers[0], customer);
    EXPECT_EQ(list->keyComponents, 1);
    EXPECT_EQ(list->lockWords[0], 4);
    EXPECT_FALSE(list->flags & kRlNoSort) << "a BY list sorts its rows";
    EXPECT_EQ(rnActivationResultList(seen, 1), nullptr);
    EXPECT_EQ(seen->indexMap[1], 12);
    return 0;
  });
  bool listOpen = false;
  on(kAfterOpen, [&] {
    listOpen = query && (query->navigation & kQnOpen) && query->resultList->block != nullptr;
    return 0;
  });
  EXPECT_EQ(run(proc, "queries.p"), 0);
  EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
  EXPECT_EQ(trace, (std::vector<int>{kSeeTables, kAfterOpen}));
  EXPECT_TRUE(listOpen) << "OPEN QUERY opened the query's list";
  // The exit closed the open query and freed its list (ASan sees the rest).
}

// The bound procedure's record at an initial-value handle, for the cases
// that change it after the bind.
template <typename T>
T* boundRecord(SegHandle handle) {
  auto* proc = static_cast<ProcDesc*>(rcContext.procedure);
  rcProcBindInitVal(proc);
  rcProcUnpinInitVal(proc);
  return reinterpret_cast<T*>(rcContext.initValBase + handle);
}

// The index map follows the connected schema: the procedure's reference
// "cust" (compiled as index 12) maps by exact name before abbreviation; a
// missing or ambiguous index gives 7967, a renumbered one 7968, and both
// send the procedure back to be loaded again. Its second reference, the
// default index, maps to whatever number the default index has now.
TEST_F(ActivationQueries, IndexReferencesMapToTheConnectedSchemaOrFailTheEntry) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int16_t>> schema;  // besides "default" 0
    std::vector<int64_t> messages;
    int16_t mapped;
  };
  const Case cases[] = {
      {"unique abbreviation", {{"cust-num", 12}, {"name", 13}}, {}, 12},
      {"exact name in another case", {{"CUST", 12}, {"name", 13}}, {}, 12},
      {"exact name before an abbreviation", {{"cust-num", 15}, {"cust", 12}}, {}, 12},
      {"missing index", {{"name", 13}}, {kMsgIndexMissing}, 0},
      {"ambiguous abbreviation", {{"cust-num", 12}, {"customer-city", 14}}, {kMsgIndexMissing}, 0},
      {"renumbered index", {{"cust-num", 20}}, {kMsgIndexRenumbered}, 0},
  };
  Proc proc;
  declareQueries(proc, {});
  auto* references = ivPlace<IndexRefRow>();  // room for two rows
  ivPlace<IndexRefRow>();
  references[0] = IndexRefRow{0, rcTextHandle(rcTextAdd(nullptr, "cust")), 12, 0};
  references[1] = IndexRefRow{0, rcTextHandle(rcTextAdd(nullptr, "default")), 7, 0};
  proc.header().indexRefRows = rcInitValHandle(references);
  proc.header().indexRefCount = 2;
  std::pair<int16_t, int16_t> mapped{-1, -1};
  on(kSeeTables, [&] {
    mapped = {rnActivationCurrent->indexMap[1], rnActivationCurrent->indexMap[2]};
    return 0;
  });
  proc.main(Block({.body = Stmt::Expression(kProbe, kSeeTables)}));
  proc.bind("map.p");
  rcCompiling = false;
  auto* proc_desc = static_cast<ProcDesc*>(rcContext.procedure);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    trace.clear();
    ConditionWord.store(0);
    proc_desc->crdir_flags = kDirMapped;
    std::vector<IndexCacheEntry> indexes;
    for (const auto& [name, number] : c.schema) indexes.push_back(IndexCacheEntry{nullptr, 0, name, number, 1, 0, 0, 0});
    indexes.push_back(IndexCacheEntry{nullptr, 0, "default", 3, 0, 0, 0, 0});
    indexes.push_back(IndexCacheEntry{});
    indexes.back().number = -1;
    dbs_.customer.indexes = indexes.data();
    const int32_t status = runByName("map.p", {.record = &dbs_.record});
    EXPECT_EQ(messages(), c.messages);
    if (c.messages.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(mapped.first, c.mapped);
      EXPECT_EQ(mapped.second, 3) << "the default index by its number now";
    } else {
      EXPECT_EQ(status, kStatusError);
      EXPECT_TRUE(trace.empty()) << "the main block never runs";
      EXPECT_EQ(proc_desc->crdir_flags, 0) << "loaded again next time";
    }
    dbs_.customer.indexes = indexes_;
  }
}

// Tables that name slots or records outside the procedure end the entry
// with 1494 before the main block; what was built goes with the exit.
TEST_F(ActivationQueries, DamagedTablesEndTheEntryWith1494) {
  struct Records {
    ProcedureHeader* header;
    QueryRow* row;
    SortRecord* sort;
    IndexRefRow* reference;
    int16_t* querySlot;
    int16_t* listSlot;
  };
  struct Case {
    const char* name;
    void (*damage)(const Records&);
  };
  const Case cases[] = {
      {"query on a slot past the table", [](const Records& r) { *r.querySlot = 3; }},
      {"list on a negative slot", [](const Records& r) { *r.listSlot = -1; }},
      {"list index past the count", [](const Records& r) { r.sort->index = 1; }},
      {"index reference on a slot past the table", [](const Records& r) { r.reference->id = 2; }},
      {"more index references than rows", [](const Records& r) { r.header->indexRefCount = 4000; }},
      {"query rows outside the segment", [](const Records& r) { r.header->queryTable = rcMakeHandle(0, 0xFF00); }},
      {"sort chain longer than its count", [](const Records& r) { r.sort->next = r.header->sortRecordChain; }},
      {"a query without buffers", [](const Records& r) { r.row->bufferCount = 0; }},
  };
  Proc proc;
  declareQueries(proc, {});
  proc.main(Block({.body = Stmt::Expression(kProbe, kSeeTables)}));
  proc.bind("damaged.p");
  rcCompiling = false;
  auto* header = boundRecord<ProcedureHeader>(0);
  const Records records{header,
                        boundRecord<QueryRow>(header->queryTable),
                        boundRecord<SortRecord>(header->sortRecordChain),
                        boundRecord<IndexRefRow>(header->indexRefRows),
                        static_cast<int16_t*>(rcAcodePtr(boundRecord<QueryRow>(header->queryTable)->tableIds)),
                        boundRecord<int16_t>(boundRecord<SortRecord>(header->sortRecordChain)->tableIds)};
  const ProcedureHeader plainHeader = *header;
  const QueryRow plainRow = *records.row;
  const SortRecord plainSort = *records.sort;
  const IndexRefRow plainReference = *records.reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    trace.clear();
    ConditionWord.store(0);
    c.damage(records);
    EXPECT_EQ(runByName("damaged.p", {.record = &dbs_.record}), kStatusError);
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgTableNotFound});
    EXPECT_TRUE(trace.empty());
    *header = plainHeader;
    *records.row = plainRow;
    *records.sort = plainSort;
    *records.reference = plainReference;
    *records.querySlot = 0;
    *records.listSlot = 0;
  }
  // Mended, the procedure runs.
  EXPECT_EQ(runByName("damaged.p", {.record = &dbs_.record}), 0);
}

// The query table takes its buffer ids from the session's counter, which
// starts again at 6000 once it passed 7999.
TEST_F(ActivationQueries, QueryBufferIdsComeFromTheSessionCounter) {
  const int32_t saved = shQueryIdCounter;
  shQueryIdCounter = 8000;
  Proc proc;
  declareQueries(proc, {});
  int16_t idBase = 0;
  on(kSeeTables, [&] {
    idBase = rnActivationCurrent->queries[0].query->idBase;
    return 0;
  });
  proc.main(Block({.body = Stmt::Expression(kProbe, kSeeTables)}));
  EXPECT_EQ(run(proc, "ids.p"), 0);
  EXPECT_EQ(idBase, kQueryIdFirst);
  EXPECT_EQ(shQueryIdCounter, kQueryIdFirst + 1);
  shQueryIdCounter = saved;
}

}  // namespace
}  // namespace dvztest
