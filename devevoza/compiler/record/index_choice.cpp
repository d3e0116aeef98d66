// Index selection: candidates per AND group and lone term, the reduction of
// the term tree to the chosen candidates, and their brackets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/release.h"

// With an index field table the slot is looked up there; without one the slot itself is the field
// position. The component number is not checked, so callers stay below componentsOf.
int cmpIndexComponentField(const TableCacheEntry* table, const IndexCacheEntry* index, int component) {
  const int slot = index->components[component].fieldSlot;
  return table->indexFields ? table->indexFields[slot].position : slot;
}

namespace {

// The callers set a few members and rely on the rest being zero, such as the match of a scan
// candidate or the flags that are later or-ed into.
template <class Node>
Node* newNode(uint16_t kind) {
  auto* node = static_cast<Node*>(sessAllocCompile(sizeof(Node)));
  node->kind = kind;
  return node;
}

bool isGroup(const TermNode* node) { return node->kind == kTermOr || node->kind == kTermAnd; }
TermGroup* asGroup(TermNode* node) { return static_cast<TermGroup*>(node); }
WhereTerm* asTerm(TermNode* node) { return static_cast<WhereTerm*>(node); }
IndexCandidate* asCandidate(TermNode* node) { return static_cast<IndexCandidate*>(node); }
bool usableComparison(const TermNode* node) {
  return node->kind == kTermComparison && !(node->flags & kTermUnusable);
}

// Compares the leading characters only, so a longer type name that starts with the given one is
// accepted too, unlike the full comparison in cmpDbFamily.
bool typeIs(const char* typeName, const char* name) {
  return std::strncmp(typeName, name, std::strlen(name)) == 0;
}
const char* tableTypeName(const TableCacheEntry* table) {
  return table && table->schema ? table->schema->typeName : "";
}

// An index's components stop at the end mark, and at 16.
int componentsOf(const IndexCacheEntry* index) {
  int count = 0;
  while (count < kBracketComponents && index->components && !(index->components[count].flags & 0x1)) ++count;
  return count;
}
int componentField(const TableCacheEntry* table, const IndexCacheEntry* index, int component) {
  return cmpIndexComponentField(table, index, component);
}

// The indexes selection may use: no word indexes, and only active ones
// under -noinactiveidx.
bool selectable(const IndexCacheEntry* index) {
  // Word indexes serve CONTAINS alone and are found by cmpWordIndexForField instead.
  if (index->flags & kIndexWord) return false;
  return !cmpSessionSettings().noInactiveIndexes || (index->flags & kIndexActive);
}

template <class Visit>
void forEachIndex(const TableCacheEntry* table, Visit visit) {
  if (!table || !table->indexes) return;
  // The index array has no count; an entry numbered -1 ends it.
  for (const IndexCacheEntry* index = table->indexes; index->number != -1; ++index) visit(index);
}

const IndexCacheEntry* indexByNumber(const TableCacheEntry* table, int number) {
  const IndexCacheEntry* found = nullptr;
  forEachIndex(table, [&](const IndexCacheEntry* index) {
    if (!found && index->number == number) found = index;
  });
  return found;
}

// A candidate on an index that brackets nothing: a whole-index scan.
IndexCandidate* scanCandidate(const TableCacheEntry* table, const IndexCacheEntry* index) {
  auto* candidate = newNode<IndexCandidate>(kTermCandidate);
  // The match keeps zero matched components, which cmpFillBracket turns into an empty bracket.
  // Without an index the candidate carries number -1.
  candidate->cost = kCostScan;
  candidate->flags = kTermUnusable;
  candidate->index = index ? index->number : -1;
  candidate->match.index = index;
  if (index) {
    candidate->match.primary = index == table->primary;
    candidate->match.unique = (index->flags & kIndexUnique) != 0;
    candidate->match.components = static_cast<int16_t>(componentsOf(index));
  }
  return candidate;
}
IndexCandidate* scanCandidate(const TableCacheEntry* table, int number) {
  return scanCandidate(table, number == -1 ? nullptr : indexByNumber(table, number));
}

// Stands for a whole subtree that no index can serve. If it is still the root or a group's child
// when the brackets are built, cmpBuildBrackets puts a scan candidate in its place.
WhereTerm* unusableTerm() {
  auto* term = newNode<WhereTerm>(kTermComparison);
  term->flags = kTermUnusable;
  term->cost = kCostScan;
  return term;
}

// Puts the replacement where the node was, keeping its place in the list.
void replaceNode(TermNode** link, TermNode* replacement) {
  replacement->next = (*link)->next;
  *link = replacement;
}

// Clears the node's own link, so a caller moving nodes between lists has to read the next node
// first.
void appendNode(TermNode** list, TermNode* node) {
  node->next = nullptr;
  while (*list) list = &(*list)->next;
  *list = node;
}

// Whether the candidate beats the best so far on its match (equalities,
// ranges, sort matches, then the primary index).
bool matchesBetter(const IndexCandidate* node, const IndexCandidate* best) {
  // The criteria are tried strictly in turn: two equalities without a range beat one equality with
  // three ranges. On a full tie the earlier candidate stays unless the later one is on the primary
  // index.
  const IndexMatch& n = node->match;
  const IndexMatch& b = best->match;
  if (n.equalities != b.equalities) return n.equalities > b.equalities;
  if (n.ranges != b.ranges) return n.ranges > b.ranges;
  if (n.sortMatches != b.sortMatches) return n.sortMatches > b.sortMatches;
  return n.primary != 0;
}

// Returns the link that points at the winner rather than the winner, so that cmpBestCandidate can
// unlink it. With useCost the lower cost decides first and the match only breaks ties; a node that
// is not a candidate loses a tie to one that is.
TermNode** bestLink(TermNode** list, bool useCost) {
  TermNode** best = list;
  if (!*best) return nullptr;
  for (TermNode** link = &(*list)->next; *link; link = &(*link)->next) {
    TermNode* node = *link;
    if (useCost && node->cost != (*best)->cost) {
      if (node->cost < (*best)->cost) best = link;
      continue;
    }
    if (node->kind != kTermCandidate) continue;
    if ((*best)->kind != kTermCandidate || matchesBetter(asCandidate(node), asCandidate(*best))) best = link;
  }
  return best;
}

// ---- Matching -----------------------------------------------------------------------

struct Bounds {
  bool low = false;   // a lower bound of the value is taken
  bool high = false;  // an upper bound
};

// Offers one term to component i; true when an EQ was accepted.
bool offerTerm(WhereTerm* term, int i, char order, IndexMatch* match, Bounds* taken) {
  // Low and high in the match follow index order, not value order. On a descending component f >=
  // 5 therefore becomes the high bound, as the larger values come first there.
  const bool ascending = order == 'i';
  const bool unsorted = order == 'k';
  switch (term->op) {
    case kOpEq:
    case kOpKeyEq:
      // The first equality on a component stays; a later one replaces a BEGINS but not another
      // equality.
      if (match->equal[i] && match->equal[i]->op != kOpBegins) return false;
      // An accepted BEGINS has counted as two ranges, one in its own case and one at the end of
      // the switch, so both are taken back when an equality replaces it.
      if (match->equal[i]) match->ranges = static_cast<int16_t>(match->ranges - 2);
      match->equal[i] = term;
      ++match->equalities;
      taken->low = taken->high = true;
      match->matched = static_cast<int16_t>(i + 1);
      return true;
    case kOpGe:
    case kOpGt:
      if (taken->low || unsorted) return false;
      (ascending ? match->low : match->high)[i] = term;
      taken->low = true;
      break;
    case kOpLe:
    case kOpLt:
      if (taken->high || unsorted) return false;
      (ascending ? match->high : match->low)[i] = term;
      taken->high = true;
      break;
    case kOpBegins:
      // BEGINS needs at least one free bound and is kept in the equality slot. For f >= "a" and f
      // BEGINS "b" the range count goes from 1 to 3; cmpMatchIndexTerms then drops the low bound
      // and leaves 2.
      if ((taken->low && taken->high) || unsorted) return false;
      match->equal[i] = term;
      taken->low = taken->high = true;
      match->ranges = static_cast<int16_t>(match->ranges + 1);
      break;
    default:
      return false;
  }
  ++match->ranges;
  // The component counts as matched, but the false returned here tells the caller that no further
  // component may be matched after it.
  match->matched = static_cast<int16_t>(i + 1);
  return false;
}

// ---- Reduction --------------------------------------------------------------------------

// Splices the children of nested groups of the same kind into the parent.
void flattenChildren(TermGroup* group) {
  // The link is not advanced after a splice, so the inserted children are examined too: AND(a,
  // AND(b, AND(c, d))) ends as AND(a, b, c, d). A nested group without children is just unlinked.
  for (TermNode** link = &group->first; *link;) {
    TermNode* child = *link;
    if (child->kind != group->kind) {
      link = &child->next;
      continue;
    }
    TermNode* inner = asGroup(child)->first;
    if (!inner) {
      *link = child->next;
      continue;
    }
    TermNode* last = inner;
    while (last->next) last = last->next;
    last->next = child->next;
    *link = inner;
  }
}

bool anyChild(const TermGroup* group, uint16_t flag) {
  for (const TermNode* child = group->first; child; child = child->next)
    if (child->flags & flag) return true;
  return false;
}
bool everyChild(const TermGroup* group, uint16_t flag) {
  // An empty group satisfies nothing, so it is not scored as all-equal, direct or unusable.
  if (!group->first) return false;
  for (const TermNode* child = group->first; child; child = child->next)
    if (!(child->flags & flag)) return false;
  return true;
}

void dropUnusable(TermGroup* group) {
  // An AND can do without the children that no index serves, as the others still narrow it. An OR
  // is touched only when it has a word-index child, and then keeps the first unusable child, since
  // one whole-index scan covers the others as well.
  const bool hasWord = anyChild(group, kTermWordIndex);
  if (group->kind == kTermOr && !hasWord) return;
  bool keptFirstUnusable = false;
  for (TermNode** link = &group->first; *link;) {
    TermNode* child = *link;
    bool drop = false;
    if (group->kind == kTermAnd) {
      drop = (child->flags & kTermUnusable) && !(child->flags & kTermWordIndex);
    } else if ((child->flags & kTermUnusable) && !(child->flags & kTermWordIndex)) {
      drop = keptFirstUnusable;
      keptFirstUnusable = true;
    }
    if (drop) *link = child->next;
    else link = &child->next;
  }
}

// The AND group's choice: word-index children, then a direct fetch, a
// unique full equality, or the best remaining child or a set of indexes.
void chooseAndChildren(TermGroup* group, bool allowSeveral) {
  // The children are sorted into separate lists, and what is not put into the chosen list leaves
  // the group. Of several direct or unique candidates the last one met is used; a direct fetch is
  // preferred to a unique one, and word-index children are kept in front of either.
  TermNode* words = nullptr;
  TermNode* direct = nullptr;
  TermNode* unique = nullptr;
  TermNode* allEqual = nullptr;
  TermNode* remaining = nullptr;
  int heldApart = 0;
  for (TermNode* child = group->first; child;) {
    TermNode* next = child->next;
    if (child->flags & kTermWordIndex) appendNode(&words, child);
    else if (child->flags & kTermDirect) direct = child;
    else if (child->flags & kTermUniqueFull) unique = child;
    else if (allowSeveral && (child->flags & kTermAllEqual) && heldApart < kMultiIndexCandidates) {
      // The number held apart is limited because cmpMultiIndexSet tries combinations of them;
      // those beyond the limit compete with the remaining children instead.
      appendNode(&allEqual, child);
      ++heldApart;
    } else {
      appendNode(&remaining, child);
    }
    child = next;
  }
  TermNode* chosen = words;
  if (direct) {
    appendNode(&chosen, direct);
  } else if (unique) {
    appendNode(&chosen, unique);
  } else if (!words) {
    TermNode* best = cmpBestCandidate(&remaining, allowSeveral);
    // A set of indexes must bind at least as many fields as the best single candidate matches
    // components. If that one matches 3, the threshold is 2 and the set needs more than 2 distinct
    // fields; if it matches 1, the threshold is 0.
    int threshold = 0;
    if (best && best->kind == kTermCandidate && asCandidate(best)->match.matched >= 2)
      threshold = asCandidate(best)->match.matched - 1;
    if (allEqual && cmpMultiIndexSet(allEqual, threshold) > 0) {
      for (TermNode* held = allEqual; held;) {
        TermNode* next = held->next;
        if (held->flags & kTermMultiIndex) appendNode(&chosen, held);
        held = next;
      }
    } else if (best) {
      appendNode(&chosen, best);
    }
  }
  group->first = chosen;
}

void scoreGroup(TermGroup* group) {
  // These flags are worked out afresh from the surviving children; other flags of the group are
  // kept.
  constexpr uint16_t kScored = kTermWordIndex | kTermDirect | kTermUniqueFull | kTermAllEqual | kTermUnusable;
  uint16_t flags = group->flags & static_cast<uint16_t>(~kScored);
  if (group->kind == kTermOr) {
    // For an OR one unusable branch is enough to force a scan, whereas an AND is unusable only if
    // all its children are.
    if (anyChild(group, kTermUnusable)) flags |= kTermUnusable;
    if (anyChild(group, kTermWordIndex)) flags |= kTermWordIndex;
    if (everyChild(group, kTermDirect)) flags |= kTermDirect;
    // All branches of an OR have to be read, so their costs add up, capped at kCostOrLimit. An AND
    // takes its cheapest child.
    int sum = 0;
    for (TermNode* child = group->first; child; child = child->next) sum += child->cost;
    group->cost = static_cast<uint16_t>(std::min<int>(sum, kCostOrLimit));
  } else {
    if (anyChild(group, kTermWordIndex)) flags |= kTermWordIndex;
    if (everyChild(group, kTermUnusable)) flags |= kTermUnusable;
    if (everyChild(group, kTermAllEqual)) flags |= kTermAllEqual;
    if (anyChild(group, kTermUniqueFull)) flags |= kTermUniqueFull;
    if (everyChild(group, kTermDirect)) flags |= kTermDirect;
    uint16_t cost = kCostScan;
    for (TermNode* child = group->first; child; child = child->next) cost = std::min(cost, child->cost);
    group->cost = cost;
  }
  group->flags = flags;
}

// The fields the equalities of a candidate bind (positions).
std::vector<int> boundFields(const IndexCandidate* candidate) {
  std::vector<int> fields;
  // Range terms are left out because they do not fix the field. An equality slot may also hold a
  // BEGINS, whose field is then included.
  for (int i = 0; i < candidate->match.matched && i < kBracketComponents; ++i)
    if (const WhereTerm* term = candidate->match.equal[i]) fields.push_back(term->position);
  return fields;
}

// The first combination of `size` candidates, in lexicographic order of
// their positions, that binds every field, with the most bound fields;
// empty when none binds every field.
std::vector<int> coverCombination(const std::vector<std::vector<int>>& lists, int size, const std::vector<int>& all) {
  // The size must not exceed the number of lists. For 4 lists and size 2 the picks run 01, 02, 03,
  // 12, 13, 23.
  const int n = static_cast<int>(lists.size());
  std::vector<int> pick(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) pick[static_cast<size_t>(i)] = i;
  std::vector<int> best;
  size_t bestTotal = 0;
  while (true) {
    std::vector<int> union_;
    size_t total = 0;
    for (int at : pick) {
      const std::vector<int>& fields = lists[static_cast<size_t>(at)];
      // A field bound by two candidates counts twice here, so among covering picks the one with
      // more bound components wins; on a tie the earlier pick stays.
      total += fields.size();
      union_.insert(union_.end(), fields.begin(), fields.end());
    }
    const bool covers = std::all_of(all.begin(), all.end(), [&](int field) {
      return std::find(union_.begin(), union_.end(), field) != union_.end();
    });
    if (covers && (best.empty() || total > bestTotal)) {
      best = pick;
      bestTotal = total;
    }
    // Steps to the next pick: the rightmost position that can still grow is raised and those after
    // it follow on directly. With n = 4, {0, 3} has its second position at its limit 3, so the
    // first becomes 1 and the pick is {1, 2}.
    int i = size - 1;
    while (i >= 0 && pick[static_cast<size_t>(i)] == n - size + i) --i;
    if (i < 0) break;
    ++pick[static_cast<size_t>(i)];
    for (int j = i + 1; j < size; ++j) pick[static_cast<size_t>(j)] = pick[static_cast<size_t>(j - 1)] + 1;
  }
  return best;
}

}  // namespace

