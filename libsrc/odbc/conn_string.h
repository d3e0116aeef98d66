// Connection strings: "KEY=value;KEY={value};...". A value in braces may
// hold ';', '=' and '{'; a '}' inside it is written twice.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using ConnStrPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs in order. Keys are kept as written (no trimming); a pair
// without '=' is skipped; a braced value ends at its closing brace ("}}"
// stands for '}'), and text after it up to the next ';' is ignored; a brace
// that is never closed takes the rest of the string.
ConnStrPairs ConnStr_Parse(std::string_view text);
// The key of the first braced value that is never closed ("PWD={secret"),
// or an empty text when every braced value is closed. A connection string
// with such a value is malformed: where the value ends cannot be known.
std::string ConnStr_UnclosedKey(std::string_view text);

// The value of a key (case-insensitive), or null; the first one wins.
const std::string* ConnStr_Find(const ConnStrPairs& pairs, std::string_view key);

// A value as it is written into a connection string: in braces, with every
// '}' doubled, when `always` or when it could not be read back otherwise
// (';', braces, '=', or a blank at either end).
std::string ConnStr_Quote(std::string_view value, bool always = false);

// Appends "KEY=value;" with the value quoted as needed.
void ConnStr_Append(std::string& out, std::string_view key, std::string_view value,
                    bool alwaysQuote = false);
