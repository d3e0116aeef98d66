// The invariant checker: a table of faults planted into good procedures,
// each giving its own report, and random and mutated images through the
// disassembler and the checker (KV_RCODE_FUZZ_RUNS sets how many).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "devevoza/rcode/rcode_check.h"
#include "devevoza/rcode/rcode_dump.h"
#include "devevoza/rcode/rcode_walk.h"
#include "rcode_procedures.h"

namespace {

// Strips the segment number from a handle, leaving the byte offset that get, put and setWord take
// for the action and expression segments.
uint32_t at(SegHandle h) { return rcHandleOffset(h); }
// Gives back a copy of the record, so changing it leaves the image as it was. Changes go through
// editAcode.
BlockRecord blockAt(ImageBuilder& b, SegHandle h) { return b.get<BlockRecord>(b.acode, at(h)); }
SegHandle mainBlock(ImageBuilder& b) { return b.header().mainBlock; }
// The block opened by the first action of the procedure block's body.
SegHandle nestedBlock(ImageBuilder& b) {
  // Holds only where the procedure block's body starts with an open-block action, as it does in
  // the FOR EACH and FIND procedures. The offset is read as an OpenBlockAction without looking at
  // the action's code.
  return b.get<OpenBlockAction>(b.acode, at(blockAt(b, mainBlock(b)).bodyChain)).block;
}
// The first fetch action of the nested block's record phrase.
SegHandle firstFetch(ImageBuilder& b) {
  // findList is filled in by the two FOR EACH builders, so this suits those. The FIND procedure
  // keeps its fetches in the nested block's body chain instead.
  SegHandle node = blockAt(b, nestedBlock(b)).findList;
  return b.get<RecordPhraseNode>(b.acode, at(node)).fetchChain;
}
// The handle returned points into the expression segment, not the action segment. Of the builders,
// forEachBracketProcedure is the one that sets whereExpr.
SegHandle whereCell(ImageBuilder& b) { return b.get<FetchSpec>(b.acode, at(firstFetch(b))).whereExpr; }
template <class T, class F>
void editAcode(ImageBuilder& b, SegHandle h, F edit) {
  // Reads the record, lets the caller change the copy and writes it back at the same offset, so no
  // other handle moves. T must be the type stored at h, because the bytes are taken as they are.
  T record = b.get<T>(b.acode, at(h));
  edit(record);
  b.put(b.acode, at(h), record);
}
// Does for the header what editAcode does for action records: the edit works on a copy, and
// setHeader stores it.
void editHeader(ImageBuilder& b, const std::function<void(ProcedureHeader&)>& edit) {
  ProcedureHeader h = b.header();
  edit(h);
  b.setHeader(h);
}

// One row of the table: a procedure without findings, one change to its bytes, and the fault the
// checker has to report first.
struct PlantedFault {
  const char* name;
  std::function<ImageBuilder()> build;
  std::function<void(ImageBuilder&)> plant;
  RcFault expected;
};

// Each row builds its own image, so rows can't affect each other and their order is free. A change
// should break one rule and keep the neighbouring ones, or another fault may be reported first.
const PlantedFault kPlantedFaults[] = {
    {"chain cycle", cursorProcedure,
     [](ImageBuilder& b) {
       SegHandle first = blockAt(b, mainBlock(b)).bodyChain;
       // Follows the links to the last action, whose next is 0. In the cursor procedure that is
       // the closing marker, the fourth action.
       SegHandle h = first;
       while (b.get<StatementHead>(b.acode, at(h)).next) h = b.get<StatementHead>(b.acode, at(h)).next;
       // The link is the first word of an action, so writing at the action's own offset replaces
       // the ending 0 and closes the loop.
       b.setWord(b.acode, at(h), first);
     },
     RcFault::ChainCycle},
    {"shared tail", findFirstNextProcedure,
     [](ImageBuilder& b) {
       // The FIND NEXT action, which the nested block's body already reaches through FIND FIRST.
       // Hanging it on the procedure block's endChain as well makes two chains run into the same
       // action without forming a cycle.
       SegHandle second = b.get<StatementHead>(b.acode, at(blockAt(b, nestedBlock(b)).bodyChain)).next;
       editAcode<BlockRecord>(b, mainBlock(b), [&](BlockRecord& r) { r.endChain = second; });
     },
     RcFault::SharedTail},
    {"handle past the segment", forEachBracketProcedure,
     [](ImageBuilder& b) {
       editAcode<FetchSpec>(b, firstFetch(b), [&](FetchSpec& f) {
         // Taking the offset from the segment's present size keeps it 64 bytes past the end even
         // if the builder's expressions grow.
         f.whereExpr = rcMakeHandle(0, static_cast<uint32_t>(b.ecode.size()) + 64);
       });
     },
     RcFault::OutOfRange},
    {"segment that does not exist", forEachBracketProcedure,
     [](ImageBuilder& b) { editAcode<FetchSpec>(b, firstFetch(b), [](FetchSpec& f) { f.whereExpr |= 1; }); },
     RcFault::NoSegment},
    {"odd alignment", forEachByProcedure,
     [](ImageBuilder& b) { editHeader(b, [](ProcedureHeader& h) { h.sortRecordChain += 2; }); },
     RcFault::Misaligned},
    {"cell length off by 4", forEachBracketProcedure,
     [](ImageBuilder& b) {
       // The WHERE cell is the last one in the segment and takes 8 + 12 + 20 = 40 bytes. With a
       // first operand of 16 it claims 44, and without these 4 bytes it would run past the
       // segment's end, which is a different fault.
       b.ecode.resize(b.ecode.size() + 4, 0);  // room for the longer operand
       // The word at +2 is the first operand's length. 16 is still a multiple of 4, so what
       // remains wrong is the disagreement with the operand's own size.
       b.setWord(b.ecode, at(whereCell(b)) + 2, 16);  // the field cell is 12 bytes
     },
     RcFault::CellLengthOff},
    {"cell operand length not a multiple of 4", forEachBracketProcedure,
     [](ImageBuilder& b) { b.setWord(b.ecode, at(whereCell(b)) + 2, 6); },
     RcFault::CellNotAligned},
    {"no such operator", forEachBracketProcedure,
     [](ImageBuilder& b) { b.ecode[at(whereCell(b)) + 1] = 57; },
     RcFault::CellBadOpcode},
    {"unknown code", cursorProcedure,
     [](ImageBuilder& b) {
       // Changes the code of the opening marker alone; its link to the next action stays valid.
       editAcode<StatementHead>(b, blockAt(b, mainBlock(b)).bodyChain, [](StatementHead& s) { s.code = 26; });
     },
     RcFault::UnhandledAction},
    {"block ids out of order", forEachByProcedure,
     [](ImageBuilder& b) { editAcode<BlockRecord>(b, nestedBlock(b), [](BlockRecord& r) { r.blockId = 2; }); },
     RcFault::BlockOrder},
    {"lastNestedId short of the nested blocks", forEachByProcedure,
     [](ImageBuilder& b) { editAcode<BlockRecord>(b, mainBlock(b), [](BlockRecord& r) { r.lastNestedId = 0; }); },
     RcFault::LastNestedId},
    {"depth off", forEachByProcedure,
     [](ImageBuilder& b) { editAcode<BlockRecord>(b, nestedBlock(b), [](BlockRecord& r) { r.depth = 2; }); },
     RcFault::BlockDepth},
    {"non-zero padding (scope pointer)", emptyProcedure,
     [](ImageBuilder& b) {
       editAcode<BlockRecord>(b, mainBlock(b), [](BlockRecord& r) { r.reserved52 = 0x1234; });
     },
     RcFault::NonZeroReserved},
    {"non-zero unnamed header word", emptyProcedure,
     [](ImageBuilder& b) { editHeader(b, [](ProcedureHeader& h) { h.reserved46 = 8; }); },
     RcFault::NonZeroReserved},
    {"FIND node with the identifier-present bit", forEachBracketProcedure,
     [](ImageBuilder& b) { editAcode<FetchSpec>(b, firstFetch(b), [](FetchSpec& f) { f.findFlags |= 0x80; }); },
     RcFault::UnwrittenBit},
    {"iterating block without the next-allowed bit", forEachByProcedure,
     [](ImageBuilder& b) {
       // singlePass stays 0, so the block still iterates while kBlockNextAllowed is gone.
       editAcode<BlockRecord>(b, nestedBlock(b), [](BlockRecord& r) { r.optionFlags = 0; });
     },
     RcFault::BlockFlags},
    {"buffer scope past the header's tables", findFirstNextProcedure,
     [](ImageBuilder& b) {
       // The header counts one table, so 0 is the only valid id and 1 is the first one outside.
       editAcode<BufferPairElement>(b, blockAt(b, nestedBlock(b)).bufferScopes,
                                    [](BufferPairElement& e) { e.tableId = 1; });
     },
     RcFault::ScopeTableId},
    {"sort-record chain longer than the record-phrase count", forEachByProcedure,
     [](ImageBuilder& b) { editHeader(b, [](ProcedureHeader& h) { h.recordPhraseCount = 0; }); },
     RcFault::SortChainTooLong},
    {"plain MEMPTR variable in the global chain", memptrProcedure,
     [](ImageBuilder& b) {
       // Handles into the initial-value segment serve as byte offsets directly, without at(),
       // since they carry no segment number.
       SegHandle global = b.header().globalMemptrChain;
       MemptrVarRecord record = b.get<MemptrVarRecord>(b.iv, global);
       record.sharingState = 0;
       b.put(b.iv, global, record);
     },
     RcFault::MemptrChain},
    {"MEMPTR variable of a nested routine", memptrProcedure,
     [](ImageBuilder& b) {
       // The same fault as the row above, reached through the other chain and another field.
       SegHandle plain = b.header().memptrChain;
       MemptrVarRecord record = b.get<MemptrVarRecord>(b.iv, plain);
       record.routineId = 2;
       b.put(b.iv, plain, record);
     },
     RcFault::MemptrChain},
    {"text past the text segment", memptrProcedure,
     [](ImageBuilder& b) { b.text.back() = 'x'; },
     RcFault::BadText},
    {"select-list item code past its record", cursorProcedure,
     [](ImageBuilder& b) {
       // The cursor action comes second, after the opening marker.
       SegHandle cursor = b.get<StatementHead>(b.acode, at(blockAt(b, mainBlock(b)).bodyChain)).next;
       SegHandle select = b.get<SqlCursorAction>(b.acode, at(cursor)).selectList;
       // The item table starts at byte 40 and counts in words from the start of the record. The
       // good value is 24, which is byte 48.
       b.setWord(b.acode, at(select) + 40, 40);  // item 0 at word 40: byte 80 of a 76-byte record
     },
     RcFault::OutOfRange},
    {"initial-value segment without a header", emptyProcedure,
     [](ImageBuilder& b) { b.iv.resize(40); },
     RcFault::NoHeader},
    {"segment over its limit", emptyProcedure,
     [](ImageBuilder& b) { b.acode.resize(kRcSegmentLimit + 4, 0); },
     RcFault::SegmentTooLarge},
};

}  // namespace