// ---- Entry points -----------------------------------------------------------------

void cmpMatchIndexTerms(const IndexCacheEntry* index, const TableCacheEntry* table, TermNode* first,
                        IndexMatch* match, int groupMode) {
  // Such an index keeps an empty match, though in a group it can still become a candidate through
  // its sort matches.
  if (index->flags & kIndexNoTerms) return;
  const int components = componentsOf(index);
  for (int i = 0; i < components; ++i) {
    const char order = index->components[i].kind;
    const int field = componentField(table, index, i);
    Bounds taken;
    bool equalityAccepted = false;
    // For a lone term the walk stops after the first node, because the nodes linked after it are
    // siblings in an OR and do not restrict the same records.
    for (TermNode* node = first; node; node = groupMode ? node->next : nullptr) {
      if (!usableComparison(node)) continue;
      WhereTerm* term = asTerm(node);
      if (term->op == kOpContains || term->position != field) continue;
      match->order[i] = order;
      match->caseSensitive[i] = term->caseSensitive;
      if (offerTerm(term, i, order, match, &taken)) equalityAccepted = true;
    }
    // An equality or BEGINS may arrive after a range term on the same component; the range is then
    // dropped and its count taken back, so a component holds either an equal slot or bounds.
    if (match->equal[i]) {
      for (WhereTerm** bound : {&match->low[i], &match->high[i]})
        if (*bound) {
          *bound = nullptr;
          --match->ranges;
        }
    }
    // Matching goes on only past an equality. On an index (a, b, c), a = 1 and c = 3 matches a
    // alone, while a = 1 and b > 5 and c = 3 matches a and b and stops at the range.
    if (!equalityAccepted) break;
  }
}

