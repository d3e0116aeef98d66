// Record phrases over a small connected database: the iteration records,
// loop and companion actions, direct fetches, sorts and tuning records they
// write (as disassembly goldens and as bytes), the refusals, and the
// server-join decision.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/record/query_tuning.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/record/record_rcode.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/meta_query.h"
#include "indexed_fake_table.h"

namespace dvztest::record_phrase_tests {
namespace {

// The order table: its number, its customer and its date; ord-ix is
// unique over the number, cust-ix over the customer.
const std::vector<FieldRow> kOrderFields = {{"ordnum", 2, kTypeInteger}, {"custnum", 3, kTypeInteger},
                                            {"odate", 4, kTypeDate}};
// No index covers odate, and query_restart_sorted relies on that: BY odate can then be met only by
// a sort. An index on odate could let the compiler read in order and change the expected result.
const std::vector<IndexRow> kOrderIndexes = {{1, "ord-ix", kIndexUnique | kIndexActive, "+ordnum"},
                                             {2, "cust-ix", kIndexActive, "+custnum"}};

// A record list, BY list and WHERE conditions as the statement compilers
// hand them over: unresolved names.
struct Phrase {
  static ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
  // The table slot is filled only when a table is given. A bare name is left for the compiler to
  // resolve through the buffers in scope, which is what the phrases below depend on.
  static ParseNode* field(const char* name, const char* table = nullptr) {
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    node->children[kRefField] = leaf(kTokWord, name);
    if (table) node->children[kRefTable] = leaf(kTokWord, table);
    return node;
  }
  // The literal comes back already inside a value wrapper, so cmp can take it as an operand
  // without wrapping it twice.
  static ParseNode* integer(const char* digits) {
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    node->children[0] = leaf(kTokInteger, digits);
    return node;
  }
  static ParseNode* wrap(ParseNode* operand) {
    // An operand that is already wrapped is returned as it is. In cmp(field("num"), '=',
    // integer("5")) the field gets a new wrapper, while the integer keeps the one it was built
    // with.
    if (operand->code == kNodeValueWrapper) return operand;
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    node->children[0] = operand;
    return node;
  }
  static ParseNode* cmp(ParseNode* left, int16_t op, ParseNode* right) {
    ParseNode* node = cmpNewNode(3, kNodeComparison);
    node->children[0] = wrap(left);
    // The operator is carried by the leaf's code. The text stays "=" whatever op is passed, so a
    // case with another operator would still show this text.
    node->children[1] = leaf(op, "=");
    node->children[2] = wrap(right);
    return node;
  }
  static ParseNode* recid(const char* table) {
    ParseNode* node = cmpNewNode(2, kNodeFunctionCall);
    node->children[0] = leaf(kTokRecid, "RECID");
    // The argument sits in a node of its own, with the table name as first child, so the call has
    // two levels: the RECID leaf beside an argument node.
    ParseNode* argument = cmpNewNode(2, kDefaultNodeCode);
    argument->children[0] = leaf(kTokWord, table);
    node->children[1] = argument;
    return node;
  }
  // Cases fill this by position, so the order of the fields matters. R{"customer"} is a plain EACH
  // with no options, and R{"order", kTokEach, nullptr, 0, false, 20547} skips WHERE, lock and
  // NO-WAIT to set the join kind. A new field belongs at the end, or every longer initializer
  // shifts.
  struct Record {
    const char* table;
    int16_t keyword = kTokEach;  // 0: none
    ParseNode* where = nullptr;
    int16_t lock = 0;  // the lock keyword, 0 none
    bool noWait = false;
    // Becomes the code of the option node itself, not of a token leaf as lock does; 0 leaves the
    // join slot unset.
    int16_t join = 0;
    const char* of = nullptr;  // the record named by OF
  };
  static ParseNode* record(const Record& r) {
    ParseNode* node = cmpNewNode(5, kDefaultNodeCode);
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf(kTokWord, r.table);
    node->children[kRecordReference] = reference;
    // With keyword 0 the slot is not filled. This is the single-fetch form, used by the RECID and
    // rank phrases below.
    if (r.keyword) node->children[kRecordKeyword] = leaf(r.keyword, "kw");
    // The options node is built even for a record without options. The WHERE tree is linked in by
    // pointer, not copied, and a null one means no condition.
    ParseNode* options = cmpNewNode(8, kDefaultNodeCode);
    options->children[kOptionWhere] = r.where;
    if (r.lock) options->children[kOptionLock] = leaf(r.lock, "lock");
    if (r.noWait) options->children[kOptionNoWait] = leaf(kTokNoWait, "no-wait");
    if (r.join) options->children[kOptionJoin] = cmpNewNode(1, r.join);
    if (r.of) {
      ParseNode* of = cmpNewNode(2, kDefaultNodeCode);
      of->children[0] = leaf(kTokWord, r.of);
      options->children[kOptionOf] = of;
    }
    node->children[kRecordOptions] = options;
    return node;
  }
  static ParseNode* records(std::initializer_list<Record> list) {
    // The children keep the order of the list, and that order is the nesting of the join: the
    // first record is the outer level.
    ParseNode* node = cmpNewNode(static_cast<int16_t>(list.size()), kDefaultNodeCode);
    int at = 0;
    for (const Record& r : list) node->children[at++] = record(r);
    return node;
  }
  // BY entries: the field and, for DESCENDING, a second child.
  static ParseNode* by(std::initializer_list<std::pair<const char*, bool>> entries) {
    ParseNode* node = cmpNewNode(static_cast<int16_t>(entries.size()), kDefaultNodeCode);
    int at = 0;
    for (const auto& [name, descending] : entries) {
      ParseNode* entry = cmpNewNode(2, kDefaultNodeCode);
      entry->children[0] = field(name);
      if (descending) entry->children[1] = leaf(kTokWord, "descending");
      node->children[at++] = entry;
    }
    return node;
  }
};

// Fixture with one database, sports, holding customer and order, each cache entry attached to the
// TestTable its field list was made from. Tests run their compiler calls through phrase(), which
// supplies the surrounding block, and read what was written either inside the body or from the
// returned procedure.
class RecordPhraseTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    attach(dbs_.table(sports_, "customer", 1, fakeFields(customer_)), customer_);
    attach(dbs_.table(sports_, "order", 2, fakeFields(order_)), order_);
    dbs_.table(sports_, "_File", -1, {{"_File-Name", 1}});
    // The phrases name tables without a database, so the current database is set to the one
    // holding them.
    cmpSessionSettings().currentDb = sports_;
  }


