// The startup-parameter table: one row per parameter name, sorted by byte
// value so that the option-word lookup can search it by halves. A row's
// kind byte carries the value kind, where a text value is kept and whether
// the parameter belongs to a database connection.
#pragma once

#include <cstdint>

#include "devevoza/support/keyword.h"

// Value kinds (bits 1-2 of the kind byte).
inline constexpr uint8_t kParamNoValue = 0x00;
inline constexpr uint8_t kParamPositive = 0x02;     // an integer of at least 1
inline constexpr uint8_t kParamNonNegative = 0x04;  // an integer of at least 0
inline constexpr uint8_t kParamText = 0x06;
inline constexpr uint8_t kParamValueMask = 0x06;
// Text storage (bits 3-4); none: the value stays in its argument word.
inline constexpr uint8_t kParamInContext = 0x08;   // the database context's pool
inline constexpr uint8_t kParamFreeable = 0x10;    // a freeable block of that pool
inline constexpr uint8_t kParamInSession = 0x18;   // the session pool
inline constexpr uint8_t kParamStorageMask = 0x18;
// A database parameter (bit 0): stored in the parse context.
inline constexpr uint8_t kParamDatabase = 0x01;

using StartupParamEntry = KeywordRow;

// The rows, and the table the option-word lookup searches.
const KeywordTable& startupParamRows();

inline uint8_t paramValueKind(const StartupParamEntry& row) { return row.kind & kParamValueMask; }
inline bool paramTakesValue(const StartupParamEntry& row) { return paramValueKind(row) != kParamNoValue; }
inline bool paramIsDatabase(const StartupParamEntry& row) { return (row.kind & kParamDatabase) != 0; }
