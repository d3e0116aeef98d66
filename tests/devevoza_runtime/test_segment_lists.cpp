/*
 * Exercises the segment lists that hold code and data during compilation. Allocators append items
 * to chains of blocks, the handle functions turn an item's address into a list number and offset,
 * and the pointer functions turn that handle back into the address. Overflows and bad handles show
 * up as messages recorded by dvzfake and as limit flags, which are shared state, so a test that
 * runs several overflows resets both between them. The closing tests flatten lists into an image
 * for the checker and resolve handles against run-time segments instead of lists.
 */
#include <cstring>
#include <vector>

#include "devevoza/rcode/rcode_check.h"
#include "devevoza/rcode/rcode_image.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/exec_buffer.h"
#include "segment_test_fixture.h"

namespace {

using dvztest::Args;
using dvztest::SegmentTest;

int listCount(AcodeList* list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

TEST_F(SegmentTest, AllocatingNothingYieldsNoneAndChangesNothing) {
  using Alloc = void* (*)(size_t);
  const Alloc allocators[] = {rcAcodeAlloc, rcEcodeAlloc, rcInitValAlloc, rcFrameAlloc, rcDebugAlloc};
  // The size is sampled rather than taken as 0 because the main Acode list is not empty at the
  // start: its first item is expected to get a non-zero handle, so something already occupies
  // offset 0.
  const int32_t acodeBytes = rcAcodeCurrent()->seg.desc.bytes;
  for (Alloc alloc : allocators) EXPECT_EQ(alloc(0), nullptr);
  EXPECT_EQ(rcAcodeCurrent()->seg.desc.bytes, acodeBytes);
  EXPECT_EQ(rcInitValList()->desc.bytes, 0);
  EXPECT_EQ(segListCount(), 0);
}

TEST_F(SegmentTest, LargeAllocationGetsABlockOfItsOwn) {
  SegDesc desc{};
  SegBlock* last = nullptr;
  segBlockAlloc(8, 8, desc, last);
  SegBlock* first = last;
  // The 5000 bytes do not fit behind the first item, so the new block is made exactly that large
  // and is full at once. The next request therefore needs yet another block, back at the minimum
  // capacity, whose byteBase continues the numbering 5000 bytes after the big block's.
  segBlockAlloc(5000, 5000, desc, last);
  SegBlock* big = last;
  EXPECT_NE(big, first);
  EXPECT_EQ(big->capacity, 5000u);
  EXPECT_EQ(big->bytesFree, 0u);
  segBlockAlloc(16, 16, desc, last);
  EXPECT_NE(last, big);
  EXPECT_EQ(last->capacity, kSegBlockMin);
  EXPECT_EQ(last->byteBase, big->byteBase + 5000);
  EXPECT_EQ(desc.first, first);
}

TEST_F(SegmentTest, AllocationsAreRoundedToFourAndResolveBothWays) {
  std::vector<void*> items;
  // The sizes 1, 6, 13 and 4 take 4, 8, 16 and 4 bytes. Offsets that are multiples of four leave
  // the two low bits of an Acode handle free for the list number.
  for (size_t size : {1u, 6u, 13u, 4u}) items.push_back(rcAcodeAlloc(size));
  for (size_t i = 1; i < items.size(); ++i)
    EXPECT_EQ((static_cast<uint8_t*>(items[i]) - static_cast<uint8_t*>(items[i - 1])) % 4, 0);
  for (void* item : items) {
    const uint16_t handle = rcAcodeHandle(item);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(rcHandleSegment(handle), 0);
    EXPECT_EQ(rcAcodePtrCompile(handle), item);
  }
  // A stack variable lies in no list, so its handle is 0, the value that stands for no item, and
  // the failure is reported once.
  int other = 0;
  EXPECT_EQ(rcAcodeHandle(&other), 0);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgAddressOutside});
}

TEST_F(SegmentTest, MainProcedureOverOneListGetsASecondAndVersion909) {
  std::vector<void*> items;
  // One list takes at most 63488 bytes, so 63 items of 1000 fit and the 64th has to open list 1.
  // Seventy items end well inside that second list.
  for (int i = 0; i < 70; ++i) items.push_back(rcAcodeAlloc(1000));
  EXPECT_TRUE(rcNeedsVersion909());
  EXPECT_EQ(listCount(rcAcodeLists()), 2);
  EXPECT_EQ(rcAcodeCurrent()->number, 1);
  EXPECT_EQ(rcAcodeCurrent()->owner, 0);
  const uint16_t last = rcAcodeHandle(items.back());
  EXPECT_EQ(rcHandleSegment(last), 1);
  EXPECT_EQ(rcAcodePtrCompile(last), items.back());
  // An item of list 0 keeps its number and resolves from the new list too.
  const uint16_t first = rcAcodeHandle(items.front());
  EXPECT_EQ(rcHandleSegment(first), 0);
  EXPECT_EQ(rcAcodePtrCompile(first), items.front());
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  EXPECT_FALSE(rcSegLimitHit());
}

