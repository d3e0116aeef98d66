// The keyword of each operator, the name messages give it (2907): the word
// the operator is written with, or null for the operators that have none
// (field and variable references, constants, indirections).
#include <algorithm>
#include <iterator>

#include "devevoza/runtime/expr_eval.h"

namespace {

// Finds the source keyword for an operator number by binary search in a constant table. The rows
// have to stay in ascending order of number, which the assertion after the table checks at compile
// time. Several numbers share one keyword, as 86, 87 and 88 do with CAN-FIND, so a keyword does
// not lead back to a single operator. The table holds no state and can be read at any time.
struct OperatorKeyword {
  int op;
  // An operator without a word has no row at all, rather than a row with a null keyword here.
  const char* keyword;
};

// Sorted by operator number. Unary + and - (4, 5) and the accumulating sum
// (120) are written with the arithmetic signs; the SUBSTRING, ENTRY and RAW
// assignments (98, 158, 146, 148) with their functions' keywords.
constexpr OperatorKeyword kOperatorKeywords[] = {
    {0, "+"}, {1, "-"}, {2, "*"}, {3, "/"}, {4, "+"}, {5, "-"}, {6, "MINIMUM"}, {7, "MAXIMUM"},
    {8, "ABSOLUTE"}, {10, "SQRT"}, {11, "ROUND"}, {12, "TRUNCATE"}, {13, "GT"}, {14, "LT"}, {15, "EQ"},
    {16, "NE"}, {17, "GE"}, {18, "LE"}, {19, "NOT"}, {20, "AND"}, {21, "OR"}, {22, "SUBSTRING"},
    {23, "LENGTH"}, {24, "INDEX"}, {25, "MATCHES"}, {26, "MONTH"}, {27, "DAY"}, {28, "YEAR"},
    {29, "WEEKDAY"}, {30, "INTEGER"}, {31, "STRING"}, {32, "DATE"}, {33, "DECIMAL"}, {39, "MODULO"},
    {40, "IF"}, {41, "RECID"}, {42, "AVAILABLE"}, {43, "TODAY"}, {44, "RANDOM"}, {45, "CAPS"}, {46, "LC"},
    {47, "EXP"}, {49, "NEW"}, {50, "AMBIGUOUS"}, {51, "LOG"}, {53, "USERID"}, {54, "DBNAME"},
    {56, "BEGINS"}, {58, "RETRY"}, {60, "SEARCH"}, {63, "LOCKED"}, {65, "CAN-DO"}, {67, "TIME"},
    {68, "OPSYS"}, {71, "CHR"}, {72, "ASC"}, {83, "LOOKUP"}, {84, "ENTRY"}, {85, "FILL"},
    {86, "CAN-FIND"}, {87, "CAN-FIND"}, {88, "CAN-FIND"}, {93, "ENCODE"}, {98, "SUBSTRING"},
    {99, "OVERLAY"}, {108, "CONNECTED"}, {109, "LDBNAME"}, {110, "PDBNAME"}, {111, "DBTYPE"},
    {115, "HAVING"}, {116, "LIKE"}, {118, "MAXIMUM"}, {119, "MINIMUM"}, {120, "+"}, {122, "TRIM"},
    {124, "R-INDEX"}, {125, "NUM-DBS"}, {126, "DBRESTRICTIONS"}, {127, "NUM-ALIASES"},
    {128, "DAVEREDOZOS"}, {133, "HAVING"}, {134, "DBVERSION"}, {135, "PROGRAM-NAME"}, {136, "SDBNAME"},
    {137, "DVZPATH"}, {138, "NUM-ENTRIES"}, {139, "ALIAS"}, {142, "LIBRARY"}, {143, "MEMBER"},
    {144, "GET-BYTE"}, {145, "PUT-BYTE"}, {146, "LENGTH"}, {147, "RAW"}, {148, "RAW"}, {149, "ETIME"},
    {151, "SUBSTITUTE"}, {153, "CURRENT-LANGUAGE"}, {154, "PROC-HANDLE"}, {155, "PROC-STATUS"},
    {158, "ENTRY"}, {160, "ZORUZEZ"}, {161, "NEXT-VALUE"}, {162, "CURRENT-VALUE"}, {164, "LEFT-TRIM"},
    {165, "RIGHT-TRIM"}, {166, "REPLACE"}, {174, "GET-DOUBLE"}, {175, "PUT-DOUBLE"}, {176, "GET-LONG"},
    {177, "PUT-LONG"}, {178, "GET-SHORT"}, {179, "PUT-SHORT"}, {188, "SET-SIZE"}, {189, "GET-SIZE"},
    {190, "GET-FLOAT"}, {191, "PUT-FLOAT"}, {192, "GET-STRING"}, {193, "PUT-STRING"},
    {194, "GET-POINTER-VALUE"}, {197, "OS-DRIVES"}, {198, "OS-GETENV"}, {199, "DVZVERSION"},
    {203, "TRANSACTION"}, {204, "MACHINE-CLASS"}, {208, "IS-LEAD-BYTE"}, {209, "NUM-RESULTS"},
    {210, "CURRENT-RESULT-ROW"}, {211, "CODEPAGE-CONVERT"}, {212, "QUERY-OFF-END"}, {214, "SUBSTRING"},
    {215, "LENGTH"}, {216, "CHR"}, {217, "ASC"}, {218, "ROWID"}, {219, "TO-ROWID"}, {220, "DBCODEPAGE"},
    {221, "DBCOLLATION"}, {222, "GET-CODEPAGES"}, {223, "GET-COLLATIONS"}, {224, "CURRENT-CHANGED"},
    {225, "RECORD-LENGTH"}, {226, "SET-POINTER-VALUE"}, {227, "GET-UNSIGNED-SHORT"},
    {228, "PUT-UNSIGNED-SHORT"}, {229, "DBTASKID"}, {230, "LDBNAME"}, {234, "DBPARAM"},
    {236, "RGB-VALUE"}, {239, "COM-SELF"}, {241, "COMPARE"}, {242, "COLLATE"}, {243, "SET-BYTE-ORDER"},
    {244, "GET-BYTE-ORDER"}, {245, "PUT-BITS"}, {246, "GET-BITS"}, {247, "PUT-BYTES"}, {248, "GET-BYTES"},
    {249, "PUT-STRING"}, {250, "GET-STRING"}, {257, "QUOTER"}, {259, "LOGICAL"},
};
// A row added out of order stops the build instead of making lookups miss. Two rows with the same
// number still pass, since neither is less than the other, and the search would then find the
// first.
static_assert(std::is_sorted(std::begin(kOperatorKeywords), std::end(kOperatorKeywords),
                             [](const OperatorKeyword& a, const OperatorKeyword& b) { return a.op < b.op; }));

}  // namespace

// The text returned is a string literal, so it stays valid for the whole run and must not be
// freed. Callers have to allow for null, which stands for an operator without a word as well as
// for a number outside the table.
const char* exprOperatorKeyword(int op) {
  const auto* end = std::end(kOperatorKeywords);
  // Finds the first row whose number is not below the wanted one, which need not be an exact
  // match: 9 has no row and lands on 10, SQRT.
  const auto* row = std::lower_bound(std::begin(kOperatorKeywords), end, op,
                                     [](const OperatorKeyword& entry, int wanted) { return entry.op < wanted; });
  // The end test comes first because a number above 259 leaves no row to look at. The comparison
  // of numbers then turns a near match, such as 9 landing on 10, into null.
  return row != end && row->op == op ? row->keyword : nullptr;
}
