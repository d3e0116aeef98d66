// Statement procedures: their names, the keys that keep two texts apart,
// the release of a request's items and procedures, and the table that
// parks freed request records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "esql_fixture.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/checksum.h"

namespace dvztest {
namespace {

class StatementProcs : public EsqlTest {
 protected:
  void SetUp() override {
    EsqlTest::SetUp();
    setApp("kv");
  }
  void TearDown() override {
    drargs().others.erase("-fixcurtable");
    esqlReleaseSessionRecords(session);
    EsqlTest::TearDown();
  }
  void setApp(const char* name) { std::snprintf(session->applicationName, sizeof session->applicationName, "%s", name); }

  // An item of the kind with a text of its own (kept in the item pool).
  EsqlStmtItem* item(EsqlRequest* request, int kind, const std::string& text, uint16_t crc) {
    EsqlStmtItem* added = esqlNewItem(request, kind);
    added->text = static_cast<char*>(poolAllocZ(&request->itemPool, text.size() + 1));
    std::memcpy(added->text, text.data(), text.size());
    added->crc = crc;
    return added;
  }
  std::string nameOf(EsqlRequest* request, EsqlStmtItem* of) {
    char name[kEsqlProcNameSize] = {};
    if (esqlProcName(request, of, name) != 0) return "(none)";
    return name;
  }
  // The item CRC whose continuation over the application name gives `crc`.
  uint16_t seedFor(uint16_t crc) {
    const char* app = session->applicationName;
    for (uint32_t seed = 0; seed <= 0xFFFF; ++seed)
      if (utCrc16(static_cast<uint16_t>(seed), app, static_cast<int>(std::strlen(app))) == crc)
        return static_cast<uint16_t>(seed);
    ADD_FAILURE() << "no seed gives " << crc;
    return 0;
  }
};

TEST_F(StatementProcs, NamesTakeTheApplicationTheCrcAndTheLength) {
  struct Case {
    const char* app;
    size_t textLength;
    uint16_t crc;
    const char* name;
  };
  const Case cases[] = {
      {"kv", 300, 0x1a2b, "kv1a2b2c.p"},   // 300 modulo 256 is 0x2c
      {"kv", 5, 0x00ab, "kv00ab05.p"},     // CRC digits zero-padded
      {"kv", 256, 0x0000, "kv000000.p"},
      {"k", 17, 0xffff, "kffff11.p"},      // a shorter name gives fewer characters
      {"", 1, 0x1234, "123401.p"},
      {"myapplicat", 10, 0xBEEF, "mybeef0a.p"},
  };
  for (const Case& c : cases) {
    setApp(c.app);
    EsqlRequest* request = esqlNewRequest("");
    EsqlStmtItem* declare = item(request, kEsqlKindSearched, std::string(c.textLength, 'a'), seedFor(c.crc));
    EXPECT_EQ(nameOf(request, declare), c.name) << c.app << " " << c.textLength;
    esqlReleaseItems(request, false, true);
  }
}

TEST_F(StatementProcs, CursorItemsFollowTheirDeclareItem) {
  EsqlRequest* query = esqlNewRequest("CN1");
  query->kind = kEsqlKindSearched;
  query->cursor = static_cast<EsqlCursor*>(poolAllocZ(&query->itemPool, sizeof(EsqlCursor)));
  EsqlStmtItem* declare = item(query, kEsqlKindDeclare, std::string(300, 'd'), seedFor(0x1a2b));
  std::snprintf(declare->procName, sizeof declare->procName, "%s", nameOf(query, declare).c_str());
  ASSERT_STREQ(declare->procName, "kv1a2b2c.p");

  char variant[kEsqlProcNameSize];
  esqlProcVariant(declare->procName, 'r', variant);
  EXPECT_STREQ(variant, "kv1a2b2r.p");
  esqlProcVariant(declare->procName, 'x', variant);
  EXPECT_STREQ(variant, "kv1a2b2x.p");
  esqlProcCacheKey(declare->procName, variant);
  EXPECT_STREQ(variant, "kv1a2b2c.r");

  // A positioned DELETE in a request of its own takes the DECLARE's length
  // digits from the request that owns the cursor.
  EsqlRequest* positioned = esqlNewRequest("");
  positioned->kind = kEsqlKindPosDelete;
  positioned->cursor = query->cursor;
  EsqlStmtItem* remove = esqlNewItem(positioned, kEsqlKindPosDelete);
  remove->crc = seedFor(0x0042);
  EXPECT_EQ(nameOf(positioned, remove), "kv00422c.p");

  // Without its DECLARE item no name can be formed.
  EsqlRequest* orphan = esqlNewRequest("");
  orphan->kind = kEsqlKindPosDelete;
  EXPECT_EQ(nameOf(orphan, esqlNewItem(orphan, kEsqlKindPosDelete)), "(none)");
  EsqlStmtItem* fetch = esqlNewItem(orphan, kEsqlKindFetch);
  EXPECT_EQ(nameOf(orphan, fetch), "(none)");
}

TEST_F(StatementProcs, DifferentTextsNeverShareAKey) {
  // Same CRC, same length: the second text steps to the next CRC digits;
  // the same text prepared again shares the first name.
  const uint16_t seed = seedFor(0x7000);
  EsqlRequest* first = esqlNewRequest("");
  EsqlRequest* second = esqlNewRequest("");
  EsqlRequest* again = esqlNewRequest("");
  EXPECT_EQ(nameOf(first, item(first, kEsqlKindSearched, "DELETE FROM a . ", seed)), "kv700010.p");
  EXPECT_EQ(nameOf(second, item(second, kEsqlKindSearched, "DELETE FROM b . ", seed)), "kv700110.p");
  EXPECT_EQ(nameOf(again, item(again, kEsqlKindSearched, "DELETE FROM a . ", seed)), "kv700010.p");

  // The step wraps past ffff.
  EsqlRequest* top = esqlNewRequest("");
  EsqlRequest* wrapped = esqlNewRequest("");
  const uint16_t last = seedFor(0xffff);
  EXPECT_EQ(nameOf(top, item(top, kEsqlKindInsert, "x1", last)), "kvffff02.p");
  EXPECT_EQ(nameOf(wrapped, item(wrapped, kEsqlKindInsert, "x2", last)), "kv000002.p");
}

// A procedure registered in the cache under a key, kept loaded.
ProcDesc* cached(const char* key) {
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, key, key);
  rcProcRegister(proc);
  proc->cr_use_count = 1;
  return proc;
}

TEST_F(StatementProcs, ReleaseUnloadsProceduresAndHandsHostVariablesBack) {
  EsqlRequest* query = esqlNewRequest("q");
  query->cursor = static_cast<EsqlCursor*>(poolAllocZ(&query->itemPool, sizeof(EsqlCursor)));
  EsqlRequest* sharer = esqlNewRequest("p");
  sharer->kind = kEsqlKindPosUpdate;
  sharer->cursor = query->cursor;
  EsqlStmtItem* declare = esqlNewItem(query, kEsqlKindDeclare);
  std::snprintf(declare->procName, sizeof declare->procName, "kv12342c.p");
  EsqlHostVar vars[3]{};
  vars[0].next = &vars[1];
  declare->inputs = &vars[0];
  declare->outputs = &vars[2];
  cached("kv12342c.r");
  cached("kv1234rr.r");  // not a variant of this name: stays
  cached("kv12342r.r");
  cached("kv12342x.r");

  esqlReleaseItems(query, true, true);
  EXPECT_EQ(rcProcLookup("kv12342c.r"), nullptr);
  EXPECT_EQ(rcProcLookup("kv12342r.r"), nullptr);
  EXPECT_EQ(rcProcLookup("kv12342x.r"), nullptr);
  EXPECT_NE(rcProcLookup("kv1234rr.r"), nullptr);
  EXPECT_EQ(session->freeHostVars, &vars[0]);
  EXPECT_EQ(vars[1].next, &vars[2]);
  EXPECT_EQ(session->freeHostVarsTail, &vars[2]);
  EXPECT_EQ(sharer->cursor, nullptr);
  EXPECT_EQ(session->requests, sharer);

  // Variants are not tried when the main procedure is gone.
  cached("kv55552r.r");
  EXPECT_EQ(esqlUnloadProcedures("kv55552c.p"), -1);
  EXPECT_NE(rcProcLookup("kv55552r.r"), nullptr);
  ProcDesc* left[] = {rcProcLookup("kv1234rr.r"), rcProcLookup("kv55552r.r")};
  for (ProcDesc* proc : left) {
    proc->cr_use_count = 0;
    rcProcUnload(&proc);
  }
}

TEST_F(StatementProcs, FixedCursorTableKeepsTwelveAndFreesTheRestLater) {
  drargs().others["-fixcurtable"] = "5";
  std::vector<EsqlRequest*> records;
  auto park = [&] {
    EsqlRequest* request = esqlNewRequest("");
    esqlReleaseItems(request, false, true);
    records.push_back(request);
    esqlFreeRequestRecord(request);
  };
  for (int i = 0; i < 17; ++i) park();
  ASSERT_EQ(session->fixedCursorSlots, 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(session->fixedCursors[i], records[i]) << i;
  // The eighteenth to twenty-second go where the thirteenth to
  // seventeenth were; the first twelve stay.
  for (int i = 17; i < 22; ++i) park();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(session->fixedCursors[i], records[i]) << i;
  for (int i = 12; i < 17; ++i) EXPECT_EQ(session->fixedCursors[i], records[i + 5]) << i;
  park();
  EXPECT_EQ(session->fixedCursors[12], records[22]);
}

TEST_F(StatementProcs, WithoutTheParameterRecordsGoBackToThePool) {
  EsqlRequest* request = esqlNewRequest("");
  esqlReleaseItems(request, false, true);
  esqlFreeRequestRecord(request);
  EXPECT_EQ(session->fixedCursors, nullptr);
  EXPECT_EQ(esqlFixCursorTable(request), -1);
}

}  // namespace
}  // namespace dvztest
