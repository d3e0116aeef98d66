// The procedure cache around each test: a fresh directory and execution
// buffer over the compile's segment lists.
#pragma once

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "segment_test_fixture.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devevoza/runtime/rcode_file.h"
#include "devevoza/runtime/sort_file.h"

namespace dvztest {

struct SampleShape {
  bool twoActionLists;
  bool text;
  bool frame;
  bool internalProcedure;
};

// Compiles a small procedure: one or two main action lists, an expression,
// an initial value, and as asked a frame, a text and an internal procedure.
inline void compileSample(const SampleShape& shape) {
  std::memset(rcInitValAlloc(16), 0x11, 16);
  std::memset(rcAcodeAlloc(40), 0x22, 40);
  if (shape.twoActionLists) {
    rcSegListAdd(SegKind::Acode);
    std::memset(rcAcodeAlloc(24), 0x33, 24);
  }
  std::memset(rcEcodeAlloc(12), 0x44, 12);
  if (shape.frame) {
    rcSegListAdd(SegKind::Frame);
    std::memset(rcFrameAlloc(8), 0x55, 8);
  }
  if (shape.internalProcedure) {
    rcAcodeListSelect(7);
    std::memset(rcAcodeAlloc(20), 0x66, 20);
    rcAcodeListSelect(0);
  }
  if (shape.text) {
    rcTextAdd(nullptr, "hello");
    rcTextAdd(nullptr, "world");
  }
}

// The bytes of a .r file of a procedure of that shape, written through
// `dir`; the compile's segment lists are fresh afterwards.
inline std::vector<uint8_t> sampleRcode(const std::filesystem::path& dir, const SampleShape& shape) {
  rcSegPoolsRelease();
  rcSegPoolsInit();
  compileSample(shape);
  ProcDesc* proc = rcProcNew();
  rcProcBindSegments(proc, nullptr, 0);
  const std::string path = (dir / "sample.r").string();
  rcWriteFile(path.c_str(), proc);
  rcProcUnload(&proc);
  dvzfake::reset();
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(path);
  return bytes;
}

class ProcCacheTest : public SegmentTest {
 protected:
  void SetUp() override {
    SegmentTest::SetUp();
    // A private folder for the sort work file that swapped segments go to.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_pcs_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    swapDir_ = pattern;
    drargs().tempDir = swapDir_;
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
    srtFileClose();
    std::filesystem::remove_all(swapDir_);
    SegmentTest::TearDown();
  }
  std::string swapDir_;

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
