// Sequences through the exported calls on a generated database (4096-byte
// blocks: 1000 user sequences, "$" sequences from 1000 on).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"
#include "tools/kvdb/meta_catalogue.h"

namespace {

using dsmtest::Connected;

// A failed draw and a refused change have different statuses: a draw that would leave the bounds
// gives kOutOfBounds, while a refused set or a bad definition gives kOutOfBoundsOnChange.
// kNotFound answers calls made by number; a name lookup through dsmSeqGetID that finds nothing
// gives kSeqNotFound instead, so the two must not be swapped in an expectation.
constexpr int kOutOfBounds = -100009;
constexpr int kOutOfBoundsOnChange = -100013;
constexpr int kNotFound = -100010;
constexpr int kTaken = -100011;
constexpr int kExists = -100012;

// The default number -1 asks for the first free number, and any other value asks for exactly that
// one. After a successful create the struct holds the number assigned, which the tests then use
// for every later call.
DsmSequence definition(const std::string& name, int32_t initial, int32_t minimum, int32_t maximum,
                       int32_t increment, bool cycle, int16_t number = -1) {
  DsmSequence s{};
  s.initial = initial;
  s.minimum = minimum;
  s.maximum = maximum;
  s.increment = increment;
  s.cycle = cycle ? 1 : 0;
  s.number = number;
  // Copying at most one byte less than the field into the zeroed struct keeps the name terminated;
  // a longer name would be cut without any error.
  std::strncpy(s.name, name.c_str(), sizeof s.name - 1);
  return s;
}

// Creates a sequence in its own transaction: the dsm status.
int create(Connected& db, DsmSequence* s) {
  EXPECT_EQ(db.begin(), 0);
  const int status = dsmSeqCreate(db.context, s);
  // The commit also runs after a refused create, so the next begin() does not meet a transaction
  // still open.
  EXPECT_EQ(db.commit(), 0);
  return status;
}

// `name` is found as sequence `number`.
void expectFound(Connected& db, const char* name, int number) {
  int found = -1;
  EXPECT_EQ(dsmSeqGetID(db.context, name, &found), 0) << name;
  EXPECT_EQ(found, number) << name;
}

// Sequence `number`'s definition is `expected`'s.
void expectDefinition(Connected& db, int number, const DsmSequence& expected) {
  DsmSequence info{};
  // The number is the only input of dsmSeqInfo here; the call fills in the rest of the struct.
  info.number = static_cast<int16_t>(number);
  // A failed ASSERT returns from this helper only, so the calling test still runs on.
  ASSERT_EQ(dsmSeqInfo(db.context, &info), 0) << number;
  EXPECT_EQ(info.initial, expected.initial);
  EXPECT_EQ(info.minimum, expected.minimum);
  EXPECT_EQ(info.maximum, expected.maximum);
  EXPECT_EQ(info.increment, expected.increment);
  EXPECT_EQ(info.cycle, expected.cycle);
}

// One row is one fresh sequence: `values` are drawn and must all succeed, one more draw must give
// `last`, and a read without drawing must then give `current`.
struct DrawCase {
  const char* what;
  int32_t initial, minimum, maximum, increment;
  bool cycle;
  std::vector<int32_t> values;  // the next values drawn, in order
  int last;                     // the status of the draw after them
  // After a refused draw this is still the last of `values`; after a draw that cycled or went on
  // it is the value that extra draw produced.
  int32_t current;              // the current value at the end
};

// By 7 up to 20, 14 + 7 = 21 is refused and the current value stays 14. By 7 down to -20 with
// cycling, -14 - 7 = -21 restarts at 0 and the extra draw gives -7. The last row shows where a
// cycle restarts: from INT_MIN it goes to INT_MIN + 10, the initial value, and not to the maximum
// 0. The two rows at the integer limits reach the limit exactly, so the step after it no longer
// fits in 32 bits.
const DrawCase kDraws[] = {
    {"up by 1 to the maximum", 0, 0, 3, 1, false, {1, 2, 3}, kOutOfBounds, 3},
    {"up by 1 cycling", 0, 0, 3, 1, true, {1, 2, 3, 0}, 0, 1},
    {"down by 1 to the minimum", 0, -3, 0, -1, false, {-1, -2, -3}, kOutOfBounds, -3},
    {"up by 7 stops short of the maximum", 0, 0, 20, 7, false, {7, 14}, kOutOfBounds, 14},
    {"down by 7 cycling to the initial value", 0, -20, 0, -7, true, {-7, -14, 0}, 0, -7},
    {"an increment that overflows leaves the bounds", INT_MAX - 14, 0, INT_MAX, 7, false,
     {INT_MAX - 7, INT_MAX}, kOutOfBounds, INT_MAX},
    {"an increment that underflows cycles", INT_MIN + 10, INT_MIN, 0, -10, true, {INT_MIN, INT_MIN + 10}, 0,
     INT_MIN},
};

TEST(Sequences, NextAndCurrentValuesFollowIncrementBoundsAndCycle) {
  Connected db(true);
  // The loop must bind by reference, because `&c - kDraws` below is the row's index only while `c`
  // is the array element itself.
  for (const DrawCase& c : kDraws) {
    SCOPED_TRACE(c.what);
    // All rows share one database and names must be unique, so each sequence is named after its
    // row: s0, s1 and so on.
    DsmSequence s = definition(std::string("s") + std::to_string(&c - kDraws), c.initial, c.minimum, c.maximum,
                               c.increment, c.cycle);
    ASSERT_EQ(create(db, &s), 0);
    for (const int32_t expected : c.values) {
      int32_t v = 0;
      // The third argument picks the kind of read: 0 draws the next value and moves the sequence,
      // 1 returns the current value and leaves it where it is.
      ASSERT_EQ(dsmSeqGetValue(db.context, s.number, 0, &v), 0);
      EXPECT_EQ(v, expected);
    }
    int32_t v = 0;
    EXPECT_EQ(dsmSeqGetValue(db.context, s.number, 0, &v), c.last);
    EXPECT_EQ(dsmSeqGetValue(db.context, s.number, 1, &v), 0);
    EXPECT_EQ(v, c.current);
  }
}

TEST(Sequences, SetValueStaysWithinTheBounds) {
  Connected db(true);
  DsmSequence s = definition("order_no", 10, 0, 100, 5, false);
  ASSERT_EQ(create(db, &s), 0);
  struct Case {
    int32_t value;
    int status;
    int32_t current;
  };
  // The rows run in order on one sequence, so each depends on those before it. Both bounds are
  // allowed values, and the refused 101 and -1 leave the 0 that the third row set.
  const Case cases[] = {{50, 0, 50}, {100, 0, 100}, {0, 0, 0}, {101, kOutOfBoundsOnChange, 0},
                        {-1, kOutOfBoundsOnChange, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(dsmSeqSetValue(db.context, s.number, c.value), c.status);
    // No row expects -99, so a read that reported success without storing a value would be
    // noticed.
    int32_t v = -99;
    EXPECT_EQ(dsmSeqGetValue(db.context, s.number, 1, &v), 0);
    EXPECT_EQ(v, c.current);
  }
  int32_t v = 0;
  // The draw goes on from the last accepted value, 0 + 5 = 5, and not from the initial value,
  // which would give 15.
  EXPECT_EQ(dsmSeqGetValue(db.context, s.number, 0, &v), 0);
  EXPECT_EQ(v, 5);
}

TEST(Sequences, CreateRefusesBadDefinitionsAndTakenNumbers) {
  Connected db(true);
  // This sequence occupies both the number 5 and the name that two of the refused rows below ask
  // for.
  DsmSequence first = definition("first", 0, 0, 100, 1, false, 5);
  ASSERT_EQ(create(db, &first), 0);
  EXPECT_EQ(first.number, 5);
  struct Case {
    const char* what;
    DsmSequence s;
    int status;
  };
  // Each row breaks one rule. In the second, 10 + 1 = 11 is already above the maximum 10, so the
  // very first draw could not succeed. Number 1000 is refused for "c" because names without "$"
  // may only use 0 to 999.
  const Case cases[] = {
      {"increment 0", definition("a", 0, 0, 10, 0, false), kOutOfBoundsOnChange},
      {"initial + increment above the maximum", definition("a", 10, 0, 10, 1, false), kOutOfBoundsOnChange},
      {"empty name", definition("", 0, 0, 10, 1, false), -100008},
      {"number taken", definition("b", 0, 0, 10, 1, false, 5), kTaken},
      {"user name past the user numbers", definition("c", 0, 0, 10, 1, false, 1000), kNotFound},
      {"name exists", definition("first", 0, 0, 10, 1, false), kExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy is needed because the row is const and create writes to the struct's number.
    DsmSequence s = c.s;
    EXPECT_EQ(create(db, &s), c.status);
    // A refused create overwrites the number with -1, even where the caller had asked for 5 or
    // 1000.
    EXPECT_EQ(s.number, -1);
  }
}

TEST(Sequences, FreeNumbersUserAndDollarNamesAndLookups) {
  Connected db(true);
  DsmSequence a = definition("alpha", 0, 0, 100, 1, false);
  DsmSequence b = definition("beta", 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &a), 0);
  ASSERT_EQ(create(db, &b), 0);
  EXPECT_EQ(a.number, 0);
  EXPECT_EQ(b.number, 1);
  // A name of 32 characters is whole; "$" names live past the user numbers.
  const std::string longName(32, 'L');
  DsmSequence l = definition(longName, 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &l), 0);
  DsmSequence d = definition("$PDC1", 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &d), 0);
  EXPECT_EQ(d.number, 1000);
  // A free number can be asked for directly and need not follow the last one used: 1001 to 1499
  // stay unused here.
  DsmSequence given = definition("$PDC2", 0, 0, 100, 2, false, 1500);
  ASSERT_EQ(create(db, &given), 0);
  EXPECT_EQ(given.number, 1500);
  for (const auto& [name, number] : std::vector<std::pair<std::string, int>>{
           {"alpha", 0}, {"beta", 1}, {longName, 2}, {"$PDC1", 1000}, {"$PDC2", 1500}}) {
    expectFound(db, name.c_str(), number);
  }
  int found = 0;
  EXPECT_EQ(dsmSeqGetID(db.context, "gamma", &found), kSeqNotFound);
  // Values of the second sequence block.
  int32_t v = 0;
  // The first draw already adds the increment to the initial value: 0 + 2 = 2 here, and 0 + 1 = 1
  // for number 1000 below.
  ASSERT_EQ(dsmSeqGetValue(db.context, 1500, 0, &v), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(dsmSeqGetValue(db.context, 1000, 0, &v), 0);
  EXPECT_EQ(v, 1);
  DsmSequence info{};
  info.number = 1500;
  ASSERT_EQ(dsmSeqInfo(db.context, &info), 0);
  EXPECT_GT(info.recordId, 1);
  EXPECT_EQ(info.increment, 2);
  EXPECT_EQ(info.maximum, 100);
  // Numbers 0, 1 and 2 belong to alpha, beta and the long name, so 3 is the first user number
  // without a sequence.
  info.number = 3;
  EXPECT_EQ(dsmSeqInfo(db.context, &info), kNotFound);
  // A name of 33 characters is refused by the manager.
  SeqDefinition tooLong{};
  tooLong.increment = 1;
  tooLong.maximum = 10;
  tooLong.number = -1;
  std::memset(tooLong.name, 'M', 33);
  // This goes to seqCreate directly, inside dsmOperation, which hands back the lambda's status.
  // The expected status is therefore the manager's own kSeqOutOfBounds and not one of the -1000xx
  // values of the exported calls.
  EXPECT_EQ(dsmOperation(db.context, "create", [&] {
              db.begin();
              const int status = seqCreate(db.context, &tooLong);
              db.commit();
              return status;
            }),
            kSeqOutOfBounds);
}

// A "$" sequence lives in the second sequence block: made first in a new
// database it makes the first block too, where the user sequences then go.
TEST(Sequences, ADollarSequenceMayComeBeforeAnyUserSequence) {
  Connected db(true);
  DsmSequence d = definition("$PDCFIRST", 5, 0, 100, 1, false);
  ASSERT_EQ(create(db, &d), 0);
  EXPECT_EQ(d.number, 1000);
  DsmSequence u = definition("AFTER", 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &u), 0);
  EXPECT_EQ(u.number, 0);
  int32_t v = 0;
  ASSERT_EQ(dsmSeqGetValue(db.context, d.number, 0, &v), 0);
  EXPECT_EQ(v, 6);
  db.disconnect();
  db.connect();
  expectFound(db, "$PDCFIRST", 1000);
  expectFound(db, "AFTER", 0);
  // The 6 was drawn outside any transaction the test began, and it still has to be there after the
  // reconnect.
  ASSERT_EQ(dsmSeqGetValue(db.context, d.number, 1, &v), 0);
  EXPECT_EQ(v, 6);
}