int cmpSortMatchCount(const TableCacheEntry* table, const IndexCacheEntry* index, const IndexSortList* sort,
                      const IndexMatch* match) {
  if (!sort) return 0;
  // Older releases count only the leading components that are BY fields.
  const bool skipEqualities = !rtRelease().before91d;
  const int components = componentsOf(index);
  int count = 0;
  // The BY list advances on a match only, so its fields have to appear in index order.
  for (int i = 0, by = 0; i < components && by < sort->count; ++i) {
    if (index->components[i].kind == 'k') break;
    if (componentField(table, index, i) == sort->fields[by]) {
      ++count;
      ++by;
      continue;
    }
    // A component fixed by an equality has one value and cannot disturb the order. With index (a,
    // b, c), a = 1 and BY b BY c the count is 2; without the skip it would be 0. BEGINS does not
    // qualify, as it leaves several values.
    if (skipEqualities && match && match->equal[i] && match->equal[i]->op == kOpEq) continue;
    break;
  }
  return count;
}

bool cmpFieldInIndexes(const TableCacheEntry* table, int position, bool wordIndex) {
  bool found = false;
  forEachIndex(table, [&](const IndexCacheEntry* index) {
    // Searches either the word indexes or the others, at whatever component the field stands, and
    // includes inactive indexes.
    if (found || ((index->flags & kIndexWord) != 0) != wordIndex) return;
    for (int i = 0; i < componentsOf(index) && !found; ++i) found = componentField(table, index, i) == position;
  });
  return found;
}