  // A FOR block holding the phrase; the body returns the phrase's result.
  CompiledProcedure phrase(const std::function<int()>& body, bool sql = false) {
    // Clears the fakes before each compile, so the calls and messages read afterwards belong to
    // this phrase alone. A test that scripts a fake therefore does it inside body, after this
    // point.
    dvzfake::reset();
    return compile(
        [&] {
          cmpOpenBlock();
          // The block is marked as a FOR and allowed NEXT before cmpEnsureBlocks runs and before
          // the body compiles its phrase, since both work on the current block.
          scope()->blockNode = kNodeFor;
          current()->singlePass = 0;
          current()->optionFlags |= kBlockNextAllowed;
          if (cmpEnsureBlocks(current()) != 0) return -1;
          const int result = body();
          // A refused phrase returns before cmpEndBlock. The nonzero result goes out through
          // compile, and the refusal tests then see that no procedure was produced.
          if (result != 0) return result;
          cmpEndBlock();
          return 0;
        },
        sql);
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  TestTable customer_{"DEVEVOZA"};
  TestTable order_{"DEVEVOZA", "order", kOrderFields, kOrderIndexes};
};

using R = Phrase::Record;

// Each phrase's whole procedure, as the disassembler lists it.
TEST_F(RecordPhraseTest, PhrasesGiveTheirActionsAndRecords) {
  struct Case {
    const char* golden;
    std::function<int()> body;
    bool sql = false;
  };
  const Case cases[] = {
      {"phrase_each_where_key",
       [] {
         return cmpRecordPhrase(
             Phrase::records({R{"customer", kTokEach, Phrase::cmp(Phrase::field("num"), '=', Phrase::integer("5"))}}),
             nullptr, nullptr, nullptr, nullptr);
       }},
      {"phrase_each_by_descending",
       [] {
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), Phrase::by({{"city", true}}), nullptr, nullptr,
                                nullptr);
       }},
      {"phrase_each_by_sorted",
       [] {
         // The next test compiles this same phrase and checks its bytes: two sort expressions,
         // descr ascending and num descending.
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), Phrase::by({{"descr", false}, {"num", true}}),
                                nullptr, nullptr, nullptr);
       }},
      {"phrase_find_first_last",
       [] {
         // Two phrases follow each other in one block, which differs from a join of two records in
         // one phrase. If the first fails, the second is not compiled.
         if (cmpRecordPhrase(Phrase::records({R{"customer", kTokFirst}}), nullptr, nullptr, nullptr, nullptr) != 0)
           return -1;
         return cmpRecordPhrase(Phrase::records({R{"order", kTokLast}}), nullptr, nullptr, nullptr, nullptr);
       }},
      {"phrase_find_recid",
       [] {
         // No keyword means a single fetch, and an equality on RECID is enough to identify the
         // row. Compare the rank = 3 phrase among the refused cases, which has the same shape but
         // leaves an index component open.
         return cmpRecordPhrase(
             Phrase::records({R{"customer", 0, Phrase::cmp(Phrase::recid("customer"), '=', Phrase::integer("7"))}}),
             nullptr, nullptr, nullptr, nullptr);
       }},
      {"phrase_locks_no_lock_share",
       [] {
         return cmpRecordPhrase(
             Phrase::records({R{"customer", kTokEach, nullptr, kTokNoLock}, R{"order", kTokEach, nullptr, kTokShareLock}}),
             nullptr, nullptr, nullptr, nullptr);
       }},
      {"phrase_locks_exclusive_no_wait",
       [] {
         return cmpRecordPhrase(Phrase::records({R{"customer", kTokEach, nullptr, kTokExclusiveLock, true},
                                                 R{"order", kTokEach, nullptr, kTokNoLock, true}}),
                                nullptr, nullptr, nullptr, nullptr);
       }},
      {"phrase_join_two_levels",
       [] {
         // Both the BY field and the WHERE field are given without a table. odate belongs to
         // order, the second record, so the requested order does not come from the outer level.
         return cmpRecordPhrase(
             Phrase::records({R{"customer"}, R{"order", kTokEach,
                                               Phrase::cmp(Phrase::field("custnum"), '=', Phrase::integer("5"))}}),
             Phrase::by({{"odate", false}}), nullptr, nullptr, nullptr);
       }},
      {"phrase_find_current",
       [] {
         // FIND CURRENT of a temp-table buffer, in mode 0, SHARE-LOCK.
         static NamedEntry definition{};
         // The definition is static because the buffer stores its address, which must stay valid
         // after this lambda returns and until the procedure is finished.
         definition.flags = kNamedDefinition;
         auto* buffer = static_cast<BufferEntry*>(sessAllocCompile(sizeof(BufferEntry)));
         buffer->namedEntry = &definition;
         buffer->tableId = 3;
         buffer->recordPhraseSlot = -1;
         // Calls the action writer directly with a hand-made buffer, so no table name is looked up
         // and no record phrase is compiled.
         return cqFindCurrentAction(cmpBlockContext()->currentChain, buffer, 0, kLockShare);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const CompiledProcedure out = phrase(c.body, c.sql);
    // Collects the recorded fake calls for the failure message. A call f with "customer" and 2
    // prints as f(customer,2,). Arguments that are neither text nor integers, such as pointers,
    // are left out.
    std::string calls;
    for (const auto& call : dvzfake::calls()) {
      calls += call.name + "(";
      for (const auto& arg : call.args)
        if (const auto* text = std::get_if<std::string>(&arg)) calls += *text + ",";
        else if (const auto* number = std::get_if<int64_t>(&arg)) calls += std::to_string(*number) + ",";
      calls += ") ";
    }
    ASSERT_TRUE(out.produced()) << out.begin << "/" << out.body << "/" << out.finish << " calls: " << calls;
    expectGolden(c.golden, out.listing());
  }
}

