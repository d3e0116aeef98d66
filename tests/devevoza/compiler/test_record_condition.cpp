// Record conditions: the WHERE walk's term trees from checked condition
// trees (built here with resolved field references, classes and markers as
// the expression semantics leave them), the parts a record's condition is
// combined from, USING, key constants and join equalities, and a condition
// carried through index selection to its residual WHERE tree.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"
#include "index_table.h"

namespace dvztest {
namespace {

// Buffer number of the record under test. Field references carry it by default, and several tests
// build a reference with kBufferId + 1 (4) to get a field that belongs to some other buffer.
constexpr int16_t kBufferId = 3;

// Condition trees as the expression semantics leave them.
struct Trees {
  // Supplies only the table pointer for the field records. The buffer number comes from the
  // argument of field(), so a reference to another buffer still points at this same table.
  BufferEntry* buffer;

  // Type and position are copied from the shared field row, so a misspelt name must not reach this
  // method. The class is kClassRecord even for a field of another buffer; only bufferNumber tells
  // the two apart.
  ParseNode* field(const char* name, int16_t bufferId = kBufferId) const {
    const FieldRow& row = fieldNamed(name);
    auto* record = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
    record->dataType = row.dataType;
    record->position = row.position;
    record->table = buffer->table;
    record->bufferNumber = bufferId;
    record->queryNumber = -1;
    ParseNode* node = cmpNewNode(7, kNodeFieldReference);
    // This child slot holds a FieldRefRecord, not a parse node. Code that wants it has to cast it
    // back, as the tests below do to set a subscript or a flag, and a generic walk over the
    // children must not treat it as a node.
    node->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
    node->children[kRefField] = cmpNewLeaf(kTokWord, name, nullptr);
    node->evalClass = kClassRecord;
    return node;
  }
  // A value compiled before as precompiled key value `ordinal`.
  static ParseNode* key(int ordinal, uint8_t type = kTypeInteger) {
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    // The digits are the same for every key value. The tests tell values apart by their ordinal,
    // which show() prints as k1, k2 and so on.
    node->children[0] = cmpNewLeaf(kTokInteger, "5", nullptr);
    // The negated ordinal is kept in an unsigned 16-bit marker: ordinal 1 is stored as 65535 and
    // ordinal 2 as 65534.
    node->marker = static_cast<uint16_t>(-ordinal);
    node->dataType = type;
    return node;
  }
  // A constant the walk compiles itself.
  static ParseNode* constant(const char* digits) {
    // Unlike key(), this sets neither marker nor data type, which is what makes the walk compile
    // the value itself. The term then shows a cell type, such as num=c4, instead of an ordinal.
    ParseNode* node = cmpNewNode(1, kNodeValueWrapper);
    node->children[0] = cmpNewLeaf(kTokInteger, digits, nullptr);
    return node;
  }
  static ParseNode* recid() {
    ParseNode* node = cmpNewNode(2, kNodeFunctionCall);
    // Only the function leaf is filled in. The argument slot stays as allocated, so this is RECID
    // without a named record.
    node->children[0] = cmpNewLeaf(kTokRecid, "RECID", nullptr);
    node->evalClass = kClassRecord;
    return node;
  }
  static ParseNode* cmp(ParseNode* left, int16_t op, ParseNode* right) {
    ParseNode* node = cmpNewNode(3, kNodeComparison);
    node->children[0] = left;
    // The operator is the code of the middle leaf; its text is a mere placeholder. Both the walk
    // results and comparisons() go by the code.
    node->children[1] = cmpNewLeaf(op, "op", nullptr);
    node->children[2] = right;
    node->evalClass = kClassRecord;
    return node;
  }
  static ParseNode* chain(int16_t code, int16_t separator, std::initializer_list<ParseNode*> parts) {
    // Operands and separators alternate, so three parts need five slots: part, separator, part,
    // separator, part. Operands sit at the even indexes, which comparisons() relies on. The list
    // must hold at least one part, since none would ask for a node of -1 children.
    ParseNode* node = cmpNewNode(static_cast<int16_t>(2 * parts.size() - 1), code);
    int at = 0;
    for (ParseNode* part : parts) {
      if (at > 0) node->children[at++] = cmpNewLeaf(separator, "sep", nullptr);
      node->children[at++] = part;
    }
    node->evalClass = kClassRecord;
    return node;
  }
  // The level code and the separator code have to match, so tests build AND and OR through these
  // two instead of calling chain() themselves.
  static ParseNode* all(std::initializer_list<ParseNode*> parts) { return chain(kNodeAndLevel, kLeafAnd, parts); }
  static ParseNode* any(std::initializer_list<ParseNode*> parts) { return chain(kNodeOrLevel, kLeafOr, parts); }
};

const char* operatorText(uint16_t op) {
  struct Row {
    uint16_t op;
    const char* text;
  };
  static constexpr Row kRows[] = {{kOpEq, "="},         {kOpGe, ">="},  {kOpGt, ">"},
                                  {kOpLe, "<="},        {kOpLt, "<"},   {kOpBegins, " begins "},
                                  {kOpContains, " contains "}, {kOpKeyEq, "=="}};
  for (const Row& row : kRows)
    if (row.op == op) return row.text;
  // An operator without a row shows as a question mark, so it turns up as a text mismatch in the
  // failing case.
  return "?";
}

std::string fieldName(int position) {
  // Position 0 is kept for the RECID pseudo-field and is tested before the table lookup. Other
  // positions are looked up in the shared fields only, so terms over a table built from its own
  // rows would get wrong names.
  if (position == 0) return "recid";
  for (const FieldRow& row : kFields)
    if (row.position == position) return row.name;
  return "?";
}

// A term tree as text: groups with their children, terms as field, operator
// and value (kN a precompiled key value, cT a value compiled to a cell of
// type T), "-" an unusable term.
std::string show(const TermNode* node) {
  // No tree gives the empty string, which is how the case tables write a condition that yields no
  // term.
  if (!node) return "";
  if (node->kind == kTermOr || node->kind == kTermAnd) {
    std::string out = node->kind == kTermOr ? "OR(" : "AND(";
    // Children are linked through next, and the recursion handles one child at a time. A group of
    // a single child keeps its brackets, so AND(num=k1) can be told from a plain num=k1.
    for (const TermNode* child = static_cast<const TermGroup*>(node)->first; child; child = child->next)
      out += (child == static_cast<const TermGroup*>(node)->first ? "" : ", ") + show(child);
    return out + ")";
  }
  const auto* term = static_cast<const WhereTerm*>(node);
  // This comes before the fields are read, so an unusable term shows as a dash whatever its
  // position, operator or value hold.
  if (term->flags & kTermUnusable) return "-";
  std::string out = fieldName(term->position) + operatorText(term->op);
  // A nonzero ordinal means a precompiled key value. Otherwise the type of the compiled cell is
  // shown, or c-1 when the term has no value at all, which no expected text contains.
  out += term->keyOrdinal ? "k" + std::to_string(term->keyOrdinal)
                          : "c" + std::to_string(term->value ? term->valueType : -1);
  if (term->op == kOpContains) out += "#" + std::to_string(term->containsOrdinal);
  return out;
}

// The comparisons of a condition as the WHERE code will see them, in tree
// order: "left op right" with fields by name and values as "v", or
// "bracketed" for one taken out (node 111).
std::string comparisons(const ParseNode* node) {
  // A missing tree reads as empty text, so a test can compare an absent main or second condition
  // with an empty string.
  if (!node) return "";
  if (node->code == kNodeBracketed) return "bracketed";
  if (node->code == kNodeFieldReference) {
    // The table name is optional: references made by Trees::field() have none and show as "num",
    // while those made by the join code show as "order.num".
    const std::string table = cmpLeafText(cmpChild(node, kRefTable));
    return (table.empty() ? "" : table + ".") + cmpLeafText(node->children[kRefField]);
  }
  if (node->code == kNodeFunctionCall) return "RECID(" + std::string(cmpLeafText(cmpChild(cmpChild(node, 1), 0))) + ")";
  if (node->code == kNodeComparison)
    return comparisons(node->children[0]) + " " + std::to_string(node->children[1]->code) + " " +
           comparisons(node->children[2]);
  if (node->code == kNodeAndLevel || node->code == kNodeOrLevel) {
    std::string out;
    // Stepping by two skips the separators. AND and OR both join with a semicolon and nested
    // levels run together, so this text shows which comparisons are left and in what order, not
    // how they are grouped.
    for (int i = 0; i < node->count; i += 2) out += (i ? "; " : "") + comparisons(node->children[i]);
    return out;
  }
  return "v";
}

class RecordConditionTest : public CompileTest {
 protected:
  struct Walked {
    // No case expects 99, so a compile that stops before the body runs cannot pass as a result.
    int result = 99;
    std::string terms;
    std::string tree;
    std::vector<int64_t> messages;
  };

