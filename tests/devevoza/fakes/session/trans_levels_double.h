// What the transaction-level double keeps besides its calls: the levels it
// has open, the last number it gave, and whether it records calls (a long
// run switches recording off and reads the counts instead).
#pragma once

namespace dvzfake {

struct TransLevelsState {
  int depth = 0;    // levels pushed and not yet ended or undone
  int counter = 0;  // the number of the last level pushed
  bool recording = true;
};
TransLevelsState& trans_levels();

}  // namespace dvzfake
