// Buffers and table names: where a reference's buffer is placed or found in
// the block scopes, candidate copies and barriers, promotion, the buffer
// messages, table names across two connected databases and USE-INDEX.
#include <sstream>

#include "compile_fixture.h"
#include "devevoza/compiler/sem/buffers.h"
#include "fake_databases.h"

namespace dvztest::buffer_tests {
namespace {

// Two connected databases: "sports" (the first, so also "dictdb") and
// "acct"; both hold customer and a meta-schema _File.
class BufferTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    acct_ = dbs_.database("acct");
    customer_ = dbs_.table(sports_, "customer", 1);
    dbs_.table(sports_, "item", 2);
    dbs_.table(sports_, "order", 3);
    dbs_.table(sports_, "_File", -1);
    dbs_.table(sports_, "secret", 9, {}, 0);
    acctCustomer_ = dbs_.table(acct_, "customer", 1);
    dbs_.table(acct_, "order-line", 4);
    dbs_.table(acct_, "_File", -1);
    dbs_.indexes(customer_, {{"cust-num", true}, {"name", true}, {"name-city", true}, {"zip", false}});
  }

  // A record reference: the name leaf, and the qualifier leaf when given.
  static ParseNode* ref(const char* name, const char* db = nullptr) {
    ParseNode* node = cmpNewNode(2, kDefaultNodeCode);
    node->children[0] = cmpNewLeaf(kTokWord, name, nullptr);
    node->children[1] = db ? cmpNewLeaf(kTokWord, db, nullptr) : nullptr;
    return node;
  }

