// The table the index-selection and record-condition tests share: seven
// fields and seven indexes (one of them a word index) as the schema cache's
// index list leaves them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/schema/field_desc.h"

namespace dvztest {

// Builds the schema cache entries of one table from plain rows of fields and indexes. TestTable
// first turns its field rows into the index field array and the field list, then parses the
// component text of each index into parts that refer to fields by slot, and last makes the index
// entries that point at those parts. Names are kept as pointers to the caller's text, which must
// outlive the table.
struct FieldRow {
  const char* name;
  int16_t position;
  uint8_t dataType;
};
constexpr FieldRow kFields[] = {
    {"num", 2, kTypeInteger}, {"name", 3, kTypeCharacter}, {"city", 4, kTypeCharacter},
    {"zip", 5, kTypeInteger}, {"descr", 6, kTypeCharacter}, {"rank", 7, kTypeInteger},
    {"active", 8, kTypeLogical},
};

struct IndexRow {
  int16_t number;
  const char* name;
  uint8_t flags;
  // Words are parted by one space, the most significant field first.
  const char* components;  // "+field" ascending, "-field" descending, "~field" unsorted
};
// num-ix is the primary index.
constexpr IndexRow kIndexes[] = {
    {1, "num-ix", kIndexUnique | kIndexActive, "+num"},
    {2, "name-ix", kIndexAbbreviated | kIndexActive, "+name +city"},
    {3, "zip-ix", kIndexActive, "-zip"},
    {4, "city-ix", kIndexActive, "+city"},
    {5, "descr-wx", kIndexWord | kIndexActive, "+descr"},
    {6, "rank-ix", kIndexActive, "+rank +zip"},
    {7, "active-ix", kIndexActive, "+active"},
};

// An unknown name fails the running test but still returns the first row, so the caller has a
// valid reference.
inline const FieldRow& fieldNamed(const std::string& name) {
  for (const FieldRow& row : kFields)
    if (name == row.name) return row;
  ADD_FAILURE() << "no field " << name;
  return kFields[0];
}

// The schema-cache entries of a table, as the index list and field list
// loaders leave them: by default the customer table above; the first index
// is the primary index. Not to be copied (the entries point into it).
struct TestTable {
  DbCacheEntry db{};
  TableCacheEntry table{};
  std::vector<FieldRow> rows;
  std::vector<IndexFieldEntry> fields;
  std::vector<IndexCacheEntry> indexes;
  std::vector<std::vector<IndexComponent>> components;
  std::vector<FieldTextEntry> texts;
  std::vector<FieldCacheEntry> listEntries;
  TableFieldList fieldList{};

  // Without indexes the delegated constructor returns early and leaves table.indexes and
  // table.primary null.
  explicit TestTable(const char* typeName, bool withIndexes = true)
      : TestTable(typeName, "customer", {std::begin(kFields), std::end(kFields)},
                  withIndexes ? std::vector<IndexRow>(std::begin(kIndexes), std::end(kIndexes)) : std::vector<IndexRow>{}) {}

  TestTable(const char* typeName, const char* name, std::vector<FieldRow> fieldRows, std::vector<IndexRow> indexRows)
      : rows(std::move(fieldRows)) {
    std::snprintf(db.logicalName, sizeof db.logicalName, "%s", "sports");
    std::snprintf(db.typeName, sizeof db.typeName, "%s", typeName);
    table.schema = &db;
    table.name = const_cast<char*>(name);
    // Sized before the loop, as the list entries keep addresses of its elements.
    texts.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      IndexFieldEntry entry{};
      // The position doubles as the record id, so "num" has 2 for both.
      entry.fieldRecid = rows[i].position;
      entry.position = rows[i].position;
      entry.dataType = rows[i].dataType;
      fields.push_back(entry);
      texts[i].name = rows[i].name;
      texts[i].position = rows[i].position;
      FieldCacheEntry field{};
      field.dataType = rows[i].dataType;
      field.position = rows[i].position;
      field.flags = 0x1;  // readable
      field.texts = &texts[i];
      listEntries.push_back(field);
    }
    // Empty entries close both arrays; the list's count leaves its closing entry out.
    fields.push_back(IndexFieldEntry{});
    listEntries.push_back(FieldCacheEntry{});
    table.indexFields = fields.data();
    fieldList.entries = listEntries.data();
    fieldList.count = static_cast<int>(rows.size());
    table.fieldList = &fieldList;
    if (indexRows.empty()) return;
    for (const IndexRow& row : indexRows) {
      std::vector<IndexComponent> parts;
      std::string layout = row.components;
      for (size_t at = 0; at < layout.size();) {
        // In "+name +city" the first space is at 5, so the next word starts at 6. No space follows
        // it, so the end is the length, 11, and at becomes 12, which stops the loop.
        const size_t end = std::min(layout.find(' ', at), layout.size());
        const std::string word = layout.substr(at, end - at);
        IndexComponent part{};
        part.kind = word[0] == '+' ? 'i' : word[0] == '-' ? 'j' : 'k';
        // A slot counts rows from 0 and is not the field's position: "zip" has slot 3 but position
        // 5.
        part.fieldSlot = static_cast<int16_t>(slotOf(word.substr(1)));
        parts.push_back(part);
        at = end + 1;
      }
      IndexComponent endMark{};
      endMark.flags = 0x1;
      parts.push_back(endMark);
      components.push_back(parts);
    }
    for (size_t i = 0; i < indexRows.size(); ++i) {
      IndexCacheEntry entry{};
      entry.components = components[i].data();
      entry.name = indexRows[i].name;
      entry.number = indexRows[i].number;
      // Leaves out the end mark: "+name +city" gives three parts and a count of 2.
      entry.componentCount = static_cast<int16_t>(components[i].size() - 1);
      entry.flags = indexRows[i].flags;
      indexes.push_back(entry);
    }
    IndexCacheEntry end{};
    end.number = -1;
    end.flags = kIndexEnd;
    indexes.push_back(end);
    table.indexes = indexes.data();
    // Set once the vector has stopped growing, so the address holds.
    table.primary = &indexes[0];
  }
  TestTable(const TestTable&) = delete;
  TestTable& operator=(const TestTable&) = delete;

  int slotOf(const std::string& name) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (name == rows[i].name) return static_cast<int>(i);
    // As in fieldNamed, an unknown name fails the test and goes on with the first field, slot 0.
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
};

}  // namespace dvztest