// Returns a copy, because the records live in the compile's segments and the comparison happens
// after the compile has ended.
std::vector<uint8_t> bytesAt(const void* at, size_t n) {
  const auto* p = static_cast<const uint8_t*>(at);
  return {p, p + n};
}

// Little-endian bytes of a record written field by field.
struct Le {
  std::vector<uint8_t> out;
  Le& u8(uint8_t v) { return put(v, 1); }
  Le& u16(uint16_t v) { return put(v, 2); }
  // put(0, 0) loops zero times and writes nothing. The comma expression is there only to do the
  // insert and still return *this for chaining.
  Le& zeros(int n) { return put(0, 0), out.insert(out.end(), static_cast<size_t>(n), 0), *this; }
  // Appends the low n bytes of v, lowest first: put(0x0102, 2) adds 02 and then 01. n must not
  // exceed 4, since shifting a 32-bit value by 32 or more is undefined.
  Le& put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The sorted phrase's own records, byte for byte: the iteration record that
// owns the sort, the sort record (initial-value segment) and the BY record
// of its sort action; handles are the ones the writers took.
TEST_F(RecordPhraseTest, TheSortedPhraseWritesItsRecordsByteForByte) {
  // Declared outside the lambda because the segments can be read only inside the body, while the
  // comparisons run after it.
  std::vector<uint8_t> iteration, expectedIteration, sort, expectedSort, by, expectedBy;
  const CompiledProcedure out = phrase([&] {
    if (cmpRecordPhrase(Phrase::records({R{"customer"}}), Phrase::by({{"descr", false}, {"num", true}}), nullptr,
                        nullptr, nullptr) != 0)
      return -1;
    // The block's findList leads to the iteration record. Its collectChain leads to the sort
    // action, that action's bracketBlock to the sort block, and the sort block's byRecord to the
    // BY record. The sort record is reached separately, through the context's headerWord12.
    const auto* node = static_cast<const RecordPhraseNode*>(rcAcodePtrCompile(current()->findList));
    iteration = bytesAt(node, sizeof *node);
    // The handles are taken from the record itself, so only the other fields are really checked.
    // The list adds up to 28 bytes: six words, the flag byte, three zeros, two words and eight
    // zeros. As the actual copy is sizeof *node long, a change in the record's size fails the
    // comparison too.
    expectedIteration = Le{}.u16(0).u16(1).u16(node->fetchChain).u16(node->bracketSpec).u16(node->collectChain)
                            .u16(0).u8(kIterSortOwner | kIterSortWritten).zeros(3).u16(0).u16(0).zeros(8).out;
    const auto* record = static_cast<const SortRecord*>(rcInitValPtr(cmpContext()->headerWord12));
    sort = bytesAt(record, sizeof *record);
    // This adds up to 26 bytes: seven words, four zeros, two single bytes and three words. The two
    // handles point to separate arrays, which the next checks follow. One entry of each is read,
    // as the phrase has one record.
    expectedSort = Le{}.u16(0).u16(2).u16(1).u16(record->tableIds).u16(0).u16(record->lockCodes).u16(0).zeros(4)
                       .u8(4).u8(0).u16(0).u16(0).u16(0).out;
    EXPECT_EQ(bytesAt(rcInitValPtr(record->tableIds), 2), Le{}.u16(0).out) << "the customer buffer's table id";
    EXPECT_EQ(bytesAt(rcInitValPtr(record->lockCodes), 2), Le{}.u16(kLockShare).out);
    const auto* action = static_cast<const FetchSpec*>(rcAcodePtrCompile(node->collectChain));
    EXPECT_EQ(action->head.code, kActSort);
    const auto* block = static_cast<const SortBlock*>(rcAcodePtrCompile(action->bracketBlock));
    // The BY record is a head followed directly by one 2-byte handle per expression. Two
    // expressions make the 4 bytes added to the head's size, and a phrase with more BY entries
    // would need more.
    const auto* head = static_cast<const uint8_t*>(rcAcodePtrCompile(block->byRecord));
    by = bytesAt(head, sizeof(ByRecordHead) + 4);
    const auto* handles = reinterpret_cast<const SegHandle*>(head + sizeof(ByRecordHead));
    // The count is 2 and the descending mask 0x2. Expression i owns bit i: descr, ascending,
    // leaves bit 0 clear, and num, descending, sets bit 1.
    expectedBy = Le{}.u16(0).u8(2).u8(0).u16(0x2).u16(0).u16(handles[0]).u16(handles[1]).out;
    // The expected bytes copy these handles from the record, so a zero handle would match itself.
    // These two checks are what prove that both expressions were written.
    EXPECT_NE(handles[0], 0);
    EXPECT_NE(handles[1], 0);
    return 0;
  });
  // Must come before the comparisons. If the body stopped early, all six vectors would be empty
  // and each pair would compare equal.
  ASSERT_TRUE(out.produced());
  EXPECT_EQ(iteration, expectedIteration);
  EXPECT_EQ(sort, expectedSort);
  EXPECT_EQ(by, expectedBy) << "two BY expressions, the second DESCENDING";
}

// Phrases the compiler refuses: the message, and no procedure.
// OF compares fields of the two tables by name, so it needs both tables'
// field lists: neither is in the schema cache before the phrase asks the
// cache to load it. An invoice OF customer joins through the customer's
// unique num-ix; the equality names both records, and resolves through the
// buffers in scope.
TEST_F(RecordPhraseTest, OfLoadsTheFieldListsItCompares) {
  TestTable invoice{"DEVEVOZA", "invoice", {{"invnum", 2, kTypeInteger}, {"num", 3, kTypeInteger}},
                    {{1, "inv-ix", kIndexUnique | kIndexActive, "+invnum"}}};
  TableCacheEntry* invoiceTable = dbs_.table(sports_, "invoice", 3, fakeFields(invoice));
  attach(invoiceTable, invoice);
  // Takes the head of the database's table list as customer's entry. This depends on customer
  // being the first table SetUp adds.
  TableCacheEntry* customerTable = sports_->tables;
  struct Case {
    const char* what;
    int64_t loadStatus;  // what the schema cache answers
    const char* golden;  // the procedure, or none when the phrase fails
  };
  const Case cases[] = {
      {"both lists loaded on first use", 0, "phrase_each_of_loaded_fields"},
      {"a field list the cache cannot read fails the phrase", kStatusFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are cleared for each case, because a successful case loads them again through the
    // scripted action.
    invoiceTable->fieldList = customerTable->fieldList = nullptr;
    std::vector<const void*> loaded;
    const CompiledProcedure out = phrase([&] {
      // The action reads its table from the last recorded call, so the call is already logged when
      // the action runs. It notes the table and fills the list only when the case answers 0, while
      // the status itself is scripted separately below.
      dvzfake::script_action("scTableFieldsLoad", [&] {
        const auto* table = static_cast<const TableCacheEntry*>(std::get<const void*>(dvzfake::calls().back().args[0]));
        loaded.push_back(table);
        if (c.loadStatus == 0) dbs_.loadFieldList(const_cast<TableCacheEntry*>(table));
      });
      dvzfake::script("scTableFieldsLoad", c.loadStatus);
      // The seventh initializer is the OF name, here customer. The record has no WHERE of its own,
      // so the join condition has to come from the fields the two tables share, in this case num.
      return cmpRecordPhrase(Phrase::records({R{"customer"}, R{"invoice", kTokEach, nullptr, 0, false, 0, "customer"}}),
                             nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{}) << "no OF relation reported";
    if (c.golden) {
      // Comparing the whole vector checks order and number together: the list of the record
      // carrying OF is loaded first, then that of the record it names, each once.
      EXPECT_EQ(loaded, (std::vector<const void*>{invoiceTable, customerTable}));
      ASSERT_TRUE(out.produced());
      expectGolden(c.golden, out.listing());
    } else {
      EXPECT_EQ(loaded, std::vector<const void*>{invoiceTable}) << "the first failure ends the join";
      EXPECT_FALSE(out.produced());
    }
  }
}

TEST_F(RecordPhraseTest, RefusedPhrasesGiveTheirMessageAndNoProcedure) {
  struct Case {
    const char* name;
    std::function<int()> body;
    int64_t message;
  };
  // Assigns the whole attributes byte, so the given bits are the only ones set. The case bodies
  // call it just before the phrase, so the compiler meets the changed entry.
  auto withAttributes = [](uint8_t attributes) {
    TableCacheEntry* table = nullptr;
    cmpLookupTableByName(nullptr, "customer", &table, 0, nullptr, 0, nullptr);
    cmpGetTableEntry(table, nullptr, nullptr, false)->attributes = attributes;
  };
  // Builds a keyword phrase node to stand where a condition is expected, with the keyword in its
  // second child.
  auto lockInWhere = [](int16_t keyword) {
    ParseNode* phrase = cmpNewNode(2, kNodeKeywordPhrase);
    phrase->children[1] = Phrase::leaf(keyword, "kw");
    return phrase;
  };
  const Case cases[] = {
      {"a table that refuses record phrases",
       [&] {
         withAttributes(kTableNoRecordPhrase);
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), nullptr, nullptr, nullptr, nullptr);
       },
       kMsgTableMode},
      {"a table read only by EACH, with FIRST",
       [&] {
         withAttributes(kTableEachOnly);
         return cmpRecordPhrase(Phrase::records({R{"customer", kTokFirst}}), nullptr, nullptr, nullptr, nullptr);
       },
       kMsgTableNeedsEach},
      {"a table read only by EACH, with BY",
       [&] {
         withAttributes(kTableEachOnly);
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), Phrase::by({{"city", false}}), nullptr, nullptr,
                                nullptr);
       },
       kMsgTableNoBy},
      {"a join kind outside a query",
       [] {
         // 20547 is the kind the query cases further down accept as a left outer join. Here the
         // records belong to a FOR block, so the same kind is refused.
         return cmpRecordPhrase(Phrase::records({R{"customer", kTokEach, nullptr, 0, false, 20547}}), nullptr, nullptr,
                                nullptr, nullptr);
       },
       kMsgJoinKindOutsideQuery},
      {"NO-WAIT in the WHERE slot",
       [&] {
         return cmpRecordPhrase(Phrase::records({R{"customer", kTokEach, lockInWhere(kTokNoWait)}}), nullptr, nullptr,
                                nullptr, nullptr);
       },
       kMsgNoWaitInWhere},
      {"BY a field the user may not read",
       [] {
         TableCacheEntry* table = nullptr;
         cmpLookupTableByName(nullptr, "customer", &table, 0, nullptr, 0, nullptr);
         // Picks city by its position in the field list, so reordering the customer fields would
         // change another field. The flags are not put back, and the cases after this one do not
         // use city.
         table->fieldList->entries[2].flags = 0;  // city
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), Phrase::by({{"city", false}}), nullptr, nullptr,
                                nullptr);
       },
       kMsgByFieldUnreadable},
      {"seventeen BY entries",
       [] {
         ParseNode* by = Phrase::by({{"num", false}});
         ParseNode* many = cmpNewNode(17, kDefaultNodeCode);
         // All 17 children point to the same entry node, so each entry is valid by itself and only
         // the count can cause the refusal.
         for (int i = 0; i < 17; ++i) many->children[i] = by->children[0];
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), many, nullptr, nullptr, nullptr);
       },
       kMsgByTooLong},
      {"a single fetch whose key leaves an index component open",
       [] {
         // The phrase has no keyword, so it asks for a single row. An equality on rank alone does
         // not settle every component of the index, and one row cannot be guaranteed.
         return cmpRecordPhrase(
             Phrase::records({R{"customer", 0, Phrase::cmp(Phrase::field("rank"), '=', Phrase::integer("3"))}}),
             nullptr, nullptr, nullptr, nullptr);
       },
       kMsgUniqueFindNeedsKey},
      {"a WHERE that is not logical",
       [] {
         // A wrapped field with no comparison around it: a well-formed expression whose value is
         // not a logical one.
         return cmpRecordPhrase(Phrase::records({R{"customer", kTokEach, Phrase::wrap(Phrase::field("name"))}}),
                                nullptr, nullptr, nullptr, nullptr);
       },
       kMsgWhereNotLogical},
  };
  for (const Case& c : cases) {
    const CompiledProcedure out = phrase(c.body);
    EXPECT_FALSE(out.produced()) << c.name;
    // Compares the full list of messages, so a second message following the expected one fails the
    // case as well.
    EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message}) << c.name;
  }
}

