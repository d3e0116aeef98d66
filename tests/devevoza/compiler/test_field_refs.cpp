// Field references: a name resolved to a variable, a temp-table field or a
// field of a buffer in scope, the ambiguity messages, the SQL FROM-list
// resolution, and the records and constant marks trees get.
#include <sstream>

#include "compile_fixture.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "fake_databases.h"

namespace dvztest::field_ref_tests {
namespace {

// Resolves names against two fake databases, a temp-table and SQL FROM lists, and checks the
// answer together with the exact messages. A test's body runs inside run(), which wraps the
// compile fixture and returns the message numbers; setup creates buffers or variables there, the
// fakes are reset, and cmpResolveRecordRef or smidnm does the work. Results leave the body through
// captured variables. Later tests cover the tree marks, the field-use lists, the foreign key table
// and the flattening of levels.
constexpr int16_t kTempTableId = 7;

class FieldRefTest : public CompileTest {
 public:
  void SetUp() override {
    CompileTest::SetUp();
    sports_ = dbs_.database("sports");
    acct_ = dbs_.database("acct");
    // A field is given by name, type and, for phone, an extent of 2. Positions start at 2, as the
    // printed trees show: cust-num is p2 and phone, the third field, p4.
    customer_ = dbs_.table(sports_, "customer", 1, {{"cust-num", 4}, {"name", 1}, {"phone", 1, 2}, {"city", 1}});
    item_ = dbs_.table(sports_, "item", 2, {{"item-num", 4}, {"name", 1}});
    // Both databases have a _File table with this field, which is how the meta-schema case gets
    // two candidates and still expects one answer.
    dbs_.table(sports_, "_File", -1, {{"_File-Name", 1}});
    // The overlap is deliberate: city is in customer and ledger, name is in all three tables, and
    // balance is here alone. The ambiguity cases depend on it, so a new field with one of these
    // names can change their outcome.
    ledger_ = dbs_.table(acct_, "ledger", 1, {{"balance", 5}, {"name", 1}, {"city", 1}});
    dbs_.table(acct_, "_File", -1, {{"_File-Name", 1}});
    tempTable_.name = const_cast<char*>("tt");
    tempTable_.flags = kTableTemp;
    tempTable_.schema = &tempDb_;
    tempTable_.permissions = kPermRead | kPermWrite;
  }

  // A field reference: slot 1 the field, 2 the table, 4 the subscript, 6
  // the database.
  static ParseNode* field(const char* name, const char* table = nullptr, const char* db = nullptr,
                          ParseNode* subscript = nullptr) {
    // All seven slots exist whatever is written; those not filled below print as "-" in the tree
    // tests.
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    node->children[kRefField] = cmpNewLeaf(kTokWord, name, nullptr);
    if (table) node->children[kRefTable] = cmpNewLeaf(kTokWord, table, nullptr);
    if (subscript) node->children[kRefSubscript] = subscript;
    if (db) node->children[kRefDatabase] = cmpNewLeaf(kTokWord, db, nullptr);
    return node;
  }
  // The shape cmpFindRecordBuffer is given: the table name, then the database name or null.
  static ParseNode* ref(const char* name, const char* db = nullptr) {
    ParseNode* node = cmpNewNode(2, kDefaultNodeCode);
    node->children[0] = cmpNewLeaf(kTokWord, name, nullptr);
    node->children[1] = db ? cmpNewLeaf(kTokWord, db, nullptr) : nullptr;
    return node;
  }
  static BufferEntry* buffer(const char* table, const char* db = nullptr) {
    // The lookup also makes the buffer in the block open at that moment, so where a test calls
    // this decides the scope. Call it inside run().
    BufferEntry* found = cmpFindRecordBuffer(nullptr, ref(table, db), kFindFree);
    EXPECT_NE(found, nullptr) << table;
    return found;
  }
  static VariableEntry* variable(const char* name, int16_t type, uint16_t flags = kVarOrdinary, int16_t scope = 0) {
    // Comes from the compile allocation, so the entry belongs to the running compilation and must
    // not be kept past it.
    auto* entry = static_cast<VariableEntry*>(sessAllocCompile(sizeof(VariableEntry)));
    entry->name = name;
    entry->dataType = type;
    entry->flags = flags;
    entry->scopeId = scope;
    BlockContext* routine = cmpBlockContext();
    // The first variable gets position 2, the second 3, and so on. The count runs over the
    // routine's whole list, temp-table fields included.
    int16_t position = 2;
    for (VariableEntry* at = routine->variables; at; at = at->next) ++position;
    entry->position = position;
    // Appending keeps definition order, on which the abbreviated temp-table case depends; it comes
    // after the position was counted, so the entry does not count itself.
    cmpAppendNode(&routine->variables, entry);
    return entry;
  }
  // The temp-table "tt" with fields in definition order.
  void tempTable(std::initializer_list<const char*> fields) {
    auto* named = static_cast<NamedEntry*>(sessAllocCompile(sizeof(NamedEntry)));
    named->name = "tt";
    named->table = &tempTable_;
    named->tableId = kTempTableId;
    named->flags = kNamedDefinition;
    // Replaces the routine's list instead of adding to it, so a test can have one temp-table this
    // way.
    cmpBlockContext()->namedEntries = named;
    // A temp-table's fields are variables too: the flag tells them from ordinary ones and the
    // scope id, here the table's id 7, ties them to their table.
    for (const char* name : fields) variable(name, 1, kVarTableField, kTempTableId);
  }

