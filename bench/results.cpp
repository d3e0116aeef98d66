/*
 * Gathers the outcome of each run under its scenario and contender, then prints Markdown tables
 * and a list of targets from them. Runs go in through add; the printing methods read them back
 * through find and rate, and work out medians and ratios afresh each time. A rate or ratio of 0
 * stands for "no usable figure" throughout, and the printers turn it into a dash or "not
 * measured". The options are held by reference, so they must outlive the results.
 */
#include "bench/results.h"

#include <algorithm>
#include <cstdio>

#include "bench/libpq_contender.h"

namespace bench {

namespace {

// The pattern must take exactly one double; text beyond 63 characters would be cut off.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// A whole number with a thin space between groups of three digits.
std::string thousands(double value) {
  // Adding 0.5 before the cast rounds to nearest for values that are not negative: 1234.5 becomes
  // 1235.
  const std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the digits still to come are a multiple of three: 1234567 has six
    // left at i = 1 and three left at i = 4, giving 1 234 567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

const char* kPeer = "psqlodbc";

}  // namespace

// Takes its own copy, so sorting leaves the caller's run order alone. For 4, 1, 3, 2 the sorted
// middle pair is 2 and 3, giving 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Results::add(Scenario scenario, const std::string& contender, const ChildOutcome& outcome) {
  Runs& runs = runs_[{scenario, contender}];
  // The peak is the largest over the pair's runs, and a failed run counts towards it too.
  runs.peakRssKb = std::max(runs.peakRssKb, outcome.measurement.peakRssKb);
  if (!outcome.ok) {
    // Nothing clears the error later, so one failure makes rate return 0 for the pair even if
    // other runs succeed. A later failure replaces the message.
    runs.error = outcome.error;
    return;
  }
  runs.rowsPerSecond.push_back(static_cast<double>(outcome.measurement.work.rows) / outcome.measurement.seconds);
}

// Looks up without creating an entry, unlike the operator[] in add, so a null result means the
// pair has never been run.
const Results::Runs* Results::find(Scenario scenario, const std::string& contender) const {
  auto it = runs_.find({scenario, contender});
  return it == runs_.end() ? nullptr : &it->second;
}

bool Results::failed(Scenario scenario, const std::string& contender) const {
  const Runs* runs = find(scenario, contender);
  return runs && !runs->error.empty();
}

double Results::rate(Scenario scenario, const std::string& contender) const {
  const Runs* runs = find(scenario, contender);
  return runs && runs->error.empty() ? median(runs->rowsPerSecond) : 0;
}

void Results::print_scenario(std::ostream& out, Scenario scenario) const {
  const std::string unit = rate_unit(scenario);
  // The noun is the part of the unit before the slash: "statements/s" gives "statements".
  out << "\n### " << scenario_name(scenario) << ": " << thousands(static_cast<double>(options_.shape.rows_of(scenario)))
      << " " << unit.substr(0, unit.find('/')) << ", " << scenario_description(scenario, options_.shape.arraySize);
  if (has_libpq_form(scenario)) out << " (libpq: " << libpq_method(scenario) << ")";
  out << "\n\n| contender | " << unit << " (median) | runs | peak RSS |";
  for (const std::string& other : options_.contenders) out << " × " << other << " |";
  out << "\n|---|---:|---:|---:|";
  for (size_t i = 0; i < options_.contenders.size(); ++i) out << "---:|";
  out << "\n";
  for (const std::string& contender : options_.contenders) {
    const Runs* runs = find(scenario, contender);
    out << "| " << contender << " | ";
    if (!runs) {
      out << "not run |\n";
      continue;
    }
    if (!runs->error.empty()) {
      // The message itself is left for the lines after the table, where it cannot break up the
      // row.
      out << "failed (below) | | |";
      for (size_t i = 0; i < options_.contenders.size(); ++i) out << " |";
      out << "\n";
      continue;
    }
    double mine = rate(scenario, contender);
    out << thousands(mine) << " | " << runs->rowsPerSecond.size() << " | "
        << format("%.1f MB", static_cast<double>(runs->peakRssKb) / 1024.0) << " |";
    for (const std::string& other : options_.contenders) {
      double theirs = rate(scenario, other);
      // A contender's column against itself reads 1.00. The dash also keeps a failed or missing
      // contender from being a divisor.
      out << ' ' << (theirs > 0 ? format("%.2f", mine / theirs) : "–") << " |";
    }
    out << "\n";
  }
  for (const std::string& contender : options_.contenders)
    if (failed(scenario, contender)) out << "\n" << contender << " failed: " << find(scenario, contender)->error << "\n";
}

void Results::print_table(std::ostream& out) const {
  out << "\nRatios read along a row: that row's rows/s divided by the column's.\n";
  for (Scenario scenario : options_.scenarios) print_scenario(out, scenario);
}

void Results::print_target(std::ostream& out, const std::string& what, double ratio, Wanted wanted) const {
  out << "- " << what << ": ";
  // Ratio gives 0 when either side has no rate, so both cases end here, without a verdict.
  if (ratio <= 0) {
    out << "not measured\n";
    return;
  }
  out << format("%.2f", ratio);
  if (wanted.ratio > 0) {
    // The verdict uses the unrounded ratio: 0.996 is printed as 1.00 yet misses a target of at
    // least 1.0.
    bool met = wanted.atMost ? ratio <= wanted.ratio : ratio >= wanted.ratio;
    out << (met ? " (met, " : " (MISSED, ") << "target " << (wanted.atMost ? "≤ " : "≥ ") << format("%.1f", wanted.ratio)
        << ")";
  }
  out << "\n";
}

double Results::ratio(Scenario scenario, const std::string& contender, Scenario otherScenario,
                      const std::string& other) const {
  // Checking the divisor is enough: if only the first contender's rate is missing, the quotient is
  // 0 anyway.
  double below = rate(otherScenario, other);
  return below > 0 ? rate(scenario, contender) / below : 0;
}

// The family must not be empty. Ties keep the earlier scenario, and a contender without any rates
// gets the first one, for which ratio then yields 0.
Scenario Results::best_of(const std::string& contender, std::initializer_list<Scenario> family) const {
  Scenario best = *family.begin();
  for (Scenario s : family)
    if (rate(s, contender) > rate(best, contender)) best = s;
  return best;
}

void Results::print_targets(std::ostream& out) const {
  out << "\n### Targets\n\n";
  // The peer's best mode of each family: an application would pick it.
  const Scenario peerBestFetch = best_of(kPeer, {Scenario::FetchGetData, Scenario::FetchBindRow, Scenario::FetchBindArray});
  const Scenario peerBestPyodbc = best_of(kPeer, {Scenario::PyodbcFetchAll, Scenario::PyodbcFetchMany});
  // One row of wanted ratios per scenario. For fetch-bind-array the driver should reach 1.5 times
  // the peer in the same mode, 2.0 times the peer's fastest fetch mode, and 0.7 times libpq.
  struct Target {
    Scenario scenario;
    double sameMode;  // wanted ratio to the peer in the same scenario (0: none)
    double bestMode;  // wanted ratio to the peer's best mode of the family (0: reported only)
    double libpq;     // wanted ratio to libpq (0: not compared)
  };
  const Target targets[] = {
      {Scenario::FetchGetData, 1.5, 0, 0},      {Scenario::FetchBindRow, 1.5, 0, 0},
      {Scenario::FetchBindArray, 1.5, 2.0, 0.7}, {Scenario::PyodbcFetchAll, 1.0, 0, 0},
      {Scenario::PyodbcFetchMany, 1.0, 0, 0},   {Scenario::InsertRow, 1.5, 0, 0},
      {Scenario::InsertArray, 3.0, 0, 0},
      {Scenario::LatencyKeyDirect, 0.9, 0, 0},   {Scenario::LatencyKeyPrepared, 0.9, 0, 0},
      {Scenario::LatencyOneDirect, 0.9, 0, 0},   {Scenario::LatencyOnePrepared, 0.9, 0, 0},
      {Scenario::PyodbcLatencyKey, 0.9, 0, 0},   {Scenario::PyodbcLatencyOne, 0.9, 0, 0},
  };
  for (const std::string& driver : {std::string("kvsql92w"), std::string("kvsql92a")}) {
    if (std::find(options_.contenders.begin(), options_.contenders.end(), driver) == options_.contenders.end()) continue;
    for (const Target& t : targets) {
      // A scenario that was never run gets no line at all; one that ran and failed still has an
      // entry and is listed as not measured.
      if (!find(t.scenario, driver)) continue;
      const std::string what = driver + " " + scenario_name(t.scenario) + " vs ";
      print_target(out, what + kPeer + " (same mode)", ratio(t.scenario, driver, t.scenario, kPeer), {t.sameMode});
      if (is_fetch(t.scenario)) {
        // Each fetch is held against the best mode of its own family, so pyodbc fetches are not
        // compared with direct ODBC ones.
        Scenario best = is_pyodbc(t.scenario) ? peerBestPyodbc : peerBestFetch;
        print_target(out, what + kPeer + "'s best mode (" + scenario_name(best) + ")",
                     ratio(t.scenario, driver, best, kPeer), {t.bestMode});
      }
      if (t.libpq > 0) print_target(out, what + kLibpq, ratio(t.scenario, driver, t.scenario, kLibpq), {t.libpq});
    }
    // The SQLGetData cost is a time per call: the peer's rate over the driver's.
    if (rate(Scenario::GetDataCallCost, driver) > 0) {
      // Calls per second become nanoseconds per call: 20,000,000 calls/s is 50 ns.
      out << "- " << driver << " SQLGetData cost per call: "
          << format("%.0f ns", 1e9 / rate(Scenario::GetDataCallCost, driver)) << " (" << kPeer << ": "
          << (rate(Scenario::GetDataCallCost, kPeer) > 0 ? format("%.0f ns", 1e9 / rate(Scenario::GetDataCallCost, kPeer))
                                                         : "not measured")
          << ")\n";
      // The contenders are swapped because cost is the inverse of rate. With the driver at 50 ns
      // and the peer at 40 ns, the rates are 20 and 25 million, the ratio is 1.25, and the limit
      // of at most 1.2 is missed.
      print_target(out, driver + " SQLGetData cost per call vs " + kPeer,
                   ratio(Scenario::GetDataCallCost, kPeer, Scenario::GetDataCallCost, driver), {1.2, true});
    }
    const Runs* fetch = find(Scenario::FetchBindArray, driver);
    const Runs* floor = find(Scenario::FetchBindArray, kLibpq);
    if (fetch && floor && fetch->error.empty())
      out << "- " << driver << " fetch-bind-array peak RSS: "
          << format("%.1f MB", static_cast<double>(fetch->peakRssKb) / 1024.0) << " (libpq single-row: "
          << format("%.1f MB", static_cast<double>(floor->peakRssKb) / 1024.0) << ")\n";
  }
}

}  // namespace bench
