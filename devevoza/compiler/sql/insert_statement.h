// INSERT: one new record of the target table with each column assigned
// its value, the VALUES form inside its own transaction block, the SELECT
// form once per row of its query. sqlsmInsert itself is declared with the
// other statement compilers (sql_compilers.h).
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sql/view_messages.h"

// Messages.
inline constexpr int kMsgInsertValueCount = 963;
inline constexpr int kMsgConditionNotCompiled = 198;

// SQLSTATE 21S01 (the number of values differs from the number of
// columns) as base-36 digits.
inline constexpr int32_t kSqlState21S01 = 3442177;

// Slots of the INSERT node (20062 VALUES, 20059 SELECT).
inline constexpr int kInsertTable = 0, kInsertSource = 1, kInsertColumns = 2;
// A host variable with its indicator variable in a VALUES list: an
// expression term with two children, the variable's chain and the
// indicator's reference.
inline constexpr int16_t kNodeIndicatedTerm = 20046;

// Compiles one column assignment, `root` the statement wrapper whose
// ordinary statement holds `assignment` (20022: target, "=", value). A
// value that is a host variable with an indicator becomes an IF on
// indicator >= 0: the variable assigned when it holds, the unknown value
// otherwise. 0, or -1 (after message 198 when the test does not compile).
int sqlsmAssignIndicated(ParseNode* root, ParseNode* assignment);
