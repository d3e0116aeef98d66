/*
 * Exercises the directory of loaded procedures and the segments they own, from creation through
 * eviction and unloading to the choice of a text language. Most cases build a descriptor, by the
 * fixture's named() or by rcProcNew, change its use count, flags or stamp, call one operation and
 * then read the global state directly: rcProcDir for the directory, xbRegs for the segment table,
 * rcContext for the current bases. The binding cases follow a fixed order: compile a sample,
 * create, name and register the descriptor, bind its segments, load the segment table, release,
 * unload. Messages are compared through the record that dvzfake keeps.
 */
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/support/condition.h"
#include "proc_cache_fixture.h"

namespace {

using dvztest::Args;
using dvztest::ProcCacheTest;

// Indexes the table without a range check, so the number must be one that xbSegmentAlloc or a
// descriptor gave, not -1 or kXbNoSegment.
int16_t useCountOf(uint16_t segment) { return xbRegs.table[segment].useCount; }
// A freed entry is recognised by its size of 0; its other fields are not looked at.
bool segmentLive(uint16_t segment) { return xbRegs.table[segment].size != 0; }

// The name is compared whole and with case: neither the lower-case form nor a leading part of the
// name finds the descriptor.
TEST_F(ProcCacheTest, LookupFindsTheExactNameOnly) {
  ProcDesc* proc = named("SELECT a FROM t");
  EXPECT_EQ(rcProcLookup("SELECT a FROM t"), proc);
  EXPECT_EQ(rcProcLookup("select a from t"), nullptr);
  EXPECT_EQ(rcProcLookup("SELECT a FROM"), nullptr);
  EXPECT_EQ(rcProcDir.loadedCount, 1);
}

// New descriptors and rcProcStamp draw on one counter: two descriptors take 1 and 2, so the direct
// call gets 3. Unloading also clears the caller's pointer, which is why it takes its address.
TEST_F(ProcCacheTest, StampsCountFromOne) {
  ProcDesc* first = rcProcNew();
  ProcDesc* second = rcProcNew();
  EXPECT_EQ(first->cr_lastuse, 1u);
  EXPECT_EQ(second->cr_lastuse, 2u);
  EXPECT_EQ(rcProcStamp(), 3u);
  rcProcUnload(&first);
  rcProcUnload(&second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(rcProcDir.loadedCount, 0);
}

// The result is 1 when the names were set and 0 when nothing changed. The null name is refused and
// leaves the descriptor nameless, so the second call succeeds; the third finds a name and leaves
// both "p" and "p.r" in place.
TEST_F(ProcCacheTest, NamesAreSetOnlyOnANamelessDescriptor) {
  ProcDesc* proc = rcProcNew();
  EXPECT_EQ(crEntrySetNames(proc, nullptr, "p.r"), 0);
  EXPECT_EQ(crEntrySetNames(proc, "p", "p.r"), 1);
  EXPECT_EQ(crEntrySetNames(proc, "q", "q.r"), 0);
  EXPECT_STREQ(proc->name, "p");
  EXPECT_STREQ(proc->rcodePath, "p.r");
  rcProcUnload(&proc);
}

// One row describes a directory of five descriptors p0 to p4, filled in that order, and what
// asking for a sixth must do to it.
struct DirectoryCase {
  const char* name;
  int inUse;            // of the five first descriptors, how many are in use
  bool hardLimit;
  int sizeAfter;
  std::vector<int64_t> messages;
  // Refers to p0, the first created and so the one with the lowest stamp.
  bool oldestGone;
  // Whether bit 0x02 of ConditionWord must be set afterwards.
  bool interrupt;
};

TEST_F(ProcCacheTest, FullDirectoryEvictsTheOldestIdleOrGrows) {
  const DirectoryCase cases[] = {
      {"five idle: the oldest goes", 0, false, 5, {}, true, false},
      {"oldest in use: the next oldest goes", 1, false, 5, {}, false, false},
      {"all in use: grows to 7", 5, false, 7, {kMsgDirectoryGrown}, false, false},
      {"all in use, hard limit", 5, true, 7, {kMsgDirectoryGrown, kMsgDirectoryHardLimit}, false, true},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's own steps by hand, so that each row starts from a fresh state and not
    // from the directory the row before has grown or evicted from.
    TearDown();
    SetUp();
    drargs().procDirectory = 5;
    if (c.hardLimit) drargsSet(StartupKey::HardLimit, "");
    // Restarted because the manager set up by the fixture came before the size of 5 was asked for.
    rcProcManagerShutdown();
    rcProcManagerInit();
    std::vector<uint16_t> segments;
    for (int i = 0; i < 5; ++i) {
      // The uses go to the oldest first. With inUse 1, p0 is busy and p1 becomes the oldest idle
      // one; with 5, none is left to evict.
      ProcDesc* proc = named(("p" + std::to_string(i)).c_str(), i < c.inUse ? 1 : 0);
      // The number is kept apart, since the descriptor may be gone by the time the segment is
      // checked.
      segments.push_back(proc->ivSeg);
    }
    dvzfake::reset();
    ProcDesc* sixth = rcProcNew();
    ASSERT_NE(sixth, nullptr);
    // Growth is from 5 to 7 even under the hard limit: that key adds a second message and the
    // condition bit, but the sixth descriptor is still handed out.
    EXPECT_EQ(rcProcDir.size, c.sizeAfter);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_EQ(rcProcLookup("p0") == nullptr, c.oldestGone);
    EXPECT_EQ(segmentLive(segments[0]), !c.oldestGone);
    if (c.inUse == 1) {
      EXPECT_EQ(rcProcLookup("p1"), nullptr);
    }
    EXPECT_EQ((ConditionWord.load() & 0x02) != 0, c.interrupt);
    rcProcUnload(&sixth);
  }
}

TEST_F(ProcCacheTest, TheCurrentProcedureIsNeverEvicted) {
  drargs().procDirectory = 5;
  rcProcManagerShutdown();
  rcProcManagerInit();
  for (int i = 0; i < 5; ++i) named(("p" + std::to_string(i)).c_str());
  // p0 is idle and oldest, so it would be the one to go; being current protects it, and p1 goes in
  // its place.
  rcProcDir.current = rcProcLookup("p0");
  ProcDesc* sixth = rcProcNew();
  EXPECT_NE(rcProcLookup("p0"), nullptr);
  EXPECT_EQ(rcProcLookup("p1"), nullptr);
  rcProcUnload(&sixth);
}

// Four descriptors, of which two must stay: the one with a use and the one whose status is
// kCompileStatusKeep. A negative status alone does not protect, as the one with -1 shows.
TEST_F(ProcCacheTest, IdleUnloadKeepsThoseInUseAndStatusMinus200) {
  named("idle");
  named("busy", 1);
  named("kept")->compileStatus = kCompileStatusKeep;
  named("failed")->compileStatus = -1;
  rcProcUnloadIdle();
  EXPECT_EQ(rcProcLookup("idle"), nullptr);
  EXPECT_EQ(rcProcLookup("failed"), nullptr);
  EXPECT_NE(rcProcLookup("busy"), nullptr);
  EXPECT_NE(rcProcLookup("kept"), nullptr);
  EXPECT_EQ(rcProcDir.loadedCount, 2);
}

TEST_F(ProcCacheTest, UnloadReleasesEverySegmentOnce) {
  ProcDesc* proc = named("p");
  const uint16_t iv = proc->ivSeg;
  // A new segment starts with a count of 1 and rcSegUse makes it 2. The unload gives back the
  // descriptor's share, leaving 1, while the iv segment, held by the descriptor alone, is freed.
  const uint16_t shared = xbSegmentAlloc(8);
  rcSegUse(shared);  // held by the test too
  proc->acodeSegs[0] = static_cast<int16_t>(shared);
  rcProcUnload(&proc);
  EXPECT_FALSE(segmentLive(iv));
  ASSERT_TRUE(segmentLive(shared));
  EXPECT_EQ(useCountOf(shared), 1);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(ProcCacheTest, UnloadInUseShowsTheMessage) {
  ProcDesc* proc = named("p", 1);
  // Made current as well, to show that unloading clears rcProcDir.current even when the descriptor
  // still had a use.
  rcProcDir.current = proc;
  rcProcUnload(&proc);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgUnloadInUse}));
  EXPECT_EQ(rcProcDir.current, nullptr);
}

