/*
 * Builds an Options from defaults, the environment and the command line, and writes the arguments
 * that carry its shape to a child process. Server facts are read first, then each option replaces
 * a default, and the checks for missing values come last, once everything has been read.
 * child_arguments uses the option names that parse_options reads, so the two have to change
 * together.
 */
#include "bench/options.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {

// The whole text must be one decimal number above zero that fits int64_t. "12x" is refused because
// parsing stops before the end; "0", "-5", an empty text and an overflowing number are refused
// too.
int64_t positive_number(const std::string& option, const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value <= 0)
    throw std::invalid_argument(option + " wants a positive number, not '" + text + "'");
  return value;
}

// Empty pieces are dropped: "a,,b," gives "a" and "b", and an empty list gives no items. The last
// piece needs no comma, as the end of the text stands in for one.
std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

Scenario scenario_named(const std::string& name) {
  if (auto s = scenario_from_name(name)) return *s;
  throw std::invalid_argument("unknown scenario '" + name + "'");
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return value && *value ? value : fallback;
}

ServerFacts server_from_environment() {
  ServerFacts f;
  f.host = env_or("KV_PG_HOST", f.host);
  f.port = env_or("KV_PG_PORT", f.port);
  f.database = env_or("KV_PG_DB", "");
  f.user = env_or("KV_PG_USER", "");
  f.password = env_or("KV_PG_PASSWORD", "");
  return f;
}

}  // namespace

std::string usage() {
  return "usage: kv_odbc_throughput [--rows N] [--insert-rows N] [--array N] [--runs N]\n"
         "                          [--contenders a,b,...] [--scenarios a,b,...] [--schema NAME]\n"
         "                          [--timeout SECONDS]\n"
         "  contenders: ODBC data-source names, and 'libpq' for the raw client\n"
         "  scenarios: fetch-getdata fetch-bind-row fetch-bind-array pyodbc-fetchall pyodbc-fetchmany\n"
         "             getdata-call-cost insert-row insert-array latency-key-direct latency-key-prepared\n"
         "             latency-one-direct latency-one-prepared pyodbc-latency-key pyodbc-latency-one\n"
         "  server: KV_PG_HOST KV_PG_PORT KV_PG_DB KV_PG_USER KV_PG_PASSWORD\n";
}

Options parse_options(int argc, char** argv) {
  Options o;
  o.server = server_from_environment();
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Each option takes exactly one value, so arguments are consumed in pairs. An option in last
    // place fails here before its name is looked at.
    if (i + 1 >= argc) throw std::invalid_argument(option + " wants a value");
    const std::string value = argv[++i];
    if (option == "--rows") o.shape.fetchRows = positive_number(option, value);
    else if (option == "--insert-rows") o.shape.insertRows = positive_number(option, value);
    else if (option == "--array") o.shape.arraySize = positive_number(option, value);
    else if (option == "--runs") o.runs = static_cast<int>(positive_number(option, value));
    else if (option == "--timeout") o.timeoutSeconds = static_cast<int>(positive_number(option, value));
    else if (option == "--schema") o.shape.schema = value;
    else if (option == "--contenders") o.contenders = split(value);
    else if (option == "--scenarios") {
      // The list starts out with the default scenarios, so without this the named ones would be
      // added to them.
      o.scenarios.clear();
      for (const std::string& name : split(value)) o.scenarios.push_back(scenario_named(name));
    } else if (option == "--child-contender") o.childContender = value;
    else if (option == "--child-scenario") o.childScenario = scenario_named(value);
    else throw std::invalid_argument("unknown option " + option);
  }
  // Reached when a list holds nothing but commas, for example, since split then returns no items.
  if (o.contenders.empty() || o.scenarios.empty()) throw std::invalid_argument("nothing to measure");
  // Host and port have defaults, but database and user have none. A missing password is accepted.
  if (o.server.database.empty() || o.server.user.empty())
    throw std::invalid_argument("KV_PG_DB and KV_PG_USER name the database and the user");
  return o;
}

std::vector<std::string> child_arguments(const Options& o, const std::string& contender, Scenario scenario) {
  // Runs and timeout stay with the parent. The server is left out because the child's
  // parse_options reads it from the environment. A new option that changes the shape must be added
  // here, or the child would measure a different shape from the one the parent checks against.
  return {"--rows",   std::to_string(o.shape.fetchRows),   "--insert-rows",     std::to_string(o.shape.insertRows),
          "--array",  std::to_string(o.shape.arraySize),   "--schema",          o.shape.schema,
          "--child-contender", contender, "--child-scenario", scenario_name(scenario)};
}

}  // namespace bench
