// Checks and reshaping of a SELECT, searched UPDATE or DELETE before it is
// compiled: the FROM list's repeated tables and misplaced WHERE clauses,
// the SQL scalar functions that have a 4GL counterpart under another form,
// and the INTO list's assignments.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sem/sort_spec.h"

// Messages.
inline constexpr int kMsgWhereOnInnerFromEntry = 958;
inline constexpr int kMsgIntoCountDiffers = 1206;
inline constexpr int kMsgSameTableTwice = 2838;

// Node codes of the statements checked.
inline constexpr int16_t kNodeQuerySpec = 20038;
inline constexpr int16_t kNodeFromList = 20058;
inline constexpr int16_t kNodeJoinedTable = 20554;

// Function tokens of the scalar rewrites.
inline constexpr int16_t kTokPosition = 3744;
inline constexpr int16_t kTokIndexFn = 6413;
inline constexpr int16_t kTokExtract = 3936;
inline constexpr int16_t kTokMonth = 1057;
inline constexpr int16_t kTokDay = 1058;
inline constexpr int16_t kTokYear = 1059;
inline constexpr int16_t kTokOctetLength = 3940;
inline constexpr int16_t kTokLengthFn = 1025;
inline constexpr int16_t kTokTrim = 6199;
inline constexpr int16_t kTokLeading = 3938;
inline constexpr int16_t kTokTrailing = 3939;
inline constexpr int16_t kTokLeftTrim = 3455;
inline constexpr int16_t kTokRightTrim = 3456;

// Rewrites every scalar function call of the tree (field references are not
// entered): POSITION(a IN b) as INDEX(b, a), EXTRACT(YEAR|MONTH|DAY FROM d)
// as YEAR(d), MONTH(d) or DAY(d), OCTET_LENGTH(s) as LENGTH(s, "raw"),
// TRIM(LEADING|TRAILING c FROM s) as LEFT-TRIM or RIGHT-TRIM.
void sqlsmRewriteScalarFns(ParseNode* tree);
// The FROM lists of the statement's query specifications checked (a
// searched UPDATE or DELETE with a WHERE clause is reshaped instead): 0, or
// -1 after 958 or 2838.
int sqlsmCheckSelList(ParseNode* root);
// The INTO assignments: each target assigned its value, then the null
// indicators. 0, or -1 (after 1206 when the lists differ in length).
int sqlsmAssignInto(ParseNode* targets, ParseNode* values);