// "kept" has stamp 1 and two uses, "stale" stamp 2 and one. The first rcProcDone leaves a use
// open, so the stamp stays 1; the second ends the last use and gives a stamp above 2. "kept",
// marked kSaveCompiled, survives its last use, while "stale" is unloaded at its own.
TEST_F(ProcCacheTest, DoneRestampsAndUnloadsAStaleProcedure) {
  ProcDesc* kept = named("kept", 2);
  kept->cr_save = kSaveCompiled;
  named("stale", 1);
  rcProcDone(kept);
  EXPECT_EQ(kept->cr_lastuse, 1u);
  rcProcDone(kept);
  EXPECT_GT(kept->cr_lastuse, 2u);
  rcProcDone(rcProcLookup("stale"));
  EXPECT_EQ(rcProcLookup("stale"), nullptr);
  EXPECT_NE(rcProcLookup("kept"), nullptr);
}

// ---- Segment use counts -------------------------------------------------------

TEST_F(ProcCacheTest, ReleaseUnpinsAtOneAndFreesAtZero) {
  uint16_t segment = xbSegmentAlloc(32);
  rcSegUse(segment);
  // The result tells whether this call did the pinning, so a second call on a pinned segment gives
  // false.
  ASSERT_TRUE(rcSegPin(segment));
  EXPECT_FALSE(rcSegPin(segment));
  rcSegRelease(&segment, true);  // 2 -> 1
  EXPECT_EQ(useCountOf(segment), 1);
  EXPECT_FALSE(xbRegs.table[segment].block.flags & kXbPinned);
  // Needed because the last release overwrites the variable with kXbNoSegment, while the table
  // entry must still be checked.
  const uint16_t number = segment;
  rcSegRelease(&segment, true);  // 1 -> 0
  EXPECT_EQ(segment, kXbNoSegment);
  EXPECT_FALSE(segmentLive(number));
  EXPECT_EQ(xbRegs.bytesInUse, 0u);
}

