// BUFFER-COMPARE over builder-made procedures: the source, the target and
// the result are variable records standing in the activation's buffer
// slots 0, 1 and 2 (an INTEGER "num" at position 2 and a CHARACTER "name"
// at 3; the result record's CHARACTER at 2 and LOGICAL at 3).
#include "devevoza/rcode/rcode_layout.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

constexpr int16_t kNum = 2;
constexpr int16_t kName = 3;
constexpr int16_t kTextResult = 2;
constexpr int16_t kLogicalResult = 3;

// Both records are made from the same type list, so a field stands at the same position on each
// side. The order of the pairs is the order in which differing names are listed.
const BufferComparePair kNumPair{0, kTypeInteger, 0, kNum, kNum, kNum, 0};
const BufferComparePair kNamePair{0, kTypeCharacter, 0, kName, kName, kName, 0};

// One comparison and what it should give. The expected texts are in the form interpVariableShown
// prints: a CHARACTER in quotes, a LOGICAL as its value and type number, so "1 type 3" is true and
// "0 type 3" is false.
struct CompareCase {
  const char* label;
  int32_t sourceNum, targetNum;
  const char* sourceName;
  const char* targetName;
  uint8_t flags;
  std::string text;     // the CHARACTER result
  std::string logical;  // the LOGICAL result
};

class BufferCompare : public InterpTest {
 protected:
  // Runs probe 1 (the records go into the slots), the compare (tag 2),
  // probe 3 (the slots go back); the result record's two values.
  std::pair<std::string, std::string> runCompare(const CompareCase& c, Stmt::BufferCompareShape shape,
                                                 bool sourceRecord = true) {
    RecordBuffer* source = interpVariablesMake({kTypeInteger, kTypeCharacter});
    RecordBuffer* target = interpVariablesMake({kTypeInteger, kTypeCharacter});
    RecordBuffer* result = interpVariablesMake({kTypeCharacter, kTypeLogical});
    BufferSlot slots[4]{};
    slots[0].buffer = source;
    slots[1].buffer = target;
    slots[2].buffer = result;
    // Ends the slot array after the three records.
    slots[3].end = 1;
    // Filled by probe 1 and read by probe 3; both lambdas capture it by reference, so it has to
    // outlive the run.
    BufferSlot* own = nullptr;
    // Taken before the run because probe 1 may clear the pointer, and probe 3 needs the old value
    // to put back.
    picb* sourceImage = bfDesc(source)->image;
    // The swap has to happen inside a probe, since the procedure's activation is current only
    // while the procedure runs. The image is cleared after the values are set, so the source has
    // lost its record by the time the compare reads it.
    on(1, [&] {
      interpVariableSetInt(source, kNum, c.sourceNum);
      interpVariableSetInt(target, kNum, c.targetNum);
      fldSetValueArgs(source, kName, interpTextCell(c.sourceName), 0);
      fldSetValueArgs(target, kName, interpTextCell(c.targetName), 0);
      if (!sourceRecord) bfDesc(source)->image = nullptr;
      own = rnActivationCurrent->buffers;
      rnActivationCurrent->buffers = slots;
      return 0;
    });
    // The slots array is a local of this function, so the activation must have its own slots back
    // before it ends. The source's image is restored here too, ahead of interpVariablesFree.
    on(3, [&] {
      rnActivationCurrent->buffers = own;
      bfDesc(source)->image = sourceImage;
      return 0;
    });
    shape.resultBuffer = 2;
    shape.lineTag = 2;
    Proc proc;
    // Probe 3 runs at the block's end, after a failed statement too.
    proc.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::BufferCompare(shape)}),
                     .atEnd = Stmt::Expression(kProbe, 3)}));
    runByName(proc, "compare.p");
    // The values are copied out as strings before the records are freed.
    std::pair<std::string, std::string> shown{interpVariableShown(result, kTextResult),
                                              interpVariableShown(result, kLogicalResult)};
    interpVariablesFree();
    // One test calls this function many times, so the segment lists are emptied for the next
    // procedure built.
    rcSegPoolsRelease();
    rcSegPoolsInit();
    return shown;
  }
};