TEST(Sequences, EngineEntriesAnswerByName) {
  Connected db(true);
  DsmSequence s = definition("NEXT_ID", 100, 0, 1000, 10, false);
  ASSERT_EQ(create(db, &s), 0);
  int64_t value = 0;
  // The by-name entries work on 64-bit values, unlike the 32-bit exported calls. The first draw
  // gives 100 + 10 = 110.
  EXPECT_EQ(dsmOperation(db.context, "by name", [&] { return seqNextValueByName(db.context, "NEXT_ID", &value); }), 0);
  EXPECT_EQ(value, 110);
  EXPECT_EQ(dsmOperation(db.context, "by name", [&] { return seqSetValueByName(db.context, "NEXT_ID", 500); }), 0);
  EXPECT_EQ(dsmOperation(db.context, "by name", [&] { return seqCurrentValueByName(db.context, "NEXT_ID", &value); }),
            0);
  EXPECT_EQ(value, 500);
  EXPECT_EQ(dsmOperation(db.context, "by name", [&] { return seqTouchEntry(db.context, s.number); }), 0);
  EXPECT_EQ(dsmOperation(db.context, "by name", [&] { return seqNextValueByName(db.context, "none", &value); }),
            kSeqNotFound);
}

TEST(Sequences, ABackoutUndoesTheCreateButNotTheValuesDrawn) {
  Connected db(true);
  DsmSequence kept = definition("kept", 0, 0, 1000, 1, false);
  ASSERT_EQ(create(db, &kept), 0);
  ASSERT_EQ(db.begin(), 0);
  int32_t v = 0;
  // This draw and the create below belong to the same transaction, so the single undo shows that
  // the two are treated differently.
  ASSERT_EQ(dsmSeqGetValue(db.context, kept.number, 0, &v), 0);
  DsmSequence gone = definition("gone", 0, 0, 1000, 1, false);
  ASSERT_EQ(dsmSeqCreate(db.context, &gone), 0);
  ASSERT_EQ(db.undo(), 0);
  int found = 0;
  EXPECT_EQ(dsmSeqGetID(db.context, "gone", &found), kSeqNotFound);
  DsmSequence info{};
  // The local struct still holds the number the create assigned, although the sequence itself has
  // been backed out.
  info.number = gone.number;
  EXPECT_EQ(dsmSeqInfo(db.context, &info), kNotFound);
  ASSERT_EQ(dsmSeqGetValue(db.context, kept.number, 1, &v), 0);
  // The drawn 1 stays used after the undo, so a later draw cannot hand it out a second time.
  EXPECT_EQ(v, 1);
  // The number is free again.
  DsmSequence again = definition("again", 0, 0, 1000, 1, false);
  ASSERT_EQ(create(db, &again), 0);
  EXPECT_EQ(again.number, gone.number);
}

