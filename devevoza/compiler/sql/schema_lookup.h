// Key brackets over the meta-schema tables' indexes, read by the SQL
// statement compilers, the schema cache and the database access layer.
#pragma once

#include <cstdint>

struct KeyValue;

// Bracket modes: a leading record id closed by the range markers, or the
// whole index.
inline constexpr int kBracketLeadingRecid = 1;
inline constexpr int kBracketWholeIndex = 0;

// Builds the low and high keys of a bracket on the temporary stack. With
// kBracketLeadingRecid both keys hold the record id, then the low marker
// (low key) or the high marker (high key); in any other mode each holds the
// marker alone. 0, or -1 when a key cannot be built.
int smKeyBracketForName(int index, int32_t leadingRecid, KeyValue** low, KeyValue** high, int mode);

// Meta-schema tables looked up by name.
inline constexpr int kMetaFileTable = -1;
inline constexpr int kMetaViewTable = -30;
inline constexpr int kMetaViewRefTable = -32;

inline constexpr int kMsgNameAmbiguous = 1025;

// The database a by-name lookup of a _File (a table), _View or _View-Ref
// (a view) record reads: its number, with its logical name out; -1 when no
// database holds such a name, -2 after message 1025 when databases other
// than "dictdb" hold it.
int smResolveSchemaDb(int table, const char* name, const char** logicalName);