int cmpIndexForSort(const TableCacheEntry* table, const IndexSortList* sort) {
  int best = -1;
  int bestCount = 0;
  forEachIndex(table, [&](const IndexCacheEntry* index) {
    if (!selectable(index)) return;
    // No match is passed, so no component is skipped: the index must start with the first BY
    // field. The first index with the highest count wins, and -1 means that none fits.
    const int count = cmpSortMatchCount(table, index, sort, nullptr);
    if (count > bestCount) {
      bestCount = count;
      best = index->number;
    }
  });
  return best;
}

int cmpWordIndexForField(const TableCacheEntry* table, int position) {
  int found = -1;
  forEachIndex(table, [&](const IndexCacheEntry* index) {
    if (found != -1 || !(index->flags & kIndexWord)) return;
    for (int i = 0; i < componentsOf(index); ++i)
      if (componentField(table, index, i) == position) {
        found = index->number;
        // Leaves only the visit of this index; the test on found makes the remaining visits do
        // nothing, so the first word index wins.
        return;
      }
  });
  return found;
}

void cmpIndexInfoGet(const TableCacheEntry* table, int number, IndexInfo* info) {
  *info = IndexInfo{};
  // Number -1 asks for the primary index. If no index is found, the result is cleared and carries
  // index -1.
  const IndexCacheEntry* index = number == -1 ? (table ? table->primary : nullptr) : indexByNumber(table, number);
  if (!index) {
    info->index = -1;
    return;
  }
  info->unique = (index->flags & kIndexUnique) != 0;
  info->abbreviated = (index->flags & kIndexAbbreviated) != 0;
  info->index = index->number;
  info->components = static_cast<int16_t>(componentsOf(index));
  for (int i = 0; i < info->components; ++i) {
    info->fields[i] = componentField(table, index, i);
    info->order[i] = index->components[i].kind;
  }
}

