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
  // A COPY ... FROM STDIN or TO STDOUT (in any statement of the text): its
  // data would pass through the client, which has no path for it.
  bool client_copy = false;
};

// Markers inside string literals, quoted identifiers, dollar-quoted text and
// comments are left alone. The text is first put in the server's dialect
// (server_dialect). `backslash_escapes`: plain string literals take
// backslash escapes (the server's standard_conforming_strings is off).
SqlText scan_sql(std::string_view text, bool backslash_escapes = false);

// The length of the string literal ('...', E'...'), quoted identifier,
// dollar-quoted text ($$...$$, $tag$...$tag$) or comment (-- to the end of
// the line, nested /* */) that starts at t[i], or 0 when none starts there.
// Its text is text: no marker, escape or keyword in it counts. An
// unterminated one runs to the end.
size_t quoted_run(std::string_view t, size_t i, bool backslash_escapes = false);

// The two forms of the Devevoza dialect that the server has no function
// for: user() becomes CURRENT_USER, and convert(SQL_type, value) becomes
// CAST(value AS type). Quoted text and comments are left alone.
std::string server_dialect(std::string_view text, bool backslash_escapes = false);

// The name as the server sees an unquoted identifier (folded to lower
// case), written as a quoted identifier.
std::string quoted_name(std::string_view name);

}  // namespace esql92