  // What a resolution answered: "var:name", "buf:db.buffer field",
  // "none:table field" (resolved without a buffer) or "fail".
  static std::string answer(const RefTarget& target, const FieldLookup& lookup) {
    // A temp-table field may come with a variable entry as well, so the local-field flag has to be
    // ruled out before the answer is called a variable.
    if (target.variable && !(lookup.localFlags & kLookupLocalField)) return std::string("var:") + target.variable->name;
    if (target.buffer)
      return std::string("buf:") + cmpBufferDbName(target.buffer) + "." + target.buffer->name + " " + lookup.info.name;
    // Reached when there is neither an ordinary variable nor a buffer. A record id other than 0
    // shows that a field was found all the same; with 0 the resolution failed.
    if (lookup.info.recordId != 0) return std::string("none:") + lookup.info.table->name + " " + lookup.info.name;
    return "fail";
  }

  std::vector<int64_t> run(const std::function<void()>& body, bool sql = false) {
    // Messages of an earlier run must not show up in the list returned below.
    dvzfake::reset();
    compile(
        [&] {
          body();
          // The return value carries nothing for the tests; what the body found leaves through its
          // captures.
          return -1;
        },
        sql);
    // Gives the messages since the last reset. A body that resets after its setup thus reports the
    // step under test alone.
    return dvzfake::message_numbers();
  }