TermNode* cmpBestCandidate(TermNode** list, int useCost) {
  TermNode** best = bestLink(list, useCost != 0);
  if (!best) return nullptr;
  TermNode* winner = *best;
  *best = winner->next;
  // The winner comes out of the list detached, ready to be appended or put in place of another
  // node.
  winner->next = nullptr;
  return winner;
}

int cmpIndexCandidates(int groupMode, TermNode** first, TermGroup* group, BufferEntry* buffer,
                       const IndexSortList* sort) {
  const TableCacheEntry* table = buffer->table;
  TermNode* made = nullptr;
  for (TermNode* node = *first; node; node = groupMode ? node->next : nullptr) {
    if (!usableComparison(node)) continue;
    WhereTerm* term = asTerm(node);
    // A term at position 0 becomes a direct fetch with no index. Its match has zero matched
    // components, so the term in the first equality slot is what cmpFillBracket and the plan
    // writer read.
    if (term->position == 0) {
      auto* direct = newNode<IndexCandidate>(kTermCandidate);
      direct->cost = kCostSingle;
      direct->index = -1;
      direct->flags = kTermDirect;
      direct->match.equal[0] = term;
      appendNode(&made, direct);
    } else if (term->op == kOpContains) {
      // Without a word index CONTAINS cannot be answered at all, so the whole selection fails here
      // instead of falling back to a scan.
      const int number = cmpWordIndexForField(table, term->position);
      if (number == -1) {
        msgn(kMsgNoWordIndex);
        return -1;
      }
      auto* word = newNode<IndexCandidate>(kTermCandidate);
      word->cost = kCostScan;
      word->flags = kTermWordIndex | kTermAllEqual;
      word->index = static_cast<int16_t>(number);
      word->match.index = indexByNumber(table, number);
      word->match.components = word->match.matched = word->match.equalities = 1;
      word->match.equal[0] = term;
      word->match.caseSensitive[0] = term->caseSensitive;
      appendNode(&made, word);
    }
  }
  if (!groupMode && !usableComparison(*first)) return 0;

  forEachIndex(table, [&](const IndexCacheEntry* index) {
    // A USE-INDEX choice shuts out the other indexes, but not the direct and word candidates made
    // above.
    if (!selectable(index) || (buffer->useIndex != -1 && buffer->useIndex != index->number)) return;
    IndexMatch match{};
    match.index = index;
    match.primary = index == table->primary;
    match.unique = (index->flags & kIndexUnique) != 0;
    match.components = static_cast<int16_t>(componentsOf(index));
    cmpMatchIndexTerms(index, table, *first, &match, groupMode);
    if (sort && sort->count > 0) match.sortMatches = static_cast<int16_t>(cmpSortMatchCount(table, index, sort, &match));
    // An index is worth a candidate if its first component is restricted. In a group it also
    // qualifies when it merely delivers the BY order.
    if (!match.low[0] && !match.high[0] && !match.equal[0] && !(groupMode && match.sortMatches > 0)) return;
    auto* candidate = newNode<IndexCandidate>(kTermCandidate);
    candidate->cost = kCostScan;
    candidate->index = index->number;
    candidate->match = match;
    // A full equality on a unique index finds at most one record, hence the single-record cost
    // that lets it win where costs are compared.
    if (match.equalities == match.components) {
      candidate->flags |= kTermAllEqual;
      if (match.unique) {
        candidate->flags |= kTermUniqueFull;
        candidate->cost = kCostSingle;
      }
    }
    appendNode(&made, candidate);
  });

  if (groupMode) {
    // The usable comparisons are replaced in the group by the candidates made from them; nested
    // groups and unusable terms stay. The candidates still point at the unlinked comparisons. If
    // nothing was made, the first comparison goes back, marked unusable, to stand for them all.
    TermNode* firstUnlinked = nullptr;
    for (TermNode** link = &group->first; *link;) {
      if (!usableComparison(*link)) {
        link = &(*link)->next;
        continue;
      }
      TermNode* term = *link;
      *link = term->next;
      if (!firstUnlinked) firstUnlinked = term;
    }
    if (made) {
      while (made) {
        TermNode* next = made->next;
        appendNode(&group->first, made);
        made = next;
      }
    } else if (firstUnlinked) {
      firstUnlinked->flags |= kTermUnusable;
      firstUnlinked->cost = kCostScan;
      appendNode(&group->first, firstUnlinked);
    }
    return 0;
  }
  // The best match takes the comparison's place in its parent's list; the other candidates are
  // dropped, as a lone term can use one index.
  if (made) replaceNode(first, cmpBestCandidate(&made, 0));
  else {
    (*first)->flags |= kTermUnusable;
    (*first)->cost = kCostScan;
  }
  return 0;
}

