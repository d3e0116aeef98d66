// The select-list record of an SQL query read into its shape: the head's
// counts and word offsets, each checked against the record's size before
// any expression is reached through it.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kMsgSelectOperatorUnsupported = 1987;
// The head's word 10 holds the DISTINCT value-list id.
constexpr size_t kSelectDistinctAt = offsetof(SelectDescriptor, subquery);

// Shows one message for every kind of malformed record and returns the failed status, so that a
// caller learns that the record was refused but not which check refused it.
int selectRefused() {
  msgn(kMsgSelectOperatorUnsupported, {-1});
  return kSqlFetchFailed;
}

// The bytes at a word offset when `bytes` of them lie inside the record.
const uint8_t* selectAt(const SqlSelectShape& shape, int32_t wordOffset, size_t bytes) {
  // Offsets count 16-bit words from the record's start, so word 40 is byte 80. Zero or a negative
  // offset gives null.
  if (wordOffset <= 0) return nullptr;
  const size_t at = static_cast<size_t>(wordOffset) * 2;
  // An offset into the head itself is refused. The test of `at` against the size comes before the
  // subtraction, which would otherwise wrap to a huge unsigned number and let a bad range through.
  if (at < sizeof(SelectDescriptor) || at > shape.size || bytes > shape.size - at) return nullptr;
  return shape.record + at;
}

// Copied byte by byte, because nothing ensures that a word inside the record is aligned for a
// direct read.
int16_t wordAt(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The shape holds pointers into `record` and copies none of its expressions, so the record must
// outlive it. A refusal after the head has been accepted leaves the shape partly filled: use it
// only when the result is 0.
int rnSqlSelectRead(const uint8_t* record, size_t room, SqlSelectShape* out) {
  *out = SqlSelectShape{};
  if (!record || room < sizeof(SelectDescriptor)) return selectRefused();
  SelectDescriptor head;
  std::memcpy(&head, record, sizeof head);
  // The counts are signed in the record. Negative ones are refused here, before the casts below
  // would turn them into very large sizes.
  if (head.tag != kSelectTag || head.mark != kSelectMark || head.size < static_cast<int16_t>(sizeof head) ||
      static_cast<size_t>(head.size) > room || head.itemCount < 0 || head.aggregateCount < 0 || head.groupCount < 0)
    return selectRefused();
  // The record and its size must be set before the first selectAt call, which measures against
  // them.
  out->record = record;
  out->size = static_cast<size_t>(head.size);
  out->groupCount = head.groupCount;
  out->distinctId = wordAt(record + kSelectDistinctAt);
  out->singleton = head.flags & 0x01;
  out->owner = head.owner;
  if (head.itemCount > 0) {
    const uint8_t* table = selectAt(*out, head.itemTable, static_cast<size_t>(head.itemCount) * 2);
    if (!table) return selectRefused();
    for (int i = 0; i < head.itemCount; ++i) {
      // Only the first two bytes of an item's expression are proved to lie in the record; its full
      // length is not known here.
      const uint8_t* code = selectAt(*out, wordAt(table + 2 * i), 2);
      if (!code) return selectRefused();
      out->items.push_back(code);
    }
  }
  if (head.havingWords > 0) {
    out->having = selectAt(*out, head.having, static_cast<size_t>(head.havingWords) * 2);
    if (!out->having) return selectRefused();
  }
  if (head.aggregateCount > 0) {
    const uint8_t* table =
        selectAt(*out, head.aggregates, static_cast<size_t>(head.aggregateCount) * sizeof(AggregateEntry));
    if (!table) return selectRefused();
    for (int i = 0; i < head.aggregateCount; ++i) {
      AggregateEntry entry;
      std::memcpy(&entry, table + i * sizeof entry, sizeof entry);
      SqlAggregateItem item{entry.kind, entry.variable, static_cast<uint8_t>(entry.dataType), nullptr};
      // This length is in bytes, unlike havingWords. An entry without code stays in the list with
      // a null pointer.
      if (entry.codeLength > 0) {
        item.code = selectAt(*out, entry.code, static_cast<size_t>(entry.codeLength));
        if (!item.code) return selectRefused();
      }
      out->aggregates.push_back(item);
    }
  }
  return 0;
}