  FakeDatabases dbs_;
  DbCacheEntry* sports_ = nullptr;
  DbCacheEntry* acct_ = nullptr;
  TableCacheEntry* customer_ = nullptr;
  TableCacheEntry* item_ = nullptr;
  TableCacheEntry* ledger_ = nullptr;
  TableCacheEntry tempTable_{};
};

// The setup and the reference are functions, not finished objects, because both allocate and so
// have to run inside the compilation.
struct ResolveCase {
  const char* what;
  std::function<void(FieldRefTest&)> setup;
  std::function<ParseNode*()> reference;
  int kind;
  const char* answer;
  std::vector<int64_t> messages;
};

TEST_F(FieldRefTest, NamesResolveToVariablesTempTableFieldsAndBuffersInScope) {
  auto none = [](FieldRefTest&) {};
  // Without a buffer, "name" has candidates in customer, item and ledger. The first two share a
  // database, so message 72 comes although a third lies elsewhere; "city" is in customer and
  // ledger, so it gets 1762. Among temp-table fields an exact "qty" beats the earlier
  // "qty-ordered", but with no exact match the first defined is taken and no ambiguity is
  // reported.
  const ResolveCase cases[] = {
      {"a variable wins over a field of the same name", [](FieldRefTest& t) { t.variable("name", 1); t.buffer("customer"); },
       [] { return field("name"); }, kRefMayLackBuffer, "var:name", {}},
      {"with a table written the field is taken", [](FieldRefTest& t) { t.variable("name", 1); t.buffer("customer"); },
       [] { return field("name", "customer"); }, kRefMayLackBuffer, "buf:sports.customer name", {}},
      {"a field of one buffer in scope", [](FieldRefTest& t) { t.buffer("item"); },
       [] { return field("item-num"); }, kRefNeedsBuffer, "buf:sports.item item-num", {}},
      {"a field abbreviated", [](FieldRefTest& t) { t.buffer("item"); },
       [] { return field("item-n"); }, kRefNeedsBuffer, "buf:sports.item item-num", {}},
      {"a field of two buffers of one scope is message 72", [](FieldRefTest& t) { t.buffer("item"); t.buffer("customer"); },
       [] { return field("name"); }, kRefNeedsBuffer, "fail", {kMsgFieldAmbiguous}},
      {"two buffers in two databases is message 1762", [](FieldRefTest& t) { t.buffer("item"); t.buffer("ledger"); },
       [] { return field("name"); }, kRefNeedsBuffer, "fail", {kMsgFieldAmbiguousDb}},
      {"the inner scope's buffer wins over the outer one",
       [](FieldRefTest& t) { t.buffer("item"); openRepeat(); t.buffer("customer"); },
       [] { return field("name"); }, kRefNeedsBuffer, "buf:sports.customer name", {}},
      {"no buffer in scope, one candidate: resolved without a buffer", none,
       [] { return field("balance"); }, kRefMayLackBuffer, "none:ledger balance", {}},
      {"no buffer in scope and a buffer needed: message 232", none,
       [] { return field("balance"); }, kRefNeedsBuffer, "fail", {kMsgFieldNoBuffer}},
      {"no buffer, candidates in two databases: 1762", none,
       [] { return field("city"); }, kRefMayLackBuffer, "fail", {kMsgFieldAmbiguousDb}},
      {"no buffer, the first two candidates in one database: 72", none,
       [] { return field("name"); }, kRefMayLackBuffer, "fail", {kMsgFieldAmbiguous}},
      {"a meta-schema field in both databases goes to dictdb", none,
       [] { return field("_File-Name"); }, kRefMayLackBuffer, "none:_File _File-Name", {}},
      {"an unknown field is message 201", none,
       [] { return field("nosuch"); }, kRefMayLackBuffer, "fail", {kMsgFieldUnknown}},
      {"an unknown table is message 200", none,
       [] { return field("name", "nosuch"); }, kRefMayLackBuffer, "fail", {kMsgTableUnknown}},
      {"a temp-table field by its exact name, though it abbreviates another",
       [](FieldRefTest& t) { t.tempTable({"qty-ordered", "qty"}); },
       [] { return field("qty"); }, kRefMayLackBuffer, "none:tt qty", {}},
      {"a temp-table field abbreviated takes the first in definition order",
       [](FieldRefTest& t) { t.tempTable({"qty-ordered", "qty-shipped"}); },
       [] { return field("qty"); }, kRefMayLackBuffer, "none:tt qty-ordered", {}},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string seen;
    const std::vector<int64_t> messages = run([&] {
      c.setup(*this);
      // Drops what the setup may have reported, so the expected list holds the messages of the
      // resolution alone.
      dvzfake::reset();
      // Starts zeroed because answer() reads its flags and record id even when the resolution
      // fails.
      FieldLookup lookup{};
      const RefTarget target = cmpResolveRecordRef(c.reference(), &lookup, nullptr, c.kind, 1);
      // Turned into text here, while the entries it points to still belong to a running
      // compilation.
      seen = answer(target, lookup);
    });
    EXPECT_EQ(seen, c.answer);
    // The whole list is compared, so an extra message fails a case as much as a missing one.
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(FieldRefTest, AFieldOfABufferMadeInAClosedRepeatPromotesItToTheProcedureBlock) {
  run([&] {
    openRepeat();
    BufferEntry* made = buffer("item");
    // Closes the block the buffer was made in, so the reference that follows comes from outside
    // it.
    cmpEndBlock();
    FieldLookup lookup{};
    const RefTarget target = cmpResolveRecordRef(field("item-num"), &lookup, nullptr, kRefNeedsBuffer, 1);
    // Stops the body before the lines below read through a null buffer; it leaves the lambda, not
    // the whole test.
    ASSERT_NE(target.buffer, nullptr);
    // Promotion makes a second entry instead of moving the first. The new one is usable and linked
    // to the current block, while the old one stays behind as a barrier. Code that kept the old
    // pointer does not see the promoted buffer.
    EXPECT_NE(target.buffer, made);
    EXPECT_EQ(target.buffer->scopeState, kScopeUsable);
    EXPECT_EQ(target.buffer->links->block, current());
    EXPECT_EQ(made->scopeState, kScopeBarrier);
  });
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{});
}

TEST_F(FieldRefTest, ABufferContextLimitsTheNamesAReferenceMayUse) {
  struct Case {
    const char* what;
    std::function<ParseNode*()> reference;
    const char* answer;
    std::vector<int64_t> messages;
  };
  // The context shuts out the rest of the schema: item is a real table and balance a real field of
  // ledger, yet both are refused. A wrong table name gives 201, a right or absent table name with
  // a foreign field gives 442.
  const Case cases[] = {
      {"a field of the context's table", [] { return field("phone"); }, "buf:sports.customer phone", {}},
      {"a table name abbreviating the context's name", [] { return field("phone", "cust"); }, "buf:sports.customer phone", {}},
      {"another table name is message 201", [] { return field("phone", "item"); }, "fail", {kMsgFieldUnknown}},
      {"a field the context's table lacks is message 442", [] { return field("balance"); }, "fail", {kMsgFieldNotInTable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string seen;
    const std::vector<int64_t> messages = run([&] {
      // Made before the reset, so messages of the buffer lookup are not counted.
      BufferEntry* context = buffer("customer");
      dvzfake::reset();
      FieldLookup lookup{};
      const RefTarget target = cmpResolveRecordRef(c.reference(), &lookup, context, kRefMayLackBuffer, 1);
      seen = answer(target, lookup);
    });
    EXPECT_EQ(seen, c.answer);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(FieldRefTest, MoreThanAHundredCandidatesAreAllWeighed) {
  std::vector<TableCacheEntry*> many;
  for (int i = 0; i < 150; ++i) {
    // The fake table is given a pointer into the string, and a deque does not move its elements
    // when it grows at the end. In a vector, growth would move short strings and leave the
    // pointers dangling. Being static, the names also outlive the test body.
    static std::deque<std::string> names;
    // Table numbers run from 10 to 159, clear of ledger's 1 and _File's -1 in the same database.
    many.push_back(dbs_.table(acct_, names.emplace_back("t" + std::to_string(i)).c_str(), static_cast<int16_t>(10 + i),
                              {{"shared", 4}}));
  }
  std::string seen;
  run([&] {
    // Only the last table has a buffer: it is found past the first 100.
    buffer("t149");
    FieldLookup lookup{};
    // A buffer is required, so the 149 tables without one drop out and no ambiguity is reported.
    seen = answer(cmpResolveRecordRef(field("shared"), &lookup, nullptr, kRefNeedsBuffer, 1), lookup);
  });
  EXPECT_EQ(seen, "buf:acct.t149 shared");
}

// The FROM lists of an SQL statement, built as the sort list
// makes them: one level per query, each reference a buffer.
class FromListTest : public FieldRefTest {
 public:
  TableReference* reference(const char* table, const char* name, const char* db = "sports") {
    auto* out = static_cast<TableReference*>(sessAllocCompile(sizeof(TableReference)));
    out->name = name;
    out->qualifier = db;
    // For "acct" the result is ledger whatever table name is passed; otherwise "item" gives item
    // and any other name customer. The buffer is made directly, without a lookup by name.
    out->buffer = cmpNewBufferEntry(cmpBlockContext()->currentBlock, nullptr,
                                    db == std::string("acct") ? ledger_ : (std::string(table) == "item" ? item_ : customer_),
                                    false, nullptr);
    return out;
  }
  static void level(std::initializer_list<TableReference*> references) {
    auto* level = static_cast<SortSpec*>(sessAllocCompile(sizeof(SortSpec)));
    level->count = static_cast<int16_t>(references.size());
    // An array of pointers sized to the list; the references themselves are allocated by the
    // caller.
    level->references = static_cast<TableReference**>(sessAllocCompile(sizeof(TableReference*) * references.size()));
    int i = 0;
    for (TableReference* at : references) level->references[i++] = at;
    CompileContext* context = cmpContext();
    // The list is a stack: a new level points to the one before it and becomes the head, so the
    // level pushed last is the innermost. It has to read the head before the last line replaces
    // it.
    level->enclosing = context->sortSpecs;
    // The outermost level is 0, the one pushed after it 1.
    level->level = static_cast<int16_t>(level->enclosing ? level->enclosing->level + 1 : 0);
    context->sortSpecs = level;
  }
};

TEST_F(FromListTest, ColumnsResolveAgainstTheFromListsInnermostFirst) {
  struct Case {
    const char* what;
    std::function<void(FromListTest&)> from;
    std::function<ParseNode*()> reference;
    const char* answer;
    std::vector<int64_t> messages;
  };
  // Ambiguity is judged within one level: customer and item both have "name", which is message 72
  // side by side but no conflict when nested, where the inner item answers. "phone" is missing
  // from item, so the search goes on to the outer customer. The reference "i" meets the entry "I",
  // so case does not matter.
  const Case cases[] = {
      {"a column of one table", [](FromListTest& t) { level({t.reference("customer", "CUSTOMER")}); },
       [] { return field("phone"); }, "buf:sports.customer phone", {}},
      {"a column of two tables of one level is message 72",
       [](FromListTest& t) { level({t.reference("customer", "CUSTOMER"), t.reference("item", "ITEM")}); },
       [] { return field("name"); }, "fail", {kMsgFieldAmbiguous}},
      {"the same tables in two databases is message 1762",
       [](FromListTest& t) { level({t.reference("customer", "CUSTOMER"), t.reference("ledger", "LEDGER", "acct")}); },
       [] { return field("name"); }, "fail", {kMsgFieldAmbiguousDb}},
      {"a correlation name chooses the table",
       [](FromListTest& t) { level({t.reference("customer", "C"), t.reference("item", "I")}); },
       [] { return field("name", "i"); }, "buf:sports.item name", {}},
      {"the inner level answers before the outer",
       [](FromListTest& t) {
         level({t.reference("customer", "CUSTOMER")});
         level({t.reference("item", "ITEM")});
       },
       [] { return field("name"); }, "buf:sports.item name", {}},
      {"a column only the outer level has comes from it",
       [](FromListTest& t) {
         level({t.reference("customer", "CUSTOMER")});
         level({t.reference("item", "ITEM")});
       },
       [] { return field("phone"); }, "buf:sports.customer phone", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string seen;
    const std::vector<int64_t> messages = run(
        [&] {
          // The context is switched to SQL before the lists are built and the column resolved;
          // without it the references would be ordinary ones, looked up by the buffers in scope.
          cmpContext()->sqlMode = 1;
          c.from(*this);
          // The lists exist by now; the reset keeps messages from building them out of the result.
          dvzfake::reset();
          FieldLookup lookup{};
          seen = answer(cmpResolveRecordRef(c.reference(), &lookup, nullptr, kRefMayLackBuffer, 1), lookup);
        },
        true);
    EXPECT_EQ(seen, c.answer);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(FromListTest, TableNamesInSqlStatementsAreTheFromListsEntries) {
  struct Case {
    const char* what;
    const char* name;
    bool found;
    std::vector<int64_t> messages;
  };
  // The one level holds the entries C, X and X. The item table is on it under the name X, so
  // "item" matches no entry and is found as a table.
  const Case cases[] = {
      {"a correlation name gives its entry's buffer", "c", true, {}},
      {"a name on no list is looked up as a table", "item", true, {}},
      {"a name twice on one level is message 425", "x", false, {kMsgTableAmbiguous}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool found = false;
    BufferEntry* expected = nullptr;
    const std::vector<int64_t> messages = run(
        [&] {
          cmpContext()->sqlMode = 1;
          TableReference* correlated = reference("customer", "C");
          level({correlated, reference("customer", "X"), reference("item", "X")});
          // Set for "c" alone, where the very buffer of the entry has to come back.
          expected = std::string(c.name) == "c" ? correlated->buffer : nullptr;
          dvzfake::reset();
          BufferEntry* buffer = cmpFindRecordBuffer(nullptr, ref(c.name), kFindFree);
          // With no expected buffer, any buffer counts as found; with one, another buffer for the
          // same table would fail.
          found = buffer && (!expected || buffer == expected);
        },
        true);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(messages, c.messages);
  }
}

// ---- Trees ---------------------------------------------------------------------------

ParseNode* node(int16_t code, std::initializer_list<ParseNode*> children) {
  // The slot count equals the list length, and a null child keeps its slot and prints as "-".
  ParseNode* out = cmpNewNode(static_cast<int16_t>(children.size()), code);
  int i = 0;
  for (ParseNode* child : children) out->children[i++] = child;
  return out;
}
ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
// A subscript node: the expression, and an element count when given.
ParseNode* subscript(ParseNode* expression, ParseNode* count = nullptr) {
  // The count slot exists even when no count is given, as in "(10001#1 990:2 -)".
  return node(kDefaultNodeCode, {expression, count});
}

TEST_F(FieldRefTest, TreesGetFieldRecordsSubscriptsAndConstantMarks) {
  struct Case {
    const char* what;
    std::function<ParseNode*()> tree;
    const char* printed;  // null: refused
    std::vector<int64_t> messages;
  };
  // In the printed form "#1" follows the code of a node folded as a constant and "#64" that of one
  // kept as a parameter; a node with a field below it has neither. Braces hold the field's record
  // with type, position and, for an array, a count in square brackets: phone has extent 2, so the
  // whole array prints [2] and a single element [0]. Subscript 2 is therefore the last one
  // accepted and 3 is refused, as is a count of 3 from element 1.
  const Case cases[] = {
      {"a field gets its record", [] { return node(kNodeExpression, {field("cust-num")}); },
       "(20039 (20025 {1000 t4 p2 b0} 1000:cust-num - - - - -))", {}},
      {"constants only are folded", [] { return node(kNodeExpression, {leaf(kTokInteger, "1"), leaf('+', "+"), leaf(kTokInteger, "2")}); },
       "(20039#1 990:1 43:+ 990:2)", {}},
      {"a string with a byte above 0x7f is a parameter, not folded",
       [] { return node(kNodeExpression, {leaf(kTokUntranslatable, "\xc3\xa9"), leaf('+', "+"), leaf(kTokUntranslatable, "x")}); },
       "(20039#64 983:\xc3\xa9 43:+ 983:x)", {}},
      {"a field makes its parent no constant",
       [] { return node(kNodeExpression, {field("cust-num"), leaf('+', "+"), leaf(kTokInteger, "2")}); },
       "(20039 (20025 {1000 t4 p2 b0} 1000:cust-num - - - - -) 43:+ 990:2)", {}},
      {"an array field without subscript is the whole array from element 1",
       [] { return node(kNodeExpression, {field("phone")}); },
       "(20039 (20025 {1002 t1 p4 b0 [2]} 1000:phone - - - - -))", {}},
      {"a subscript within the extent", [] { return node(kNodeExpression, {field("phone", nullptr, nullptr, subscript(leaf(kTokInteger, "2")))}); },
       "(20039 (20025 {1002 t1 p4 b0 [0]} 1000:phone - - (10001#1 990:2 -) - -))", {}},
      {"a subscript beyond the extent is message 367",
       [] { return node(kNodeExpression, {field("phone", nullptr, nullptr, subscript(leaf(kTokInteger, "3")))}); },
       nullptr, {kMsgSubscriptRange}},
      {"a character subscript is message 368",
       [] { return node(kNodeExpression, {field("phone", nullptr, nullptr, subscript(leaf(kTokString, "a")))}); },
       nullptr, {kMsgSubscriptNotInteger}},
      {"a count beyond the extent is message 367",
       [] { return node(kNodeExpression, {field("phone", nullptr, nullptr, subscript(leaf(kTokInteger, "1"), leaf(kTokInteger, "3")))}); },
       nullptr, {kMsgSubscriptRange}},
      {"a subscript on a field without extent is message 366",
       [] { return node(kNodeExpression, {field("name", nullptr, nullptr, subscript(leaf(kTokInteger, "1")))}); },
       nullptr, {kMsgSubscriptNoExtent}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string printed;
    int result = 0;
    int16_t errors = 0;
    const std::vector<int64_t> messages = run([&] {
      // Serves as the context, so the bare field names in the trees are looked up in customer
      // alone.
      BufferEntry* context = buffer("customer");
      dvzfake::reset();
      ParseNode* tree = c.tree();
      // smidnm changes the tree in place: 0 when it went through, -1 when some part was refused.
      result = smidnm(tree, context, 1);
      printed = cmpPrintResolvedTree(tree);
      errors = cmpErrorState().errorCount;
    });
    // A refused tree may be left half resolved, so its printed form is not compared.
    if (c.printed) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(printed, c.printed);
    } else {
      EXPECT_EQ(result, -1);
    }
    EXPECT_EQ(messages, c.messages);
    (void)errors;
  }
}

TEST_F(FieldRefTest, AnUnresolvedNameFailsTheTreeAndCountsTenErrors) {
  int result = 0;
  int16_t errors = 0;
  const std::vector<int64_t> messages = run([&] {
    // No context and no buffer in scope, so the name is looked for in the connected databases and
    // is in neither.
    result = smidnm(node(kNodeExpression, {field("nosuch")}), nullptr, 1);
    errors = cmpErrorState().errorCount;
  });
  EXPECT_EQ(result, -1);
  // One unresolved name brings the count up to the limit at once, although a single message is
  // given.
  EXPECT_EQ(errors, kCompileErrorLimit);
  EXPECT_EQ(messages, std::vector<int64_t>{kMsgFieldUnknown});
}

TEST_F(FieldRefTest, ResolvingATreeAgainBuildsNewRecordsExceptFinalOnes) {
  run([&] {
    BufferEntry* context = buffer("customer");
    // The test keeps both field nodes, so their records can be compared after each pass over the
    // same tree.
    ParseNode* plain = field("cust-num");
    ParseNode* final = field("name");
    ParseNode* tree = node(kNodeExpression, {plain, leaf('+', "+"), final});
    ASSERT_EQ(smidnm(tree, context, 1), 0);
    const FieldRefRecord* first = cmpFieldRefRecord(plain);
    FieldRefRecord* kept = cmpFieldRefRecord(final);
    // Set between the two passes: the first pass has to make the record before it can be marked as
    // final.
    kept->flags |= kFieldRefFinal;
    ASSERT_EQ(smidnm(tree, context, 1), 0);
    // A second pass replaces the record of a field that is not final, so a pointer taken earlier
    // no longer belongs to the node. Whoever needs the record to last must set the final flag
    // first.
    EXPECT_NE(cmpFieldRefRecord(plain), first);
    EXPECT_EQ(cmpFieldRefRecord(final), kept);
  });
}

TEST_F(FieldRefTest, AFieldIsNotedOnceForItsTableEntry) {
  run([&] {
    BufferEntry* customer = buffer("customer");
    BufferEntry* item = buffer("item");
    // The same field is noted twice on purpose; the count at the end shows that the second call
    // adds nothing.
    cmpNoteFieldUse(customer->tableEntry, 3);
    cmpNoteFieldUse(customer->tableEntry, 3);
    EXPECT_TRUE(cmpFieldUsed(customer->tableEntry, 3));
    // Uses are kept per table entry: field number 3 of another table is not affected.
    EXPECT_FALSE(cmpFieldUsed(item->tableEntry, 3));
    // Noting a field also sets a bit in the table entry's own flags; the cast keeps the test on
    // the unsigned bits.
    EXPECT_TRUE(static_cast<uint16_t>(customer->tableEntry->flags) & 0x2000);
    int notes = 0;
    // Walks the context's whole list, so the result also proves that no entry was made for item.
    for (const FieldUse* use = cmpContext()->fieldUses; use; use = use->next) ++notes;
    EXPECT_EQ(notes, 1);
  });
}

// A field an SQL statement uses goes into every field-use list of its
// table along the chain (bit 4), in position order; a subscripted field
// reserves the entry after it; the lists of other tables stay as they are.
TEST_F(FieldRefTest, AnSqlFieldUseMarksEveryListOfItsTable) {
  struct Mark {
    int16_t position;
    bool subscripted = false;
  };
  struct Case {
    const char* what;
    std::vector<Mark> marks;
    const char* expected;  // position:bits of the first list's entries ("r" a reserved one)
  };
  // The bits add up: 2 is the compiled use already on the list, 4 the SQL use and 1 a subscript.
  // Field 4 marked again is 2 + 4 = 6, and the subscripted field 7 is 4 + 1 = 5. In the last case
  // field 4 is on the list beforehand, so twelve marks leave twelve entries, not thirteen, and the
  // descending order makes later entries shift.
  const Case cases[] = {
      {"fields in position order", {{5}, {2}, {9}}, "2:4 4:2 5:4 9:4"},
      {"a subscripted field reserves the entry after it", {{7, true}, {3}, {9}}, "3:4 4:2 7:5 r 9:4"},
      {"a field marked twice keeps one entry, with the bits it had", {{4}, {4}}, "4:6"},
      {"twelve fields grow the list past its first ten",
       {{13}, {12}, {11}, {10}, {9}, {8}, {7}, {6}, {5}, {4}, {3}, {2}},
       "2:4 3:4 4:6 5:4 6:4 7:4 8:4 9:4 10:4 11:4 12:4 13:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run([&] {
      FieldUseList first{}, other{}, second{};
      // Two lists for table 3 and one for table 4, spread over the chain: the inner node holds
      // first and then other, the outer node second. The mark has to get past the list of another
      // table and on to the outer node.
      first.tableId = second.tableId = 3;
      other.tableId = 4;
      // The first list already holds field 4 for the compiled code.
      FieldRefRecord compiled{};
      compiled.position = 4;
      // Gives field 4 the compiled bit before any marking; a later mark must add to it, not
      // replace it.
      cmpFieldUseAdd(&first, &compiled, kFieldUseCompiled);
      first.next = &other;
      FieldListNode inner{}, outer{};
      inner.useLists = &first;
      outer.useLists = &second;
      inner.next = &outer;
      SubscriptRecord subscript{};
      for (const Mark& mark : c.marks) {
        FieldRefRecord field{};
        // Matched against the lists' tableId, which is why first and second are changed and other
        // is not.
        field.bufferNumber = 3;
        field.position = mark.position;
        // Here the presence of a subscript record is what matters; the record itself stays empty
        // and is shared by the marks.
        if (mark.subscripted) field.subscript = &subscript;
        EXPECT_EQ(cqMarkFieldUse(&inner, &field), 0);
      }
      auto entries = [](const FieldUseList& list) {
        std::string out;
        for (int i = 0; i < list.count; ++i) {
          const FieldUseEntry& entry = list.entries[i];
          // A reserved entry is known by the one before it, which carries the subscript bit, so
          // its own content is not printed.
          const bool reserved = i > 0 && (list.entries[i - 1].bits & kFieldUseSubscript);
          out += std::string(out.empty() ? "" : " ") +
                 (reserved ? "r" : std::to_string(entry.position) + ":" + std::to_string(entry.bits));
        }
        return out;
      };
      EXPECT_EQ(entries(first), c.expected);
      EXPECT_EQ(first.flags, kFieldUseListNamed);
      EXPECT_EQ(second.flags, kFieldUseListNamed);
      // The list of table 4 lies between the two that match and must come out as it went in,
      // without entries or flags.
      EXPECT_EQ(other.count, 0);
      EXPECT_EQ(other.flags, 0);
      // Steps over the entry reserved after a subscripted field, which need not carry the SQL bit:
      // after 7:5 the loop goes on at index i + 2.
      for (int i = 0; i < second.count; i += (second.entries[i].bits & kFieldUseSubscript) ? 2 : 1)
        EXPECT_NE(second.entries[i].bits & kFieldUseNamed, 0) << i;
    });
  }
}

TEST_F(FieldRefTest, ForeignKeysAreInternedOnceAndTheTableStaysBelowItsLimit) {
  run([&] {
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {9, 9};
    ASSERT_NE(cmpInternForeignKey(3, first), nullptr);
    ASSERT_NE(cmpInternForeignKey(2, second), nullptr);
    EXPECT_EQ(cmpForeignKeyPosition(3, first), 0);
    // A position is minus the byte offset of the key. Since keys are padded to multiples of 4, -1
    // cannot be a real position and is free to mean "not found".
    EXPECT_EQ(cmpForeignKeyPosition(2, second), -4);  // 3 bytes rounded up to 4
    // The bytes 1, 2 begin the first key, but the length counts as well, so a prefix does not
    // match.
    EXPECT_EQ(cmpForeignKeyPosition(2, first), -1);
    // The two keys already take 4 + 4 bytes, so a key of the maximum less 6 would end 2 bytes past
    // the maximum.
    std::vector<uint8_t> big(kForeignKeyTableMax - 6, 7);
    // Leaves the message about the full table as the first one in the list.
    dvzfake::reset();
    EXPECT_EQ(cmpInternForeignKey(static_cast<int>(big.size()), big.data()), nullptr);
    EXPECT_EQ(dvzfake::message_numbers().front(), kMsgForeignKeysFull);
  });
}

}  // namespace
}  // namespace dvztest::field_ref_tests

namespace dvztest::field_ref_tests {
namespace {

TEST_F(FieldRefTest, ANestedLevelOfTheSameOperatorIsSplicedIntoItsParent) {
  struct Case {
    const char* what;
    int16_t inner;
    bool wrapped;
    const char* printed;
    int result;
  };
  // The operators must be the same for a splice: a, (b, c), d becomes four children of one AND
  // level, while an OR level keeps its own node, since merging it would change the meaning of the
  // condition.
  const Case cases[] = {
      {"an AND level inside an AND level", kNodeAndLevel, false, "(20043 1000:a 1000:b 1000:c 1000:d)", 1},
      {"the same below a one-child wrapper", kNodeAndLevel, true, "(20043 1000:a 1000:b 1000:c 1000:d)", 1},
      {"an OR level inside an AND level stays", kNodeOrLevel, false, "(20043 1000:a (20042 1000:b 1000:c) 1000:d)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run([&] {
      ParseNode* inner = node(c.inner, {leaf(kTokWord, "b"), leaf(kTokWord, "c")});
      // The wrapper hides the inner level behind a node of another code with one child, and
      // flattening has to look through it.
      ParseNode* slot = c.wrapped ? node(kNodeExpression, {inner}) : inner;
      ParseNode* outer = node(kNodeAndLevel, {leaf(kTokWord, "a"), slot, leaf(kTokWord, "d")});
      // The result tells whether anything was spliced: 1 for both AND cases, 0 when the level
      // stays as it was.
      EXPECT_EQ(cmpFlattenLevel(outer, 1), c.result);
      // Printing the outer node also checks the order: the inner terms take the place of their
      // level, between a and d.
      EXPECT_EQ(cmpPrintTree(outer), c.printed);
    });
  }
}

}  // namespace
}  // namespace dvztest::field_ref_tests