int cmpIndexCandidatesWalk(TermNode** root, BufferEntry* buffer, const IndexSortList* sort) {
  TermNode* node = *root;
  if (!node) return 0;
  if (node->kind == kTermOr) {
    // The walk may replace the node behind the link, but replaceNode carries the next pointer
    // over, so the loop continues with the right sibling.
    for (TermNode** link = &asGroup(node)->first; *link; link = &(*link)->next)
      if (int result = cmpIndexCandidatesWalk(link, buffer, sort); result != 0) return result;
    return 0;
  }
  if (node->kind == kTermAnd) {
    TermGroup* group = asGroup(node);
    // Nested groups are handled one by one with their own terms; the direct comparisons of this
    // AND are then matched together, since one index can combine them.
    for (TermNode** link = &group->first; *link; link = &(*link)->next)
      if (isGroup(*link))
        if (int result = cmpIndexCandidatesWalk(link, buffer, sort); result != 0) return result;
    return cmpIndexCandidates(1, &group->first, group, buffer, sort);
  }
  if (node->kind == kTermComparison) return cmpIndexCandidates(0, root, nullptr, buffer, sort);
  return 0;
}

int cmpMultiIndexSet(TermNode* candidates, int threshold) {
  std::vector<IndexCandidate*> held;
  std::vector<std::vector<int>> lists;
  std::vector<int> all;
  for (TermNode* node = candidates; node; node = node->next) {
    if (node->kind != kTermCandidate) continue;
    held.push_back(asCandidate(node));
    lists.push_back(boundFields(held.back()));
    for (int field : lists.back())
      if (std::find(all.begin(), all.end(), field) == all.end()) all.push_back(field);
  }
  // With candidates binding (a), (b) and (a, b) there are 2 distinct fields. A threshold of 2
  // rejects the set; a threshold of 1 lets the search go on, and size 1 already finds (a, b), so
  // one candidate is flagged and 1 returned.
  if (static_cast<int>(all.size()) <= threshold) return 0;
  for (int size = 1; size <= static_cast<int>(held.size()); ++size) {
    const std::vector<int> chosen = coverCombination(lists, size, all);
    if (chosen.empty()) continue;
    for (int at : chosen) held[static_cast<size_t>(at)]->flags |= kTermMultiIndex;
    return size;
  }
  return 0;
}