// Only the first finding is compared, because one damaged record may well lead to further reports.
TEST(RcodeCheck, EachPlantedFaultGivesItsOwnReport) {
  for (const PlantedFault& planted : kPlantedFaults) {
    SCOPED_TRACE(planted.name);
    ImageBuilder b = planted.build();
    planted.plant(b);
    std::vector<RcFinding> findings = rcCheck(b.image());
    // Has to be fatal, since front() on an empty vector is undefined. A failure here ends the
    // whole test, so later rows don't run.
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(findings.front().fault, planted.expected) << rcFindingText(findings.front());
    // The listing shows the same report where the fault was met.
    EXPECT_NE(rcDisassemble(b.image()).find("!! " + rcFindingText(findings.front())), std::string::npos);
  }
}

TEST(RcodeCheck, FindingsNameTheFaultAndThePlace) {
  ImageBuilder b = findFirstNextProcedure();
  SegHandle scope = blockAt(b, nestedBlock(b)).bufferScopes;
  editAcode<BufferPairElement>(b, scope, [](BufferPairElement& e) { e.tableId = 5; });
  std::vector<RcFinding> findings = rcCheck(b.image());
  // Unlike the table test, this one demands that a single bad table id gives exactly one finding.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].place, rcPlace(RcSeg::Acode, scope));
  // The space after 5 is part of the comparison, so a longer number such as 50 would not match.
  // The wording after it is left open.
  std::string expected = "scope-table-id at " + rcPlaceName(findings[0].place) + ": table id 5 ";
  EXPECT_EQ(rcFindingText(findings[0]).substr(0, expected.size()), expected);
}

