/*
 * Parses the facts file into a map, then copies nine required names into one struct;
 * pg_server_facts does this on its first call and hands every caller the same result.
 */
#include "tests/support/pg_server_facts.h"

#include <cstdlib>
#include <fstream>
#include <map>

namespace kv::test {

namespace {

std::optional<PgServerFacts> read_facts() {
  const char* path = std::getenv("KV_PG_INFO");
  if (path == nullptr || *path == '\0') path = KV_PG_INFO_FILE;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    // Splits at the first '=', so A=b=c gives the name A and the value b=c. A repeated name keeps
    // its last value.
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  PgServerFacts facts;
  const std::pair<const char*, std::string*> wanted[] = {
      {"KV_PG_HOST", &facts.host},
      {"KV_PG_PORT", &facts.port},
      {"KV_PG_DB", &facts.database},
      {"KV_PG_SCRATCH_DB", &facts.scratch_database},
      {"KV_PG_USER", &facts.user},
      {"KV_PG_PASSWORD", &facts.password},
      {"KV_PG_SOCKET_DIR", &facts.socket_dir},
      {"KV_PG_ADMIN_USER", &facts.admin_user},
      {"KV_PG_CATALOGUE", &facts.catalogue},
  };
  for (const auto& [name, field] : wanted) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    *field = it->second;
  }
  return facts;
}

}  // namespace

const std::optional<PgServerFacts>& pg_server_facts() {
  // A failed read is kept too: a file written after the first call goes unnoticed.
  static const std::optional<PgServerFacts> facts = read_facts();
  return facts;
}

}  // namespace kv::test
