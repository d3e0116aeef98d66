// The temporary stack: its geometry from -s, allocation and release, the
// soft overflow reported once per episode, the hard overflow that gives up
// the stack and unwinds the request, items (open, extend, close) and the
// stored sizes of value items.
#include <functional>
#include <string>

#include "devevoza/esql/esql.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/temp_stack.h"
#include "runtime_fixture.h"
#include "tests/support/forked_child.h"

namespace {

using dvztest::aligned8;
using dvztest::unwind_status;
using dvzfake::Value;

// The stack and its overflow hook are global, so they are given up after each test, before the
// base fixture takes down the runtime.
class TempStackTest : public dvztest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ConditionWord = 0;
  }
  void TearDown() override {
    tstkDestroy();
    tstkSetOverflowHook(nullptr);
    ConditionWord = 0;
    RuntimeTest::TearDown();
  }
  // The size has to be in place before tstkCreate, which derives the geometry from it; an existing
  // stack is destroyed first.
  void create(int kb) {
    tstkDestroy();
    drargs().tempStackKb = kb;
    tstkCreate();
  }
  size_t used() const { return static_cast<size_t>(tstkBounds().top - tstkBounds().bottom); }
  std::vector<int64_t> messages() const {
    std::vector<int64_t> numbers;
    for (const auto& call : dvzfake::calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args[0]));
    return numbers;
  }
};

TEST_F(TempStackTest, GeometryFollowsTheStackSize) {
  struct Case {
    int kb;
    size_t soft;
    size_t hard;
  };
  // The soft end is the size in bytes less 16, and the hard end lies 1032 further: 9 * 1024 - 16 =
  // 9200, then 10232. A size of 4 gives the same numbers as 9, so small values are raised.
  const Case cases[] = {{9, 9200, 10232}, {4, 9200, 10232}, {40, 40944, 41976}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    create(c.kb);
    TstkBounds b = tstkBounds();
    EXPECT_TRUE(aligned8(b.bottom));
    EXPECT_EQ(b.top, b.bottom);
    EXPECT_EQ(static_cast<size_t>(b.softEnd - b.bottom), c.soft);
    EXPECT_EQ(static_cast<size_t>(b.hardEnd - b.bottom), c.hard);
    EXPECT_EQ(tstkLimit(), b.softEnd);
    EXPECT_EQ(tstkIsEmpty(), 1);
  }
}

TEST_F(TempStackTest, AllocationsAreAlignedAndReleaseRoundsTheMark) {
  create(9);
  uint8_t* top = tstkBounds().top;
  // A request for nothing returns the current top and does not move it.
  EXPECT_EQ(tstkAlloc(0), top);
  EXPECT_EQ(tstkBounds().top, top);
  uint8_t* a = static_cast<uint8_t*>(tstkAlloc(5));
  uint8_t* b = static_cast<uint8_t*>(tstkAllocZ(13));
  // Sizes are rounded up to 8: 5 takes 8 bytes and 13 takes 16, which makes 24 in all. The whole
  // rounded size of the second block is zeroed, not just its 13 bytes.
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(used(), 24u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0);
  // The mark a + 3 is rounded up to a + 8, so the block at a survives and only b is released.
  tstkRelease(a + 3);
  EXPECT_EQ(tstkBounds().top, a + 8);
  tstkRelease(a);
  EXPECT_EQ(tstkIsEmpty(), 1);
}