TEST_F(ProcCacheTest, LastReleaseGivesTheSwapBlocksBack) {
  uint16_t segment = xbSegmentAlloc(5000);
  std::memset(xbSegmentData(segment), 0x5A, 5000);
  ASSERT_EQ(xbSegmentSwapOut(segment), 0);
  ASSERT_GE(xbRegs.table[segment].swapPosition, 0);
  // Read before the release, which resets the segment variable and with it the way to the entry.
  const int32_t position = xbRegs.table[segment].swapPosition;
  rcSegRelease(&segment, true);
  EXPECT_EQ(segment, kXbNoSegment);
  // The blocks are free again: the next segment swapped takes the same place.
  const uint16_t next = xbSegmentAlloc(5000);
  ASSERT_EQ(xbSegmentSwapOut(next), 0);
  EXPECT_EQ(xbRegs.table[next].swapPosition, position);
}

TEST_F(ProcCacheTest, ReleaseAtZeroWritesTheTextAndFreesNothingTwice) {
  const uint16_t segment = xbSegmentAlloc(32);
  // Forces a count that the segment's life would not give: it is allocated yet has no use. The
  // release must write one msgt text and leave the count, the segment and the caller's number as
  // they were.
  xbRegs.table[segment].useCount = 0;
  uint16_t number = segment;
  rcSegRelease(&number, true);
  EXPECT_EQ(number, segment);
  EXPECT_EQ(useCountOf(segment), 0);
  EXPECT_TRUE(segmentLive(segment));
  const auto texts = dvzfake::calls_of("msgt");
  ASSERT_EQ(texts.size(), 1u);
  // Restores the count that fits a segment still allocated.
  xbRegs.table[segment].useCount = 1;
}

TEST_F(ProcCacheTest, NumbersBeyondTheTableAreReported) {
  rcSegUse(60000);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgSegBeyondTable}));
}

// ---- Binding and the segment table --------------------------------------------

void compileSample(bool twoActionLists, bool withText) {
  // The two fixed values ask for a frame and for no internal procedure.
  dvztest::compileSample({twoActionLists, withText, true, false});
}