// ---- Queries ---------------------------------------------------------------------------

// What a query's phrase left (copied: the segments go with the compile):
// its OPEN action and its iteration records.
struct QueryLeft {
  // Starts at -1 so that a query which was never opened does not look like a success.
  int result = -1;
  int16_t flags = 0;
  uint8_t outerJoin = 0;
  OpenQueryAction open{};
  std::vector<RecordPhraseNode> iterations;
  // Filled in step with iterations, so the entries at the same position describe the same record.
  std::vector<FetchSpec> loops;  // the first action of each record
};

// Opens a query (with the flags) over the records and places its OPEN
// action on the block's chain.
int openQuery(ParseNode* records, ParseNode* by, int16_t flags, QueryLeft* left) {
  QueryEntry* query = nullptr;
  cmpNewQuery(&query);
  query->name = "q";
  query->flags = flags;
  left->result = cmpEmitOpenQuery(query, records, by, 0);
  left->flags = query->flags;
  left->outerJoin = query->outerJoin;
  // The OPEN action is copied even when the query was refused. The record lists are filled only on
  // success and otherwise stay empty.
  left->open = *static_cast<const OpenQueryAction*>(query->openAction);
  if (left->result != 0) return left->result;  // a refused record has no actions
  // Walks the iteration records from the handle in the OPEN action through next until a zero
  // handle. The first action on each fetchChain is the loop or single fetch that the tests
  // inspect.
  for (SegHandle at = left->open.recordPhrases; at;) {
    const auto* iteration = static_cast<const RecordPhraseNode*>(rcAcodePtrCompile(at));
    left->iterations.push_back(*iteration);
    left->loops.push_back(*static_cast<const FetchSpec*>(rcAcodePtrCompile(iteration->fetchChain)));
    at = iteration->next;
  }
  // Reached only when all records compiled, so a refused query adds no OPEN action to the block.
  rcAcodeChainAppend(cmpBlockContext()->currentChain, query->openAction);
  return left->result;
}

