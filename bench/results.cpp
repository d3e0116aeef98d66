#include "bench/results.h"

#include <algorithm>
#include <cstdio>

#include "bench/libpq_contender.h"

namespace bench {

namespace {

std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

// A whole number with a thin space between groups of three digits.
std::string thousands(double value) {
  const std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

const char* kPeer = "psqlodbc";

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Results::add(Scenario scenario, const std::string& contender, const ChildOutcome& outcome) {
  Runs& runs = runs_[{scenario, contender}];
  runs.peakRssKb = std::max(runs.peakRssKb, outcome.measurement.peakRssKb);
  if (!outcome.ok) {
    runs.error = outcome.error;
    return;
  }
  runs.rowsPerSecond.push_back(static_cast<double>(outcome.measurement.work.rows) / outcome.measurement.seconds);
}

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
  out << "\n### " << scenario_name(scenario) << ": " << thousands(static_cast<double>(options_.shape.rows_of(scenario)))
      << " rows, " << scenario_description(scenario, options_.shape.arraySize) << " (libpq: " << libpq_method(scenario)
      << ")\n\n| contender | rows/s (median) | runs | peak RSS |";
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

void Results::print_target(std::ostream& out, const std::string& what, double ratio, double wanted) const {
  out << "- " << what << ": ";
  if (ratio <= 0) out << "not measured";
  else out << format("%.2f", ratio) << (ratio >= wanted ? " (met, " : " (MISSED, ") << "target ≥ " << format("%.1f", wanted) << ")";
  out << "\n";
}

void Results::print_targets(std::ostream& out) const {
  out << "\n### Targets\n\n";
  auto ratio = [&](Scenario s, const std::string& a, const std::string& b) {
    double below = rate(s, b);
    return below > 0 ? rate(s, a) / below : 0;
  };
  for (const std::string& driver : {std::string("kvsql92w"), std::string("kvsql92a")}) {
    if (std::find(options_.contenders.begin(), options_.contenders.end(), driver) == options_.contenders.end()) continue;
    print_target(out, driver + " fetch-bind-array vs " + kPeer, ratio(Scenario::FetchBindArray, driver, kPeer), 2.0);
    print_target(out, driver + " fetch-bind-array vs libpq", ratio(Scenario::FetchBindArray, driver, kLibpq), 0.7);
    print_target(out, driver + " insert-array vs " + kPeer, ratio(Scenario::InsertArray, driver, kPeer), 3.0);
    const Runs* fetch = find(Scenario::FetchBindArray, driver);
    const Runs* floor = find(Scenario::FetchBindArray, kLibpq);
    if (fetch && floor && fetch->error.empty())
      out << "- " << driver << " fetch-bind-array peak RSS: "
          << format("%.1f MB", static_cast<double>(fetch->peakRssKb) / 1024.0) << " (libpq single-row: "
          << format("%.1f MB", static_cast<double>(floor->peakRssKb) / 1024.0) << ")\n";
  }
}

}  // namespace bench