TEST(Sequences, DeleteFreesTheNumberAndUpdateChangesTheDefinition) {
  Connected db(true);
  DsmSequence a = definition("first", 0, 0, 100, 1, false);
  DsmSequence b = definition("second", 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &a), 0);
  ASSERT_EQ(create(db, &b), 0);
  ASSERT_EQ(db.begin(), 0);
  EXPECT_EQ(dsmSeqDelete(db.context, a.number), 0);
  // The second delete fails within the same transaction: a delete takes effect for its own user
  // before the commit.
  EXPECT_EQ(dsmSeqDelete(db.context, a.number), kNotFound);
  // dsmSeqUpdate picks the sequence by the number in the struct, so b's number has to be passed
  // along with the new definition.
  DsmSequence changed = definition("second", 50, 0, 1000, 25, true, b.number);
  EXPECT_EQ(dsmSeqUpdate(db.context, &changed), 0);
  ASSERT_EQ(db.commit(), 0);
  int found = 0;
  EXPECT_EQ(dsmSeqGetID(db.context, "first", &found), kSeqNotFound);
  expectDefinition(db, b.number, changed);
  int32_t v = 0;
  ASSERT_EQ(dsmSeqGetValue(db.context, b.number, 0, &v), 0);
  // The update changes the definition but not the current value. It was 0, so the draw gives 0 +
  // 25 = 25; restarting from the new initial value 50 would give 75.
  EXPECT_EQ(v, 25);
  // The deleted number is the first free one again.
  DsmSequence again = definition("third", 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &again), 0);
  EXPECT_EQ(again.number, a.number);
  expectFound(db, "third", a.number);
}