  // Walks the condition the builder makes over the shared table.
  Walked walk(const std::function<ParseNode*(Trees&)>& condition) {
    Walked out;
    // The message list can already hold entries from earlier compiles, for instance from the
    // previous case of a loop. Only what lies past this count belongs to the walk.
    const size_t earlier = messages().size();
    compile([&] {
      TestTable table("DEVEVOZA");
      BufferEntry buffer{};
      buffer.table = &table.table;
      buffer.tableId = kBufferId;
      buffer.useIndex = -1;
      Trees trees{&buffer};
      ParseNode* root = condition(trees);
      // The root goes in by address, so the walk may replace it. The tree text is taken from root
      // afterwards and therefore shows the condition as the walk left it.
      out.result = cqWalkRecordCondition(&root, &buffer);
      // Terms and tree are turned into text here because the table, the buffer and the trees built
      // on them are locals of this body and must not be used after it returns.
      out.terms = show(buffer.termTree);
      out.tree = comparisons(root);
      const std::vector<int64_t> all = messages();
      out.messages.assign(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
      return 0;
    });
    return out;
  }
};

// A comparison that gives no term is not an error: each of these cases must return 0 without a
// message, even where the expected term text is empty.
TEST_F(RecordConditionTest, TheWalkMakesATermForEachComparisonAnIndexCanUse) {
  using T = Trees;
  struct Case {
    const char* name;
    std::function<ParseNode*(Trees&)> condition;
    const char* terms;
  };
  const Case cases[] = {
      {"a field compared with a precompiled value", [](T& t) { return T::cmp(t.field("num"), '=', T::key(1)); },
       "num=k1"},
      {"a value on the left is swapped with the operator mirrored",
       [](T& t) { return T::cmp(T::key(1), '<', t.field("zip")); }, "zip>k1"},
      {"two fields of the record make no term", [](T& t) { return T::cmp(t.field("num"), '=', t.field("zip")); }, ""},
      {"a field of another buffer is a value, not the record's field",
       [](T& t) { return T::cmp(t.field("num", kBufferId + 1), '=', T::key(1)); }, ""},
      {"a field no index holds makes no term",
       [](T& t) { return T::cmp(t.field("descr"), '=', T::key(1)); }, ""},
      {"NE makes no term", [](T& t) { return T::cmp(t.field("num"), kTokNotEqual, T::key(1)); }, ""},
      {"an OR branch without a term makes the OR unusable",
       [](T& t) {
         // Records may match through the second branch alone, so an index on num could miss them.
         // The walk therefore keeps a dash in the OR in place of that branch instead of dropping
         // it.
         return T::any({T::cmp(t.field("num"), '=', T::key(1)), T::cmp(t.field("name"), kTokLike, T::key(2))});
       },
       "OR(num=k1, -)"},
      {"AND and OR keep their structure",
       [](T& t) {
         return T::all({T::cmp(t.field("rank"), '=', T::key(1)),
                        T::any({T::cmp(t.field("zip"), '>', T::key(2)), T::cmp(t.field("city"), '=', T::key(3))})});
       },
       "AND(rank=k1, OR(zip>k2, city=k3))"},
      {"an AND branch without a term inside an OR adds nothing to the AND",
       [](T& t) {
         // Here the unusable comparison stands under AND. Leaving it out only widens the set of
         // records fetched, so the AND keeps num=k1 and the OR as a whole stays usable.
         return T::any({T::all({T::cmp(t.field("num"), '=', T::key(1)), T::cmp(t.field("num"), kTokNotEqual, T::key(2))}),
                        T::cmp(t.field("city"), '=', T::key(3))});
       },
       "OR(AND(num=k1), city=k3)"},
      {"RECID equal to a value is a pseudo-field term", [](T&) { return T::cmp(T::recid(), '=', T::key(1)); },
       "recid=k1"},
      {"CONTAINS on a word-index field is numbered",
       [](T& t) { return T::cmp(t.field("descr"), kOpContains, T::key(1, kTypeCharacter)); }, "descr contains k1#1"},
      {"CONTAINS on a field no word index holds makes no term",
       [](T& t) { return T::cmp(t.field("name"), kOpContains, T::key(1, kTypeCharacter)); }, ""},
      {"a value not precompiled is compiled as a key value",
       [](T& t) { return T::cmp(t.field("num"), '=', T::constant("7")); }, "num=c4"},
      {"a bare logical field of an index is field = yes", [](T& t) { return t.field("active"); }, "active=c3"},
  };
  for (const Case& c : cases) {
    const Walked out = walk(c.condition);
    EXPECT_EQ(out.result, 0) << c.name;
    EXPECT_EQ(out.terms, c.terms) << c.name;
    EXPECT_TRUE(out.messages.empty()) << c.name;
  }
}

TEST_F(RecordConditionTest, TheSwapRewritesTheComparisonItself) {
  const Walked out = walk([](Trees& t) { return Trees::cmp(Trees::key(1), '<', t.field("zip")); });
  // The tree went in as value, '<', field. It comes out with the field on the left and 1032, the
  // mirrored greater-than, in the operator leaf, so later code finds the field in the first child.
  EXPECT_EQ(out.tree, "zip 1032 v");
}

TEST_F(RecordConditionTest, RefusedComparisonsAndTheContainsLimit) {
  using T = Trees;
  // The chain is built by hand because Trees::chain() takes an initializer list, whose length is
  // fixed in the source, while the count here is a parameter.
  auto containsTerms = [](int count) {
    return [count](T& t) {
      // Sixteen terms make 31 children and seventeen make 33, with the comparisons at the even
      // slots and a separator after each one but the last.
      ParseNode* node = cmpNewNode(static_cast<int16_t>(2 * count - 1), kNodeAndLevel);
      node->evalClass = kClassRecord;
      for (int i = 0; i < count; ++i) {
        node->children[2 * i] = T::cmp(t.field("descr"), kOpContains, T::key(i + 1, kTypeCharacter));
        if (i + 1 < count) node->children[2 * i + 1] = cmpNewLeaf(kLeafAnd, "and", nullptr);
      }
      return node;
    };
  };
  struct Case {
    const char* name;
    std::function<ParseNode*(Trees&)> condition;
    int result;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"BEGINS on an integer field", [](T& t) { return T::cmp(t.field("num"), kOpBegins, T::key(1)); },
       kConditionCheckFailed, {kMsgKeyValueMismatch}},
      {"CONTAINS on an element range of no element is reported and still a term",
       [](T& t) {
         ParseNode* field = t.field("descr");
         auto* subscript = static_cast<SubscriptRecord*>(sessAllocCompile(sizeof(SubscriptRecord)));
         // The subscript is attached through the record in the reference's child slot, with none
         // of its members set by the test. The expected result is 0 together with a message, so a
         // message alone does not mean that the walk refused the condition.
         reinterpret_cast<FieldRefRecord*>(field->children[kRefRecord])->subscript = subscript;
         return T::cmp(field, kOpContains, T::key(1, kTypeCharacter));
       },
       0, {kMsgContainsNoElement}},
      {"sixteen CONTAINS terms", containsTerms(16), 0, {}},
      {"seventeen CONTAINS terms", containsTerms(17), kConditionCheckFailed, {kMsgContainsTerms}},
  };
  for (const Case& c : cases) {
    const Walked out = walk(c.condition);
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.messages, c.messages) << c.name;
  }
}

// WHERE num >= k1 AND num < k2 AND city = k3: the num range brackets the
// primary index; its two comparisons leave the WHERE tree (node 111), the
// city comparison stays.
TEST_F(RecordConditionTest, BracketedComparisonsLeaveTheWhereTreeAndNothingElseDoes) {
  std::string residual;
  int select = -1;
  compile([&] {
    TestTable table("DEVEVOZA");
    BufferEntry buffer{};
    buffer.table = &table.table;
    buffer.tableId = kBufferId;
    buffer.useIndex = -1;
    Trees t{&buffer};
    ParseNode* root = Trees::all({Trees::cmp(t.field("num"), kTokGreaterEqual, Trees::key(1)),
                                  Trees::cmp(t.field("num"), '<', Trees::key(2)),
                                  Trees::cmp(t.field("name"), '=', Trees::key(3))});
    // The order matters: the walk fills buffer.termTree, the bracket step follows it, and the
    // selection reads that term tree. Swapping them would leave the selection without terms.
    EXPECT_EQ(cqWalkRecordCondition(&root, &buffer), 0);
    int single = 1;
    EXPECT_EQ(cmpIndexBrackets(&buffer, nullptr, &single), kSelectBrackets);
    FetchSpec companion{};
    // Three precompiled values, ordinals 1 to 3, are used in the condition above, and this count
    // has to agree with them.
    companion.keyValueCount = 3;
    BracketBlock block{};
    select = cmpIndexSelect(buffer.termTree, &buffer, &companion, "DEVEVOZA", nullptr, &block);
    // The selection receives the term tree and not root, yet its effect is visible here, because
    // it is made in the parse nodes that root still holds. The text must be taken after the
    // selection.
    residual = comparisons(root);
    return 0;
  });
  EXPECT_EQ(select, 0);
  // The name index (equality on its first component) wins over the num
  // range; the range stays in WHERE, the name comparison goes.
  EXPECT_EQ(residual, "num 1031 v; num 1034 v; bracketed");
}

// A record node: options with WHERE, ON, USING and the join kind, and the
// key constant.
struct RecordParts {
  // The cases fill this struct by position as WHERE, ON, USING list and join kind, so the order of
  // the members must not change.
  ParseNode* where = nullptr;
  ParseNode* on = nullptr;
  ParseNode* usingList = nullptr;
  int16_t join = 0;
  ParseNode* keyConstant = nullptr;