// A query's records: each an iteration record chained to the query's OPEN
// action (not to the block), its loop action naming the query's buffer
// position and slot. A later record that cannot deliver the BY order
// starts the phrase again without index order, so each record is written
// once and the first sorts for all.
TEST_F(RecordPhraseTest, QueryPhrasesChainTheirRecordsToTheQuery) {
  struct Case {
    const char* golden;
    std::function<ParseNode*()> records;
    std::function<ParseNode*()> by;
    std::vector<uint8_t> codes;  // the loop action of each record
    uint8_t sortComponents;
    bool sortNeeded;
  };
  const Case cases[] = {
      {"query_each_first", [] { return Phrase::records({R{"customer"}, R{"order", kTokFirst}}); },
       [] { return static_cast<ParseNode*>(nullptr); }, {kActEachLoop, kActFirst}, 0, false},
      // The customer's name index delivers the order: no sort.
      {"query_by_first_index", [] { return Phrase::records({R{"customer"}, R{"order"}}); },
       [] { return Phrase::by({{"name", false}}); }, {kActEachLoop, kActEachLoop}, 0, false},
      // The order's date has no index: the query restarts and sorts.
      {"query_restart_sorted", [] { return Phrase::records({R{"customer"}, R{"order"}}); },
       [] { return Phrase::by({{"odate", false}}); }, {kActEachLoop, kActEachLoop}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    QueryLeft left;
    const CompiledProcedure out = phrase([&] { return openQuery(c.records(), c.by(), 0, &left); });
    ASSERT_TRUE(out.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
    // iterations and loops are filled in pairs, so this one size check makes the indexing of both
    // below valid.
    ASSERT_EQ(left.iterations.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      // Levels count from 1 and buffer positions from 0. For the second record, i = 1, the level
      // is 2 and both the buffer and the base are 1, while the query slot is 1 for every record.
      EXPECT_EQ(left.iterations[i].level, static_cast<int16_t>(i + 1));
      EXPECT_EQ(left.loops[i].head.code, c.codes[i]) << i;
      EXPECT_EQ(left.loops[i].buffer, static_cast<int16_t>(i)) << "the query's buffer position";
      EXPECT_EQ(left.loops[i].queryBufferBase, static_cast<int16_t>(i)) << "the buffers before the record";
      EXPECT_EQ(left.loops[i].querySlot, 1) << "query 0, plus one";
    }
    EXPECT_EQ(left.open.sortComponents, c.sortComponents);
    // The need for a sort is recorded twice, on the OPEN action and on the query entry, and the
    // two must agree.
    EXPECT_EQ((left.open.flags & kOpenSortNeeded) != 0, c.sortNeeded);
    EXPECT_EQ((left.flags & kQuerySortNeeded) != 0, c.sortNeeded);
    EXPECT_TRUE(left.open.flags & kOpenPhraseCompiled);
    if (c.sortNeeded) {
      EXPECT_TRUE(left.iterations[0].flags & kIterSortWritten) << "the first record sorts";
    }
    expectGolden(c.golden, out.listing());
  }
}

// The statement's query flags decide the locks over the lock keywords; a
// join kind other than INNER marks the record and the query as an outer
// join; a query must start with EACH, and takes no table kept out of
// queries.
TEST_F(RecordPhraseTest, QueryFlagsLocksAndJoinKinds) {
  struct Case {
    const char* name;
    int16_t queryFlags;
    // Holds plain Record values, not nodes. The tree is built from them inside the phrase body,
    // once the compile is under way.
    std::vector<R> records;
    std::vector<int16_t> locks;
    std::vector<bool> outer;
    // When a message is expected, the loop moves on before locks and outer are read, which is why
    // those lists are empty in the refused cases.
    int64_t message;  // 0 none
    uint32_t orderFlags = 0;  // table flags of the order table
  };
  const Case cases[] = {
      {"the session default", 0, {R{"customer"}}, {kLockShare}, {false}, 0},
      {"the lock keyword", 0, {R{"customer", kTokEach, nullptr, kTokExclusiveLock}}, {kLockExclusive}, {false}, 0},
      {"rows only read", kQueryFlag200, {R{"customer", kTokEach, nullptr, kTokExclusiveLock}}, {kLockNone}, {false}, 0},
      {"rows changed", kQueryChangesRows, {R{"customer", kTokEach, nullptr, kTokNoLock}}, {kLockExclusive}, {false}, 0},
      {"a left outer join", 0, {R{"customer"}, R{"order", kTokEach, nullptr, 0, false, 20547}},
       {kLockShare, kLockShare}, {false, true}, 0},
      {"an inner join", 0, {R{"customer"}, R{"order", kTokEach, nullptr, 0, false, 20549}},
       {kLockShare, kLockShare}, {false, false}, 0},
      {"EACH, then LAST", 0, {R{"customer"}, R{"order", kTokLast}}, {kLockShare, kLockShare}, {false, false}, 0},
      {"FIRST first", 0, {R{"customer", kTokFirst}, R{"order"}}, {}, {}, kMsgQueryKeyword},
      {"no keyword later", 0, {R{"customer"}, R{"order", 0}}, {}, {}, kMsgQueryKeyword},
      {"a table kept out of queries", 0, {R{"customer"}, R{"order"}}, {}, {}, kMsgTableMode, 0x1000},
      {"another table kept out of queries", 0, {R{"customer"}, R{"order"}}, {}, {}, kMsgTableMode, 0x2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryLeft left;
    TableCacheEntry* order = nullptr;
    cmpLookupTableByName(nullptr, "order", &order, 0, nullptr, 0, nullptr);
    // The table entry belongs to the fixture and outlives the compile, so its flags are saved
    // here, and the extra bits are added to the existing ones.
    const uint32_t orderFlags = order->flags;
    order->flags |= c.orderFlags;
    const CompiledProcedure out = phrase([&] {
      ParseNode* records = cmpNewNode(static_cast<int16_t>(c.records.size()), kDefaultNodeCode);
      for (size_t i = 0; i < c.records.size(); ++i) records->children[i] = Phrase::record(c.records[i]);
      return openQuery(records, nullptr, c.queryFlags, &left);
    });
    // Restored before the checks, because a failing ASSERT leaves the test at once and a refused
    // case continues early.
    order->flags = orderFlags;
    if (c.message) {
      EXPECT_FALSE(out.produced());
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message});
      continue;
    }
    ASSERT_TRUE(out.produced()) << ::testing::PrintToString(dvzfake::message_numbers());
    ASSERT_EQ(left.loops.size(), c.locks.size());
    bool anyOuter = false;
    for (size_t i = 0; i < c.locks.size(); ++i) {
      EXPECT_EQ(left.loops[i].lock, c.locks[i]) << i;
      EXPECT_EQ((left.iterations[i].flags & kIterOuterJoin) != 0, c.outer[i]) << i;
      anyOuter = anyOuter || c.outer[i];
    }
    // One outer record is enough to mark the whole query: in the left outer join case only order
    // carries the flag, yet the query's outerJoin is set.
    EXPECT_EQ(left.outerJoin != 0, anyOuter);
  }
}

// The server join is never chosen here: nothing is eligible while SQL is
// compiled, whatever the tuning options ask; outside SQL the decision
// follows the options, the eligible count and the join's blockers.
TEST_F(RecordPhraseTest, TheServerJoinDecision) {
  struct Case {
    const char* name;
    bool sql;
    uint32_t options;
    int eligible;  // outside SQL: what the eligibility scan found
    bool outerJoin;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"SQL, no option", true, 0, 0, false, {}},
      {"SQL, JOIN-BY-SQLDB asked", true, kQtJoinBySqlDb, 0, false, {3237, 3264}},
      {"SQL, NO-JOIN-BY-SQLDB", true, kQtNoJoinBySqlDb, 0, false, {}},
      {"SQL, the session default", true, kQtNoJoinBySqlDb | kQtNoIndexHint, 0, false, {}},
      {"nothing eligible", false, 0, 0, false, {}},
      {"NO-JOIN-BY-SQLDB with eligible tables", false, kQtNoJoinBySqlDb, 3, false, {}},
      {"more than seven tables", false, 0, 8, false, {}},
      {"an outer join, JOIN-BY-SQLDB asked", false, kQtJoinBySqlDb, 3, true, {}},
  };
  for (const Case& c : cases) {
    // Both start at -1. An untouched count would then differ from the expected 0 and show that the
    // decision was not reached.
    int mode = -1;
    int16_t count = -1;
    dvzfake::reset();
    // Calls compile directly, since the decision needs no block or compiled phrase. For that
    // reason the fakes are reset by hand just above.
    compile([&] {
      JoinWorkArea* area = cmpJoinAreaInit();
      cmpJoinAreaReset();
      // Set after cmpJoinAreaReset, so that the reset cannot undo it, and before the decision that
      // reads it.
      area->outerJoin = c.outerJoin ? 1 : 0;
      ParseNode* records = Phrase::records({R{"customer"}, R{"order"}});
      // The SQL cases run the real eligibility scan and ignore the case's eligible value. The
      // others pass that value straight in, which lets them try counts such as 8 with only two
      // records.
      const int eligible = c.sql ? cmpJoinEligibleCount(records, true) : c.eligible;
      mode = cmpJoinModeDecision(c.options, eligible, area);
      // Read before cmpJoinAreaClear, as the area's contents are not to be relied on after that
      // call.
      count = area->count;
      cmpJoinAreaClear();
      return 0;
    });
    EXPECT_EQ(mode, kJoinOff) << c.name;
    EXPECT_EQ(count, 0) << c.name;
    // Asking for JOIN-BY-SQLDB gives messages only in the SQL case. Outside SQL, the outer join
    // case is turned down with the same option and reports nothing.
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.name;
  }
}

