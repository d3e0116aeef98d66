// What the client needs to know about a statement text before sending it.
#pragma once

#include <string>
#include <string_view>

namespace esql92 {

struct SqlText {
  std::string sql;        // the text with each ? marker written as $1, $2, ...
  int markers = 0;        // ? markers found
  bool several = false;   // more than one statement (separated by ;)
  size_t first_end = 0;   // with several: where the first statement ends in `sql`
  std::string keyword;    // first word, upper case ("SELECT", "CALL", ...)
  // An INSERT, UPDATE, DELETE or MERGE right after a parenthesis: a
  // data-modifying WITH query, which a server cursor cannot hold.
  bool modifies = false;
};

// Markers inside string literals, quoted identifiers, dollar-quoted text and
// comments are left alone. The text is first put in the server's dialect
// (server_dialect).
SqlText scan_sql(std::string_view text);

// The two forms of the Devevoza dialect that the server has no function
// for: user() becomes CURRENT_USER, and convert(SQL_type, value) becomes
// CAST(value AS type). Quoted text and comments are left alone.
std::string server_dialect(std::string_view text);

// The name as the server sees an unquoted identifier (folded to lower
// case), written as a quoted identifier.
std::string quoted_name(std::string_view name);

}  // namespace esql92