// Binding turns each compiled list into a segment of its own, and an unused slot keeps -1. List
// bytes begin at offset 4, so the fill bytes 0x22 and 0x33 are looked for there. Unloading must
// bring bytesInUse back to 0.
TEST_F(ProcCacheTest, BindCopiesTheListsIntoSegmentsOfTheirSize) {
  compileSample(true, false);
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, "p", "p.r");
  rcProcRegister(proc);
  ASSERT_EQ(rcProcBindSegments(proc, nullptr, 0), 0);
  ASSERT_GE(proc->acodeSegs[0], 0);
  ASSERT_GE(proc->acodeSegs[1], 0);
  EXPECT_EQ(proc->acodeSegs[2], -1);
  EXPECT_EQ(proc->curAcodeSeg, static_cast<uint16_t>(proc->acodeSegs[0]));
  const SegEntry& first = xbRegs.table[proc->acodeSegs[0]];
  EXPECT_EQ(first.size, 44);  // offset 0 stays empty
  EXPECT_EQ(first.data[4], 0x22);
  EXPECT_EQ(xbRegs.table[proc->acodeSegs[1]].data[4], 0x33);
  EXPECT_EQ(proc->frameCount, 1);
  // Frame segments are indexed by frame number, so the single frame sits at index 1.
  EXPECT_EQ(proc->frameSegs[1].frameNumber, 1);
  EXPECT_EQ(proc->textCount, 0);
  EXPECT_EQ(proc->debugSeg, -1);
  EXPECT_GT(proc->totalBytes, 44 + 28);
  rcProcUnload(&proc);
  EXPECT_EQ(xbRegs.bytesInUse, 0u);
}

TEST_F(ProcCacheTest, TableLoadCountsUsesUnlessFlag8AndReleaseGivesThemBack) {
  compileSample(true, false);
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, "p", "p.r");
  rcProcRegister(proc);
  ASSERT_EQ(rcProcBindSegments(proc, nullptr, 0), 0);
  const uint16_t a0 = static_cast<uint16_t>(proc->acodeSegs[0]);
  const uint16_t a1 = static_cast<uint16_t>(proc->acodeSegs[1]);
  // Binding leaves each segment with a count of 1, the descriptor's own. A load with kLoadNoUse
  // keeps it at 1; the plain load below makes it 2 and pins the action segment but not the
  // expression segment; rcProcReleaseSegments takes back both the use and the pin.
  rcSegTableLoad(proc, kLoadNoUse);
  EXPECT_EQ(useCountOf(a0), 1);
  EXPECT_EQ(useCountOf(a1), 1);
  EXPECT_EQ(proc->textSeg, -1);
  EXPECT_EQ(rcContext.textBase, nullptr);
  rcSegTableLoad(proc, 0);
  EXPECT_EQ(useCountOf(a0), 2);
  EXPECT_TRUE(xbRegs.table[a0].block.flags & kXbPinned);
  EXPECT_EQ(rcContext.actionBase, xbRegs.table[a0].data);
  EXPECT_FALSE(xbRegs.table[proc->ecodeSegs[0]].block.flags & kXbPinned);
  rcProcReleaseSegments(proc);
  EXPECT_EQ(useCountOf(a0), 1);
  EXPECT_FALSE(xbRegs.table[a0].block.flags & kXbPinned);
  rcProcUnload(&proc);
}

// A procedure unloaded while it is the one the segment registers name
// (the statement procedures of a request freed at a commit) is forgotten
// there: nothing later reads its freed descriptor or segments.
TEST_F(ProcCacheTest, UnloadForgetsTheProcedureTheSegmentRegistersName) {
  compileSample(true, false);
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, "p", "p.r");
  rcProcRegister(proc);
  ASSERT_EQ(rcProcBindSegments(proc, nullptr, 0), 0);
  rcSegTableLoad(proc, kLoadNoUse);
  rcProcBindInitVal(proc);
  // Asserted first, because the nulls expected after the unload would prove nothing if the
  // registers had never named this procedure.
  ASSERT_EQ(rcContext.procedure, proc);
  ASSERT_NE(rcContext.initValBase, nullptr);
  rcProcReleaseSegments(proc);
  rcProcUnload(&proc);
  EXPECT_EQ(rcContext.procedure, nullptr);
  EXPECT_EQ(rcContext.initValBase, nullptr);
  EXPECT_EQ(rcContext.actionBase, nullptr);
  EXPECT_EQ(rcContext.expressionBase, nullptr);
  EXPECT_EQ(rcContext.actionSegs, nullptr);
}

