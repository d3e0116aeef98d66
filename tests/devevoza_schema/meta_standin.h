// A stand-in for the record runtime's buffer entries and the connection
// manager's slots: in-memory meta-schema records per database, read through
// the same entries the schema cache calls on a real database.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devevoza/schema/meta_query.h"

struct DbConnEntry;
struct RecordBuffer;
struct TableCacheEntry;

namespace standin {

struct Value {
  enum Kind { kUnknown, kInteger, kRecid, kLogical, kText } kind = kUnknown;
  int64_t number = 0;
  std::string text;
};
inline Value I(int64_t n) { return {Value::kInteger, n, {}}; }
inline Value R(int64_t n) { return {Value::kRecid, n, {}}; }
inline Value L(bool b) { return {Value::kLogical, b ? 1 : 0, {}}; }
inline Value T(std::string s) { return {Value::kText, 0, std::move(s)}; }
inline Value U() { return {}; }

using Record = std::map<int, Value>;  // by field position

// Adds a record to a table of the database: its record id.
int64_t add(int database, int table, Record fields);
Record& record(int database, int table, int64_t recordId);
// Stores a record under a record id of the caller's; a record without keys
// (a template) is found by its record id only, never by an index.
void put(int database, int table, int64_t recordId, Record fields, bool withKeys = true);
// Every record of a table, by record id.
std::map<int64_t, Record>& table(int database, int table);
void erase(int database, int table, int64_t recordId);
// Every read after `reads` more reads fails with -1218 (-1: never).
void failAfter(int reads);
// The next record id the database hands out.
int64_t nextRecid(int database);
// The field positions of a meta-schema index's components, from the
// catalogue that the generator writes.
std::vector<int> indexComponents(int table, int index);

// A database read where it lies instead of from the stand-in's records:
// brackets walked with index cursors, records fetched by record id
// (generated_db.cpp).
class LiveSource {
 public:
  virtual ~LiveSource() = default;
  // The record ids of the bracket in index order: 0, or -1218.
  virtual int query(int table, const MetaBracket& bracket, std::vector<int64_t>* ids) = 0;
  // 0 with the record's fields, 1 when no record has that id, -1218.
  virtual int read(int table, int64_t recordId, Record* fields) = 0;
};
// Reads the database from the source (null: from the stand-in's records).
void attach(int database, LiveSource* source);

// A record buffer of the record runtime over a stand-in record, as the
// meta-schema write checks receive one: its table, database, record id,
// name, cached table entry and, for a record created and not yet written,
// the new-record flag. Fields read and written through it reach the record.
RecordBuffer* checkBuffer(int database, int table, int64_t recordId, bool isNew,
                          TableCacheEntry* entry = nullptr, const char* name = "");

// A connected slot of that number and logical name (kept until reset).
DbConnEntry* connect(int number, const char* logicalName);
// The current user of every connection.
void setUser(const char* user);
// Answers the interpreter double's field entries from the stand-in's
// records (again after every dvzfake::reset).
void install();
// Forgets every database and slot.
void reset();

}  // namespace standin