TEST_F(SegmentTest, OverflowsReportTheSegmentAndItsLimitOnce) {
  // Each fill function overruns one kind of segment, and expected holds the complete argument list
  // of the single message that must result.
  struct Case {
    const char* name;
    void (*fill)();
    const char* fileName;
    Args expected;
  };
  const Case cases[] = {
      {"internal procedure", [] {
         rcAcodeListSelect(5);
         // An internal procedure has just one list: 63 items make 63000 bytes and the 64th would
         // pass 63488. Unlike the main procedure, it gets no second list and must report.
         for (int i = 0; i < 64; ++i) rcAcodeAlloc(1000);
       },
       nullptr, Args{int64_t{kMsgSegLimit}, std::string("Acode Segment"), int64_t{63488}, int64_t{17}}},
      {"internal procedure in a file", [] {
         rcAcodeListSelect(5);
         for (int i = 0; i < 64; ++i) rcAcodeAlloc(1000);
       },
       "calc.p",
       Args{int64_t{kMsgSegLimitInFile}, std::string("Acode Segment"), int64_t{63488}, std::string("calc.p"),
            int64_t{17}}},
      {"fifth Ecode list", [] {
         // Four lists take at most 63 items each, 252 in all, so the last few of these 256
         // requests fail. The reported limit is that of a single list, whereas the main
         // procedure's Acode case reports the total, 4 * 63488 = 253952.
         for (int i = 0; i < 4 * 64; ++i) rcEcodeAlloc(1000);
       },
       nullptr, Args{int64_t{kMsgSegLimit}, std::string("Ecode Segment"), int64_t{63488}, int64_t{17}}},
      {"A Frame", [] {
         // Frame lists have a lower limit: 32 items reach 32000 bytes and the 33rd would pass
         // 32767.
         for (int i = 0; i < 33; ++i) rcFrameAlloc(1000);
       },
       nullptr, Args{int64_t{kMsgSegLimit}, std::string("A Frame Segment"), int64_t{32767}, int64_t{17}}},
      {"main procedure over four lists", [] {
         for (int i = 0; i < 4 * 64; ++i) rcAcodeAlloc(1000);
       },
       nullptr, Args{int64_t{kMsgSegLimit}, std::string("Acode Segment"), int64_t{253952}, int64_t{17}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pools, the limit flag and the recorded messages all outlive a case. Without these three
    // resets an earlier overflow could satisfy or spoil the checks of the next one.
    rcSegPoolsInit();
    rcSegLimitSet(false);
    dvzfake::reset();
    // The file name picks the message: with none the plain one is sent, otherwise the variant that
    // carries the name ahead of the 17.
    rcCompileInput = {c.fileName, 17};
    c.fill();
    const auto messages = dvzfake::calls_of("msgn");
    // Several cases go on allocating after the first failure, so a count of one shows that later
    // failures stay silent. It is an ASSERT because the next line indexes the first message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].args, c.expected);
    EXPECT_TRUE(rcSegLimitHit());
    if (std::strcmp(c.name, "fifth Ecode list") == 0) {
      EXPECT_EQ(listCount(rcEcodeLists()), 4);
    }
  }
}

TEST_F(SegmentTest, DebuggerLimitHasItsOwnFlag) {
  // The general limit flag is already set here, yet the debugger overflow must still send its
  // message and raise its own flag.
  rcSegLimitSet(true);
  for (int i = 0; i < 64; ++i) rcDebugAlloc(1000);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgSegLimit});
  EXPECT_TRUE(rcDebugLimitHit());
}

TEST_F(SegmentTest, HandlesOutsideTheListsAreReported) {
  rcInitValAlloc(8);  // the header's place: offset 0 is never a handle
  void* item = rcInitValAlloc(8);
  EXPECT_EQ(rcInitValPtr(rcInitValHandle(item)), item);
  dvzfake::reset();
  // The list holds just 16 bytes, so offset 4000 lies beyond it. The reset above keeps this count
  // free of anything sent earlier.
  EXPECT_EQ(rcInitValPtr(4000), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgHandleOutside});
  EXPECT_EQ(rcEcodePtrCompile(rcMakeHandle(2, 8)), nullptr);  // no Ecode list 2
}

TEST_F(SegmentTest, FrameListsAreNumberedAndResolvedInTheCurrentOne) {
  segListNew();
  void* a = rcFrameAlloc(12);
  segListNew();
  EXPECT_EQ(rcFrameHandle(rcFrameAlloc(12)), 0);  // the first item of its list is at offset 0
  void* b = rcFrameAlloc(12);
  EXPECT_EQ(segListCount(), 2);
  EXPECT_EQ(rcFrameLists()->frameNumber, 1);
  EXPECT_EQ(rcFrameLists()->next->frameNumber, 2);
  // Frame handles carry no list number and are plain offsets into the newest list, so b, which
  // follows one 12-byte item, has handle 12. A handle must be resolved before segListNew makes
  // another list current.
  EXPECT_EQ(rcFramePtrCompile(rcFrameHandle(b)), b);
  EXPECT_EQ(rcFrameHandle(b), 12);
  (void)a;
}

