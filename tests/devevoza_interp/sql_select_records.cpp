// Select-list records for the SQL cursor tests (compiled on its own: the
// r-code layouts and the value cells both name the data types).
#include "sql_select_records.h"

#include <cstring>

#include "devevoza/rcode/rcode_layout.h"

namespace dvztest {

namespace {

// Appends the bytes word aligned and answers their word offset.
int16_t appendWords(std::vector<uint8_t>& record, const std::vector<uint8_t>& bytes) {
  while (record.size() % 4) record.push_back(0);
  // Padding has just made the size a multiple of 4, so halving it loses nothing: a 30-byte record
  // grows to 32 and the part starts at word 16.
  const auto word = static_cast<int16_t>(record.size() / 2);
  record.insert(record.end(), bytes.begin(), bytes.end());
  return word;
}

}  // namespace

std::vector<uint8_t> selectRecord(const SelectLayout& layout) {
  std::vector<uint8_t> record(sizeof(SelectDescriptor), 0);
  // The head is filled apart from the record and copied in last, because each append may move the
  // vector's storage and would leave a pointer into it dangling.
  SelectDescriptor head{};
  head.tag = kSelectTag;
  head.mark = kSelectMark;
  head.itemCount = static_cast<int16_t>(layout.items.size());
  head.groupCount = layout.groupCount;
  head.subquery = layout.distinctId;  // the DISTINCT value-list id
  head.flags = layout.singleton ? 0x01 : 0;
  // The table is reserved as zeros before the items, since their offsets are known only once their
  // code is appended.
  head.itemTable = appendWords(record, std::vector<uint8_t>(layout.items.size() * 2, 0));
  for (size_t i = 0; i < layout.items.size(); ++i) {
    const int16_t word = appendWords(record, layout.items[i]);
    std::memcpy(record.data() + head.itemTable * 2 + i * 2, &word, 2);
  }
  if (!layout.having.empty()) {
    head.having = appendWords(record, layout.having);
    // An odd byte count rounds up to whole words: 5 bytes of code count as 3.
    head.havingWords = static_cast<int16_t>((layout.having.size() + 1) / 2);
  }
  // Entries are collected first, so that each one's code is in the record and its offset known
  // before the table is written.
  std::vector<AggregateEntry> entries;
  for (const SelectAggregateLayout& a : layout.aggregates) {
    AggregateEntry entry{a.kind, 0, a.variable, a.dataType, static_cast<int16_t>(a.code.size()), 0};
    if (!a.code.empty()) entry.code = appendWords(record, a.code);
    entries.push_back(entry);
  }
  if (!entries.empty()) {
    std::vector<uint8_t> table(entries.size() * sizeof(AggregateEntry));
    std::memcpy(table.data(), entries.data(), table.size());
    head.aggregates = appendWords(record, table);
    head.aggregateCount = static_cast<int16_t>(entries.size());
    head.aggregateBytes = static_cast<int16_t>(table.size());
  }
  while (record.size() % 4) record.push_back(0);
  head.size = static_cast<int16_t>(record.size());
  std::memcpy(record.data(), &head, sizeof head);
  return record;
}

}  // namespace dvztest