namespace {

int fuzzRuns() {
  const char* text = std::getenv("KV_RCODE_FUZZ_RUNS");
  // Text that isn't a number becomes 0, which the fuzz test rejects instead of passing with no
  // runs.
  return text ? std::atoi(text) : 10000;
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// A random image whose header handles mostly land inside the segments, so
// that the walk goes deep rather than stopping at the first handle.
ImageBuilder randomImage(std::mt19937& rng) {
  ImageBuilder b;
  // Clearing the low two bits gives a multiple of 4 from 0 to most - 4: a draw of 1023 for 1024
  // becomes 1020. Segments can therefore be empty.
  auto size = [&](size_t most) { return static_cast<size_t>(rng() % most) & ~size_t{3}; };
  b.acode = randomBytes(rng, size(1024));
  b.ecode = randomBytes(rng, size(512));
  // Always leaves room for a whole header, so the walk isn't stopped by a missing one.
  b.iv = randomBytes(rng, sizeof(ProcedureHeader) + size(256));
  b.text = randomBytes(rng, size(128));
  // Overwrites about half of the words with values below the segment's size. Writing the bound as
  // i + 1 < size also holds for an empty segment, where size - 1 would wrap round.
  for (size_t i = 0; i + 1 < b.acode.size(); i += 2)
    if (rng() % 2 && !b.acode.empty()) b.setWord(b.acode, static_cast<uint32_t>(i), static_cast<uint16_t>(rng() % b.acode.size()));
  return b;
}

// Overwrites one to eight bytes without changing a segment's length. A draw may hit an empty
// segment or repeat the old value, so an image can come out unchanged.
void mutate(std::mt19937& rng, ImageBuilder& b) {
  std::vector<uint8_t>* segments[] = {&b.acode, &b.ecode, &b.iv, &b.text};
  int flips = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < flips; ++i) {
    std::vector<uint8_t>& segment = *segments[rng() % 4];
    if (segment.empty()) continue;
    segment[rng() % segment.size()] = static_cast<uint8_t>(rng());
  }
}

}  // namespace

TEST(RcodeFuzz, RandomAndMutatedImagesNeverCrash) {
  const int runs = fuzzRuns();
  ASSERT_GT(runs, 0);
  // The fixed seed makes each run with the same count see the same images, so a failure can be
  // repeated.
  std::mt19937 rng(80);
  const auto& procedures = allProcedures();
  // Counts images with findings, not findings. Random images are half of the runs, so the bound of
  // a quarter at the end (2500 of 10000) leaves room for those without any.
  size_t faulty = 0;
  for (int run = 0; run < runs; ++run) {
    // Odd runs take a random image, even runs a good procedure that is then mutated.
    ImageBuilder b = run % 2 ? randomImage(rng) : procedures[rng() % procedures.size()].build();
    if (run % 2 == 0) mutate(rng, b);
    // One walk is both the disassembly and the check.
    RcWalkResult walk = rcWalk(b.image());
    faulty += walk.findings.empty() ? 0 : 1;
    ASSERT_FALSE(walk.listing.empty());
  }
  // Nearly every random image is damaged somewhere.
  EXPECT_GT(faulty, static_cast<size_t>(runs) / 4);
}
