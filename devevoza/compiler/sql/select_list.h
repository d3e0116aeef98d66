// The description of a cursor's select list for the embedded-SQL layer's
// descriptor area: one entry per result column, with its SQL type code,
// length, scale, precision, nullability and name.
#pragma once

#include <cstdint>

#include "devevoza/esql/sqlda.h"

struct ParseNode;

// SQL type codes of the descriptor entries.
inline constexpr int16_t kSqlTypeCharacter = 1;
inline constexpr int16_t kSqlTypeDecimal = 3;
inline constexpr int16_t kSqlTypeInteger = 4;
inline constexpr int16_t kSqlTypeSix = 6;
inline constexpr int16_t kSqlTypeDate = -1;
inline constexpr int16_t kSqlTypeLogical = -2;

inline constexpr int kMsgColumnNameTooLong = 3626;

// Constant leaves a select item may be.
inline constexpr int16_t kLeafTrue = 981;   // TRUE, YES
inline constexpr int16_t kLeafFalse = 982;  // FALSE, NO
inline constexpr int16_t kLeafToday = 6817; // TODAY, CURRENT_DATE

// The select item's slot holding its column name.
inline constexpr int kSelectItemColumnName = 15;

// The SQL type code of a value data type; 0 for a type no column has.
int16_t sqlsmSqlTypeOf(int dataType);
// Completes a CHARACTER length still 0 and a DECIMAL precision from the
// display format.
void sqlsmFormatSize(const char* format, int sqlType, uint32_t* length, int scale, int16_t* precision);
// Describes one select item into the entry: 0, or -1 (after a message when
// the item names a column).
int sqlsmDescribeColumn(ParseNode* item, SqldaEntry* entry, int preserveNames, int resolutionMode);
