// The SQL mode word's statement and the sorted value lists that the
// comparisons with a list read.
#include <cstring>

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/runtime/values.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

// The set comes first: the chain of sets the comparisons read is a chain
// of these. Elements and value copies live in the list's pool, so that
// emptying a list is one reset.
struct SortedValueList {
  SubqueryResultSet set;
  Pool pool;
  // The sentinel's value. Its kCellUnknown flag records that an unknown value was offered, since
  // such values get no element of their own.
  ValueCell marker;
};

namespace {

constexpr int kCompareForSortedList = 15;
constexpr uint16_t kSqlModeNoDataIsSuccess = 0x04;
constexpr int32_t kSessionNoData = 100;

// The cast relies on the set being the first member and on the chain holding sets that are part of
// a SortedValueList.
SortedValueList* sortedOf(SubqueryResultSet* set) { return reinterpret_cast<SortedValueList*>(set); }

void sortedListStart(SortedValueList* list, int16_t number) {
  // The reset drops the old sentinel with the other elements, so a new one is allocated after it.
  // An empty list has first and last both at the sentinel, which spares insertion a special case
  // for the front.
  poolReset(&list->pool);
  list->marker = ValueCell{};
  auto* sentinel = static_cast<SubqueryElement*>(poolAllocZNoFail(&list->pool, sizeof(SubqueryElement)));
  sentinel->value = &list->marker;
  list->set.number = number;
  list->set.first = list->set.last = sentinel;
}

ValueCell* sortedCopy(Pool* pool, const ValueCell* value) {
  // The copy spans the full capacity and not just the used length, so the source must really have
  // that many bytes behind its header.
  const size_t size = sizeof(ValueCell) + value->capacity;
  auto* copy = static_cast<ValueCell*>(poolAllocRawNoFail(pool, size));
  std::memcpy(copy, value, size);
  return copy;
}

}  // namespace

SortedValueList* sortedListFind(int16_t number) {
  for (SubqueryResultSet* set = sqlSubqueryResults; set; set = set->next)
    if (set->number == number) return sortedOf(set);
  return nullptr;
}

SortedValueList* sortedListTake(int16_t number) {
  SortedValueList* list = sortedListFind(number);
  // Number 0 marks a released list, which is used again before a new one is made. Whichever list
  // is chosen, it comes back empty under the new number.
  if (!list) list = sortedListFind(0);
  if (!list) {
    list = new SortedValueList{};
    poolInit(&list->pool, 0);
    list->set.next = sqlSubqueryResults;
    sqlSubqueryResults = &list->set;
  }
  sortedListStart(list, number);
  return list;
}

int sortedListInsert(SortedValueList* list, ValueCell* value, bool caseSensitive) {
  value->attributes = static_cast<uint8_t>((value->attributes & ~kAttrCaseSensitive) |
                                           (caseSensitive ? kAttrCaseSensitive : 0));
  if (!valHasValue(value)) {
    list->marker.flags |= kCellUnknown;
    return 0;
  }
  // The search keeps the element before the insertion point. Putting 5 into 3, 7 passes 3, stops
  // at 7 and links the new element between them; an equal value returns without adding one.
  SubqueryElement* before = list->set.first;
  int status = 0;
  for (SubqueryElement* node = before->next; node; before = node, node = node->next) {
    int order = 0;
    if (valCompareTyped(value, node->value, kCompareForSortedList, &order) != 0) {
      // The element is still linked in at this point, and the caller learns of the failed
      // comparison from the status.
      status = -1;
      break;
    }
    if (order == 0) return 0;
    if (order < 0) break;
  }
  auto* element = static_cast<SubqueryElement*>(poolAllocZNoFail(&list->pool, sizeof(SubqueryElement)));
  element->value = sortedCopy(&list->pool, value);
  element->next = before->next;
  before->next = element;
  if (!element->next) list->set.last = element;
  return status;
}

int sortedListAdd(int16_t number, ValueCell* value) {
  SortedValueList* list = sortedListFind(number);
  // An existing list is looked up first because sortedListTake would empty it.
  if (!list) list = sortedListTake(number);
  return sortedListInsert(list, value, (value->attributes & kAttrCaseSensitive) != 0);
}

void sortedListEmpty(int16_t number) {
  if (SortedValueList* list = sortedListFind(number)) sortedListStart(list, number);
}

void sortedListRelease(int16_t number) {
  // Released lists are numbered 0, so releasing 0 would find the same list again without end.
  if (number == 0) return;
  while (SortedValueList* list = sortedListFind(number)) sortedListStart(list, 0);
}

void sortedListsReset() {
  SubqueryResultSet* set = sqlSubqueryResults;
  sqlSubqueryResults = nullptr;
  while (set) {
    // The next pointer is read first because the delete takes the set with it.
    SubqueryResultSet* next = set->next;
    poolReset(&sortedOf(set)->pool);
    delete sortedOf(set);
    set = next;
  }
}

void sqlModeApply(int value) {
  // A positive value sets its bits and a negative one clears those of its magnitude, as value - 1
  // is the complement of -value: -4 gives -5, which has every bit except 0x04.
  if (value == 0) sqlModeFlags = 0;
  else if (value > 0) sqlModeFlags = static_cast<uint16_t>(sqlModeFlags | value);
  else sqlModeFlags = static_cast<uint16_t>(sqlModeFlags & (value - 1));
  // Tested after each change, so an error of 100 already in the session is cleared while the mode
  // bit is on.
  if ((sqlModeFlags & kSqlModeNoDataIsSuccess) && rtSession->sessionError == kSessionNoData)
    rtSession->sessionError = 0;
}