// The language source is a plain function without arguments, so each row passes its list through
// this variable.
const char* g_languages = "";
const char* languages() { return g_languages; }

struct LanguageCase {
  const char* list;
  const char* chosen;
  bool defaultText;
};

// Binding with "french" makes two text segments, the default "?" at 0 and "french" at 1. For
// "german,french" the first entry has no segment, so the second is taken; "german" or an empty
// list falls back to "?". Case and trailing blanks do not matter, as "FRENCH  " shows.
TEST_F(ProcCacheTest, TextSegmentFollowsTheLanguageList) {
  compileSample(false, true);
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, "p", "p.r");
  rcProcRegister(proc);
  ASSERT_EQ(rcProcBindSegments(proc, "french", 0), 0);
  ASSERT_EQ(proc->textCount, 2);
  EXPECT_STREQ(proc->textSegs[0].language, "?");
  EXPECT_STREQ(proc->textSegs[1].language, "french");
  rcLanguageListSource = languages;
  const LanguageCase cases[] = {
      {"german,french", "french", false},
      {"german", "?", true},
      {"", "?", true},
      {"FRENCH  ", "french", false},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.list);
    g_languages = c.list;
    // Cleared so that kDirDefaultText from an earlier row cannot be mistaken for this row's
    // result.
    proc->crdir_flags = 0;
    rcSegTableLoad(proc, kLoadNoUse | kLoadKeepLanguage);
    ASSERT_NE(proc->curLanguage, nullptr);
    EXPECT_STREQ(proc->curLanguage, c.chosen);
    EXPECT_EQ((proc->crdir_flags & kDirDefaultText) != 0, c.defaultText);
    EXPECT_EQ(rcContext.textBase, xbRegs.table[proc->textSeg].data);
    EXPECT_STREQ(reinterpret_cast<const char*>(proc->textBase) + 4, "hello");
  }
  rcProcUnload(&proc);
}

TEST_F(ProcCacheTest, NoTextForTheListAndNoDefaultIsReported) {
  compileSample(false, true);
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, "p", "p.r");
  rcProcRegister(proc);
  ASSERT_EQ(rcProcBindSegments(proc, nullptr, 0), 0);
  // Renames the default "?" to "x", so neither "german" nor the fallback has a segment to offer.
  proc->textSegs[0].language[0] = 'x';
  rcLanguageListSource = languages;
  g_languages = "german";
  rcSegTableLoad(proc, kLoadNoUse);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgNoTextForLanguage}));
  EXPECT_EQ(proc->textSeg, -1);
  rcProcUnload(&proc);
}

}  // namespace

namespace {

struct ConversionCase {
  const char* name;
  uint8_t flags;
  const char* codePage;  // none: the descriptor has none
  int expected;
};

// Without kDirDefaultText the answer is 0 whatever the code page. With it, a missing code page
// gives 2, "undefined" in either case or the session's own gives 1, and another one gives 0.
TEST_F(ProcCacheTest, TextConversionTestOfTheSelectedText) {
  // A local copy, because one of the rows keeps a pointer into it.
  const std::string session = drargsText(StartupKey::CpInternal);
  const ConversionCase cases[] = {
      {"not the default text", 0, "undefined", 0},
      {"no code page", kDirDefaultText, nullptr, 2},
      {"undefined", kDirDefaultText, "UNDEFINED  ", 1},
      {"the session's", kDirDefaultText, session.c_str(), 1},
      {"another", kDirDefaultText, "ibm850-other", 0},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A zeroed descriptor outside the directory is enough, since only the two fields set here
    // differ between rows.
    ProcDesc proc{};
    proc.crdir_flags = c.flags;
    proc.crCodePage = const_cast<char*>(c.codePage);
    EXPECT_EQ(rcTextNeedsConversion(&proc), c.expected);
  }
}

}  // namespace
