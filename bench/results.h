// The outcomes of every run, gathered per scenario and contender, and the
// report: medians, ratios between contenders, peak memory, targets.
#pragma once

#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_process.h"
#include "bench/options.h"

namespace bench {

// The median of the values (the mean of the middle two for an even count).
double median(std::vector<double> values);

class Results {
 public:
  explicit Results(const Options& options) : options_(options) {}

  // Records a run; a failed run marks the pair failed for good.
  void add(Scenario scenario, const std::string& contender, const ChildOutcome& outcome);
  bool failed(Scenario scenario, const std::string& contender) const;

  void print_table(std::ostream& out) const;
  void print_targets(std::ostream& out) const;

 private:
  struct Runs {
    std::vector<double> rowsPerSecond;
    long peakRssKb = 0;
    std::string error;
  };
  const Runs* find(Scenario scenario, const std::string& contender) const;
  // Median rows per second, or 0 when the pair failed or never ran.
  double rate(Scenario scenario, const std::string& contender) const;
  void print_scenario(std::ostream& out, Scenario scenario) const;
  // A target ratio: at least `ratio`, or at most when `atMost`; 0 reports
  // the ratio without a target.
  struct Wanted {
    double ratio = 0;
    bool atMost = false;
  };
  void print_target(std::ostream& out, const std::string& what, double ratio, Wanted wanted) const;
  // The contender's median rate over the other's in another (or the same)
  // scenario; 0 when either is missing.
  double ratio(Scenario scenario, const std::string& contender, Scenario otherScenario, const std::string& other) const;
  // The scenario of the family where the contender was fastest.
  Scenario best_of(const std::string& contender, std::initializer_list<Scenario> family) const;

  const Options& options_;
  std::map<std::pair<Scenario, std::string>, Runs> runs_;
};

}  // namespace bench