// The per-record bits by database type: whether the record may read
// several indexes, and whether its loop gets the phrase flag and an
// identifier.
TEST_F(RecordPhraseTest, PhraseFlagsFollowTheDatabaseType) {
  // Here useIndex -1 means that no index was named. Naming index 2 adds the single-index bit and
  // keeps the other two, while the one-index database loses the identifier bit as well.
  struct Case {
    const char* name;
    const char* type;
    uint32_t dbFlags;
    int16_t useIndex;
    bool v6q;
    int expected;
  };
  const Case cases[] = {
      {"this system's type", "DEVEVOZA", 0, -1, false, kPhraseLoopFlag | kPhraseIdentifier},
      {"a USE-INDEX index", "DEVEVOZA", 0, 2, false, kPhraseSingleIndex | kPhraseLoopFlag | kPhraseIdentifier},
      {"a database limited to one index", "DEVEVOZA", 8, -1, false, kPhraseSingleIndex | kPhraseLoopFlag},
      {"the other type ignores that limit", "VUDURURER", 16, -1, false, kPhraseLoopFlag | kPhraseIdentifier},
      {"a foreign type", "ORACLE", 0, -1, false, kPhraseSingleIndex | kPhraseLoopFlag},
      {"single-index phrases asked for at startup", "DEVEVOZA", 0, -1, true, kPhraseSingleIndex},
  };
  for (const Case& c : cases) {
    // The function is given a minimal zeroed chain, buffer to table to database, so no fixture
    // table or compile is needed.
    DbCacheEntry db{};
    std::snprintf(db.typeName, sizeof db.typeName, "%s", c.type);
    db.flags = c.dbFlags;
    TableCacheEntry table{};
    table.schema = &db;
    BufferEntry buffer{};
    buffer.table = &table;
    buffer.useIndex = c.useIndex;
    // Assigned in every case, not only when true, so the startup setting of one case does not
    // carry over into the next.
    cmpSessionSettings().singleIndexPhrases = c.v6q;
    EXPECT_EQ(cmpRecordPhraseFlags(&buffer, nullptr), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace dvztest::record_phrase_tests
