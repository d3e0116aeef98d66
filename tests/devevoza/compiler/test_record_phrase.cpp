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
#include "devevoza/runtime/procedures.h"
#include "fake_databases.h"
#include "index_table.h"

namespace dvztest::record_phrase_tests {
namespace {

// The order table: its number, its customer and its date; ord-ix is
// unique over the number, cust-ix over the customer.
const std::vector<FieldRow> kOrderFields = {{"ordnum", 2, kTypeInteger}, {"custnum", 3, kTypeInteger},
                                            {"odate", 4, kTypeDate}};
const std::vector<IndexRow> kOrderIndexes = {{1, "ord-ix", kIndexUnique | kIndexActive, "+ordnum"},
                                             {2, "cust-ix", kIndexActive, "+custnum"}};

// A record list, BY list and WHERE conditions as the statement compilers
// hand them over: unresolved names.
struct Phrase {
  static ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
  static ParseNode* field(const char* name, const char* table = nullptr) {
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    node->children[kRefField] = leaf(kTokWord, name);
    if (table) node->children[kRefTable] = leaf(kTokWord, table);
    return node;
  }
  static ParseNode* integer(const char* digits) {
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    node->children[0] = leaf(kTokInteger, digits);
    return node;
  }
  static ParseNode* wrap(ParseNode* operand) {
    if (operand->code == kNodeValueWrapper) return operand;
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    node->children[0] = operand;
    return node;
  }
  static ParseNode* cmp(ParseNode* left, int16_t op, ParseNode* right) {
    ParseNode* node = cmpNewNode(3, kNodeComparison);
    node->children[0] = wrap(left);
    node->children[1] = leaf(op, "=");
    node->children[2] = wrap(right);
    return node;
  }
  static ParseNode* recid(const char* table) {
    ParseNode* node = cmpNewNode(2, kNodeFunctionCall);
    node->children[0] = leaf(kTokRecid, "RECID");
    ParseNode* argument = cmpNewNode(2, kDefaultNodeCode);
    argument->children[0] = leaf(kTokWord, table);
    node->children[1] = argument;
    return node;
  }
  struct Record {
    const char* table;
    int16_t keyword = kTokEach;  // 0: none
    ParseNode* where = nullptr;
    int16_t lock = 0;  // the lock keyword, 0 none
    bool noWait = false;
    int16_t join = 0;
  };
  static ParseNode* record(const Record& r) {
    ParseNode* node = cmpNewNode(5, kDefaultNodeCode);
    ParseNode* reference = cmpNewNode(2, kDefaultNodeCode);
    reference->children[0] = leaf(kTokWord, r.table);
    node->children[kRecordReference] = reference;
    if (r.keyword) node->children[kRecordKeyword] = leaf(r.keyword, "kw");
    ParseNode* options = cmpNewNode(8, kDefaultNodeCode);
    options->children[kOptionWhere] = r.where;
    if (r.lock) options->children[kOptionLock] = leaf(r.lock, "lock");
    if (r.noWait) options->children[kOptionNoWait] = leaf(kTokNoWait, "no-wait");
    if (r.join) options->children[kOptionJoin] = cmpNewNode(1, r.join);
    node->children[kRecordOptions] = options;
    return node;
  }
  static ParseNode* records(std::initializer_list<Record> list) {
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

class RecordPhraseTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    attach(dbs_.table(sports_, "customer", 1, fakeFields(customer_)), customer_);
    attach(dbs_.table(sports_, "order", 2, fakeFields(order_)), order_);
    dbs_.table(sports_, "_File", -1, {{"_File-Name", 1}});
    cmpSessionSettings().currentDb = sports_;
  }

  static std::vector<FakeField> fakeFields(const TestTable& table) {
    std::vector<FakeField> out;
    for (const FieldRow& row : table.rows) out.push_back({row.name, row.dataType});
    return out;
  }
  // The registered table takes the index list of the shared test table
  // (its fields are at the same positions).
  static void attach(TableCacheEntry* registered, TestTable& indexed) {
    registered->indexes = indexed.table.indexes;
    registered->indexFields = indexed.table.indexFields;
    registered->primary = indexed.table.primary;
    registered->fieldList = indexed.table.fieldList;
  }

  // A FOR block holding the phrase; the body returns the phrase's result.
  CompiledProcedure phrase(const std::function<int()>& body, bool sql = false) {
    dvzfake::reset();
    return compile(
        [&] {
          cmpOpenBlock();
          scope()->blockNode = kNodeFor;
          current()->singlePass = 0;
          current()->optionFlags |= kBlockNextAllowed;
          if (cmpEnsureBlocks(current()) != 0) return -1;
          const int result = body();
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
         return cmpRecordPhrase(Phrase::records({R{"customer"}}), Phrase::by({{"descr", false}, {"num", true}}),
                                nullptr, nullptr, nullptr);
       }},
      {"phrase_find_first_last",
       [] {
         if (cmpRecordPhrase(Phrase::records({R{"customer", kTokFirst}}), nullptr, nullptr, nullptr, nullptr) != 0)
           return -1;
         return cmpRecordPhrase(Phrase::records({R{"order", kTokLast}}), nullptr, nullptr, nullptr, nullptr);
       }},
      {"phrase_find_recid",
       [] {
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
         return cmpRecordPhrase(
             Phrase::records({R{"customer"}, R{"order", kTokEach,
                                               Phrase::cmp(Phrase::field("custnum"), '=', Phrase::integer("5"))}}),
             Phrase::by({{"odate", false}}), nullptr, nullptr, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const CompiledProcedure out = phrase(c.body, c.sql);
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

}  // namespace
}  // namespace dvztest::record_phrase_tests
