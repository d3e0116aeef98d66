// The benchmark's command line.
#pragma once

#include <string>
#include <vector>

#include "bench/scenario.h"

namespace bench {

// The server every contender reads from and writes to; taken from the
// environment (KV_PG_HOST, KV_PG_PORT, KV_PG_DB, KV_PG_USER, KV_PG_PASSWORD)
// so the password never shows in a process listing.
struct ServerFacts {
  std::string host = "127.0.0.1";
  std::string port = "5432";
  std::string database;
  std::string user;
  std::string password;
};

// The contender that is not an ODBC data source.
inline constexpr const char* kLibpq = "libpq";

struct Options {
  Shape shape;
  int runs = 5;
  int timeoutSeconds = 1800;
  // ODBC data-source names, and kLibpq for the raw client.
  std::vector<std::string> contenders = {"kvsql92w", "kvsql92a", "psqlodbc", kLibpq};
  std::vector<Scenario> scenarios{std::begin(kAllScenarios), std::end(kAllScenarios)};
  ServerFacts server;
  // Set in a child process that measures one contender in one scenario.
  std::string childContender;
  Scenario childScenario = Scenario::FetchGetData;
  bool is_child() const { return !childContender.empty(); }
};

// Parses argv; throws std::invalid_argument with a usage hint on a bad one.
Options parse_options(int argc, char** argv);

// The arguments that make a child run `contender` in `scenario` with the
// same shape.
std::vector<std::string> child_arguments(const Options& options, const std::string& contender, Scenario scenario);

std::string usage();

}  // namespace bench