  ParseNode* node() const {
    ParseNode* options = cmpNewNode(8, kDefaultNodeCode);
    options->children[kOptionWhere] = where;
    options->children[kOptionOn] = on;
    options->children[kOptionUsing] = usingList;
    // A join kind is carried by the code of an otherwise empty node. Zero means no join, and then
    // the slot is left alone.
    if (join) options->children[kOptionJoin] = cmpNewNode(1, join);
    ParseNode* record = cmpNewNode(4, kDefaultNodeCode);
    record->children[kRecordOptions] = options;
    record->children[kRecordKeyConstant] = keyConstant;
    return record;
  }
};

// The parts of a record's condition: which tree each condition is, or
// the refusal.
TEST_F(RecordConditionTest, PartsCombineIntoTheMainAndTheOuterJoinCondition) {
  struct Outcome {
    int result = 99;
    std::string main, second;
    bool lockHandedBack = false;
    std::vector<int64_t> messages;
  };
  // Each part is a comparison whose field names the part.
  auto part = [](Trees& t, const char* field) { return Trees::cmp(t.field(field), '=', Trees::key(1)); };
  struct Case {
    const char* name;
    // The same join kind, 20547, appears with mode 1 and mode 0: with 1 the WHERE part moves to
    // the second condition, with 0 it stays in the main one.
    uint8_t sqlMode;
    std::function<RecordParts(Trees&)> parts;
    int result;
    const char* main;
    const char* second;
    bool lock;
    std::vector<int64_t> messages;
  };
  const Case cases[] = {
      {"a WHERE slot that only names a lock", 0,
       [](Trees&) {
         ParseNode* phrase = cmpNewNode(2, kNodeKeywordPhrase);
         // The lock leaf sits two levels down, as the second child of a phrase inside a wrapper.
         // The combination has to hand back this leaf itself, which the check on code 6208
         // confirms, and leave both conditions empty.
         phrase->children[1] = cmpNewLeaf(6208, "share-lock", nullptr);
         ParseNode* wrapper = cmpNewNode(1, kDefaultNodeCode);
         wrapper->children[0] = phrase;
         return RecordParts{wrapper};
       },
       0, "", "", true, {}},
      {"WHERE and ON outside SQL mode are one AND list", 0,
       [&](Trees& t) { return RecordParts{part(t, "city"), part(t, "num")}; }, 0,
       "city 61 v; num 61 v", "", false, {}},
      {"an outer join puts ON in the main and WHERE in the second condition", 1,
       [&](Trees& t) { return RecordParts{part(t, "city"), part(t, "num"), nullptr, 20547}; },
       0, "num 61 v", "city 61 v", false, {}},
      {"an outer join without ON or OF", 1,
       [&](Trees& t) { return RecordParts{part(t, "city"), nullptr, nullptr, 20550}; }, kConditionFailed, "", "",
       false, {kMsgOuterJoinNoOn}},
      {"outside SQL mode a join kind splits nothing", 0,
       [&](Trees& t) { return RecordParts{part(t, "city"), nullptr, nullptr, 20547}; }, 0,
       "city 61 v", "", false, {}},
  };
  for (const Case& c : cases) {
    Outcome out;
    const size_t earlier = messages().size();
    compile([&] {
      TestTable table("DEVEVOZA");
      BufferEntry buffer{};
      buffer.table = &table.table;
      buffer.tableId = kBufferId;
      Trees trees{&buffer};
      // The mode belongs to the running compile, so it is set inside the body and before the
      // conditions are combined.
      cmpContext()->sqlMode = c.sqlMode;
      ParseNode* main = nullptr;
      ParseNode* second = nullptr;
      ParseNode* lock = nullptr;
      out.result = cqCombineConditions(c.parts(trees).node(), &buffer, &main, &second, &lock);
      out.main = comparisons(main);
      out.second = comparisons(second);
      out.lockHandedBack = lock && lock->code == 6208;
      const std::vector<int64_t> all = messages();
      out.messages.assign(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
      return 0;
    });
    EXPECT_EQ(out.result, c.result) << c.name;
    EXPECT_EQ(out.main, c.main) << c.name;
    EXPECT_EQ(out.second, c.second) << c.name;
    EXPECT_EQ(out.lockHandedBack, c.lock) << c.name;
    EXPECT_EQ(out.messages, c.messages) << c.name;
  }
}

// The USING equalities fill 16 slots: a seventeenth field is refused before
// any slot is written; sixteen pass the limit (and fail on the buffer).
TEST_F(RecordConditionTest, AUsingListOfMoreThanSixteenFieldsIsRefused) {
  // Both lengths return -1, so the result cannot tell them apart. The message does: 17 fields give
  // kMsgUsingTooMany, 16 give kMsgUsingOtherBuffer.
  for (int fields : {16, 17}) {
    int result = 99;
    const size_t earlier = messages().size();
    compile([&] {
      TestTable table("DEVEVOZA");
      BufferEntry buffer{};
      buffer.table = &table.table;
      buffer.tableId = kBufferId;
      Trees trees{&buffer};
      ParseNode* list = cmpNewNode(static_cast<int16_t>(fields), kDefaultNodeCode);
      for (int i = 0; i < fields; ++i) list->children[i] = trees.field("num", kBufferId + 1);
      // One slot more than the limit serves as a guard: if a seventeenth equality were written,
      // the check for null below would see it.
      ParseNode* equalities[kJoinEqualities + 1] = {};
      // Starting at -1 shows that the function itself sets the count to 0 on both failures.
      int count = -1;
      result = cqUsingCondition(list, &buffer, equalities, &count);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(equalities[kJoinEqualities], nullptr);
      return 0;
    });
    EXPECT_EQ(result, -1);
    const std::vector<int64_t> all = messages();
    EXPECT_EQ(std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end()),
              std::vector<int64_t>{fields > kJoinEqualities ? kMsgUsingTooMany : kMsgUsingOtherBuffer})
        << fields;
  }
}

// The key constant is compared with the last component of the primary
// index, through the USING equality; without a primary index, or with one
// of no component, it fails.
TEST_F(RecordConditionTest, AKeyConstantComparesTheLastPrimaryComponent) {
  // The name lookup is faked and answers "city" whatever it is asked. The comparison text alone
  // thus proves little about the component chosen; the check of the position passed to the lookup
  // does that.
  dvzfake::script_text("scFieldNameByPos", "city");
  std::string comparison;
  int withPrimary = 99, noComponents = 99, withoutPrimary = 99;
  const size_t earlier = messages().size();
  compile([&] {
    TestTable table("DEVEVOZA");
    table.table.primary = &table.indexes[1];  // name-ix: name, city
    BufferEntry buffer{};
    buffer.table = &table.table;
    buffer.name = "customer";
    ParseNode* out = nullptr;
    withPrimary = cqKeyConstantCondition(&buffer, Trees::key(1), &out);
    comparison = comparisons(out);
    // A component list that holds nothing but its end mark, which stands for an index of no
    // component. It is a local, so it has to live until the call that reads it is done.
    IndexComponent endOnly{};
    endOnly.flags = 0x1;
    table.indexes[1].components = &endOnly;
    noComponents = cqKeyConstantCondition(&buffer, Trees::key(1), &out);
    table.table.primary = nullptr;
    withoutPrimary = cqKeyConstantCondition(&buffer, Trees::key(1), &out);
    return 0;
  });
  EXPECT_EQ(withPrimary, 0);
  // The operator code is negative here, -1030, while the join equalities tested below carry 1030.
  EXPECT_EQ(comparison, "customer.city -1030 v");
  const std::vector<dvzfake::Call> names = dvzfake::calls_of("scFieldNameByPos");
  // Three calls were made but the name was looked up once, so the two failing ones stop before
  // they ask for a field name.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(names[0].args[1]), fieldNamed("city").position);
  EXPECT_EQ(noComponents, -1);
  EXPECT_EQ(withoutPrimary, -1);
  const std::vector<int64_t> all = messages();
  EXPECT_EQ(std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end()),
            (std::vector<int64_t>{kMsgKeyNoComponents, kMsgKeyNoPrimary}));
}

