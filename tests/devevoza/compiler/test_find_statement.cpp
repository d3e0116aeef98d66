// FIND statements through the statement dispatcher over a small connected
// database with indexes: the FIND action each form writes (as disassembly
// goldens and as fields), the lock and error mode, the transaction block,
// the buffer-scope element of the block that holds the buffer, and the
// refusals that stop the compile.
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/record/record_rcode.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/runtime/procedures.h"
#include "indexed_fake_table.h"

namespace dvztest::find_statement_tests {
namespace {

// FIND trees as the SQL statement compilers build them: unresolved names.
struct Find {
  // All builders here allocate through the compiler's own node functions, so the tests call them
  // from inside a running compile.
  static ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
  // A comparison takes each operand one level down in a wrapper node, which is why equals() wraps
  // both sides and leaves the operator bare.
  static ParseNode* wrap(ParseNode* operand) {
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    node->children[0] = operand;
    return node;
  }
  // Only the field name is filled in. No table is named, so resolving "custnum" to a field of the
  // order table is left to the compile.
  static ParseNode* field(const char* name) {
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    node->children[kRefField] = leaf(kTokWord, name);
    return node;
  }
  // The operands sit in slots 0 and 2 with the operator leaf between them; the operator's token
  // code is the character '=' itself.
  static ParseNode* equals(ParseNode* left, ParseNode* right) {
    ParseNode* node = cmpNewNode(3, kNodeComparison);
    node->children[0] = wrap(left);
    node->children[1] = leaf('=', "=");
    node->children[2] = wrap(right);
    return node;
  }
  // The number is passed as text, as a scanner would deliver it: fieldIs("ordnum", "5") gives the
  // tree of ordnum = 5.
  static ParseNode* fieldIs(const char* name, const char* digits) {
    return equals(field(name), leaf(kTokInteger, digits));
  }
  // The argument node has the same form as the table reference in statement(): the name is a leaf
  // in its child 0.
  static ParseNode* recidIs(const char* table, const char* digits) {
    ParseNode* call = cmpNewNode(2, kNodeFunctionCall);
    call->children[0] = leaf(kTokRecid, "RECID");
    ParseNode* argument = cmpNewNode(2, kDefaultNodeCode);
    argument->children[0] = leaf(kTokWord, table);
    call->children[1] = argument;
    return equals(call, leaf(kTokInteger, digits));
  }
  // The tests fill this by position, so the order of the members matters: in F{"order",
  // kTokFindFirst, nullptr, 0, false, true} the last value is noWait. F{"order"} alone is a FIND
  // FIRST without WHERE, lock keyword, NO-ERROR or NO-WAIT.
  struct Spec {
    const char* table;
    int16_t keyword = kTokFindFirst;  // 0: the unique FIND (node 20009)
    // A function and not a node, because the case tables are filled before any compile has
    // started; statement() calls it once the compile runs.
    ParseNode* (*where)() = nullptr;  // builds the WHERE inside the compile
    int16_t lock = 0;  // lock keyword leaf of the options, 0 none
    bool noError = false;
    bool noWait = false;
    const char* useIndex = nullptr;
  };
  // The record statement (20008) over the FIND node.
  static ParseNode* statement(const Spec& s) {
    // A zero keyword does two things: it selects the unique node code and leaves child 1 empty, so
    // the two forms differ in code as well as in content.
    ParseNode* find = cmpNewNode(6, s.keyword ? kNodeFindTyped : kNodeFindUnique);
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf(kTokWord, s.table);
    find->children[0] = reference;
    if (s.keyword) find->children[1] = leaf(s.keyword, "kw");
    // The options node is there even when no option was given; only its slots stay empty. Lock and
    // USE-INDEX go into it, while NO-ERROR and NO-WAIT are children of the FIND itself.
    ParseNode* options = cmpNewNode(8, kDefaultNodeCode);
    options->children[kOptionWhere] = s.where ? s.where() : nullptr;
    if (s.lock) options->children[kOptionLock] = leaf(s.lock, "lock");
    if (s.useIndex) options->children[kOptionUseIndex] = leaf(kTokWord, s.useIndex);
    find->children[2] = options;
    if (s.noError) find->children[4] = leaf(6099, "NO-ERROR");
    if (s.noWait) find->children[5] = leaf(kTokNoWait, "NO-WAIT");
    ParseNode* record = cmpNewNode(1, kNodeRecordStatement);
    record->children[0] = find;
    return record;
  }
  // Through the dispatcher, as the SQL statement compilers hand it over.
  static int compile(const Spec& s) {
    // The dispatcher is given a parent whose child 0 is the statement, so the record statement
    // needs this extra level. The result is 0 when the FIND compiled.
    ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
    wrapper->children[0] = statement(s);
    return smstmt(wrapper, nullptr, 0);
  }
};

// The order table: ord-ix unique over the number, cust-ix over the customer.
const std::vector<FieldRow> kOrderFields = {{"ordnum", 2, kTypeInteger}, {"custnum", 3, kTypeInteger}};
// The first number of each row is the index number that the buffer-scope test expects back: {0, 1}
// stands for ord-ix and {0, 2} for cust-ix.
const std::vector<IndexRow> kOrderIndexes = {{1, "ord-ix", kIndexUnique | kIndexActive, "+ordnum"},
                                             {2, "cust-ix", kIndexActive, "+custnum"}};

class FindStatementTest : public CompileTest {
 protected:
  // The trees name the table without a database, so the order table must be attached and its
  // database made current before a test compiles anything.
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    attach(dbs_.table(sports_, "order", 2, fakeFields(order_), kPermRead | kPermWrite | kPermDelete), order_);
    cmpSessionSettings().currentDb = sports_;
  }
  // The FINDs in a REPEAT block of the procedure.
  CompiledProcedure finds(const std::function<int()>& body) {
    // Tests call this once per case. Clearing the fakes first means that the messages read
    // afterwards belong to this compile alone.
    dvzfake::reset();
    return compile([&] {
      if (openRepeat() != 0) return -1;
      // The body runs while the REPEAT block is still open, so it can look at that block. A
      // nonzero result leaves before the block is closed and gives up the procedure; tests that
      // only want to inspect state return -1 on purpose.
      const int result = body();
      if (result != 0) return result;
      cmpEndBlock();
      return 0;
    });
  }
  // The {table id, index} elements of a block's buffer scopes.
  static std::vector<std::pair<int16_t, int16_t>> bufferScopes(const BlockRecord* block) {
    // The pairs come out in chain order, and the callers compare whole vectors, so both order and
    // repetition count.
    std::vector<std::pair<int16_t, int16_t>> out;
    // Elements are linked by segment handle and not by pointer: each handle is turned into an
    // address first, and handle 0 ends the chain.
    for (SegHandle at = block->bufferScopes; at;) {
      const auto* element = static_cast<const BufferPairElement*>(rcAcodePtrCompile(at));
      out.emplace_back(element->tableId, element->number);
      at = element->next;
    }
    return out;
  }
  // The last action of the current chain.
  static const FetchSpec* lastFind() {
    // Stays null when the chain is empty, which the caller in the lock test checks for before it
    // copies the action.
    const StatementHead* last = nullptr;
    for (SegHandle at = *cmpBlockContext()->currentChain; at;) {
      last = static_cast<const StatementHead*>(rcAcodePtrCompile(at));
      at = last ? last->next : 0;
    }
    // Nothing here checks the kind of the action. The cast holds only if the last action is a
    // FIND, so call this right after one has compiled.
    return reinterpret_cast<const FetchSpec*>(last);
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  TestTable order_{"DEVEVOZA", "order", kOrderFields, kOrderIndexes};
};

using F = Find::Spec;

// Each form's whole procedure, as the disassembler lists it.
TEST_F(FindStatementTest, FindFormsGiveTheirActions) {
  // All statements of a case go into one REPEAT block of one procedure, and the golden covers the
  // listing of that whole procedure.
  struct Case {
    const char* golden;
    std::vector<F> statements;
  };
  const Case cases[] = {
      {"find_first_next_by_index", {F{"order", kTokFindFirst}, F{"order", kTokFindNext}}},
      {"find_unique_where", {F{"order", 0, [] { return Find::fieldIs("ordnum", "5"); }}}},
      {"find_by_recid", {F{"order", 0, [] { return Find::recidIs("order", "7"); }}}},
      {"find_locks",
       {F{"order", kTokFindFirst, nullptr, kTokNoLock}, F{"order", kTokFindLast, nullptr, kTokExclusiveLock, false, true},
        F{"order", kTokFindPrev, nullptr, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const CompiledProcedure out = finds([&] {
      for (const F& statement : c.statements)
        if (Find::compile(statement) != 0) return -1;
      return 0;
    });
    // Stops the test at the first case without a procedure, since there would be no listing to
    // compare, and prints the message numbers that explain why.
    ASSERT_TRUE(out.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
    expectGolden(c.golden, out.listing());
  }
}

// The lock, error mode and letter of one FIND, and whether its block became
// a transaction block.
TEST_F(FindStatementTest, LocksErrorModesAndTransactionBlocks) {
  // The lock is compared as a whole number. NO-WAIT adds 32 to it: without a lock keyword the
  // result is kLockShare + 32, with EXCLUSIVE-LOCK it is 48.
  struct Case {
    const char* what;
    F find;
    uint8_t code;
    int16_t lock;
    int16_t errorMode;
    bool modeZeroFlag;
    bool unique;
    bool transaction;
  };
  // The unique FIND shares kActFirst with FIND FIRST and is told apart by kFindUniqueMatch. The
  // FIND by RECID also has keyword 0, but gets its own action code and no unique flag. NO-ERROR
  // shows twice: error mode 0 and the kActionModeZero flag.
  const Case cases[] = {
      {"the buffer's default lock", F{"order"}, kActFirst, kLockShare, 1, false, false, false},
      {"NO-LOCK", F{"order", kTokFindFirst, nullptr, kTokNoLock}, kActFirst, kLockNone, 1, false, false, false},
      {"SHARE-LOCK", F{"order", kTokFindLast, nullptr, kTokShareLock}, kActLast, kLockShare, 1, false, false, false},
      {"EXCLUSIVE-LOCK", F{"order", kTokFindNext, nullptr, kTokExclusiveLock}, kActEachLoop, kLockExclusive, 1, false,
       false, true},
      {"EXCLUSIVE-LOCK NO-WAIT", F{"order", kTokFindFirst, nullptr, kTokExclusiveLock, false, true}, kActFirst, 48, 1,
       false, false, true},
      {"NO-WAIT alone", F{"order", kTokFindFirst, nullptr, 0, false, true}, kActFirst, kLockShare + 32, 1, false, false,
       false},
      {"NO-ERROR", F{"order", kTokFindPrev, nullptr, 0, true}, kActEachBackward, kLockShare, 0, true, false, false},
      {"a unique FIND", F{"order", 0, [] { return Find::fieldIs("ordnum", "5"); }, kTokNoLock}, kActFirst, kLockNone, 1, false, true,
       false},
      {"a FIND by RECID", F{"order", 0, [] { return Find::recidIs("order", "7"); }, kTokExclusiveLock}, kActDirectFetch,
       kLockExclusive, 1, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 99 is neither success nor a refusal, so a body that was not reached fails the check below.
    int result = 99;
    FetchSpec got{};
    bool transaction = false;
    finds([&] {
      result = Find::compile(c.find);
      // The action is copied by value while the compile still runs; the checks after it work on
      // the copy.
      if (const FetchSpec* action = lastFind()) got = *action;
      // The current block is still the REPEAT here, which is why this is read inside the body and
      // not after finds() returns.
      transaction = current()->transaction != 0;
      return -1;
    });
    ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_EQ(got.head.code, c.code);
    EXPECT_EQ(got.lock, c.lock);
    EXPECT_EQ(got.errorMode, c.errorMode);
    // Both flag words are masked, so other bits in them do not disturb the comparison.
    EXPECT_EQ((got.head.flags & kActionModeZero) != 0, c.modeZeroFlag);
    EXPECT_EQ((got.findFlags & kFindUniqueMatch) != 0, c.unique);
    EXPECT_EQ(transaction, c.transaction) << "EXCLUSIVE-LOCK of a database record makes the REPEAT block transactional";
  }
}

// FIND FIRST then FIND NEXT of one buffer by one index leave one {table id,
// index} element in the block that holds the buffer; a FIND by RECID
// navigates by no index and leaves none.
TEST_F(FindStatementTest, TheBufferBlockNotesEachIndexOnce) {
  struct Case {
    const char* what;
    std::vector<F> statements;
    std::vector<std::pair<int16_t, int16_t>> scopes;
  };
  // In the last case three FINDs leave two elements: the first adds cust-ix, the second finds it
  // already noted, and the LAST without USE-INDEX adds ord-ix behind it.
  const Case cases[] = {
      {"FIRST then NEXT by the primary index", {F{"order", kTokFindFirst}, F{"order", kTokFindNext}}, {{0, 1}}},
      {"FIRST by the customer index", {F{"order", kTokFindFirst, [] { return Find::fieldIs("custnum", "3"); }}}, {{0, 2}}},
      {"by RECID", {F{"order", 0, [] { return Find::recidIs("order", "7"); }}}, {}},
      {"FIRST and NEXT by USE-INDEX, then LAST by the primary index",
       {F{"order", kTokFindFirst, nullptr, 0, false, false, "cust-ix"},
        F{"order", kTokFindNext, nullptr, 0, false, false, "cust-ix"}, F{"order", kTokFindLast}},
       {{0, 2}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<int16_t, int16_t>> scopes;
    int result = 99;
    finds([&] {
      for (const F& statement : c.statements)
        if ((result = Find::compile(statement)) != 0) return -1;
      ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
      reference->children[0] = Find::leaf(kTokWord, "order");
      // The lookup comes after the FINDs, because it has to give the buffer they used; the block
      // reached through its links holds the scope elements.
      const BufferEntry* buffer = cmpFindRecordBuffer(nullptr, reference, kFindLookup);
      if (buffer && buffer->links) scopes = bufferScopes(buffer->links->block);
      return -1;
    });
    ASSERT_EQ(result, 0) << ::testing::PrintToString(dvzfake::message_numbers());
    EXPECT_EQ(scopes, c.scopes);
  }
}

// A FIND that fails stops the whole compile: its message, and the error
// count at 20.
TEST_F(FindStatementTest, AFailedFindStopsTheCompile) {
  // The body returns the result of the refused FIND. If its preparation fails it returns -1 as
  // well, and the expected message tells the two apart.
  struct Case {
    const char* what;
    std::function<int()> body;
    int message;
  };
  const Case cases[] = {
      {"an unknown table", [] { return Find::compile(F{"nosuch"}); }, kMsgTableNotFound},
      {"FIND NEXT of the buffer a FOR EACH reads",
       [] {
         // A record phrase for EACH order with empty options is compiled first, so that the buffer
         // is already being read by the phrase when the FIND NEXT arrives.
         ParseNode* records = cmpNewNode(1, kDefaultNodeCode);
         ParseNode* record = cmpNewNode(5, kDefaultNodeCode);
         ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
         reference->children[0] = Find::leaf(kTokWord, "order");
         record->children[kRecordReference] = reference;
         record->children[kRecordKeyword] = Find::leaf(kTokEach, "each");
         record->children[kRecordOptions] = cmpNewNode(8, kDefaultNodeCode);
         records->children[0] = record;
         if (cmpRecordPhrase(records, nullptr, nullptr, nullptr, nullptr) != 0) return -1;
         return Find::compile(F{"order", kTokFindNext});
       },
       kMsgFindInPhrase},
      {"a table in a mode that refuses it",
       [] {
         ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
         reference->children[0] = Find::leaf(kTokWord, "order");
         BufferEntry* buffer = cmpFindRecordBuffer(nullptr, reference, kFindFree);
         if (!buffer || !buffer->tableEntry) return -1;
         // The bit is set after the buffer lookup has succeeded, so the refusal can only come from
         // compiling the FIND.
         buffer->tableEntry->attributes |= 0x01;
         return Find::compile(F{"order"});
       },
       kMsgTableRefusesCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int result = 99;
    int errors = 0;
    const CompiledProcedure out = finds([&] {
      result = c.body();
      // The count is taken inside the body, while the compile is still running.
      errors = cmpErrorState().errorCount;
      return result;
    });
    EXPECT_LT(result, 0);
    EXPECT_EQ(errors, 20);
    EXPECT_FALSE(out.produced());
    // The expected number is searched for and not compared with the whole list, so other messages
    // may stand beside it.
    const std::vector<int64_t> messages = dvzfake::message_numbers();
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
        << ::testing::PrintToString(messages);
  }
}

// The existence test of CAN-FIND: no NO-ERROR, no EXCLUSIVE-LOCK, and no
// lock keyword means NO-LOCK.
TEST_F(FindStatementTest, TheExistenceTestRefusesNoErrorAndExclusiveLock) {
  // Message 0 marks a case that must succeed, and only then is the lock compared; the 0 in the
  // lock column of the refused cases is a filler.
  struct Case {
    const char* what;
    F find;
    int result;
    int message;
    int16_t lock;
  };
  // The first case is the same F{"order"} that gave kLockShare as a statement above; as an
  // existence test it gives kLockNone.
  const Case cases[] = {
      {"no lock keyword", F{"order"}, 0, 0, kLockNone},
      {"NO-ERROR", F{"order", kTokFindFirst, nullptr, 0, true}, -1, kMsgCanFindNoError, 0},
      {"EXCLUSIVE-LOCK", F{"order", kTokFindFirst, nullptr, kTokExclusiveLock}, -1, kMsgCanFindExclusive, 0},
      {"NEXT", F{"order", kTokFindNext}, -1, kMsgFindWalkInExistenceTest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int result = 99;
    int16_t lock = -1;
    finds([&] {
      // This bypasses the dispatcher: the FIND node is taken out of its record statement, its
      // reference is resolved to a buffer, and both go to cqFind, where the last argument 1 asks
      // for the existence test.
      ParseNode* find = cmpChild(Find::statement(c.find), 0);
      BufferEntry* buffer = cmpFindRecordBuffer(nullptr, cmpChild(find, 0), kFindFree);
      result = cqFind(find, buffer, nullptr, 1);
      if (result == 0) lock = lastFind()->lock;
      return -1;
    });
    EXPECT_EQ(result, c.result);
    // Here the list must match exactly: a refusal gives its one message and no other.
    if (c.message) EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message});
    else EXPECT_EQ(lock, c.lock);
  }
}

}  // namespace
}  // namespace dvztest::find_statement_tests