TEST(Sequences, ABackoutPutsBackADeletedAndAChangedSequence) {
  Connected db(true);
  DsmSequence a = definition("kept_a", 0, 0, 100, 1, false);
  DsmSequence b = definition("kept_b", 0, 0, 100, 2, false);
  ASSERT_EQ(create(db, &a), 0);
  ASSERT_EQ(create(db, &b), 0);
  ASSERT_EQ(db.begin(), 0);
  EXPECT_EQ(dsmSeqDelete(db.context, a.number), 0);
  DsmSequence changed = definition("kept_b", 5, 0, 500, 9, true, b.number);
  EXPECT_EQ(dsmSeqUpdate(db.context, &changed), 0);
  ASSERT_EQ(db.undo(), 0);
  expectFound(db, "kept_a", a.number);
  // `b` still holds the definition as first created, so this shows that the undo removed every
  // changed field.
  expectDefinition(db, b.number, b);
  int32_t v = 0;
  ASSERT_EQ(dsmSeqGetValue(db.context, a.number, 0, &v), 0);
  // The deleted sequence comes back with its current value as well: 0 + 1 = 1.
  EXPECT_EQ(v, 1);
  // The record and key are back: deleting works again.
  ASSERT_EQ(db.begin(), 0);
  EXPECT_EQ(dsmSeqDelete(db.context, a.number), 0);
  ASSERT_EQ(db.commit(), 0);
}

