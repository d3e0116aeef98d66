// The checks and rewrites a SELECT, searched UPDATE or DELETE goes through
// before its query is compiled.
#include "devevoza/compiler/sql/statement_checks.h"

#include "devevoza/compiler/sql/predicates.h"

#include <vector>

#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kNodeTableRef = 10116;
constexpr int16_t kNodeTargetEntry = 10334;

void setLeafCode(ParseNode* leaf, int16_t code) {
  if (leaf && !isInteriorNode(leaf)) leafToken(leaf)->code = code;
}
bool leafIs(const ParseNode* node, int16_t code) { return node && !isInteriorNode(node) && node->code == code; }

// ---- scalar functions -------------------------------------------------

// The parser leaves POSITION's operands as (string, searched text), the
// order INDEX takes, so only the function changes.
void rewritePosition(ParseNode* call) { setLeafCode(call->children[0], kTokIndexFn); }

// EXTRACT(field FROM d): the field keyword names the function.
void rewriteExtract(ParseNode* call) {
  ParseNode* field = cmpChild(call, 1);
  if (!leafIs(field, kTokMonth) && !leafIs(field, kTokDay) && !leafIs(field, kTokYear)) return;
  call->children[0] = field;
  call->children[1] = cmpChild(call, 2);
  cmpResizeNode(2, call);
}

// OCTET_LENGTH(s) counts bytes: LENGTH(s, "raw").
void rewriteOctetLength(ParseNode* call) {
  setLeafCode(call->children[0], kTokLengthFn);
  cmpResizeNode(3, call);
  call->children[2] = cmpWrapExpression(cmpNewLeaf(kTokWord, "raw", nullptr));
}

// TRIM(LEADING|TRAILING c FROM s) trims one side; every TRIM loses the
// side keyword, which has no slot in the 4GL call.
void rewriteTrim(ParseNode* call) {
  if (call->count != 4) return;
  const ParseNode* side = call->children[3];
  if (leafIs(side, kTokLeading)) setLeafCode(call->children[0], kTokLeftTrim);
  if (leafIs(side, kTokTrailing)) setLeafCode(call->children[0], kTokRightTrim);
  cmpResizeNode(3, call);
}

struct ScalarRewrite {
  int16_t function;
  void (*rewrite)(ParseNode* call);
};
constexpr ScalarRewrite kScalarRewrites[] = {
    {kTokPosition, rewritePosition},
    {kTokExtract, rewriteExtract},
    {kTokOctetLength, rewriteOctetLength},
    {kTokTrim, rewriteTrim},
};

// ---- FROM lists -------------------------------------------------------

// Two references read the same rows through one name: same table, the
// same database or one of them unqualified, no correlation name on either.
bool sameReference(const ParseNode* a, const ParseNode* b) {
  if (cmpChild(a, 2) || cmpChild(b, 2)) return false;
  if (!cmpSameName(cmpLeafText(cmpChild(a, 0)), cmpLeafText(cmpChild(b, 0)))) return false;
  const ParseNode* qa = cmpChild(a, 1);
  const ParseNode* qb = cmpChild(b, 1);
  return !qa || !qb || cmpSameName(cmpLeafText(qa), cmpLeafText(qb));
}

// The table references of a FROM entry: its own, or its joined group's.
std::vector<ParseNode*> entryReferences(const ParseNode* entry) {
  std::vector<ParseNode*> out;
  ParseNode* first = cmpChild(entry, 0);
  if (first && first->code == kNodeJoinedGroup) {
    for (int16_t i = 0; i < first->count; ++i)
      if (ParseNode* member = first->children[i]; member && member->code == kNodeJoinedTable)
        if (ParseNode* reference = cmpChild(member, 0); reference && reference->code == kNodeTableRef)
          out.push_back(reference);
  } else if (first && first->code == kNodeTableRef) {
    out.push_back(first);
  }
  return out;
}
bool isJoinedEntry(const ParseNode* entry) {
  const ParseNode* first = cmpChild(entry, 0);
  return first && first->code == kNodeJoinedGroup;
}

int sameTableTwice(const ParseNode* reference) {
  msgn(kMsgSameTableTwice, {cmpLeafText(cmpChild(reference, 0))});
  return -1;
}

void removeEntry(ParseNode* from, int16_t index) {
  for (int16_t i = index; i + 1 < from->count; ++i) from->children[i] = from->children[i + 1];
  cmpResizeNode(static_cast<int16_t>(from->count - 1), from);
}

// The first entry before `index` holding a reference the same as this one, or -1.
int16_t earlierEntryOf(const ParseNode* from, int16_t index, const ParseNode* reference) {
  for (int16_t e = 0; e < index; ++e)
    for (const ParseNode* earlier : entryReferences(from->children[e]))
      if (sameReference(reference, earlier)) return e;
  return -1;
}