  // Runs the body inside a compile and gives back the messages it raised.
  std::vector<int64_t> run(const std::function<void()>& body) {
    dvzfake::reset();
    compile([&] {
      body();
      return -1;  // nothing to finish: the buffers are looked at in place
    });
    return dvzfake::message_numbers();
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  DbCacheEntry* acct_ = nullptr;
  TableCacheEntry* customer_ = nullptr;
  TableCacheEntry* acctCustomer_ = nullptr;
};

// The scope tree with each scope's buffers: P the procedure block, R
// REPEAT, D DO, F FOR; an entry is db.name:state (a barrier that lost its
// table shows name:state).
std::string layout(const ScopeRecord* scope) {
  std::ostringstream out;
  for (; scope; scope = scope->nextSibling) {
    const char* kind = !scope->outerScope ? "P"
                       : scope->blockNode == kNodeRepeat ? "R"
                       : scope->blockNode == kNodeDo ? "D"
                                                     : "F";
    out << kind << "{";
    const char* sep = "";
    for (const BufferEntry* entry = scope->buffers; entry; entry = entry->next, sep = " ") {
      out << sep;
      if (entry->table) out << cmpBufferDbName(entry) << ".";
      out << entry->name << ":" << int{entry->scopeState};
    }
    out << "}";
    if (scope->children) out << "(" << layout(scope->children) << ")";
    if (scope->nextSibling) out << " ";
  }
  return out.str();
}

// One scripted step: open a block, end it, or refer to a table in a mode.
struct Step {
  char op;  // 'R' REPEAT, 'D' DO, 'F' FOR, 'E' end, 'f' free, 'l' block list, 'p' phrase, 'k' lookup, 'i' iterate
  const char* name = nullptr;
  const char* db = nullptr;
};

struct ScopeCase {
  const char* what;
  std::vector<Step> steps;
  std::vector<int64_t> messages;
  const char* layout;
};

class BufferScopeTest : public BufferTest {
 protected:
  // Runs the steps; the layout is taken before the compile is reset.
  std::string play(const std::vector<Step>& steps) {
    std::string seen;
    run([&] {
      BufferEntry* last = nullptr;
      for (const Step& step : steps) {
        switch (step.op) {
          case 'R': openRepeat(); break;
          case 'D': openDo(); break;
          case 'F':
            cmpOpenBlock();
            scope()->blockNode = kNodeFor;
            break;
          case 'E': cmpEndBlock(); break;
          case 'i': last->openIterations = 1; break;
          default: {
            static constexpr std::pair<char, int> kModes[] = {
                {'f', kFindFree}, {'l', kFindBlockList}, {'p', kFindPhrase}, {'k', kFindLookup}};
            int mode = kFindFree;
            for (const auto& [op, value] : kModes)
              if (op == step.op) mode = value;
            last = cmpFindRecordBuffer(nullptr, ref(step.name, step.db), mode);
          }
        }
      }
      seen = layout(cmpBlockContext()->procedureScope);
    });
    return seen;
  }
};

TEST_F(BufferScopeTest, ReferencesPlaceFindAndRefuseBuffersByScope) {
  const ScopeCase cases[] = {
      {"a free reference in a DO inside a REPEAT is scoped to the REPEAT, a candidate above",
       {{'R'}, {'D'}, {'f', "item"}},
       {},
       "P{sports.item:1}(R{sports.item:0}(D{}))"},
      {"a later free reference in the procedure block promotes it; the REPEAT's entry becomes a barrier",
       {{'R'}, {'D'}, {'f', "item"}, {'E'}, {'E'}, {'f', "item"}},
       {},
       "P{sports.item:0}(R{item:2}(D{}))"},
      {"a second REPEAT after the promotion finds the procedure's buffer",
       {{'R'}, {'f', "item"}, {'E'}, {'f', "item"}, {'R'}, {'f', "item"}},
       {},
       "P{sports.item:0}(R{item:2} R{})"},
      {"a buffer list claims the table: barrier copies in the enclosing record scopes",
       {{'R'}, {'D'}, {'l', "item"}},
       {},
       "P{sports.item:2}(R{sports.item:2}(D{sports.item:0}))"},
      {"a buffer list naming a table referenced freely above is message 243",
       {{'f', "item"}, {'R'}, {'l', "item"}},
       {kMsgBufferConflict},
       "P{sports.item:0}(R{})"},
      {"a DO meeting a barrier it may not pass is message 244",
       {{'R'}, {'l', "item"}, {'E'}, {'D'}, {'f', "item"}},
       {kMsgBufferBarrier},
       "P{sports.item:2}(R{sports.item:0} D{})"},
      {"a REPEAT meeting the same barrier gets a buffer of its own",
       {{'R'}, {'l', "item"}, {'E'}, {'R'}, {'f', "item"}},
       {},
       "P{sports.item:2}(R{sports.item:0} R{sports.item:0})"},
      {"a record phrase on a buffer an open block iterates is message 243",
       {{'F'}, {'p', "item"}, {'i'}, {'F'}, {'p', "item"}},
       {kMsgBufferConflict},
       "P{sports.item:1}(F{sports.item:0}(F{}))"},
      {"a record phrase makes its own buffer at its block, marked candidate above",
       {{'R'}, {'F'}, {'p', "item"}},
       {},
       "P{sports.item:1}(R{sports.item:1}(F{sports.item:0}))"},
      {"lookup only creates nothing",
       {{'R'}, {'k', "item"}},
       {},
       "P{}(R{})"},
      {"an unknown table is message 725",
       {{'f', "nosuch"}},
       {kMsgTableNotFound},
       "P{}"},
      {"a table the user may not read is message 234",
       {{'f', "secret"}},
       {kMsgTableNotReadable},
       "P{sports.secret:0}"},
      {"a database that is not connected is message 855 alone",
       {{'f', "item", "nodb"}},
       {kMsgDatabaseNotConnected},
       "P{}"},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(play(c.steps), c.layout);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
  }
}

// The messages with their texts: "number: arg, arg".
std::vector<std::string> messageTexts() {
  std::vector<std::string> out;
  for (const dvzfake::Call& call : dvzfake::calls_of("msgn")) {
    std::string text = std::to_string(std::get<int64_t>(call.args.at(0))) + ":";
    for (size_t i = 1; i < call.args.size(); ++i)
      if (const auto* arg = std::get_if<std::string>(&call.args[i])) text += " " + *arg;
    out.push_back(text);
  }
  return out;
}

TEST_F(BufferTest, TableNamesAcrossTwoDatabasesAreDecidedByTheirTieBreaks) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> before;  // free references made first
    const char* name;
    const char* db;  // the database expected, or null for a refusal
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"a name in both databases with nothing in scope", {}, "customer", nullptr, {"425: customer sports acct"}},
      {"a buffer of acct's customer in scope decides", {{"customer", "acct"}}, "customer", "acct", {}},
      {"a meta-schema table goes to the database answering to dictdb", {}, "_File", "sports", {}},
      {"a name equal to one table and abbreviating another takes the full name", {}, "order", "sports", {}},
      {"an abbreviation of one table only", {}, "order-l", "acct", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string found = "(none)";
    std::vector<std::string> messages;
    run([&] {
      for (const auto& [name, db] : c.before) ASSERT_NE(cmpFindRecordBuffer(nullptr, ref(name, db), kFindFree), nullptr);
      dvzfake::reset();
      BufferEntry* buffer = cmpFindRecordBuffer(nullptr, ref(c.name), kFindFree);
      if (buffer) found = buffer->table->schema->logicalName;
      messages = messageTexts();
    });
    EXPECT_EQ(found, c.db ? c.db : "(none)");
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(BufferTest, UseIndexTakesAnExactNameOrAUniqueAbbreviation) {
  struct Case {
    const char* written;
    int16_t special;  // special WHERE terms of the phrase
    int16_t index;    // chosen, or -1
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"name", 0, 2, {}},           // exact, though it abbreviates name-city too
      {"cust", 0, 1, {}},           // the one index it abbreviates
      {"na", 0, -1, {kMsgIndexNotFound}},
      {"nosuch", 0, -1, {kMsgIndexNotFound}},
      {"zip", 0, -1, {kMsgIndexInactive}},
      {"name", 1, -1, {kMsgUseIndexSpecialTerms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    int16_t chosen = 0;
    int result = 0;
    const std::vector<int64_t> messages = run([&] {
      BufferEntry* buffer = cmpFindRecordBuffer(nullptr, ref("customer", "sports"), kFindFree);
      ASSERT_NE(buffer, nullptr);
      cmpContext()->specialWhereTerms = c.special;
      result = cmpUseIndex(buffer, cmpNewLeaf(kTokWord, c.written, nullptr));
      chosen = buffer->useIndex;
    });
    EXPECT_EQ(chosen, c.index);
    EXPECT_EQ(result, c.index == -1 ? -1 : 0);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(BufferTest, ATransientLookupLeavesNoBufferBehind) {
  TableCacheEntry* table = nullptr;
  std::string after;
  run([&] {
    table = cmpTableOfRecordRef(ref("item"));
    after = layout(cmpBlockContext()->procedureScope);
  });
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table->name, "item");
  EXPECT_EQ(after, "P{}");
}

TEST_F(BufferTest, ATempTableIsFoundByItsNameButNotUnderADatabase) {
  TableCacheEntry temp{};
  temp.name = const_cast<char*>("tt");
  temp.flags = kTableTemp;
  temp.schema = &tempDb_;
  temp.permissions = kPermRead | kPermWrite;
  struct Case {
    const char* db;
    int16_t tempTableId;  // of the buffer found, or -2 for none
    std::vector<int64_t> messages;
  };
  const Case cases[] = {{nullptr, 7, {}}, {"sports", -2, {kMsgNamedEntryOtherDb}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db ? c.db : "unqualified");
    int16_t found = -2;
    const std::vector<int64_t> messages = run([&] {
      auto* named = static_cast<NamedEntry*>(sessAllocCompile(sizeof(NamedEntry)));
      named->name = "tt";
      named->table = &temp;
      named->tableId = 7;
      named->flags = kNamedDefinition;
      cmpBlockContext()->namedEntries = named;
      if (BufferEntry* buffer = cmpFindRecordBuffer(nullptr, ref("tt", c.db), kFindFree)) found = buffer->tempTableId;
    });
    EXPECT_EQ(found, c.tempTableId);
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
}  // namespace dvztest::buffer_tests
