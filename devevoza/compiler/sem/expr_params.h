// The expression parameters of a query: subtrees that do not depend on the
// record being read are compiled once, ahead of the query, and the tree
// keeps a parameter reference (a negative marker) in their place.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

struct JoinList;

// One parked subtree: its compiled code and its parameter number.
struct ParamItem {
  ParamItem* next;
  void* code;  // null when the compile failed
  int16_t number;
};

// A record phrase's parameter list (compile arena): the first list takes
// what is parked without a join list; the second what a join list parks.
struct ExprParams {
  ParamItem* first;
  int16_t firstCount;
  ParamItem* second;
  int16_t secondCount;
  int16_t counter;           // the list's own parameter numbers
  bool clientEvaluation;     // a term needs the record on the client
};

// Classes of cmpParkPremarked.
inline constexpr int kParkSubSelect = 0;
inline constexpr int kParkParked = 4;
inline constexpr int kParkFailed = -10;

// A new, empty parameter list; the classification parks into it.
ExprParams* cmpNewExprParams();
// Parks one subtree: 0 (also for a subtree parked before), -1 when it
// cannot be compiled.
int cmpRecordFieldList(ParseNode* node, ExprParams* params, JoinList* joins);
// 1 with the class when the node was pre-marked (a sub-select, a constant
// marked 64 or 1); 0 when it was not; -10 when parking failed.
int cmpParkPremarked(ParseNode* node, int* cls, ExprParams* params, JoinList* joins);
// Puts the name resolution's routines into the expression classification:
// parking, the client-evaluation flag and the statement's SQL table list.
void cmpInstallNameServices();
