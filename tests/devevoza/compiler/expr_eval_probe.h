// The runtime's evaluator run over compiled cells, for the expression
// compiler's tests (which include the r-code layout, whose data-type names
// clash with the value cells').
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dvztest {

struct EvalOutcome {
  bool evaluated = false;
  int type = 0;
  bool unknown = false;
  std::string text;  // the value's default text
};
// Evaluates the first cell of `cells`, text constants read from `text`.
EvalOutcome evalCells(const std::vector<uint8_t>& cells, const std::vector<uint8_t>& text);

}  // namespace dvztest