// -s 9: the soft end is 9200 bytes up, the reserve 1032 bytes beyond it.
TEST_F(TempStackTest, SoftOverflowIsReportedOncePerEpisode) {
  create(9);
  // A lambda without captures is needed for the hook, so the counter is static; it is set back by
  // hand in case the test is run repeatedly.
  static int hookCalls = 0;
  hookCalls = 0;
  tstkSetOverflowHook([](int a, int b, int c) { hookCalls += (a == 1 && b == 0 && c == 0); });
  // Fills the stack exactly to the soft end, which is not yet an overflow.
  void* mark = tstkAlloc(9200);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(tstkTryAlloc(24), nullptr);  // would eat into the reserve: null, silent
  EXPECT_TRUE(messages().empty());
  // The request is served from the reserve, up to 9224 of 10232 bytes. The price is message 5635,
  // the interrupt condition, and a limit that moves to the hard end.
  tstkAlloc(24);
  EXPECT_EQ(messages(), (std::vector<int64_t>{5635}));
  EXPECT_EQ(ConditionWord.load(), kCondSoftInterrupt);
  EXPECT_EQ(tstkLimit(), tstkBounds().hardEnd);
  ConditionWord = 0;
  tstkAlloc(24);  // same episode: silent
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(ConditionWord.load(), 0);
  // The mark is the bottom of the stack, so everything is released and the next overflow is
  // reported afresh.
  tstkRelease(mark);  // back below the soft end: the episode is over
  tstkAlloc(9200);
  tstkAlloc(32);
  EXPECT_EQ(messages(), (std::vector<int64_t>{5635, 5635}));
  EXPECT_EQ(hookCalls, 2);
}