// What a reopen loads into the cache equals the `_Sequence` records.
void expectSame(Connected& db, const std::vector<DsmSequence>& kept) {
  for (const DsmSequence& s : kept) {
    expectFound(db, s.name, s.number);
    expectDefinition(db, s.number, s);
  }
}

TEST(Sequences, AReopenLoadsTheCacheFromTheRecords) {
  Connected db(true);
  // The three rows cover a plain user sequence, one that cycles downwards with a negative minimum,
  // and a "$" sequence, so the reload has to restore signs, the cycle flag and both number ranges.
  std::vector<DsmSequence> kept = {definition("ORDERS", 0, 0, 1000, 1, false),
                                   definition("INVOICES", 100, -50, 5000, -3, true),
                                   definition("$PDC_CHANGES", 0, 0, 1 << 30, 1, false)};
  // The loop must go by reference, since the numbers that create assigns are needed in `kept`
  // after the reopen.
  for (DsmSequence& s : kept) ASSERT_EQ(create(db, &s), 0);
  DsmSequence gone = definition("GONE", 0, 0, 10, 1, false);
  ASSERT_EQ(create(db, &gone), 0);
  ASSERT_EQ(db.begin(), 0);
  ASSERT_EQ(dsmSeqDelete(db.context, gone.number), 0);
  ASSERT_EQ(db.commit(), 0);
  int32_t v = 0;
  ASSERT_EQ(dsmSeqGetValue(db.context, kept[0].number, 0, &v), 0);
  ASSERT_EQ(dsmSeqGetValue(db.context, kept[0].number, 0, &v), 0);
  ASSERT_EQ(dsmSeqSetValue(db.context, kept[2].number, 77777), 0);
  db.disconnect();
  db.connect();
  expectSame(db, kept);
  int found = 0;
  EXPECT_EQ(dsmSeqGetID(db.context, "GONE", &found), kSeqNotFound);
  ASSERT_EQ(dsmSeqGetValue(db.context, kept[0].number, 1, &v), 0);
  // Two draws from 0 before the disconnect leave 2. The "$" sequence was set to 77777, so its next
  // draw below gives 77778.
  EXPECT_EQ(v, 2);
  ASSERT_EQ(dsmSeqGetValue(db.context, kept[2].number, 0, &v), 0);
  EXPECT_EQ(v, 77778);
  DsmSequence next = definition("NEXT", 0, 0, 10, 1, false);
  ASSERT_EQ(create(db, &next), 0);
  // The delete has to survive the reopen too: the number GONE had is again the first free one.
  EXPECT_EQ(next.number, gone.number);
}

