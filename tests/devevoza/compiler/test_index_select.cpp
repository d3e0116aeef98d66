// Index selection and the bracket plan over one small table: a record's
// term tree (built here as the WHERE walk builds it) gives the chosen index,
// the result code, the plan and key-record bytes, and the comparisons left
// in the WHERE code.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "index_table.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/field_desc.h"

namespace dvztest {
namespace {

// ---- Term trees as the WHERE walk makes them --------------------------------------------

// Every comparison is numbered as a precompiled key value, in creation order.
struct Terms {
  // A term's place in this list fixes its key ordinal, so the first comparison is 1 and shows up
  // as "k1" in the key records. The same order decides how residual() lists the labels.
  std::vector<std::pair<std::string, WhereTerm*>> made;

  // Builds one comparison and registers it under its label. The term carries what index selection
  // reads, and the small comparison node under it stands in for the WHERE code. A valueType of 0
  // means the value has the field's own type; pass another type to test a mismatch. It allocates
  // through sessAllocCompile, so the tests call it inside the compile callback.
  TermNode* cmp(const char* label, const char* field, uint16_t op, uint8_t valueType = 0) {
    auto* term = static_cast<WhereTerm*>(sessAllocCompile(sizeof(WhereTerm)));
    term->kind = kTermComparison;
    term->op = op;
    // RECID takes its type directly rather than from a row of the test table, and its position is
    // left unset here.
    if (std::strcmp(field, "recid") == 0) {
      term->dataType = kTypeRecid;
    } else {
      const FieldRow& row = fieldNamed(field);
      term->position = row.position;
      term->dataType = row.dataType;
    }
    term->valueType = valueType ? valueType : static_cast<uint8_t>(term->dataType);
    // Read before the term is appended, hence the added 1: with two terms already made, the third
    // gets ordinal 3.
    term->keyOrdinal = static_cast<int16_t>(made.size() + 1);
    if (op == kOpContains) term->containsOrdinal = 1;
    term->comparison = cmpNewNode(3, kNodeOperand);
    // The operator sits in child 1, and residual() reads it back from there to find a rewritten
    // operator. The other two children are not filled in.
    term->comparison->children[1] = cmpNewLeaf(static_cast<int16_t>(op), "op", nullptr);
    made.emplace_back(label, term);
    // Keeps the operator as first written, since the leaf's code may be changed later by selection
    // and nothing else here would show the difference.
    written[term] = op;
    return term;
  }
  // Links the children into a list through their own next pointers, in the order given. A node
  // therefore belongs to one group only; putting it in a second would relink the first group's
  // list.
  static TermNode* group(uint16_t kind, std::initializer_list<TermNode*> children) {
    auto* node = static_cast<TermGroup*>(sessAllocCompile(sizeof(TermGroup)));
    node->kind = kind;
    // Points at the slot to fill next: the group's first pointer to begin with, then the next
    // pointer of the child just added. This way the first child needs no special case.
    TermNode** link = &node->first;
    for (TermNode* child : children) {
      *link = child;
      link = &child->next;
    }
    return node;
  }
  // A comparison the walk could not use (NE, MATCHES, LIKE inside an OR).
  static TermNode* unusable() {
    // This term is not added to made, so it takes no key ordinal and is not listed by residual().
    // In the OR case with num= the key records therefore start at 2, not 3, and the residual is
    // just "num=".
    auto* term = static_cast<WhereTerm*>(sessAllocCompile(sizeof(WhereTerm)));
    term->kind = kTermComparison;
    term->flags = kTermUnusable;
    term->cost = kCostScan;
    return term;
  }
  // The labels of the comparisons the WHERE code still evaluates, with
  // "->code" where the operator leaf was rewritten.
  std::string residual() const {
    std::string out;
    for (const auto& [label, term] : made) {
      // A comparison that the index bracket fully covers has its node code changed to
      // kNodeBracketed, and that is the only sign that it has left the WHERE code.
      if (term->comparison->code == kNodeBracketed) continue;
      out += (out.empty() ? "" : " ") + label;
      const int16_t leaf = term->comparison->children[1]->code;
      // An unchanged operator prints the bare label. A changed one adds the new code, as in
      // "name=using->6098", where a USING equality was rewritten.
      if (leaf != static_cast<int16_t>(written.at(term))) out += "->" + std::to_string(leaf);
    }
    return out;
  }
  // The operator each term was created with, keyed by the term's address. cmp() fills it for each
  // term in made, so the at() lookup in residual() finds an entry.
  std::map<const WhereTerm*, uint16_t> written;
};

// The braces matter: C++ evaluates the elements of a braced list from left to right, so the cmp()
// calls inside AND({...}) number their terms in the order they are written. As plain function
// arguments their order would be unspecified, and k1 and k2 could change places.
TermNode* AND(std::initializer_list<TermNode*> children) { return Terms::group(kTermAnd, children); }
TermNode* OR(std::initializer_list<TermNode*> children) { return Terms::group(kTermOr, children); }

// ---- What a case gives -------------------------------------------------------------------

std::string byteText(const uint8_t* bytes, size_t n) {
  std::string out;
  // Room for exactly a space, two hex digits and the terminating zero.
  char digits[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%s%02x", i ? " " : "", bytes[i]);
    out += digits;
  }
  return out;
}

// A key record: its head bytes, then each value as the precompiled key
// value its cell reads ("k3").
std::string keyRecordText(const KeyRecordHead* record) {
  // The head is printed as it lies in memory, so two-byte fields show their low byte first: a
  // dbRef of 1 reads "01 00".
  std::string out = byteText(reinterpret_cast<const uint8_t*>(record), sizeof(KeyRecordHead));
  // The value handles follow the head directly, with no gap.
  const auto* values = reinterpret_cast<const SegHandle*>(record + 1);
  // The component count is one higher than the number of values. A count of 3 gives two values, as
  // in "k1 k2", and a count of 1 gives none, which is how the whole-index scans look.
  for (int i = 0; i + 1 < record->components; ++i) {
    // A zero handle means that the component has no value. In the rank= and zip> case the second
    // record ends in "k1 -", because the range has no upper limit on zip.
    if (values[i] == 0) {
      out += " -";
      continue;
    }
    const auto* cell = static_cast<const uint8_t*>(rcEcodePtrCompile(values[i]));
    EXPECT_EQ(cell[1], kOpParameter);
    // The key value's ordinal is stored in bytes 4 and 5 of the cell, low byte first.
    out += " k" + std::to_string(cell[4] | (cell[5] << 8));
  }
  return out;
}

// The 99 defaults mark a step that did not run. After a refusal, for example, select keeps its 99
// because no plan was asked for.
struct Outcome {
  int result = 99;
  int index = 99;
  int select = 99;
  std::string plan;
  std::vector<std::string> keys;  // "ordinal: record"
  std::string residual;
  std::vector<int64_t> messages;
};

// The cases fill this by position, so a new field belongs at the end, with a default; inserted
// earlier, it would shift the values of the existing rows. For refusals the expected index, plan,
// keys and residual are not compared.
struct Case {
  const char* name;
  std::function<TermNode*(Terms&)> condition;
  int expectedResult;
  int expectedIndex;
  const char* expectedPlan;                // after the 4-byte head
  std::vector<std::string> expectedKeys;
  const char* expectedResidual;
  // 0 stands for no USE-INDEX phrase; run() turns it into the -1 that the buffer entry expects.
  int useIndex = 0;
  bool single = false;
  std::vector<int32_t> by = {};            // BY field positions
  const char* typeName = "DEVEVOZA";
  std::vector<int64_t> expectedMessages = {};
  bool procedureTable = false;
  bool withIndexes = true;
  // Assigned to the compile context's flagWord before selection. The cases that expect bracketed
  // comparisons to stay in the WHERE code pass 0x40.
  uint16_t contextFlags = 0;
};

class IndexSelectTest : public CompileTest {
 protected:
  // Runs one case in its own compile, in two steps: cmpIndexBrackets chooses the index, then
  // cmpIndexSelect writes the plan and key records for that choice. The results are copied into
  // the Outcome inside the callback, while the table, the terms and the compile's segments still
  // exist.
  Outcome run(const Case& c) {
    Outcome out;
    // The cases of one test share the fixture's message list. Remembering its length here lets the
    // end of run() keep just the messages this case added.
    const size_t earlier = messages().size();
    compile([&] {
      TestTable table(c.typeName, c.withIndexes);
      Terms terms;
      cmpContext()->flagWord = c.contextFlags;
      BufferEntry buffer{};
      NamedEntry definition{};
      definition.flags = kNamedDefinition;
      if (c.procedureTable) buffer.namedEntry = &definition;
      buffer.table = &table.table;
      buffer.termTree = c.condition ? c.condition(terms) : nullptr;
      // Index numbers given by a case are passed on as they are; 0 becomes -1, meaning no index
      // was named.
      buffer.useIndex = static_cast<int16_t>(c.useIndex ? c.useIndex : -1);
      IndexSortList sort{};
      sort.table = &table.table;
      sort.count = static_cast<int16_t>(c.by.size());
      for (size_t i = 0; i < c.by.size(); ++i) sort.fields[i] = c.by[i];
      int single = c.single ? 1 : 0;
      // Without BY fields the sort list is passed as null rather than as an empty list.
      out.result = cmpIndexBrackets(&buffer, c.by.empty() ? nullptr : &sort, &single);
      out.index = buffer.indexNumber;
      // Any other result is a refusal, which leaves nothing to build a plan from.
      if (out.result == kSelectBrackets || out.result == kSelectDirect) {
        FetchSpec companion{};
        // Tells selection how many key values are already numbered, so the key records continue
        // after them. With two comparisons the records become 3 and 4; without a condition they
        // are 1 and 2.
        companion.keyValueCount = static_cast<int16_t>(terms.made.size());
        BracketBlock block{};
        out.select = cmpIndexSelect(buffer.termTree, &buffer, &companion, c.typeName, nullptr, &block);
        if (out.select == 0) readBlock(block, &out);
      }
      // Has to come after cmpIndexSelect, which marks the bracketed comparisons and rewrites
      // operators. Read earlier, each comparison would still appear as written.
      out.residual = terms.residual();
      const std::vector<int64_t> all = messages();
      out.messages.assign(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
      return 0;
    });
    return out;
  }

  // Turns the plan and key list handles back into text. It must run inside the compile callback,
  // since the handles are resolved against the current compile's segments.
  static void readBlock(const BracketBlock& block, Outcome* out) {
    const auto* plan = static_cast<const uint8_t*>(rcAcodePtrCompile(block.plan));
    // The stored length, low byte first, includes the 4-byte head, so the text covers length minus
    // 4 bytes.
    const uint16_t length = static_cast<uint16_t>(plan[0] | (plan[1] << 8));
    EXPECT_EQ(plan[2] | plan[3], 0);
    out->plan = byteText(plan + 4, length - 4u);
    // A direct fetch by RECID needs no key records, and then there must be no key list either.
    if (block.keyRecordCount == 0) {
      EXPECT_EQ(block.keyList, 0);
      return;
    }
    const auto* list = static_cast<const uint8_t*>(rcAcodePtrCompile(block.keyList));
    // The entries begin after a 4-byte head; each pairs a record's ordinal with the handle of its
    // bytes.
    const auto* entries = reinterpret_cast<const KeyListEntry*>(list + 4);
    for (int i = 0; i < block.keyRecordCount; ++i) {
      const auto* record = static_cast<const KeyRecordHead*>(rcAcodePtrCompile(entries[i].keyRecord));
      out->keys.push_back(std::to_string(entries[i].ordinal) + ": " + keyRecordText(record));
    }
  }

  // The expectations do not stop at a failure, and each one prints the case name, so a single run
  // reports every mismatch in the table.
  void check(const Case& c) {
    const Outcome out = run(c);
    EXPECT_EQ(out.result, c.expectedResult) << c.name;
    EXPECT_EQ(out.messages, c.expectedMessages) << c.name;
    // The remaining fields mean something only when a plan was made.
    if (out.result != kSelectBrackets && out.result != kSelectDirect) return;
    EXPECT_EQ(out.index, c.expectedIndex) << c.name;
    EXPECT_EQ(out.select, 0) << c.name;
    EXPECT_EQ(out.plan, c.expectedPlan) << c.name;
    EXPECT_EQ(out.keys, c.expectedKeys) << c.name;
    EXPECT_EQ(out.residual, c.expectedResidual) << c.name;
  }
};

// Plans are shown after their 4-byte head. Key records: "ordinal: dbRef(2)
// components flags descending(2) case(2)", then each component's value as
// the precompiled key value its cell reads ("-": none). Terms are numbered
// as precompiled key values in creation order, so key records start after
// them.
TEST_F(IndexSelectTest, ConditionsGiveTheirIndexPlanKeyRecordsAndResidualWhere) {
  const Case cases[] = {
      {"equality on the whole unique primary key",
       [](Terms& t) { return t.cmp("num=", "num", kOpEq); }, 0, 1, "80 00 00 00 02 00 03 00",
       {"2: 01 00 02 01 00 00 00 00 k1", "3: 01 00 02 02 00 00 00 00 k1"}, ""},
      {"inclusive low and strict high bound on an ascending component",
       [](Terms& t) { return AND({t.cmp("num>=", "num", kOpGe), t.cmp("num<", "num", kOpLt)}); }, 0, 1,
       "00 00 00 00 03 00 04 00", {"3: 01 00 02 01 00 00 00 00 k1", "4: 01 00 02 01 00 00 00 00 k2"}, ""},
      {"on a descending component the lower bound is the high key",
       [](Terms& t) { return AND({t.cmp("zip>=", "zip", kOpGe), t.cmp("zip<", "zip", kOpLt)}); }, 0, 3,
       "00 00 00 00 03 00 04 00", {"3: 01 00 02 02 01 00 00 00 k2", "4: 01 00 02 02 01 00 00 00 k1"}, ""},
      {"equality on the first component and a range on the second",
       [](Terms& t) { return AND({t.cmp("rank=", "rank", kOpEq), t.cmp("zip>", "zip", kOpGt)}); }, 0, 6,
       "00 00 00 00 03 00 04 00", {"3: 01 00 03 02 00 00 00 00 k1 k2", "4: 01 00 03 02 00 00 00 00 k1 -"}, ""},
      {"BEGINS on an ascending abbreviated index is a prefix of the high key",
       [](Terms& t) { return t.cmp("name^", "name", kOpBegins); }, 0, 2, "00 00 00 00 02 00 03 00",
       {"2: 01 00 02 09 00 00 00 00 k1", "3: 01 00 02 0e 00 00 00 00 k1"}, ""},
      {"an equality replaces a BEGINS on the same component, which stays in WHERE",
       [](Terms& t) { return AND({t.cmp("name^", "name", kOpBegins), t.cmp("name=", "name", kOpEq)}); }, 0, 2,
       "00 00 00 00 03 00 04 00", {"3: 01 00 02 01 00 00 00 00 k2", "4: 01 00 02 02 00 00 00 00 k2"}, "name^"},
      {"a USING equality on an abbreviated index brackets by prefix",
       [](Terms& t) { return t.cmp("name=using", "name", kOpKeyEq); }, 0, 2, "00 00 00 00 02 00 03 00",
       {"2: 01 00 02 09 00 00 00 00 k1", "3: 01 00 02 0e 00 00 00 00 k1"}, ""},
      {"an OR of two indexes keeps both candidates and publishes no index",
       [](Terms& t) { return OR({t.cmp("num=", "num", kOpEq), t.cmp("city=", "city", kOpEq)}); }, 0, -1,
       "02 02 08 00 80 00 00 00 03 00 04 00 80 00 00 00 05 00 06 00",
       {"3: 01 00 02 01 00 00 00 00 k1", "4: 01 00 02 02 00 00 00 00 k1", "5: 01 00 02 01 00 00 00 00 k2",
        "6: 01 00 02 02 00 00 00 00 k2"},
       "num= city="},
      {"an OR with an unbracketable branch scans the primary index",
       [](Terms& t) { return OR({t.cmp("num=", "num", kOpEq), Terms::unusable()}); }, 0, -1,
       "40 00 00 00 02 00 03 00", {"2: 01 00 01 01 00 00 00 00", "3: 01 00 01 02 00 00 00 00"}, "num="},
      {"no usable term scans the primary index", nullptr, 0, 1, "40 00 00 00 01 00 02 00",
       {"1: 01 00 01 01 00 00 00 00", "2: 01 00 01 02 00 00 00 00"}, ""},
      {"no usable term with a BY phrase scans the BY field's index", nullptr, 0, 4, "40 00 00 00 01 00 02 00",
       {"1: 01 00 01 01 00 00 00 00", "2: 01 00 01 02 00 00 00 00"}, "", 0, false, {4}},
      {"a RECID equality is a direct fetch by its key value",
       [](Terms& t) { return t.cmp("recid=", "recid", kOpEq); }, -2, -1, "90 00 01 00", {}, "recid="},
      {"USE-INDEX takes its index; the other comparison stays in WHERE",
       [](Terms& t) { return AND({t.cmp("name=", "name", kOpEq), t.cmp("num=", "num", kOpEq)}); }, 0, 2,
       "00 00 00 00 03 00 04 00", {"3: 01 00 02 01 00 00 00 00 k1", "4: 01 00 02 02 00 00 00 00 k1"}, "num=", 2},
      {"a USE-INDEX index no term fits is scanned whole",
       [](Terms& t) { return t.cmp("num=", "num", kOpEq); }, 0, 3, "40 00 00 00 02 00 03 00",
       {"2: 01 00 01 01 00 00 00 00", "3: 01 00 01 02 00 00 00 00"}, "num=", 3},
      {"CONTAINS uses the word index and stays in WHERE",
       [](Terms& t) { return t.cmp("descr~", "descr", kOpContains); }, 0, -1, "a0 01 00 00 02 00 03 00",
       {"2: 01 00 02 21 00 00 00 00 k1", "3: 01 00 02 22 00 00 00 00 k1"}, "descr~"},
      {"equalities no single index covers choose a set of indexes",
       [](Terms& t) { return AND({t.cmp("city=", "city", kOpEq), t.cmp("zip=", "zip", kOpEq)}); }, 0, -1,
       "81 02 08 00 80 00 00 00 03 00 04 00 80 00 00 00 05 00 06 00",
       {"3: 01 00 02 01 01 00 00 00 k2", "4: 01 00 02 02 01 00 00 00 k2", "5: 01 00 02 01 00 00 00 00 k1",
        "6: 01 00 02 02 00 00 00 00 k1"},
       "city= zip="},
      {"the same equalities under the single-index flag take the first best index",
       [](Terms& t) { return AND({t.cmp("city=", "city", kOpEq), t.cmp("zip=", "zip", kOpEq)}); }, 0, 3,
       "80 00 00 00 03 00 04 00", {"3: 01 00 02 01 01 00 00 00 k2", "4: 01 00 02 02 01 00 00 00 k2"}, "city=", 0,
       true},
      {"between equally matched indexes the one delivering the BY order wins",
       [](Terms& t) { return AND({t.cmp("zip=", "zip", kOpEq), t.cmp("city=", "city", kOpEq)}); }, 0, 4,
       "80 00 00 00 03 00 04 00", {"3: 01 00 02 01 00 00 00 00 k2", "4: 01 00 02 02 00 00 00 00 k2"}, "zip=", 0,
       true, {4}},
      {"an OR under the single-index flag scans the primary index",
       [](Terms& t) { return OR({t.cmp("num=", "num", kOpEq), t.cmp("city=", "city", kOpEq)}); }, 0, 1,
       "40 00 00 00 03 00 04 00", {"3: 01 00 01 01 00 00 00 00", "4: 01 00 01 02 00 00 00 00"}, "num= city=", 0,
       true},
      {"where the compile keeps bracketed comparisons nothing leaves WHERE",
       [](Terms& t) { return t.cmp("num=", "num", kOpEq); }, 0, 1, "80 00 00 00 02 00 03 00",
       {"2: 01 00 02 01 00 00 00 00 k1", "3: 01 00 02 02 00 00 00 00 k1"}, "num=", 0, false, {}, "DEVEVOZA", {},
       false, true, 0x40},
      {"where they are kept, a USING equality bracketed by prefix is written as BEGINS",
       [](Terms& t) { return t.cmp("name=using", "name", kOpKeyEq); }, 0, 2, "00 00 00 00 02 00 03 00",
       {"2: 01 00 02 09 00 00 00 00 k1", "3: 01 00 02 0e 00 00 00 00 k1"}, "name=using->6098", 0, false, {}, "DEVEVOZA",
       {}, false, true, 0x40},
  };
  // Each case gets a fresh table and fresh terms, so the key value numbering starts again at 1.
  for (const Case& c : cases) check(c);
}

TEST_F(IndexSelectTest, RefusalsAndRecordsWithoutIndexList) {
  auto contains = [](Terms& t) { return t.cmp("descr~", "descr", kOpContains); };
  auto num = [](Terms& t) { return t.cmp("num=", "num", kOpEq); };
  // The 0 and the empty strings after the result only fill their positions; check() returns before
  // comparing them.
  const Case cases[] = {
      {"CONTAINS with USE-INDEX", contains, kSelectFailed, 0, "", {}, "", 2, false, {}, "DEVEVOZA", {kMsgWordIndexUseIndex}},
      {"CONTAINS on a server type", contains, kSelectFailed, 0, "", {}, "", 0, false, {}, "ORACLE", {kMsgWordIndexType}},
      {"CONTAINS where one index is required", contains, kSelectFailed, 0, "", {}, "", 0, true, {}, "DEVEVOZA",
       {kMsgWordIndexSingle}},
      {"CONTAINS on a field no word index holds",
       [](Terms& t) { return t.cmp("name~", "name", kOpContains); }, kSelectFailed, 0, "", {}, "", 0, false, {},
       "DEVEVOZA", {kMsgNoWordIndex}},
      {"a procedure table without index list and no condition", nullptr, kSelectNoIndex, 0, "", {}, "", 0, false, {},
       "DEVEVOZA", {}, true, false},
      {"a procedure table without index list where one index is required", num, kSelectNoIndex, 0, "", {}, "", 0,
       true, {}, "DEVEVOZA", {}, true, false},
      {"a foreign table without index list", num, kSelectNoIndexList, 0, "", {}, "", 0, false, {}, "ORACLE", {}, false,
       false},
  };
  for (const Case& c : cases) check(c);
}

// Whole-index scans and direct fetches leave their hint text for the
// record phrase; a bracketed index leaves none.
TEST_F(IndexSelectTest, ScansAndDirectFetchesLeaveAnIndexHint) {
  // Hides the larger Case of the enclosing namespace, because only the hint is of interest here.
  struct Case {
    const char* name;
    std::function<TermNode*(Terms&)> condition;
    const char* hint;
  };
  const Case cases[] = {
      {"no usable term", nullptr, " WHOLE-INDEX"},
      {"a RECID equality", [](Terms& t) { return t.cmp("recid=", "recid", kOpEq); }, ",ROWID"},
      {"an equality on the primary key", [](Terms& t) { return t.cmp("num=", "num", kOpEq); }, ""},
  };
  for (const Case& c : cases) {
    // Neither a hint nor the empty text, so a callback that never gets as far as reading the hint
    // fails in every case, including the one that expects "".
    std::string hint = "?";
    compile([&] {
      TestTable table("DEVEVOZA");
      Terms terms;
      BufferEntry buffer{};
      buffer.useIndex = -1;
      buffer.table = &table.table;
      buffer.termTree = c.condition ? c.condition(terms) : nullptr;
      int single = 0;
      cmpIndexBrackets(&buffer, nullptr, &single);
      // The key value count stays 0 even when there is a term. That would change the ordinals of
      // the key records, but this test does not read them.
      FetchSpec companion{};
      BracketBlock block{};
      EXPECT_EQ(cmpIndexSelect(buffer.termTree, &buffer, &companion, "DEVEVOZA", nullptr, &block), 0);
      const SegHandle handle = cmpContext()->indexHintText;
      // Copies the text into the string before the compile ends. A zero handle means no hint was
      // left.
      hint = handle ? rcTextPtr(handle) : "";
      return 0;
    });
    EXPECT_EQ(hint, c.hint) << c.name;
  }
}

// A decimal value cannot bound an integer key: the plan fails with its
// message, and the comparison stays in WHERE.
TEST_F(IndexSelectTest, AnIntegerFieldAgainstADecimalValueFailsThePlan) {
  Outcome out;
  compile([&] {
    TestTable table("DEVEVOZA");
    Terms terms;
    BufferEntry buffer{};
    buffer.useIndex = -1;
    buffer.table = &table.table;
    // The last argument gives the value a decimal type while the field keeps its own integer type.
    buffer.termTree = terms.cmp("num=", "num", kOpEq, kTypeDecimal);
    int single = 0;
    out.result = cmpIndexBrackets(&buffer, nullptr, &single);
    FetchSpec companion{};
    BracketBlock block{};
    out.select = cmpIndexSelect(buffer.termTree, &buffer, &companion, "DEVEVOZA", nullptr, &block);
    out.residual = terms.residual();
    // No earlier messages need to be cut off, because this test compiles just once.
    out.messages = messages();
    return 0;
  });
  // Choosing the index still succeeds: the type conflict comes up only in cmpIndexSelect, when the
  // key values are built.
  EXPECT_EQ(out.result, kSelectBrackets);
  EXPECT_EQ(out.select, -1);
  EXPECT_EQ(out.messages, std::vector<int64_t>{kMsgKeyValueType});
  EXPECT_EQ(out.residual, "num=");
}

}  // namespace
}  // namespace dvztest
