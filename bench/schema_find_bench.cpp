// Table lookups in a loaded schema cache beside std::map: a 2,000-table
// meta-schema is loaded through the record-runtime stand-in of the test
// tree, then 1,000,000 scFindTable calls (visible tables, no abbreviation:
// the binary search over the sorted array) are timed against the same
// number of std::map lookups of the same names. Prints the schema load
// time, both lookup times and their ratio.
//
//   kv_schema_find_bench [--tables N] [--lookups N]
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "fake_calls.h"
#include "meta_standin.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A meta-schema of `count` tables of 8 fields each, under random names.
std::vector<std::string> writeSchema(int database, int count) {
  std::mt19937 random(2000);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = "t";
    for (int k = 0; k < 10; ++k) name += static_cast<char>('a' + random() % 26);
    name += std::to_string(i);
    names.push_back(name);
    int64_t table = standin::add(database, kMetaFile,
                                 {{2, standin::T(name)}, {4, standin::I(i + 1)}, {10, standin::I(9)},
                                  {11, standin::T("*")}, {12, standin::T("*")}, {13, standin::T("*")},
                                  {14, standin::T("*")}, {16, standin::R(0)}, {54, standin::T("PUB")},
                                  {57, standin::T("T")}});
    for (int f = 0; f < 8; ++f)
      standin::add(database, kMetaField,
                   {{2, standin::R(table)}, {3, standin::T("f" + std::to_string(f))}, {5, standin::I(4)},
                    {11, standin::I(f + 2)}});
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 2000;
  long lookups = 1000000;
  if (!bench::parseFlags(argc, argv, {{"--tables", &tables}, {"--lookups", &lookups}}) || tables < 1 ||
      lookups < 1) {
    std::fprintf(stderr, "usage: kv_schema_find_bench [--tables N] [--lookups N]\n");
    return 2;
  }
  constexpr int kDatabase = 1;
  standin::install();
  dvzfake::script("dbtypeFind", 1);
  std::vector<std::string> names = writeSchema(kDatabase, tables);
  DbConnEntry* slot = standin::connect(kDatabase, "bench");
  // The connect loaded the schema already: timed again from an empty slot.
  scSchemaDrop(slot);
  scSlotPrepare(slot, kSlotKind8000, 0, 0, 0);
  Clock::time_point loadStart = Clock::now();
  if (scSchemaLoad(slot) != 0) {
    std::fprintf(stderr, "schema load failed\n");
    return 1;
  }
  const double loadSeconds = secondsSince(loadStart);

  std::map<std::string, TableCacheEntry*> byName;
  for (TableCacheEntry* table = slot->main->tables; table; table = table->next) byName[table->name] = table;
  std::vector<const char*> order;
  std::mt19937 random(68);
  for (long i = 0; i < lookups; ++i) order.push_back(names[random() % names.size()].c_str());

  long found = 0;
  Clock::time_point cacheStart = Clock::now();
  for (const char* name : order) {
    TableCacheEntry* table = nullptr;
    found += scFindTable(slot->main, name, &table, 0, kFindVisible) == kFindFound;
  }
  const double cacheSeconds = secondsSince(cacheStart);

  long mapFound = 0;
  std::string key;
  Clock::time_point mapStart = Clock::now();
  for (const char* name : order) {
    key.assign(name);
    mapFound += byName.find(key) != byName.end();
  }
  const double mapSeconds = secondsSince(mapStart);

  if (found != lookups || mapFound != lookups) {
    std::fprintf(stderr, "lookups disagree: %ld %ld of %ld\n", found, mapFound, lookups);
    return 1;
  }
  std::printf("tables %d, fields %d: schema load %.3f ms\n", tables, tables * 8, loadSeconds * 1e3);
  std::printf("scFindTable x %ld: %.3f ms (%.1f ns each)\n", lookups, cacheSeconds * 1e3, cacheSeconds * 1e9 / lookups);
  std::printf("std::map    x %ld: %.3f ms (%.1f ns each)\n", lookups, mapSeconds * 1e3, mapSeconds * 1e9 / lookups);
  std::printf("ratio scFindTable / std::map: %.2f\n", cacheSeconds / mapSeconds);
  standin::reset();
  return 0;
}