IndexCandidate* cmpPickCandidate(BufferEntry* buffer, int mode) {
  TermNode* root = buffer->termTree;
  if (!root) return nullptr;
  auto qualifies = [&](IndexCandidate* candidate) {
    // The mark is set on each candidate tested, including those that do not qualify.
    candidate->flags |= kTermConsumed;
    // Mode 1 looks for the USE-INDEX candidate, mode 2 for a direct or unique full match, and mode
    // 3 for the best match regardless of cost. An OR root yields nothing, as no single candidate
    // serves all its branches. The result is still linked into the tree.
    if (mode == 1) return buffer->useIndex != -1 && candidate->index == buffer->useIndex;
    if (mode == 2) return (candidate->flags & (kTermUniqueFull | kTermDirect)) != 0;
    return true;
  };
  if (root->kind == kTermCandidate) return qualifies(asCandidate(root)) ? asCandidate(root) : nullptr;
  if (root->kind != kTermAnd) return nullptr;
  TermGroup* group = asGroup(root);
  if (mode == 3) {
    TermNode** best = bestLink(&group->first, false);
    if (!best || (*best)->kind != kTermCandidate) return nullptr;
    return qualifies(asCandidate(*best)) ? asCandidate(*best) : nullptr;
  }
  for (TermNode* child = group->first; child; child = child->next)
    if (child->kind == kTermCandidate && qualifies(asCandidate(child))) return asCandidate(child);
  return nullptr;
}

void cmpReduceTermTree(TermNode** node, BufferEntry* buffer, int allowSeveral) {
  if (!*node || !isGroup(*node)) return;
  TermGroup* group = asGroup(*node);
  // Children are reduced first, so that flattening sees groups that have already collapsed or been
  // replaced.
  for (TermNode** link = &group->first; *link; link = &(*link)->next) cmpReduceTermTree(link, buffer, allowSeveral);
  flattenChildren(group);
  // For a = 1 OR b = 2 with b in no index, the records of b need a full scan anyway, so the
  // bracket on a gains nothing and the whole OR becomes one unusable term.
  if (group->kind == kTermOr && anyChild(group, kTermUnusable) && !anyChild(group, kTermWordIndex)) {
    replaceNode(node, unusableTerm());
    return;
  }
  dropUnusable(group);
  if (group->kind == kTermAnd) chooseAndChildren(group, allowSeveral != 0);
  // Scoring has to follow the choice, because the parent decides on the flags and cost of the
  // children that were kept.
  scoreGroup(group);
  // A group left empty becomes an unusable term, and a group with one child is replaced by that
  // child.
  if (!group->first) replaceNode(node, unusableTerm());
  else if (!group->first->next) replaceNode(node, group->first);
}

void cmpFillBracket(IndexBracket* bracket, IndexCandidate* candidate, int markUsed) {
  *bracket = IndexBracket{};
  bracket->index = candidate->index;
  // A direct bracket keeps a count of 0 and index -1; its one term is found in the first equality
  // slot.
  if (candidate->flags & kTermDirect) {
    bracket->equal[0] = candidate->match.equal[0];
    return;
  }
  const IndexMatch& match = candidate->match;
  const IndexCacheEntry* index = match.index;
  bracket->count = std::min<int16_t>(match.matched, kBracketComponents);
  bracket->unique = index && (index->flags & kIndexUnique);
  bracket->partial = index && (index->flags & kIndexAbbreviated);
  for (int i = 0; i < bracket->count; ++i) {
    bracket->order[i] = match.order[i];
    bracket->caseSensitive[i] = match.caseSensitive[i];
    bracket->low[i] = match.low[i];
    bracket->high[i] = match.high[i];
    bracket->equal[i] = match.equal[i];
    // Marking lets cmpKeyRecords take the comparison out of the WHERE code, so it is asked for at
    // top level only; inside a group one bracket does not prove the condition for all records
    // found.
    if (markUsed)
      for (WhereTerm* term : {match.low[i], match.high[i], match.equal[i]})
        if (term) term->flags |= kTermConsumed;
  }
  if (bracket->count == 0) return;
  // The last component decides whether the key is partial. A plain equality or a range clears the
  // mark, BEGINS sets it on whatever index, and a key equality on an abbreviated index is changed
  // to BEGINS in the term itself, which cmpKeyRecords later reads.
  WhereTerm* last = bracket->equal[bracket->count - 1];
  if (!last || last->op == kOpEq) bracket->partial = 0;
  else if (last->op == kOpBegins) bracket->partial = 1;
  else if (last->op == kOpKeyEq && bracket->partial) last->op = kOpBegins;
}

