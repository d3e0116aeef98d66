// Throughput of ODBC drivers side by side: forward fetch and insert through
// the unixODBC Driver Manager, with raw libpq as the floor. Each run of each
// contender is a child process of its own; contenders alternate within every
// round, and the report gives medians, ratios and peak memory.
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench/bench_tables.h"
#include "bench/child_process.h"
#include "bench/libpq_contender.h"
#include "bench/odbc_contender.h"
#include "bench/options.h"
#include "bench/pyodbc_contender.h"
#include "bench/results.h"
#include "bench/workload.h"

namespace bench {
namespace {

// ---- child: one contender, one scenario -----------------------------------------------

int run_as_child(const Options& options) {
  end_with_parent();
  // An exception becomes a failure report on standard output. The exit status is 0 for success and
  // failure alike, so only the report's text tells the two apart.
  try {
    // The pyodbc test has to come first: run_odbc_scenario has no work for those scenarios and
    // would end in its logic_error.
    if (is_pyodbc(options.childScenario)) {
      // Whatever text exec_pyodbc_scenario hands back is written as a failure; nothing on this
      // path reports a success.
      std::cout << report_failure(exec_pyodbc_scenario(options.childContender, options.childScenario, options))
                << std::flush;
      return 0;
    }
    // A contender name other than kLibpq is passed on as an ODBC data-source name.
    Measurement m = options.childContender == kLibpq
                        ? run_libpq_scenario(options.childScenario, options)
                        : run_odbc_scenario(options.childContender, options.childScenario, options);
    std::cout << report_success(m) << std::flush;
  } catch (const std::exception& e) {
    std::cout << report_failure(e.what()) << std::flush;
  }
  return 0;
}

// ---- parent: the rounds and the report --------------------------------------------------

std::string cpu_model() {
  // Takes the first line that starts with "model name". The value begins two characters after the
  // colon, past the blank: "model name : X" gives "X". If the file can't be read or has no such
  // line, the result is "unknown".
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

std::string today() {
  char text[32];
  std::time_t now = std::time(nullptr);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  return text;
}

void print_file(std::ostream& out, const char* title, const char* path) {
  // The path may come straight from getenv, so null means that the variable is not set. Like a
  // file that can't be opened, it leaves the section out of the report without an error.
  if (!path) return;
  std::ifstream in(path);
  if (!in) return;
  out << title << " (" << path << "):\n```\n" << in.rdbuf() << "```\n";
}

void print_setting(std::ostream& out, const Options& options) {
  utsname host{};
  uname(&host);
  out << "## ODBC throughput, " << today() << "\n\n"
      << "- machine: " << cpu_model() << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online, Linux "
      << host.release << "\n"
      << "- fetch: " << options.shape.fetchRows << " rows of (int4, int8, float8, text) from "
      << options.shape.fetch_table() << " (pyodbc: the same; SQLGetData cost: " << options.shape.callRows
      << " rows of " << options.shape.call_table() << "); insert: " << options.shape.insertRows << " rows of (int4, float8, varchar(40)) into "
      << options.shape.insert_table() << "; arrays of " << options.shape.arraySize << "\n"
      << "- " << options.runs << " rounds; every run a fresh process, contenders alternating\n"
      << "- server:";
  for (const auto& [name, value] : server_settings(options)) out << " " << name << "=" << value << ";";
  out << "\n\n";
  print_file(out, "Data sources", std::getenv("ODBCINI"));
  // The joined path is a temporary that lives until the end of this full expression, so its
  // c_str() stays valid for the whole print_file call.
  if (const char* dir = std::getenv("ODBCSYSINI")) print_file(out, "Drivers", (std::string(dir) + "/odbcinst.ini").c_str());
}

// What the fetch scenarios must deliver.
struct FetchExpected {
  // Two tallies are needed because the SQLGetData cost is measured on a table of its own, with
  // callRows rows instead of fetchRows.
  RowTally table, callTable;
  explicit FetchExpected(const Shape& shape)
      : table(expected_fetch_tally(shape.fetchRows)), callTable(expected_fetch_tally(shape.callRows)) {}
};

// Checks what a run delivered against what the scenario must deliver.
void check_delivery(ChildOutcome& outcome, Scenario scenario, const Options& options, const FetchExpected& fetchExpected,
                    const InsertSums& insertExpected) {
  // A run that has already failed keeps its own error and has no measurement to compare.
  if (!outcome.ok) return;
  std::ostringstream problem;
  if (is_latency(scenario)) {
    const Work& got = outcome.measurement.work;
    if (got.rows != options.shape.latencyStatements || got.checksum != options.shape.latency_checksum(scenario))
      problem << "wrong values: " << got.rows << " statements (sum " << got.checksum << "), expected "
              << options.shape.latencyStatements << " (sum " << options.shape.latency_checksum(scenario) << ")";
  } else if (is_fetch(scenario) || scenario == Scenario::GetDataCallCost) {
    // For GetDataCallCost the work counts values, not rows: get_data_call_cost multiplies the row
    // count by Shape::kColumns. rows_of must count in the same unit or a correct run would be
    // rejected.
    const Work& got = outcome.measurement.work;
    const RowTally& expected = is_fetch(scenario) ? fetchExpected.table : fetchExpected.callTable;
    const int64_t rows = options.shape.rows_of(scenario);
    if (got.rows != rows || got.checksum != expected.checksum())
      problem << "wrong rows delivered: " << got.rows << " " << rate_unit(scenario) << " (checksum " << got.checksum
              << "), expected " << rows << " (checksum " << expected.checksum() << ")";
  } else {
    // An ODBC insert run reports a checksum of 0, so its own report can't show what was stored.
    // The sums are read back from the table instead.
    InsertSums got = insert_table_sums(options);
    if (!(got == insertExpected))
      problem << "wrong rows stored: " << got.count << " rows, sum(i) " << got.sumInt << ", expected "
              << insertExpected.count << ", " << insertExpected.sumInt;
  }
  // The message doubles as the verdict: an empty one leaves the outcome as it was, any other turns
  // a successful run into a failed one.
  if (!problem.str().empty()) {
    outcome.ok = false;
    outcome.error = problem.str();
  }
}

// The rate is work divided by seconds with the fraction cut off: 1000000 rows in 0.8 s print as
// 1250000. The unit depends on the scenario.
std::string progress_line(int round, Scenario scenario, const std::string& contender, const ChildOutcome& outcome) {
  std::ostringstream line;
  line << "round " << round << " " << scenario_name(scenario) << " " << contender << ": ";
  if (outcome.ok)
    line << static_cast<long long>(static_cast<double>(outcome.measurement.work.rows) / outcome.measurement.seconds)
         << " " << rate_unit(scenario) << " (" << outcome.measurement.seconds << " s), peak RSS " << outcome.measurement.peakRssKb / 1024
         << " MB";
  else
    line << "FAILED: " << outcome.error;
  return line.str();
}

int run_benchmark(const Options& options) {
  print_setting(std::cout, options);
  std::cout << std::flush;  // before the progress lines on standard error
  prepare_tables(options);
  // The expected values depend only on the shape, so they are worked out once and used for the
  // runs of all rounds.
  const FetchExpected fetchExpected(options.shape);
  // The InsertData here is a temporary, freed once its sums are taken. An ODBC insert child builds
  // its rows again from the same insertRows, which is why the sums can be compared.
  const InsertSums insertExpected = expected_insert_sums(InsertData(options.shape.insertRows));
  Results results(options);
  const size_t n = options.contenders.size();
  // Rounds are the outer loop, so the runs of one contender are spread over the whole benchmark,
  // while within a round the contenders run a scenario one after another. A slow change in the
  // machine then touches them about alike.
  for (int round = 1; round <= options.runs; ++round) {
    for (Scenario scenario : options.scenarios) {
      // Each round starts with another contender, so none is always first.
      for (size_t k = 0; k < n; ++k) {
        // With four contenders, round 1 runs them as 0, 1, 2, 3 and round 2 as 1, 2, 3, 0; round 5
        // starts with 0 again.
        const std::string& contender = options.contenders[(k + static_cast<size_t>(round) - 1) % n];
        if (results.failed(scenario, contender) || (contender == kLibpq && !has_libpq_form(scenario))) continue;
        // Insert runs commit their rows, and the check compares the table with the sums of a
        // single run, so rows left from an earlier run would make a correct one fail.
        if (!is_fetch(scenario) && !is_latency(scenario)) empty_insert_table(options);
        ChildOutcome outcome = run_child(child_arguments(options, contender, scenario), options.timeoutSeconds);
        // Must come before the progress line and results.add, since it can still turn the outcome
        // into a failure.
        check_delivery(outcome, scenario, options, fetchExpected, insertExpected);
        // Progress goes to standard error, which keeps standard output for the report alone.
        std::cerr << progress_line(round, scenario, contender, outcome) << std::endl;
        results.add(scenario, contender, outcome);
      }
    }
  }
  results.print_table(std::cout);
  results.print_targets(std::cout);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    bench::Options options = bench::parse_options(argc, argv);
    // A non-empty childContender selects the child role; the same program serves as parent and
    // child.
    return options.is_child() ? bench::run_as_child(options) : bench::run_benchmark(options);
  } catch (const std::invalid_argument& e) {
    // A bad argument prints the usage and exits with 2, other errors exit with 1. This handler
    // must stand before the one for std::exception, its base class, which would otherwise catch
    // both.
    std::cerr << "kv_odbc_throughput: " << e.what() << "\n" << bench::usage();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kv_odbc_throughput: " << e.what() << "\n";
    return 1;
  }
}