TEST_F(BufferCompare, TheDifferingFieldsAreNamedOrTheRecordsFoundEqual) {
  const CompareCase cases[] = {
      {"equal records", 1, 1, "abc", "abc", 0, "\"\"", "1 type 3"},
      {"both fields differ: named in pair order", 1, 2, "abc", "xyz", 0, "\"num,name\"", "0 type 3"},
      {"letters of another case are equal", 1, 1, "abc", "ABC", 0, "\"\"", "1 type 3"},
      {"CASE-SENSITIVE", 1, 1, "abc", "ABC", kCompareCaseSensitive, "\"name\"", "0 type 3"},
      {"BINARY", 1, 1, "abc", "ABC", kCompareBinary, "\"name\"", "0 type 3"},
      {"trailing blanks are equal but not in BINARY", 1, 1, "abc", "abc  ", kCompareBinary, "\"name\"",
       "0 type 3"},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case runs twice, once for each form of the result. With CASE-SENSITIVE, "abc" against
    // "ABC" gives the text "name" in the first run and the logical 0 in the second.
    for (const bool logical : {false, true}) {
      dvzfake::reset();
      trace.clear();
      const uint8_t flags = static_cast<uint8_t>(c.flags | kCompareSaveResult | (logical ? kCompareLogical : 0));
      const auto [text, truth] =
          runCompare(c, {.pairs = {kNumPair, kNamePair}, .names = {"num", "name"}, .flags = flags,
                         .resultField = logical ? kLogicalResult : kTextResult});
      EXPECT_EQ(logical ? truth : text, logical ? c.logical : c.text);
      // The record has a field for each form, and the one not asked for must still show the
      // unknown value.
      EXPECT_EQ(logical ? text : truth, logical ? "? type 1" : "? type 3") << "the other result is left alone";
      // Only the two probes leave a trace; the compare's own tag 2 is not among them.
      EXPECT_EQ(trace, (std::vector<int>{1, 3}));
      EXPECT_TRUE(messages().empty());
    }
  }
}

// After the result is saved the statement's chain runs, then the block of
// each COMPARES clause whose WHEN condition is true.
TEST_F(BufferCompare, TheChainAfterTheResultAndTheClausesWhoseConditionHoldsRun) {
  // The logical text stays empty because this test doesn't check that result.
  const CompareCase c{"differing", 1, 2, "abc", "abc", 0, "\"num\"", ""};
  const auto [text, truth] =
      runCompare(c, {.pairs = {kNumPair, kNamePair},
                     .names = {"num", "name"},
                     .flags = kCompareSaveResult,
                     .resultField = kTextResult,
                     .afterSave = Stmt::Expression(kProbe, 10),
                     .compares = {{Expr::Const(1, kTypeLogical), Stmt::Expression(kProbe, 11)},
                                  {Expr::Const(0, kTypeLogical), Stmt::Expression(kProbe, 12)},
                                  {Expr::Unknown(kTypeLogical), Stmt::Expression(kProbe, 13)},
                                  {Expr::Const(1, kTypeLogical), Stmt::Expression(kProbe, 14)}}});
  EXPECT_EQ(text, c.text);
  // Probe 10 comes before the clauses. Clauses 11 and 14 both run, so a true condition doesn't end
  // the search, while the false condition (12) and the unknown one (13) are passed over.
  EXPECT_EQ(trace, (std::vector<int>{1, 10, 11, 14, 3}));
  EXPECT_TRUE(messages().empty());
}

TEST_F(BufferCompare, ASourceWithoutARecordFailsTheStatementAndSavesNothing) {
  const CompareCase c{"no source record", 1, 1, "abc", "abc", 0, "", ""};
  const auto [text, truth] = runCompare(
      c, {.pairs = {kNumPair}, .names = {"num"}, .flags = kCompareSaveResult, .resultField = kTextResult}, false);
  // The result still shows the unknown value, where equal records would have given an empty text.
  EXPECT_EQ(text, "? type 1");
  EXPECT_EQ(messages(), std::vector<int64_t>{5369});
}

}  // namespace
}  // namespace dvztest
