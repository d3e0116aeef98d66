// What the client needs to know about a statement text before sending it.
#pragma once

#include <string>
#include <string_view>

namespace esql92 {

struct SqlText {
  std::string sql;        // the text with each ? marker written as $1, $2, ...
  int markers = 0;        // ? markers found
  bool several = false;   // more than one statement (separated by ;)
  std::string keyword;    // first word, upper case ("SELECT", "CALL", ...)
};

// Markers inside string literals, quoted identifiers, dollar-quoted text and
// comments are left alone.
SqlText scan_sql(std::string_view text);

// The name as the server sees an unquoted identifier (folded to lower
// case), written as a quoted identifier.
std::string quoted_name(std::string_view name);

}  // namespace esql92
