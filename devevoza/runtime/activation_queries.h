// What a procedure's entry builds for its record phrases and queries: the
// result lists of its PRESELECT and BY record phrases, the map from the
// index references compiled into its record phrases to the index numbers
// of the connected databases, and its query table; and their release.
//
// Each builder runs once the buffer table exists, reads the header only
// through bounded records of the procedure's segments, and returns 0, or
// -1 after its message (the entry then fails and its exit releases what
// was built).
#pragma once

#include <cstdint>

struct Activation;
struct ProcedureHeader;
struct ResultList;

// QueryTableEntry flag: the entry's query was built by this procedure's
// entry, and its exit closes and frees it (a query taken from elsewhere
// stays with its owner).
inline constexpr uint16_t kQteBuiltAtEntry = 0x0100;

inline constexpr int kMsgIndexMissing = 7967;
inline constexpr int kMsgIndexRenumbered = 7968;

// The result-list descriptors of the header's sort-record chain, each at
// the index its definition gives, on the buffers of its buffer slots.
int rnBuildResultLists(Activation* activation, const ProcedureHeader& header, const char* name);
// The index map: entry n (from 1) is the current number of the index the
// n-th index reference names. A missing index gives 7967, one whose
// number moved since the compile 7968 (unless it is a default index); both
// mark the procedure to be loaded again and raise condition bit 0x10.
int rnMapIndexes(Activation* activation, const ProcedureHeader& header, const char* name);
// The query table: one closed QueryState per query definition, on the
// buffers its buffer slots name, with its buffer ids and a result-list
// descriptor over the same buffers; the table ends with an empty entry.
int rnBuildQueryTable(Activation* activation, const ProcedureHeader& header, const char* name);
// Closes the queries the entry built and frees their result lists and the
// procedure's result lists. The descriptors themselves live in the call's
// pool and go with it.
void rnReleaseQueries(Activation* activation);

// The activation's result list of that index; none when it has none.
ResultList* rnActivationResultList(const Activation* activation, int index);