// A join through a "-recid" field compares that field with the RECID of the
// other record.
TEST_F(RecordConditionTest, AJoinEqualityOnTheRecidSideComparesWithRecid) {
  std::string shape;
  compile([&] {
    TestTable table("DEVEVOZA");
    BufferEntry buffer{};
    buffer.table = &table.table;
    buffer.tableId = kBufferId;
    Trees trees{&buffer};
    ParseNode* recidSide = trees.field("num", kBufferId + 1);
    // The flag is added to the reference record and not to the node. It is what turns this side
    // into a RECID call instead of a field.
    reinterpret_cast<FieldRefRecord*>(recidSide->children[kRefRecord])->flags |= kFieldRefRecidSide;
    // The table leaf supplies the argument of that call, which is why "order" ends the expected
    // text.
    recidSide->children[kRefTable] = cmpNewLeaf(kTokWord, "order", nullptr);
    // The flagged side is passed first but comes out on the right: the result is zip, operator
    // 1030, then the call with "order" as its argument.
    ParseNode* equality = cqJoinEquality(recidSide, trees.field("zip"), 0);
    ParseNode* right = cmpChild(equality, 2);
    shape = comparisons(cmpChild(equality, 0)) + " " + std::to_string(cmpChild(equality, 1)->code) + " " +
            std::to_string(right->code) + " " + std::to_string(cmpChild(right, 0)->code) + " " +
            cmpLeafText(cmpChild(cmpChild(right, 1), 0));
    return 0;
  });
  EXPECT_EQ(shape, "zip 1030 20049 6133 order");
}

