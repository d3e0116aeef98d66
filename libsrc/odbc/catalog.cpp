/*
 * Runs the ODBC catalog functions from one table of differences. Catalog_Run takes the function's
 * row of kCalls, closes the statement's earlier result, checks the texts against the row, copies
 * them and calls the row's back-end operation through Stmt_OpenResult. The record handed over
 * points into locals of Catalog_Run, so its texts last only until that returns. SQLTables' type
 * list alone takes a separate path, through Catalog_TableTypes, which rewrites it as quoted items.
 */
#include "odbc/catalog.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "odbc/error_table.h"
#include "odbc/statement.h"
#include "odbc/trace.h"
#include "util/strutil.h"
#include "util/utf8.h"

namespace {

using CatalogOp = int (*)(BackendHandle, const CatalogArgs*);

constexpr unsigned bit(int n) { return 1u << n; }

// What sets one catalog function apart from the others.
struct CatalogCall {
  // A member pointer, so that one row serves whichever operations table the statement's connection
  // carries.
  CatalogOp DriverOps::*slot;
  int textCount;
  unsigned required;  // bit n: text n may not be null
  unsigned wildcard;  // bit n: a null text n asks for every name ("%")
  bool tableTypes;    // the last text is SQLTables' table-type list
  // The trace line names the texts it shows, then the numbers; a call
  // without labels writes no line.
  std::array<const char*, 4> textLabels;
  std::array<const char*, 2> numberLabels;
};

constexpr std::array<const char*, 4> kNameLabels{"Qualifier", "Owner", "Name", nullptr};
constexpr std::array<const char*, 4> kColumnLabels{"Qualifier", "Owner", "Name", "Column"};
constexpr std::array<const char*, 4> kTablesLabels{"Qualifier", "Owner", "Name", "Type"};
constexpr unsigned kOwnerAndName = bit(CAT_OWNER) | bit(CAT_NAME);

// In CatalogFunction order.
constexpr CatalogCall kCalls[] = {
    {&DriverOps::DRV_DDColumnPrivileges, 4, bit(CAT_NAME), bit(CAT_COLUMN), false, kColumnLabels,
     {}},
    {&DriverOps::DRV_DDColumns, 4, 0, kOwnerAndName | bit(CAT_COLUMN), false, kColumnLabels, {}},
    {&DriverOps::DRV_DDForeignKeys, 6, 0, 0, false, {}, {}},
    {&DriverOps::DRV_DDPrimaryKeys, 3, bit(CAT_NAME), 0, false, kNameLabels, {}},
    {&DriverOps::DRV_DDProcedureColumns, 4, 0, kOwnerAndName | bit(CAT_COLUMN), false, {}, {}},
    {&DriverOps::DRV_DDProcedures, 3, 0, kOwnerAndName, false, {}, {}},
    {&DriverOps::DRV_DDSpecialColumns, 3, bit(CAT_NAME), 0, false, kNameLabels, {}},
    {&DriverOps::DRV_DDStatistics, 3, bit(CAT_NAME), 0, false, kNameLabels,
     {"Unique", "Accuracy"}},
    {&DriverOps::DRV_DDTablePrivileges, 3, 0, kOwnerAndName, false, kNameLabels, {}},
    {&DriverOps::DRV_DDTables, 4, 0, kOwnerAndName, true, kTablesLabels, {}},
};

// Catches a missing row but not two rows in the wrong order, which would send one function's call
// to another's operation.
static_assert(std::size(kCalls) == static_cast<size_t>(CatalogFunction::Tables) + 1,
              "one row per catalog function");

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

bool length_valid(SQLSMALLINT length) { return length >= 0 || length == SQL_NTS; }

// Every length non-negative or SQL_NTS (SQLTables included: a negative
// length would otherwise read an unterminated text to its end), and every
// required text present.
bool arguments_valid(const CatalogCall& call, std::initializer_list<CatalogText> texts) {
  int i = 0;
  for (const CatalogText& t : texts) {
    if (!length_valid(t.length())) return false;
    if ((call.required & bit(i)) && !t.text()) return false;
    ++i;
  }
  return true;
}

// Turns a failed copy into an exception; the copies already made are freed by their HeapText
// owners as it unwinds.
HeapText checked(char* copy) {
  if (!copy) throw std::bad_alloc();
  return HeapText(copy);
}

// A name or pattern: one pair of enclosing quotes goes; a missing pattern
// asks for every name where the function says so, else it is empty.
HeapText copy_name(const CatalogCall& call, int index, const CatalogText& t) {
  char* copy = nullptr;
  if (!t.text() && (call.wildcard & bit(index)))
    StrDupLen(&copy, "%", SQL_NTS);
  else
    StrDupLenUnquoted(&copy, t.text(), t.length());
  return checked(copy);
}

// A missing text is shown as '', just like an empty one.
void trace_arguments(const CatalogCall& call, const CatalogArgs& args) {
  if (!call.textLabels[0] || !Trace_On()) return;
  std::string line;
  for (int i = 0; i < 4 && call.textLabels[i]; ++i) {
    const char* text = args.texts[i];
    line.append(line.empty() ? "" : " ")
        .append(call.textLabels[i])
        .append("='")
        .append(text ? text : "")
        .append("'");
  }
  for (int i = 0; i < 2 && call.numberLabels[i]; ++i)
    line.append(" ").append(call.numberLabels[i]).append("=").append(
        std::to_string(args.numbers[i]));
  Trace_Write(line);
}

SQLRETURN refuse(Statement* stmt, int code) {
  stmt->diag.pendingError = code;
  return SQL_ERROR;
}

// Whole items of a normalised list, quotes included.
bool has_item(std::string_view list, std::string_view item) {
  while (true) {
    size_t comma = list.find(',');
    // Without a comma left, substr(0, npos) is the whole rest, so the last item is compared too.
    // Whole items must match: 'SYSTEM TABLE' does not count as 'TABLE'.
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string normalised_item(std::string_view item) {
  size_t first = item.find_first_not_of(kBlanks);
  item.remove_prefix(first == std::string_view::npos ? item.size() : first);
  std::string out;
  for (char c : item)
    if (c != '\'') out += c;
  // Trailing blanks go after the quotes, so blanks before a closing quote go too: 'VIEW ' becomes
  // 'VIEW'. For a blank item find_last_not_of gives npos, npos + 1 is 0, and the result is a pair
  // of quotes with nothing between.
  out.erase(out.find_last_not_of(kBlanks) + 1);
  return "'" + out + "'";
}

std::string normalised_types(std::string_view list) {
  if (list.empty()) return {};
  // Only the very first character is tested: "%,TABLE" gives "%", while " %" is an ordinary item
  // and gives "'%'".
  if (list.front() == '%') return "%";
  std::string out;
  while (true) {
    size_t comma = list.find(',');
    // Each item adds at least its two quotes, so a non-empty string means that an item came
    // before, even a blank one: "TABLE,,VIEW" gives "'TABLE','','VIEW'".
    if (!out.empty()) out += ',';
    out += normalised_item(list.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

CatalogText::CatalogText(const SQLWCHAR* text, SQLSMALLINT length) : length_(length) {
  // A null text stays null instead of becoming an empty string, so the checks for required texts
  // and the "%" substitution still see it as missing.
  if (!text || !length_valid(length)) return;
  converted_.emplace(utf8_StringWN(text, length == SQL_NTS ? UTIL_NTS : long{length}));
  length_ = SQL_NTS;
}

std::optional<std::string> Catalog_TableTypes(std::optional<std::string_view> list,
                                              uint32_t connectionFlags) {
  std::optional<std::string> types;
  if (list) types = normalised_types(*list);
  if ((connectionFlags & CONN_INCLUDE_VIEWS) && types && has_item(*types, "'TABLE'") &&
      !has_item(*types, "'VIEW'"))
    *types += ",'VIEW'";
  // Comes last so that it overrides an added 'VIEW'; it also turns a missing list into an empty
  // one.
  if (connectionFlags & CONN_INCLUDE_ALL) types = std::string();
  return types;
}

SQLRETURN Catalog_Run(Statement* stmt, CatalogFunction function,
                      std::initializer_list<CatalogText> texts, uint16_t number0, uint16_t number1,
                      int32_t nullable) {
  const CatalogCall& call = kCalls[static_cast<int>(function)];
  Stmt_Close(stmt);
  // The close returns nothing that is looked at here; an error it left pending ends the call
  // before any argument is examined.
  if (stmt->diag.pendingError) return SQL_ERROR;
  if (stmt->state != 1) return refuse(stmt, DRVERR_SEQUENCE);
  Stmt_ForgetResult(stmt);
  if (static_cast<int>(texts.size()) != call.textCount || !arguments_valid(call, texts))
    return refuse(stmt, DRVERR_INVALID_ARGUMENT);

  CatalogArgs args{};
  args.textCount = call.textCount;
  args.numbers[0] = number0;
  args.numbers[1] = number1;
  args.nullable = nullable;
  // The record holds raw pointers into these copies. The vector may grow and move its owners, but
  // the heap blocks they own stay put, so earlier pointers remain good.
  std::vector<HeapText> copies;
  std::optional<std::string> types;
  int index = 0;
  for (const CatalogText& t : texts) {
    if (call.tableTypes && index == call.textCount - 1) {
      // Copied as given (no quote removal), then normalised below.
      if (t.text())
        types.emplace(t.text(), t.length() == SQL_NTS ? std::strlen(t.text())
                                                      : static_cast<size_t>(t.length()));
    } else {
      copies.push_back(copy_name(call, index, t));
      args.texts[index] = copies.back().get();
    }
    ++index;
  }
  if (call.tableTypes) {
    args.texts[call.textCount - 1] = types ? types->c_str() : nullptr;
    trace_arguments(call, args);
    // The trace above shows the list as the application gave it. Assigning the rewritten list can
    // invalidate the pointer stored for the trace, so the record is pointed at the new string
    // afterwards.
    types = Catalog_TableTypes(types, stmt->connection->flags);
    args.texts[call.textCount - 1] = types ? types->c_str() : nullptr;
  } else {
    trace_arguments(call, args);
  }

  int rc = Stmt_OpenResult(stmt, [&](BackendHandle h) { return (stmt->connection->ops.*call.slot)(h, &args); });
  return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
}