// A request past the hard end is never served: the stack is given up,
// message 279 issued, and the request unwinds to the embedded-SQL recovery
// point with status 2.
TEST_F(TempStackTest, HardOverflowUnwindsToTheRecoveryPoint) {
  auto outcome = kv::test::run_in_child([](std::string& report) {
    // The action runs when esqlStartup reaches the faked rtStartupEnv, so the overflow happens
    // while the recovery point is in place.
    dvzfake::script_action("rtStartupEnv", [] {
      tstkCreate();
      tstkAlloc(9000);
      // 1300 is rounded to 1304, and 9000 + 1304 = 10304 passes the hard end at 10232. The soft
      // end is crossed by the same request, yet only 279 is issued, not 5635.
      tstkAlloc(1300);
    });
    drargs().tempStackKb = 9;
    int result = esqlStartup(0, nullptr, "", "app", 0);
    for (const auto& call : dvzfake::calls())
      if (call.name == "msgn" || call.name == "recovery")
        report += call.name + " " + std::to_string(std::get<int64_t>(call.args[0])) + "\n";
    report += "result " + std::to_string(result) + " status " + std::to_string(esqlSession()->status);
    report += tstkIsEmpty() ? ", stack empty" : ", stack not empty";
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "msgn 279\nrecovery 2\nresult -3 status -99, stack empty");
}

TEST_F(TempStackTest, NothingIsHandedOutAfterDestroy) {
  create(9);
  // Opened while the stack still exists, so that the extend and size calls below get an item of
  // the stack that was given up.
  ValueCell* open = tstkOpenItem();
  tstkDestroy();
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"alloc", [] { tstkAlloc(8); }},
      {"allocz", [] { tstkAllocZ(8); }},
      {"new item", [] { tstkNewItem(8); }},
      {"open", [] { tstkOpenItem(); }},
      {"extend", [&] { tstkExtendItem(open); }},
      {"size", [&] { tstkSizeItem(open, 8); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(unwind_status(call), 2) << name;
  // The one call that does not unwind: it answers null, just as it does when the space runs out.
  EXPECT_EQ(tstkTryAlloc(8), nullptr);
}

TEST_F(TempStackTest, ItemsOpenExtendAndClose) {
  create(40);
  ValueCell* item = tstkOpenItem();
  EXPECT_TRUE(aligned8(item));
  // An open item takes 32000 bytes with its 16-byte header, leaving 31984. Extending it brings the
  // capacity itself to 32000.
  EXPECT_EQ(item->capacity, 31984);
  tstkExtendItem(item);
  EXPECT_EQ(item->capacity, 32000);

  struct Case {
    uint8_t type;
    int16_t length;
    size_t size;
  };
  const Case cases[] = {{kTypeInteger, 4, 24}, {kTypeCharacter, 100, 112}, {kTypeRaw, 9, 24},
                        {kTypeCharacter, 7, 24}, {kTypeCharacter, 9, 24}};
  for (const Case& c : cases) {
    ValueCell* cell = tstkOpenItem();
    cell->type = c.type;
    cell->length = c.length;
    tstkCloseItem(cell);
    // Closing cuts the item to its data size, rounded up to 8 and at least 24. Character 100 needs
    // 109 and takes 112; integer 4 needs 16 and still takes 24.
    EXPECT_EQ(static_cast<size_t>(tstkBounds().top - reinterpret_cast<uint8_t*>(cell)), c.size)
        << int{c.type} << "/" << c.length;
    EXPECT_EQ(cell->capacity, c.size - 16);
  }

  ValueCell* sized = tstkNewItem(20);
  // 20 is rounded to 24, plus the header of 16 makes 40. Resizing to 50 moves the top to 56 + 16 =
  // 72 bytes past the same cell.
  EXPECT_EQ(tstkBounds().top, reinterpret_cast<uint8_t*>(sized) + 40);
  tstkSizeItem(sized, 50);
  EXPECT_EQ(tstkBounds().top, reinterpret_cast<uint8_t*>(sized) + 72);
  EXPECT_EQ(sized->capacity, 56);
}

TEST_F(TempStackTest, ItemOpenedNearTheSoftEndGetsTheReserve) {
  create(9);
  tstkAlloc(9192);  // 8 bytes before the soft end
  ValueCell* item = tstkOpenItem();
  EXPECT_EQ(messages(), (std::vector<int64_t>{5635}));
  // Between the top at 9192 and the hard end at 10232 lie 1040 bytes. Opening the item already
  // claims the reserve, so the extension afterwards has nothing to add.
  EXPECT_EQ(item->capacity, 1040 - 16);  // up to the hard end
  tstkExtendItem(item);
  EXPECT_EQ(item->capacity, 1024);
}

TEST_F(TempStackTest, ItemDataSizeFollowsTheType) {
  struct Case {
    uint8_t type;
    int16_t length;
    int16_t flags;
    uint8_t value1;
    uint8_t value7;
    size_t size;
    bool message51;
  };
  // Character, rowid and text items need length + 9, raw and bytes items length + 8, and no result
  // is below 16: character 3 would need 12 and gives 16. A decimal adds value[1] to 11, a counted
  // item value[7] to 15. Integers ignore the length, and the unknown type 99 falls back to 16 with
  // message 51.
  const Case cases[] = {
      {kTypeCharacter, 100, 0, 0, 0, 109, false},
      {kTypeCharacter, 100, kCellUnknown, 0, 0, 16, false},
      {kTypeRaw, 100, 0x0800, 0, 0, 16, false},  // a bit of 0xCBFF: no value kept
      {kTypeCharacter, 3, 0, 0, 0, 16, false},
      {kTypeRowid, 10, 0, 0, 0, 19, false},
      {kItemText, 8, 0, 0, 0, 17, false},
      {kTypeRaw, 20, 0, 0, 0, 28, false},
      {kItemBytes106, 8, 0, 0, 0, 16, false},
      {kTypeDecimal, 0, 0, 10, 0, 21, false},
      {kItemCounted, 0, 0, 0, 9, 24, false},
      {kTypeInteger, 500, 0, 0, 0, 16, false},
      {kTypeShort, 2, 0, 0, 0, 16, false},
      {99, 50, 0, 0, 0, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
    // Clears the recorded calls so that a message from an earlier case is not counted again.
    dvzfake::reset();
    ValueCell cell{};
    cell.type = c.type;
    cell.length = c.length;
    cell.flags = c.flags;
    cell.value[1] = c.value1;
    cell.value[7] = c.value7;
    EXPECT_EQ(itemDataSize(&cell), c.size);
    EXPECT_EQ(messages(), c.message51 ? std::vector<int64_t>{51} : std::vector<int64_t>{});
  }
}

TEST_F(TempStackTest, ScalarsLiveInTheValueBytes) {
  ValueCell cell{};
  // The number needs more than 32 bits, so a store or load that is too narrow would change it.
  cellSet<int64_t>(&cell, -123456789012345);
  EXPECT_EQ(cellGet<int64_t>(&cell), -123456789012345);
  void* handle = &cell;
  cellSet(&cell, handle);
  EXPECT_EQ(cellGet<void*>(&cell), handle);
}

}  // namespace
