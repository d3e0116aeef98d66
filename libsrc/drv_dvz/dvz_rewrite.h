// The large-client back end's rewriting of ODBC SQL into the dialect the
// session's compiler reads: ODBC escape clauses ({d}, {ts}, {fn}, {oj},
// {escape} and the long "--*( ... --*)" form), CONVERT, hyphens (a bare
// "-" is an operator only when escaped), array subscripts ("f@3" and
// "f__3" are "f[3]"), control characters and statement separators. It also
// classifies the statement, puts ALTER TABLE column clauses into the
// compiler's form and appends the connection's concurrency suffix to a
// SELECT. SQLNativeSql returns the same translation.
//
// Quoted text (single or double quotes) is never changed. An escape that
// cannot be translated is logged and left in the text as written, so the
// compiler reports it instead of the statement silently losing a part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drv_dvz/dvz_records.h"
#include "drv_dvz/sql_text.h"
#include "odbc/driver_ops.h"

// A row of the function or CONVERT table.
using DvzPair = sql_text::EscapeTemplate;

// Case-insensitive binary search over rows 0..last (inclusive); null when
// the name is not there.
const DvzPair* DVZ_LookupPair(int last, const DvzPair* table, std::string_view name);

// First case-insensitive occurrence of the pattern at or after `from`
// outside quoted text (npos when there is none).
size_t DVZ_FindUnquoted(std::string_view text, std::string_view pattern, size_t from = 0);

// The escape function and CONVERT tables (sorted by name).
const DvzPair* DVZ_EscapeFunctions(int* count);
const DvzPair* DVZ_ConvertTypes(int* count);

// The text with its escapes translated and its level-0 characters
// rewritten (see the header comment).
std::string DVZ_RewriteEscapes(std::string_view text);
// Appends the translation of one escape body; false (nothing appended,
// "unknown escape sequence" logged) when the body is not a known escape.
bool DVZ_TranslateEscape(std::string_view body, std::string& out, bool longForm);

// Keeps the text (leading white space removed) and its translation in the
// record and classifies it. With a connection, a SELECT gets the
// connection's concurrency suffix unless it already holds it. 0, or 16 when
// memory runs out.
int DVZ_TranslateSql(DvzSqlText* record, const char* text, const DvzConnection* connection);

// SQLNativeSql (slot 17): *length is the translation's length (0 first);
// 21 for an unknown connection, 19 when the translation was cut.
int DVZ_NativeSql(BackendHandle connection, const char* text, char* out, int32_t outLength,
                  int32_t* length);