// OF order joins customer: through a unique index one table has on fields
// the other holds by name and type, else through a "-recid" field.
TEST_F(RecordConditionTest, OfJoinsThroughUniqueIndexesOrARecidField) {
  const FieldRow ordnum{"ordnum", 2, kTypeInteger}, num{"num", 3, kTypeInteger}, zip{"zip", 4, kTypeInteger};
  const IndexRow byOrdnum{1, "ord-ix", kIndexUnique | kIndexActive, "+ordnum"};
  struct Case {
    const char* name;
    std::vector<FieldRow> fields;
    std::vector<IndexRow> indexes;
    int result;
    const char* equalities;
    std::vector<int64_t> messages;
  };
  // Each case turns on which unique indexes agree. An index on num in either table leads to the
  // same equality, while one on zip would give a different one. A character num cannot match the
  // customer's integer num, so no relation is left.
  const Case cases[] = {
      {"the customer's unique index on num", {ordnum, num}, {byOrdnum}, 0, "order.num 1030 customer.num", {}},
      {"a second unique index on the same field agrees", {ordnum, num},
       {byOrdnum, {2, "onum-ix", kIndexUnique | kIndexActive, "+num"}}, 0, "order.num 1030 customer.num", {}},
      {"a second unique index on other fields is ambiguous", {ordnum, num, zip},
       {byOrdnum, {2, "ozip-ix", kIndexUnique | kIndexActive, "+zip"}}, -1, "", {kMsgOfAmbiguous}},
      {"a field of another type gives the index up", {ordnum, {"num", 3, kTypeCharacter}}, {byOrdnum}, -1, "",
       {kMsgOfNoRelation}},
      {"a -recid field holds the customer's RECID", {ordnum, {"customer-recid", 3, kTypeRecid}}, {byOrdnum}, 0,
       "order.customer-recid 1030 RECID(customer)", {}},
  };
  for (const Case& c : cases) {
    int result = 99;
    std::string equalities;
    int16_t errorsAdded = 0;
    const size_t earlier = messages().size();
    compile([&] {
      TestTable customer("DEVEVOZA");
      TestTable order("DEVEVOZA", "order", c.fields, c.indexes);
      BufferEntry orderBuffer{};
      orderBuffer.table = &order.table;
      // The two buffers need different numbers, 3 and 4, because field references are tied to a
      // buffer by number.
      orderBuffer.tableId = kBufferId;
      orderBuffer.name = "order";
      BufferEntry customerBuffer{};
      customerBuffer.table = &customer.table;
      customerBuffer.tableId = kBufferId + 1;
      customerBuffer.name = "customer";
      ParseNode* out[kJoinEqualities] = {};
      int count = 0;
      // The error count is compared before and after, since earlier cases may have raised it
      // already.
      const int16_t errorsBefore = cmpErrorState().errorCount;
      result = cqOfJoinBuffers(&orderBuffer, &customerBuffer, out, &count);
      errorsAdded = static_cast<int16_t>(cmpErrorState().errorCount - errorsBefore);
      // Only the first count slots are read, so a refused join, which leaves the count at 0, gives
      // empty text.
      for (int i = 0; i < count; ++i) equalities += (i ? "; " : "") + comparisons(out[i]);
      return 0;
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(equalities, c.equalities) << c.name;
    const std::vector<int64_t> all = messages();
    EXPECT_EQ(std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end()), c.messages)
        << c.name;
    // The ambiguous join raises the error count by 10, while the join without a relation reports
    // its message and leaves the count as it was.
    EXPECT_EQ(errorsAdded, c.messages == std::vector<int64_t>{kMsgOfAmbiguous} ? 10 : 0) << c.name;
  }
}

}  // namespace
}  // namespace dvztest