// Sequence names are found without regard to case, before and after a
// reopen (which reads them back from the records).
TEST(Sequences, NamesAreFoundInAnyCaseAcrossAReopen) {
  Connected db(true);
  DsmSequence mixed = definition("Order_Number", 0, 0, 100, 1, false);
  ASSERT_EQ(create(db, &mixed), 0);
  DsmSequence again = definition("ORDER_NUMBER", 0, 0, 100, 1, false);
  EXPECT_EQ(create(db, &again), kExists);
  // The reopen stands at the end of the pass, so the first pass looks the names up as created and
  // the second as loaded from the records.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after the reopen" : "before the reopen");
    for (const char* name : {"Order_Number", "order_number", "ORDER_NUMBER"}) expectFound(db, name, mixed.number);
    db.disconnect();
    db.connect();
  }
}

TEST(Sequences, CallsOfAUserThatMayNotUpdate) {
  Connected db(true);
  DsmSequence s = definition("ro", 0, 0, 10, 1, false);
  ASSERT_EQ(create(db, &s), 0);
  // The flag is set on the connected user itself and applies from the next call on: reading the
  // current value still works, while drawing and setting are refused.
  db.context->user->noUpdate = 1;
  int32_t v = 0;
  EXPECT_EQ(dsmSeqGetValue(db.context, s.number, 1, &v), 0);
  EXPECT_EQ(dsmSeqGetValue(db.context, s.number, 0, &v), kDsmUserMayNotUpdate);
  EXPECT_EQ(dsmSeqSetValue(db.context, s.number, 3), kDsmUserMayNotUpdate);
  // The flag is cleared before `db` goes out of scope, so the fixture ends with a user that may
  // update.
  db.context->user->noUpdate = 0;
}

// The `_Sequence` table that the generator writes carries the fields the
// manager reads at their positions, and the index on (`_Db` record id, name).
TEST(Sequences, CatalogueCarriesTheSequenceFieldsAndIndex) {
  const meta::TableDef* table = meta::tableByNumber(kSeqTable);
  // This must stop the test, because the table is dereferenced from here on.
  ASSERT_NE(table, nullptr);
  const std::pair<int, int> expected[] = {{2, meta::kCharacter}, {3, meta::kInteger}, {4, meta::kInteger},
                                          {5, meta::kInteger},  {6, meta::kInteger}, {7, meta::kInteger},
                                          {8, meta::kLogical},  {9, meta::kCharacter}, {10, meta::kRecid}};
  for (const auto& [position, type] : expected) {
    // Fields are looked up by position, so the order in which the catalogue lists them does not
    // matter.
    const auto field = std::find_if(table->fields.begin(), table->fields.end(),
                                     [&](const meta::FieldDef& f) { return f.position == position; });
    ASSERT_NE(field, table->fields.end()) << position;
    EXPECT_EQ(field->dataType, type) << position;
    // Position 9 is the only array among these fields, with 8 elements; the others have extent 0.
    EXPECT_EQ(field->extent, position == 9 ? 8 : 0) << position;
  }
  // front() on an empty vector is undefined, so the test has to stop here if there is no index.
  ASSERT_FALSE(table->indexes.empty());
  const meta::IndexDef& index = table->indexes.front();
  EXPECT_EQ(index.number, kSeqIndex);
  // The order of the components matters: the record id at position 10 leads and the name at
  // position 2 follows. The 0 in the third place shows that no further field takes part.
  EXPECT_EQ(index.components[0].position, 10);
  EXPECT_EQ(index.components[1].position, 2);
  EXPECT_EQ(index.components[2].position, 0);
}

}  // namespace