int checkFromList(ParseNode* from) {
  if (from->count == 0) return 0;
  if (from->count == 1 && !isJoinedEntry(from->children[0])) return 0;
  for (int16_t i = 0; i + 1 < from->count; ++i)
    if (from->children[i] && from->children[i]->count > 1) {
      msgn(kMsgWhereOnInnerFromEntry);
      return -1;
    }
  for (int16_t i = from->count == 1 ? 0 : 1; i < from->count; ++i) {
    ParseNode* entry = from->children[i];
    const std::vector<ParseNode*> references = entryReferences(entry);
    if (isJoinedEntry(entry)) {
      for (size_t m = 0; m < references.size(); ++m) {
        for (size_t k = 0; k < m; ++k)
          if (sameReference(references[m], references[k])) return sameTableTwice(references[m]);
        if (earlierEntryOf(from, i, references[m]) >= 0) return sameTableTwice(references[m]);
      }
      continue;
    }
    if (references.empty()) continue;
    const int16_t earlier = earlierEntryOf(from, i, references[0]);
    if (earlier < 0) continue;
    if (isJoinedEntry(from->children[earlier])) return sameTableTwice(references[0]);
    // The later reference may carry the WHERE clause: the earlier one goes.
    removeEntry(from, earlier);
    --i;
  }
  return 0;
}

// A searched UPDATE or DELETE keeps its WHERE clause where a FROM entry
// keeps its own: in the third slot of the target's table entry.
void moveWhereToTarget(ParseNode* query) {
  ParseNode* entry = cmpChild(cmpChild(query, 0), 0);
  if (!entry || entry->code != kNodeTargetEntry) return;
  cmpResizeNode(3, entry);
  entry->children[2] = query->children[1];
  query->children[1] = nullptr;
  // A DELETE has nothing past its WHERE clause; an UPDATE keeps its SET list.
  if (query->count == 2) cmpResizeNode(1, query);
}

int checkQuery(ParseNode* query) {
  ParseNode* from = cmpChild(query, 0);
  if (!from) return 0;
  if (from->code == kNodeUpdate || from->code == kNodeDelete) {
    if (cmpChild(query, 1)) moveWhereToTarget(query);
    return 0;
  }
  return from->code == kNodeFromList ? checkFromList(from) : 0;
}

// Every query specification of the statement, sub-selects included; the
// INSERT forms are checked by their own compiler.
int checkQueries(ParseNode* node) {
  if (!node || !isInteriorNode(node)) return 0;
  if (node->code == kNodeInsertQuery || node->code == kNodeInsertValues) return 0;
  if (node->code == kNodeQuerySpec && checkQuery(node) != 0) return -1;
  for (int16_t i = 0; i < node->count; ++i)
    if (checkQueries(node->children[i]) != 0) return -1;
  return 0;
}

}  // namespace

void sqlsmRewriteScalarFns(ParseNode* tree) {
  if (!tree || !isInteriorNode(tree) || tree->code == kNodeFieldReference) return;
  if (tree->code == kNodeIfExpression && tree->count > 0 && tree->children[0]) {
    for (const ScalarRewrite& rewrite : kScalarRewrites)
      if (tree->children[0]->code == rewrite.function) {
        rewrite.rewrite(tree);
        break;
      }
  }
  for (int16_t i = 0; i < tree->count; ++i) sqlsmRewriteScalarFns(tree->children[i]);
}

int sqlsmCheckSelList(ParseNode* root) { return checkQueries(root); }

int sqlsmAssignInto(ParseNode* targets, ParseNode* values) {
  const int16_t count = targets ? targets->count : 0;
  if (!values || values->count != count) {
    msgn(kMsgIntoCountDiffers);
    return -1;
  }
  // The ASSIGN statement holds its items in one list node.
  ParseNode* list = cmpNewNode(count, kDefaultNodeCode);
  ParseNode* assign = cmpNewNode(1, kNodeAssign);
  assign->children[0] = list;
  for (int16_t i = 0; i < count; ++i) {
    ParseNode* item = cmpNewNode(3, kNodeAssignItem);
    ParseNode* target = targets->children[i];
    item->children[0] = target && isInteriorNode(target) && target->code != kNodeFieldReference
                            ? cmpChild(target, 0)
                            : target;
    item->children[1] = cmpNewLeaf(kTokEquals, "=", nullptr);
    item->children[2] = cmpWrapExpression(values->children[i]);
    list->children[i] = item;
  }
  if (smidnm(assign, nullptr, 1) != 0 || cmpIoStatement(assign, false) != 0) return -1;
  return cmpSqlIndicatorAssign(values, targets);
}
