// The operator table's token column: the token that names each operator
// (the keyword, punctuation or internal token code the compiler meets in a
// parse tree), so that the compiler turns a function or operator token into
// the evaluator's opcode through the same 260 rows. Keywords are named by
// their text and numbered through the keyword table, so the column follows
// the table's numbering; a few operators are spelt two ways that the
// keyword table numbers apart, and carry the second spelling too. Rows no
// token names hold 1; internal and node codes are given as numbers.
#include <array>

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/support/keyword_table.h"

namespace {

// One operator's source entry, which tokenColumn turns into numbers. The token comes either from a
// keyword text or from the literal code, never from both: when name is set, code is not read, and
// when name is null, code is stored as it stands.
struct TokenRow {
  // The evaluator's operator number. It is used directly as the array index when the column is
  // built, so it must lie from 0 to kExprOperators - 1.
  int op;
  // Null selects code instead. A text is translated by kwTableCode, so it has to be spelt as the
  // keyword table spells it.
  const char* name;
  // A second spelling that finds the same operator in exprOperatorOfToken; exprOperatorToken does
  // not report it. Null becomes 0, which that search cannot match.
  const char* alias;
  int code;  // used when the row names no keyword
};

// Rows are placed by op, so their order here has no effect. What matters is which operators share
// a token: "+" stands at 0 and 120, MAX at 7 and 118, FRAME-VALUE at 77 and 251 to 254. The search
// by token stops at the lowest of such a group, so giving an existing token to a lower op takes
// that token away from the higher one.
constexpr TokenRow kTokenRows[] = {
    {0, "+", nullptr, 0}, {1, "-", nullptr, 0}, {2, "*", nullptr, 0}, {3, "/", nullptr, 0},
    {4, nullptr, nullptr, 1}, {5, nullptr, nullptr, 1}, {6, "MIN", nullptr, 0}, {7, "MAX", nullptr, 0},
    {8, "ABSOLUTE", nullptr, 0}, {9, nullptr, nullptr, 9}, {10, "SQRT", nullptr, 0}, {11, "ROUND", nullptr, 0},
    {12, "TRUNCATE", nullptr, 0}, {13, "GT", nullptr, 0}, {14, "LT", nullptr, 0}, {15, "EQ", nullptr, 0},
    {16, "<>", nullptr, 0}, {17, ">=", nullptr, 0}, {18, "<=", nullptr, 0}, {19, "NOT", nullptr, 0},
    {20, "AND", nullptr, 0}, {21, "OR", nullptr, 0}, {22, "SUBSTRING", nullptr, 0},
    {23, "CHARACTER_LENGTH", nullptr, 0}, {24, "INDEX", nullptr, 0}, {25, "MATCHES", nullptr, 0},
    {26, "MONTH", nullptr, 0}, {27, "DAY", nullptr, 0}, {28, "YEAR", nullptr, 0}, {29, "WEEKDAY", nullptr, 0},
    {30, "INTEGER", nullptr, 0}, {31, "STRING", nullptr, 0}, {32, "DATE", nullptr, 0},
    {33, "DECIMAL", nullptr, 0}, {34, nullptr, nullptr, 20025}, {35, nullptr, nullptr, 1},
    {36, nullptr, nullptr, 36}, {37, nullptr, nullptr, 1}, {38, nullptr, nullptr, 1}, {39, "MOD", nullptr, 0},
    {40, "IF", nullptr, 0}, {41, "RECID", nullptr, 0}, {42, "AVAILABLE", nullptr, 0},
    {43, "CURRENT_DATE", nullptr, 0}, {44, "RANDOM", nullptr, 0}, {45, "CAPS", nullptr, 0},
    {46, "LC", nullptr, 0}, {47, "EXP", nullptr, 0}, {48, nullptr, nullptr, 20066}, {49, "NEW", nullptr, 0},
    {50, "AMBIGUOUS", nullptr, 0}, {51, "LOG", nullptr, 0}, {52, nullptr, nullptr, 52},
    {53, "USER", nullptr, 0}, {54, "DBNAME", nullptr, 0}, {55, nullptr, nullptr, 20020},
    {56, "BEGINS", nullptr, 0}, {58, "RETRY", nullptr, 0}, {59, "_MSG", nullptr, 0}, {60, "SEARCH", nullptr, 0},
    {61, "LINE-COUNTER", nullptr, 0}, {62, "PAGE-SIZE", nullptr, 0}, {63, "LOCKED", nullptr, 0},
    {64, "KBLABEL", nullptr, 0}, {65, "CAN-DO", nullptr, 0}, {66, "PAGE-NUMBER", nullptr, 0},
    {67, "TIME", nullptr, 0}, {68, "OPSYS", nullptr, 0}, {69, "LAST-KEY", "LASTKEY", 0},
    {70, "TERM", "TERMINAL", 0}, {71, "CHR", nullptr, 0}, {72, "ASCENDING", nullptr, 0},
    {73, "MESSAGE-LINES", nullptr, 0}, {74, "SCREEN-LINES", nullptr, 0}, {75, "FRAME-FIELD", nullptr, 0},
    {76, "FRAME-FILE", nullptr, 0}, {77, "FRAME-VALUE", nullptr, 0}, {78, "KEY-CODE", "KEYCODE", 0},
    {79, "KEY-FUNCTION", "KEYFUNCTION", 0}, {80, "KEY-LABEL", "KEYLABEL", 0}, {81, "GO-PENDING", nullptr, 0},
    {82, nullptr, nullptr, 82}, {83, "LOOKUP", nullptr, 0}, {84, "ENTRY", nullptr, 0}, {85, "FILL", nullptr, 0},
    {86, nullptr, nullptr, 86}, {87, nullptr, nullptr, 87}, {88, nullptr, nullptr, 88},
    {89, "FRAME-COL", nullptr, 0}, {90, "FRAME-DOWN", nullptr, 0}, {91, "FRAME-LINE", nullptr, 0},
    {92, "FRAME-ROW", nullptr, 0}, {93, "ENCODE", nullptr, 0}, {94, "SETUSERID", nullptr, 0},
    {95, nullptr, nullptr, 95}, {96, "KEYWORD", nullptr, 0}, {97, "DEVEVOZA", nullptr, 0},
    {98, nullptr, nullptr, 20149}, {99, "OVERLAY", nullptr, 0}, {100, nullptr, nullptr, 100},
    {101, nullptr, nullptr, 101}, {102, nullptr, nullptr, 102}, {103, nullptr, nullptr, 103},
    {104, nullptr, nullptr, 104}, {105, nullptr, nullptr, 105}, {106, nullptr, nullptr, 106},
    {107, nullptr, nullptr, 107}, {108, "CONNECTED", nullptr, 0}, {109, "LDBNAME", nullptr, 0},
    {110, "PDBNAME", nullptr, 0}, {111, "DBTYPE", nullptr, 0}, {112, "FRAME-DB", nullptr, 0},
    {113, "FRAME-INDEX", nullptr, 0}, {114, "FRAME-NAME", nullptr, 0}, {115, "HAVING", nullptr, 0},
    {116, "LIKE", nullptr, 0}, {117, nullptr, nullptr, 20025}, {118, "MAX", nullptr, 0},
    {119, "MIN", nullptr, 0}, {120, "+", nullptr, 0}, {121, "SEEK", nullptr, 0}, {122, "TRIM", nullptr, 0},
    {123, "IS-ATTR-SPACE", nullptr, 0}, {124, "R-INDEX", nullptr, 0}, {125, "NUM-DBS", nullptr, 0},
    {126, "DBRESTRICTIONS", nullptr, 0}, {127, "NUM-ALIASES", nullptr, 0}, {128, "DAVEREDOZOS", nullptr, 0},
    {129, nullptr, nullptr, 20025}, {130, nullptr, nullptr, 20025}, {131, nullptr, nullptr, 52},
    {132, nullptr, nullptr, 1}, {133, "HAVING", nullptr, 0}, {134, "DBVERSION", nullptr, 0},
    {135, "PROGRAM-NAME", nullptr, 0}, {136, "SDBNAME", nullptr, 0}, {137, "DVZPATH", nullptr, 0},
    {138, "NUM-ENTRIES", nullptr, 0}, {139, "ALIAS", nullptr, 0}, {140, "_CBIT", nullptr, 0},
    {141, "_CONTROL", nullptr, 0}, {142, "LIBRARY", nullptr, 0}, {143, "MEMBER", nullptr, 0},
    {144, "GET-BYTE", "GETBYTE", 0}, {145, "PUT-BYTE", "PUTBYTE", 0}, {146, nullptr, nullptr, 20151},
    {147, "RAW", nullptr, 0}, {148, nullptr, nullptr, 20152}, {149, "ETIME", nullptr, 0},
    {150, "CONTAINS", nullptr, 0}, {151, "SUBSTITUTE", nullptr, 0}, {152, nullptr, nullptr, 1},
    {153, "CURRENT-LANGUAGE", nullptr, 0}, {154, "PROC-HANDLE", nullptr, 0}, {155, "PROC-STATUS", nullptr, 0},
    {156, "KEYWORD-ALL", nullptr, 0}, {157, nullptr, nullptr, 20507}, {158, nullptr, nullptr, 20148},
    {159, nullptr, nullptr, 159}, {160, "ZORUZEZ", nullptr, 0}, {161, "NEXT-VALUE", nullptr, 0},
    {162, "CURRENT-VALUE", nullptr, 0}, {163, nullptr, nullptr, 1}, {164, "LEFT-TRIM", nullptr, 0},
    {165, "RIGHT-TRIM", nullptr, 0}, {166, "REPLACE", nullptr, 0}, {167, nullptr, nullptr, 1},
    {168, nullptr, nullptr, 1}, {169, "CAN-QUERY", nullptr, 0}, {170, "CAN-SET", nullptr, 0},
    {171, "LIST-QUERY-ATTRS", nullptr, 0}, {172, "LIST-SET-ATTRS", nullptr, 0}, {173, "DEFINED", nullptr, 0},
    {174, "GET-DOUBLE", nullptr, 0}, {175, "PUT-DOUBLE", nullptr, 0}, {176, "GET-LONG", nullptr, 0},
    {177, "PUT-LONG", nullptr, 0}, {178, "GET-SHORT", nullptr, 0}, {179, "PUT-SHORT", nullptr, 0},
    {180, "OS-ERROR", nullptr, 0}, {181, nullptr, nullptr, 1}, {182, nullptr, nullptr, 1},
    {183, nullptr, nullptr, 1}, {184, nullptr, nullptr, 1}, {185, nullptr, nullptr, 1},
    {186, nullptr, nullptr, 1}, {187, nullptr, nullptr, 1}, {188, "SET-SIZE", nullptr, 0},
    {189, "GET-SIZE", nullptr, 0}, {190, "GET-FLOAT", nullptr, 0}, {191, "PUT-FLOAT", nullptr, 0},
    {192, "GET-STRING", nullptr, 0}, {193, "PUT-STRING", nullptr, 0}, {194, "GET-POINTER-VALUE", nullptr, 0},
    {195, "RETURN-VALUE", nullptr, 0}, {196, "VALID-HANDLE", nullptr, 0}, {197, "OS-DRIVES", nullptr, 0},
    {198, "OS-GETENV", nullptr, 0}, {199, "DVZVERSION", nullptr, 0}, {200, "LIST-EVENTS", nullptr, 0},
    {201, "VALID-EVENT", nullptr, 0}, {202, "LIST-WIDGETS", nullptr, 0}, {203, "TRANS", nullptr, 0},
    {204, "MACHINE-CLASS", nullptr, 0}, {206, nullptr, nullptr, 1}, {207, "_PCONTROL", nullptr, 0},
    {208, "IS-LEAD-BYTE", nullptr, 0}, {209, "NUM-RESULTS", nullptr, 0},
    {210, "CURRENT-RESULT-ROW", nullptr, 0}, {211, "CODEPAGE-CONVERT", nullptr, 0},
    {212, "QUERY-OFF-END", nullptr, 0}, {213, "WIDGET-HANDLE", nullptr, 0}, {214, nullptr, nullptr, 1},
    {215, nullptr, nullptr, 1}, {216, nullptr, nullptr, 1}, {217, nullptr, nullptr, 1},
    {218, "ROWID", nullptr, 0}, {219, "TO-ROWID", nullptr, 0}, {220, "DBCODEPAGE", nullptr, 0},
    {221, "DBCOLLATION", nullptr, 0}, {222, "GET-CODEPAGES", nullptr, 0}, {223, "GET-COLLATIONS", nullptr, 0},
    {224, "CURRENT-CHANGED", nullptr, 0}, {225, "RECORD-LENGTH", nullptr, 0},
    {226, "SET-POINTER-VALUE", nullptr, 0}, {227, "GET-UNSIGNED-SHORT", nullptr, 0},
    {228, "PUT-UNSIGNED-SHORT", nullptr, 0}, {229, "DBTASKID", nullptr, 0}, {230, "LDBNAME", nullptr, 0},
    {231, nullptr, nullptr, 1027}, {232, "CURSOR", nullptr, 0}, {233, nullptr, nullptr, 1019},
    {234, "DBPARAM", nullptr, 0}, {235, nullptr, nullptr, 1}, {236, "RGB-VALUE", nullptr, 0},
    {237, nullptr, nullptr, 1}, {238, nullptr, nullptr, 1}, {239, "COM-SELF", "COMPONENT-SELF", 0},
    {240, "LOAD-PICTURE", nullptr, 0}, {241, "COMPARES", nullptr, 0}, {242, "COLLATE", nullptr, 0},
    {243, "SET-BYTE-ORDER", nullptr, 0}, {244, "GET-BYTE-ORDER", nullptr, 0}, {245, "PUT-BITS", nullptr, 0},
    {246, "GET-BITS", nullptr, 0}, {247, "PUT-BYTES", nullptr, 0}, {248, "GET-BYTES", nullptr, 0},
    {249, "PUT-STRING", nullptr, 0}, {250, "GET-STRING", nullptr, 0}, {251, "FRAME-VALUE", nullptr, 0},
    {252, "FRAME-VALUE", nullptr, 0}, {253, "FRAME-VALUE", nullptr, 0}, {254, "FRAME-VALUE", nullptr, 0},
    {255, nullptr, nullptr, 1}, {256, nullptr, nullptr, 1}, {257, "QUOTER", nullptr, 0},
    {258, nullptr, nullptr, 1}, {259, "LOGICAL", nullptr, 0},
};
// The check counts rows and does not look at their numbers. A new operator needs a row with an op
// of its own as well as a larger kExprOperators; a repeated op would keep the count right while
// the later row overwrites the earlier one.
static_assert(std::size(kTokenRows) == kExprOperators - 2);  // 57 and 205 are no operators

// The resolved form of kTokenRows: two parallel arrays indexed by operator number, so that going
// from operator to token is one array read.
struct TokenColumn {
  // Zero-filled, so the numbers without a row, 57 and 205, keep 0 and exprOperatorToken answers
  // for them as it does for a number out of range.
  std::array<int, kExprOperators> token{};
  // 0 marks an operator with a single spelling.
  std::array<int, kExprOperators> alias{};
};

// The null test lets tokenColumn pass every row's alias without checking it first; a null name
// gives 0 and the keyword table is not consulted.
int keywordCode(const char* name) {
  return name ? kwTableCode(name, kKeywordTable.rows, kKeywordTable.count) : 0;
}

// Both public lookups go through here, so they see the same numbering. The reference stays good
// until the program ends, as it names a function-local static.
const TokenColumn& tokenColumn() {
  // Built on the first call and kept from then on; the language makes concurrent first callers
  // wait for the one that builds. The keyword table must be ready by that first call, since a
  // later change to it would not reach the column.
  static const TokenColumn column = [] {
    TokenColumn built;
    for (const TokenRow& row : kTokenRows) {
      // Row 69 stores the number of LAST-KEY here, while row 34 has no name and stores 20025
      // unchanged.
      built.token[static_cast<size_t>(row.op)] = row.name ? keywordCode(row.name) : row.code;
      // For row 69 this is the number of LASTKEY, so either spelling leads back to 69.
      built.alias[static_cast<size_t>(row.op)] = keywordCode(row.alias);
    }
    return built;
  }();
  return column;
}

}  // namespace

// Gives the main spelling's token, or 0 for a number out of range or without a row. A result of 1
// comes from the rows no token names, so it does not identify one operator.
int exprOperatorToken(int op) {
  return op < 0 || op >= kExprOperators ? 0 : tokenColumn().token[static_cast<size_t>(op)];
}

// The reverse of exprOperatorToken, by a linear search over both spellings; -1 means that the
// token names no operator. The two are not exact inverses: operator 120 gives the token of "+",
// and that token gives back 0.
int exprOperatorOfToken(int token) {
  // Zero must be turned away before the loop. Operator 0 has no alias and holds 0 in that array,
  // so a token of 0 would otherwise be answered with operator 0.
  if (token <= 0) return -1;
  const TokenColumn& column = tokenColumn();
  // The ascending order decides between operators that share a token: MAX ends the search at 7 and
  // does not get as far as 118.
  for (int op = 0; op < kExprOperators; ++op) {
    int named = column.token[static_cast<size_t>(op)];
    // The main and the second spelling are compared in the same step, so a lower operator's alias
    // is preferred to a higher operator's main token.
    if (named == token || column.alias[static_cast<size_t>(op)] == token) return op;
  }
  return -1;
}
