// A stand-in for the record runtime's buffer entries and the connection
// manager's slots: in-memory meta-schema records per database, read through
// the same entries the schema cache calls on a real database.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DbConnEntry;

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