void cmpBuildBrackets(BufferEntry* buffer, TermNode** root, int topLevel, const IndexSortList* sort) {
  CompileContext* context = cmpContext();
  if (topLevel) {
    // Cleared first so that a tree with a group at its root does not leave the bracket of an
    // earlier selection published.
    context->currentBracket = nullptr;
    context->currentIndexInfo = nullptr;
  }
  TermNode* node = *root;
  if (!node) return;
  // Publishes copies, so later changes to the candidate's own bracket or index information do not
  // show in the context.
  auto publish = [&](const IndexBracket* bracket, const IndexInfo* info) {
    auto* bracketCopy = static_cast<IndexBracket*>(sessAllocCompile(sizeof(IndexBracket)));
    *bracketCopy = *bracket;
    context->currentBracket = bracketCopy;
    if (info) {
      auto* infoCopy = static_cast<IndexInfo*>(sessAllocCompile(sizeof(IndexInfo)));
      *infoCopy = *info;
      context->currentIndexInfo = infoCopy;
    }
  };
  if (isGroup(node)) {
    // Children are built with topLevel 0: their terms are not marked as consumed and none of their
    // brackets is published.
    for (TermNode** link = &asGroup(node)->first; *link; link = &(*link)->next)
      cmpBuildBrackets(buffer, link, 0, sort);
    return;
  }
  const TableCacheEntry* table = buffer->table;
  IndexCandidate* candidate = nullptr;
  bool published = false;
  if (node->kind == kTermCandidate) {
    candidate = asCandidate(node);
    published = topLevel && !(candidate->flags & kTermWordIndex);
  } else {
    // An unusable term: a whole-index scan, on the BY phrase's index (then
    // published) or on the primary index.
    const int sortIndex = topLevel && sort && sort->count > 0 ? cmpIndexForSort(table, sort) : -1;
    if (sortIndex != -1) {
      candidate = scanCandidate(table, sortIndex);
      published = true;
    } else {
      candidate = scanCandidate(table, table ? table->primary : nullptr);
    }
    replaceNode(root, candidate);
  }
  candidate->bracket = static_cast<IndexBracket*>(sessAllocCompile(sizeof(IndexBracket)));
  cmpFillBracket(candidate->bracket, candidate, topLevel);
  // A direct fetch or a scan without an index has no index information.
  if (candidate->index != -1) {
    candidate->info = static_cast<IndexInfo*>(sessAllocCompile(sizeof(IndexInfo)));
    cmpIndexInfoGet(table, candidate->index, candidate->info);
  }
  if (published) publish(candidate->bracket, candidate->info);
}

// The order matters: candidates are made, the USE-INDEX one is picked before the reduction can
// drop it, the tree is reduced, word-index use is checked, and then a single candidate may replace
// the tree before the brackets are built. singleIndex is only read.
int cmpIndexBrackets(BufferEntry* buffer, const IndexSortList* sort, int* singleIndex) {
  const TableCacheEntry* table = buffer->table;
  const bool noIndexList = !table || !table->indexes;
  const char* typeName = tableTypeName(table);
  const bool procedureTable = buffer->namedEntry && (buffer->namedEntry->flags & kNamedDefinition);
  if (procedureTable && !buffer->termTree && noIndexList) return kSelectNoIndex;
  if (noIndexList && !typeIs(typeName, "DEVEVOZA") && !typeIs(typeName, "VUDURURER")) return kSelectNoIndexList;
  const bool single = *singleIndex != 0;

  if (cmpIndexCandidatesWalk(&buffer->termTree, buffer, sort) != 0) return kSelectFailed;
  const bool hasUseIndex = buffer->useIndex != -1;
  IndexCandidate* useIndex = hasUseIndex ? cmpPickCandidate(buffer, 1) : nullptr;
  cmpReduceTermTree(&buffer->termTree, buffer, !single);

  if (buffer->termTree && (buffer->termTree->flags & kTermWordIndex)) {
    int message = 0;
    if (hasUseIndex) message = kMsgWordIndexUseIndex;
    else if (!typeIs(typeName, "DEVEVOZA") && !typeIs(typeName, "AS400")) message = kMsgWordIndexType;
    else if (single) message = kMsgWordIndexSingle;
    if (message) {
      msgn(message);
      return kSelectFailed;
    }
  }
  if (hasUseIndex) {
    // If no term matched the USE-INDEX index, that index is still used, as a whole scan. Either
    // way the rest of the tree is discarded.
    TermNode* root = useIndex ? static_cast<TermNode*>(useIndex) : scanCandidate(table, buffer->useIndex);
    root->next = nullptr;
    buffer->termTree = root;
  }
  // A direct or unique full match makes the other candidates needless and becomes the root alone.
  // When a single index is demanded, the best match is taken instead if there is no such
  // candidate.
  IndexCandidate* chosen = cmpPickCandidate(buffer, 2);
  if (single && !chosen) chosen = cmpPickCandidate(buffer, 3);
  if (chosen) {
    chosen->next = nullptr;
    buffer->termTree = chosen;
  }
  if (!buffer->termTree || (single && !chosen)) {
    if (procedureTable && noIndexList) return kSelectNoIndex;
    const int sortIndex = sort && sort->count > 0 ? cmpIndexForSort(table, sort) : -1;
    // Without a usable candidate the scan goes along the index that best fits the BY phrase, or
    // else along the primary index.
    buffer->termTree = sortIndex != -1 ? scanCandidate(table, sortIndex) : scanCandidate(table, table ? table->primary : nullptr);
  }

  cmpBuildBrackets(buffer, &buffer->termTree, 1, sort);
  const IndexBracket* published = cmpContext()->currentBracket;
  // Groups and word candidates publish no bracket, so the buffer then carries index number -1.
  buffer->indexNumber = published ? published->index : -1;
  const TermNode* root = buffer->termTree;
  return root->kind == kTermCandidate && (root->flags & kTermDirect) ? kSelectDirect : kSelectBrackets;
}
