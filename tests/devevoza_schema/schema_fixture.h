// A meta-schema written into the stand-in's records: tables with their
// fields, indexes and triggers, as the database generator lays them out,
// and a connected slot whose schema the tests load.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "fake_calls.h"
#include "meta_standin.h"

namespace schematest {

using standin::I;
using standin::L;
using standin::R;
using standin::T;
using standin::U;

// Both the slot that SetUp connects and the records the fixture adds use this number, so a load
// through the slot reads the tables a test wrote.
inline constexpr int kDb = 3;

struct FieldSpec {
  std::string name;
  int type;            // 0 with a type name: an SQL-92 column
  int extent = 0;
  std::string typeName = "";
  bool mandatory = false;
};

// Each name in fields must also be among the table's FieldSpec names, because addTable looks up
// its record id with at(), which throws on an unknown name. A kinds list shorter than fields
// counts as 'i' for the rest.
struct IndexSpec {
  std::string name;
  int number;
  std::vector<std::string> fields;
  bool unique = false;
  bool abbreviatedLast = false;
  bool active = true;
  bool word = false;
  std::vector<char> kinds = {};  // 'i' (position 5), 'k' (position 7), 'j' (neither)
};

// An empty cacheBytes is stored as the unknown value, not as an empty text.
struct TableSpec {
  std::string name;
  int number = 0;
  std::vector<FieldSpec> fields = {};
  std::vector<IndexSpec> indexes = {};
  std::string owner = "PUB";
  std::string type = "T";
  int64_t dbRecid = 0;
  std::string cacheBytes = "";
};

struct AddedTable {
  int64_t recordId;
  std::map<std::string, int64_t> fields;   // field record ids by name
  std::map<std::string, int64_t> indexes;  // index record ids by name
};

class SchemaFixture : public ::testing::Test {
 protected:
  // The order matters: install has to follow dvzfake::reset, which drops its hooks, and the
  // scripted dbtypeFind answer has to be in place before connect, which already loads a schema.
  void SetUp() override {
    dvzfake::reset();
    standin::reset();
    standin::install();
    dvzfake::script("dbtypeFind", 1);
    slot = standin::connect(kDb, "sports");
  }
  void TearDown() override {
    standin::reset();
    dvzfake::reset();
  }

  // Writes the file record first, then the fields, then the indexes with their components, because
  // each later record holds the record id of an earlier one. The returned ids let a test alter or
  // erase single records afterwards.
  AddedTable addTable(const TableSpec& spec) {
    AddedTable added{};
    int componentCount = 0;
    // Used as a set: a field shared by two indexes counts once here but twice in componentCount.
    // Indexes on (name) and (name, city) give two index fields and three components.
    std::map<std::string, int> indexFieldNames;
    for (const IndexSpec& index : spec.indexes) {
      componentCount += static_cast<int>(index.fields.size());
      for (const std::string& name : index.fields) indexFieldNames[name] = 1;
    }
    standin::Record file = {
        {2, T(spec.name)},
        {4, I(spec.number)},
        {6, I(static_cast<int>(spec.indexes.size()))},
        {7, I(static_cast<int>(indexFieldNames.size()))},
        {8, I(componentCount)},
        {9, R(0)},
        {10, I(static_cast<int>(spec.fields.size()) + 1)},
        {11, T("*")}, {12, T("*")}, {13, T("*")}, {14, T("*")}, {42, T("*")}, {43, T("*")},
        {16, R(spec.dbRecid)},
        {22, I(0)},
        {26, I(0)},
        {29, spec.cacheBytes.empty() ? U() : T(spec.cacheBytes)},
        {41, T("")},
        {54, T(spec.owner)},
        {57, T(spec.type)},
    };
    added.recordId = standin::add(kDb, kMetaFile, file);
    // Field positions start at 2, so customer's cust-num, name and city get 2, 3 and 4, and the
    // file record's field count is one more than the number of specs. An SQL-92 column, type 0,
    // still uses up a position but has the unknown value in field 11.
    int position = 2;
    for (const FieldSpec& field : spec.fields) {
      standin::Record record = {
          {2, R(added.recordId)},
          {3, T(field.name)},
          {4, T(field.typeName.empty() ? dtNameOf(field.type) : field.typeName)},
          {5, I(field.type)},
          {6, T("")},
          {7, T(field.name)},
          {8, L(field.mandatory)},
          {9, T("x(8)")},
          {10, L(false)},
          {11, field.type == 0 ? U() : I(position)},
          {14, T("*")},
          {15, T("*")},
          {16, I(field.extent)},
          {21, U()},
          {27, L(false)},
          {53, I(position)},
      };
      added.fields[field.name] = standin::add(kDb, kMetaField, record);
      ++position;
    }
    for (const IndexSpec& index : spec.indexes) {
      int64_t indexRecid = standin::add(
          kDb, kMetaIndexTable,
          {{2, R(added.recordId)}, {3, T(index.name)}, {4, L(index.unique)},
           {5, I(static_cast<int>(index.fields.size()))}, {6, I(index.number)},
           {9, L(index.active)}, {12, I(index.word ? 1 : 0)}, {17, I(6)}});
      added.indexes[index.name] = indexRecid;
      for (size_t i = 0; i < index.fields.size(); ++i) {
        char kind = i < index.kinds.size() ? index.kinds[i] : 'i';
        bool last = i + 1 == index.fields.size();
        standin::add(kDb, kMetaIndexField,
                     {{2, R(indexRecid)}, {3, I(static_cast<int>(i) + 1)},
                      {4, R(added.fields.at(index.fields[i]))}, {5, L(kind == 'i')},
                      {6, L(last && index.abbreviatedLast)}, {7, L(kind == 'k')}});
      }
    }
    // The index ids exist only now, so the file record is patched in place. The map is sorted by
    // name, so the primary index is the alphabetically first one, not the first in the spec: of
    // cust-num and name-city it is cust-num.
    if (!spec.indexes.empty())
      standin::record(kDb, kMetaFile, added.recordId)[3] = R(added.indexes.begin()->second);
    return added;
  }

  // A type code that isn't in the map gives an empty name.
  static std::string dtNameOf(int type) {
    static const std::map<int, std::string> kNames = {
        {1, "character"}, {2, "date"}, {3, "logical"}, {4, "integer"}, {5, "decimal"},
        {7, "recid"}, {8, "raw"}, {13, "rowid"}, {18, "lvarbinary"}, {19, "lvarchar"}};
    auto found = kNames.find(type);
    return found == kNames.end() ? "" : found->second;
  }

  int64_t addDb(const std::string& logical, const std::string& type, bool active, bool skip = false) {
    return standin::add(kDb, kMetaDbTableNum,
                        {{2, T(logical)}, {4, T(type)}, {6, R(7)}, {9, L(active)}, {10, L(skip)}});
  }

  // Returns the status of scSchemaLoad, 0 on success. Records added after SetUp show up in the
  // slot only after this call, and entry pointers taken before it must not be used again.
  int load(uint32_t kind = kSlotKind8000, int fieldCacheSize = 0) {
    // The connect loaded the schema as it stood then: loaded again, as
    // the test asks.
    scSchemaDrop(slot);
    scSlotPrepare(slot, kind, 0, 0, fieldCacheSize);
    return scSchemaLoad(slot);
  }

  // Searches the slot's main schema only and drops the status, so a table that isn't found shows
  // as null.
  TableCacheEntry* table(const char* name) {
    TableCacheEntry* found = nullptr;
    scFindTable(slot->main, name, &found, 0, 0);
    return found;
  }

  DbConnEntry* slot = nullptr;
};

}  // namespace schematest