TEST_F(SegmentTest, ListSelectionForValidationCode) {
  EXPECT_EQ(segListIsFirst(), 1);
  rcAcodeListSelect(3);
  EXPECT_EQ(segListIsFirst(), 0);
  // The return value is the owner that was selected before the call, which lets a caller switch
  // lists and later restore the earlier one.
  EXPECT_EQ(segListSelect(0), 3);
  EXPECT_EQ(rcAcodeCurrent()->owner, 0);
  EXPECT_EQ(segListSelect(9), 0);  // no list of owner 9: the last of the chain
  EXPECT_EQ(rcAcodeCurrent()->owner, 3);
}

// Chained statement heads: each begins with the handle of the next.
TEST_F(SegmentTest, ChainsAppendAndInsertThroughHandles) {
  // Zero marks both an empty chain and the end of one. The first append stores its handle in head,
  // and later ones store theirs in the next field of the last item.
  SegHandle head = 0;
  std::vector<StatementHead*> items;
  for (int i = 0; i < 3; ++i) {
    auto* item = static_cast<StatementHead*>(rcAcodeAlloc(sizeof(StatementHead)));
    items.push_back(item);
    rcAcodeChainAppend(&head, item);
  }
  EXPECT_EQ(head, rcAcodeHandle(items[0]));
  EXPECT_EQ(items[0]->next, rcAcodeHandle(items[1]));
  EXPECT_EQ(items[2]->next, 0);
  auto* front = static_cast<StatementHead*>(rcAcodeAlloc(sizeof(StatementHead)));
  // Inserting puts the item in front: its next takes the old head and head takes its handle, so
  // the items already chained are not touched.
  rcAcodeChainInsert(&head, front);
  EXPECT_EQ(head, rcAcodeHandle(front));
  EXPECT_EQ(front->next, rcAcodeHandle(items[0]));
  rcAcodeChainAppend(&head, nullptr);  // none changes nothing
  EXPECT_EQ(items[2]->next, 0);
}

TEST_F(SegmentTest, CopiedSegmentsPassTheChecker) {
  // A main block whose statements form a chain, copied as the binder does.
  SegHandle head = 0;
  for (int i = 0; i < 3; ++i) {
    auto* item = static_cast<StatementHead*>(rcAcodeAlloc(sizeof(StatementHead)));
    rcAcodeChainAppend(&head, item);
  }
  // This is the first allocation in the list, so the header lands at offset 0. Nothing here fills
  // it in, so the checker has to accept it as the allocator leaves it.
  rcInitValAlloc(sizeof(ProcedureHeader));
  std::vector<uint8_t> iv(static_cast<size_t>(rcInitValList()->desc.bytes));
  segCopy(rcInitValList()->desc, iv.data());
  const SegDesc& acode = rcAcodeCurrent()->seg.desc;
  std::vector<uint8_t> bytes(static_cast<size_t>(acode.bytes));
  // The list may consist of several blocks, and segCopy lays them end to end. The returned length
  // must match the size of the buffer, which was taken from the same descriptor.
  EXPECT_EQ(segCopy(acode, bytes.data()), bytes.size());
  RcodeImage image{};
  image.acode[0] = bytes;
  image.initVal = iv;
  for (const RcFinding& finding : rcCheck(image)) ADD_FAILURE() << rcFindingText(finding);
}

// ---- Run-time resolution ------------------------------------------------------

TEST_F(SegmentTest, RunTimeAcodeHandleSwitchesSegments) {
  rcCompiling = false;
  xbInit();
  // Slots 2 and 3 are marked as having no segment, which gives the failing lookup below something
  // to hit.
  const uint16_t segments[4] = {xbSegmentAlloc(0x200), xbSegmentAlloc(0x200), kXbNoSegment, kXbNoSegment};
  rcContext = {};
  rcContext.actionSegs = segments;
  rcContext.actionBase = xbSegmentData(segments[0]);
  rcContext.actionIndex = 0;
  // The low two bits choose the segment and the rest is the offset: 0x0101 is segment 1 at 0x0100,
  // and 0x0012 further down is segment 2 at 0x0010. Resolving also makes the chosen segment
  // current, as actionIndex shows.
  EXPECT_EQ(rcAcodePtr(0x0101), xbSegmentData(segments[1]) + 0x0100);
  EXPECT_EQ(rcContext.actionIndex, 1);
  EXPECT_EQ(rcAcodePtr(0x0010), xbSegmentData(segments[0]) + 0x0010);
  // A segment the procedure does not have resolves to none.
  EXPECT_EQ(rcAcodePtr(0x0012), nullptr);
  // An internal procedure in its own segment never switches.
  rcContext.actionIndex = -1;
  // With actionIndex at -1 the segment bits are dropped and the offset applies to this base, so
  // 0x0101 now resolves inside segment 0.
  rcContext.actionBase = xbSegmentData(segments[0]);
  EXPECT_EQ(rcAcodePtr(0x0101), xbSegmentData(segments[0]) + 0x0100);
  // The context points at the local segments array and into segment memory, so it is cleared
  // before either goes away.
  rcContext = {};
  xbShutdown();
}

}  // namespace
