// The running procedure's segment registers: where the interpreter finds
// the bases of the segments its handles are offsets into. Procedure entry,
// exit and the segment switch set them.
#pragma once

#include <cstdint>

struct RcodeContext {
  void* procedure;            // the current ProcDesc
  void* activation;           // the current activation
  uint8_t* actionBase;
  int16_t actionIndex;        // -1 while an internal procedure runs in its own action segment
  const uint16_t* actionSegs;  // execution-buffer segment numbers of Acode segments 0-3
  uint8_t* expressionBase;
  int16_t expressionIndex;
  const uint16_t* expressionSegs;
  uint8_t* initValBase;
  const uint16_t* frameSegs;
  uint8_t* debugBase;
  uint8_t* textBase;
  uint16_t textCharWidth;
};
extern RcodeContext rcContext;

// Makes entry n of the action (or expression) array the current segment:
// loads it into the execution buffer when it was dropped and sets the base.
void rcSegSwitchAction(int n);
void rcSegSwitchExpression(int n);
