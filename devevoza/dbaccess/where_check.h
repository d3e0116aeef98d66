// The WHERE check of a find: the compiled condition evaluated on a record
// the find holds.
#pragma once

#include <cstdint>

struct CompiledExpr;

inline constexpr int kWhereFalse = -4444;
inline constexpr int kWhereNoResult = -1111;

// 0 when the condition holds for the record, kWhereFalse when it is false
// or unknown, kWhereNoResult when the evaluation gave no result. The
// record and field map are the evaluation's context in the user control
// for the duration.
int dbWhereCheck(CompiledExpr* where, uint8_t* record, void* fieldMap);
