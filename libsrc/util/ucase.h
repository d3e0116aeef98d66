// Unicode case mapping with the simple (one-to-one) mappings of Unicode 3.2.
#pragma once

#include <cstdint>
#include <span>

// Sorted tables of packed entries (code point, signed delta to its mapping).
extern const std::span<const uint32_t> uc_upper_table;
extern const std::span<const uint32_t> uc_lower_table;

// The delta that maps the code point through the table, 0 when it has none.
int uc_delta(std::span<const uint32_t> table, char32_t code_point);

// One UTF-16 unit mapped; surrogates and unmapped units come back unchanged.
char16_t uc_toupper(char16_t unit);
char16_t uc_tolower(char16_t unit);
