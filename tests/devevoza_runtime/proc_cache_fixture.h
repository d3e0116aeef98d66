// The procedure cache around each test: a fresh directory and execution
// buffer over the compile's segment lists.
#pragma once

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "segment_test_fixture.h"

namespace dvztest {

class ProcCacheTest : public SegmentTest {
 protected:
  void SetUp() override {
    SegmentTest::SetUp();
    xbSetLimitKb(0);
    rcProcManagerInit();
  }
  void TearDown() override {
    rcProcDir.current = nullptr;
    HashIter iter;
    if (rcProcDir.table) {
      hshIterInit(&iter, rcProcDir.table);
      while (hshIterNext(&iter)) static_cast<ProcDesc*>(hshIterCurrent(&iter))->cr_use_count = 0;
    }
    rcProcManagerShutdown();
    xbShutdown();
    xbEvictOldestProcedure = nullptr;
    rcLanguageListSource = rcStartupLanguage;
    SegmentTest::TearDown();
  }

  // A registered, named descriptor with one segment of its own.
  static ProcDesc* named(const char* name, int16_t useCount = 0) {
    ProcDesc* proc = rcProcNew();
    crEntrySetNames(proc, name, "here.r");
    proc->ivSeg = xbSegmentAlloc(16);
    proc->cr_use_count = useCount;
    rcProcRegister(proc);
    return proc;
  }
};

}  // namespace dvztest
