/*
 * Answers SQLTables and SQLColumns from a text file instead of the server, and can put owner names
 * in front of tables in a SELECT. TV_Load reads the file into the connection's store, cuts it into
 * strings in place and builds table and column rows that point into that text. A catalog call
 * loads the store if needed, turns the search patterns into regular expressions and leaves
 * pointers to the matching rows on the statement; the fetch functions then copy those rows out
 * block by block. The text, the rows and the selections therefore depend on one another's
 * lifetime.
 */
#include "drv_dvz/dvz_tableview.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "drv_dvz/dvz_rewrite.h"
#include "drv_dvz/dvz_shared.h"
#include "odbc/error_table.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

constexpr char kModule[] = "p-sql";

// What a desktop driver shows in a message box: a log line here.
void show(const char* text) { util_log(3, kModule, __LINE__, "%s", text); }

struct RegexFree {
  void operator()(RegProgram* program) const { std::free(program); }
};
using Regex = std::unique_ptr<RegProgram, RegexFree>;

// ---- the file -------------------------------------------------------------

// Reads the file into the text arena with the end mark; null when it
// cannot be read.
char* read_file(const std::string& path, MplArena* arena) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    util_log(3, kModule, __LINE__, "** TableView: file [%s] could not be opened for reading", path.c_str());
    return nullptr;
  }
  char* text = nullptr;
  try {
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) mpl_grow(arena, block, n);
    // Appended straight after the last byte, so a file without a final LF has the mark on its last
    // line, and the terminator stops the string searches below.
    mpl_grow(arena, "@", 2);  // the end mark and a terminator
    text = static_cast<char*>(mpl_finish(arena));
  } catch (const std::bad_alloc&) {
    // The exception ends here so that the file is still closed; text stays null and the caller
    // treats it as an unreadable file.
    show("** TableView: out of memory for buffer");
  }
  std::fclose(file);
  return text;
}

// A cursor over the loaded text that cuts it into fields in place.
class Lines {
 public:
  explicit Lines(char* text) : at_(text) {}

  char first() const { return *at_; }
  // Meant to be asked at the start of a line: a line that begins with "@" ends the text there,
  // while an "@" further along is ordinary data.
  bool at_end() const { return *at_ == '@' || *at_ == '\0'; }

  // The rest of the line (cut at its LF); false when the line has no LF.
  bool rest_of_line(char** field) {
    char* end = std::strchr(at_, '\n');
    if (!end) return false;
    *end = '\0';
    *field = at_;
    at_ = end + 1;
    return true;
  }
  // Skips to after the next "|" of the line.
  bool skip_field() {
    char* field = nullptr;
    return next_field(&field);
  }
  // The text up to the next "|" of the line; false when the line ends first.
  bool next_field(char** field) {
    // The search stops at LF as well, so a line with too few fields fails instead of borrowing
    // from the next one. On failure the cursor does not move and nothing is cut.
    char* end = at_ + std::strcspn(at_, "|\n");
    if (*end != '|') return false;
    *end = '\0';
    *field = at_;
    at_ = end + 1;
    return true;
  }
  // The last field of a line, or one that a "|" may follow.
  bool field_to_end(char** field, bool* more) {
    // Either separator is consumed, and more tells which it was: true means the cursor is still
    // inside the line, false that it stands at the next line. Text that ends without a separator
    // is refused.
    char* end = at_ + std::strcspn(at_, "|\n");
    if (*end == '\0') return false;
    *more = *end == '|';
    *end = '\0';
    *field = at_;
    at_ = end + 1;
    return true;
  }
  // Skips a line; false (at the end of the text) when it has no LF.
  bool skip_line() {
    char* ignored = nullptr;
    if (rest_of_line(&ignored)) return true;
    // Moving to the terminator makes at_end true, so loops that skip unknown lines cannot spin on
    // a last line without LF.
    at_ += std::strlen(at_);
    return false;
  }

 private:
  char* at_;
};

// Column values by the data-type digit of a field line.
void set_type(TableViewColumn& c, char digit, int32_t width, int32_t precision, int32_t decimals,
              bool decAsDouble) {
  auto set = [&c](const char* name, int16_t type, int32_t size, int32_t length) {
    c.typeName = name;
    c.dataType = c.sqlDataType = type;
    c.columnSize = size;
    c.bufferLength = length;
  };
  // Members not set here keep the 0 of the caller's initializer, which the fetch later shows as
  // NULL. Digit 5 with precision 10 and decimals 2 becomes type 8 with length 8 when decimals are
  // reported as doubles, otherwise type 3 with length 53; size 10, digits 2 and radix 10 are the
  // same in both.
  switch (digit) {
    case '1':
      set("CHARACTER", 12, width, width);
      c.charOctetLength = width;
      break;
    case '2':
      set("DATE", 9, 10, 6);
      c.datetimeSub = 1;
      break;
    case '3':
      set("LOGICAL", -7, 1, 1);
      break;
    case '4':
      set("INTEGER", 4, precision, 4);
      c.numPrecRadix = 10;
      break;
    case '5':
      set("DECIMAL", decAsDouble ? 8 : 3, precision, decAsDouble ? 8 : 53);
      c.decimalDigits = static_cast<int16_t>(decimals);
      c.numPrecRadix = 10;
      break;
    case '7':
      set("RECID", 4, precision, 4);
      c.numPrecRadix = 10;
      break;
    case '8':
      set("RAW", -3, 0, 1);
      break;
    default: {
      set("UNKNOWN", -3, 0, 0);
      char text[64];
      // An empty type field arrives as a NUL, which would cut the message short, so it is shown as
      // "?".
      std::snprintf(text, sizeof text, "** TableView: unknown datatype %c", digit ? digit : '?');
      show(text);
      break;
    }
  }
}

// F|name|digit|width|precision|decimals|nullable|remarks[|default|position]
bool parse_field(Lines& lines, const char* owner, const char* table, bool decAsDouble, MplArena* arena) {
  char *name, *type, *width, *precision, *decimals, *nullable, *remarks;
  // The calls must run in the order of the fields, since each moves the cursor. For
  // F|amount|5|0|10|2|y|Total|0|3 the first call drops the F, the next six take amount to y, then
  // remarks is Total, the default is 0 and the position 3.
  if (!lines.skip_field() || !lines.next_field(&name) || !lines.next_field(&type) ||
      !lines.next_field(&width) || !lines.next_field(&precision) || !lines.next_field(&decimals) ||
      !lines.next_field(&nullable))
    return false;
  bool more = false;
  if (!lines.field_to_end(&remarks, &more)) return false;
  char* columnDefault = nullptr;
  char* position = nullptr;
  if (more) {
    if (!lines.field_to_end(&columnDefault, &more)) return false;
    if (more && !lines.rest_of_line(&position)) return false;
  }
  TableViewColumn c{};
  c.owner = owner;
  c.table = table;
  c.name = name;
  set_type(c, type[0], std::atoi(width), std::atoi(precision), std::atoi(decimals), decAsDouble);
  // Just a lower-case y makes the column nullable; any other text, or an empty field, means NO.
  const bool isNullable = nullable[0] == 'y';
  c.nullable = isNullable ? 1 : 0;
  c.isNullable = isNullable ? "YES" : "NO";
  c.remarks = remarks;
  c.columnDefault = columnDefault ? columnDefault : "";
  c.ordinalPosition = position ? std::atoi(position) : 0;
  // The row is appended as raw bytes and its strings stay pointers into the file's text, so the
  // text arena must live as long as the rows.
  mpl_grow(arena, &c, sizeof c);
  return true;
}

const char* type_text(char letter) {
  switch (letter) {
    case 'T': return "TABLE";
    case 'V': return "VIEW";
    case 'S': return "SYSTEM TABLE";
    default: return nullptr;
  }
}

enum class Parse { kDone, kError };

// The whole text into the store's two row arenas.
Parse parse(Lines& lines, TableViewStore& store, bool decAsDouble) {
  // Two levels of groups, each closed by a "." line. For the lines L|SALES, T|customer|Customers,
  // F|..., "." and ".", the first dot closes the table and the second the owner.
  while (!lines.at_end()) {
    if (lines.first() != 'L') {
      lines.skip_line();
      continue;
    }
    char* ownerLine = nullptr;
    if (!lines.rest_of_line(&ownerLine)) return Parse::kError;
    // Skips the letter and its separator: L|SALES gives SALES. A shorter line gives an empty
    // owner.
    const char* owner = std::strlen(ownerLine) >= 2 ? ownerLine + 2 : "";
    // The owner's table groups, up to its "." line.
    for (;;) {
      // The text may end inside a group; the rows gathered so far are then kept as a complete
      // result.
      if (lines.at_end()) return Parse::kDone;
      if (lines.first() == '.') {
        if (!lines.skip_line()) return Parse::kError;
        break;
      }
      const char* type = type_text(lines.first());
      if (!type) {
        show("** TableView: unknown record type");
        return Parse::kError;
      }
      char *name, *remarks;
      if (!lines.skip_field() || !lines.next_field(&name) || !lines.rest_of_line(&remarks)) return Parse::kError;
      TableViewTable t{owner, name, type, remarks};
      mpl_grow(&store.tables, &t, sizeof t);
      ++store.tableCount;
      // Its fields, up to the table's "." line.
      for (;;) {
        if (lines.at_end()) return Parse::kDone;
        if (lines.first() == '.') {
          if (!lines.skip_line()) return Parse::kError;
          break;
        }
        if (lines.first() != 'F') {
          // Unknown lines among the fields are passed over, whereas an unknown letter where a
          // table is expected stops the whole load.
          lines.skip_line();
          continue;
        }
        if (!parse_field(lines, owner, name, decAsDouble, &store.columns)) return Parse::kError;
        ++store.columnCount;
      }
    }
  }
  return Parse::kDone;
}

DvzConnection* connection_of(DvzStatement* statement) {
  return static_cast<DvzConnection*>(statement->connection);
}

// ---- the catalog answers ----------------------------------------------------

constexpr DvzResultColumn kTableColumns[] = {
    DVZ_TextColumn("TABLE_CAT", 32), DVZ_TextColumn("TABLE_SCHEM", 32), DVZ_TextColumn("TABLE_NAME", 32),
    DVZ_TextColumn("TABLE_TYPE", 16), DVZ_TextColumn("REMARKS", 255),
};
constexpr DvzResultColumn kColumnColumns[] = {
    DVZ_TextColumn("TABLE_CAT", 32),       DVZ_TextColumn("TABLE_SCHEM", 32),
    DVZ_TextColumn("TABLE_NAME", 32),      DVZ_TextColumn("COLUMN_NAME", 32),
    DVZ_SmallIntColumn("DATA_TYPE"),       DVZ_TextColumn("TYPE_NAME", 32),
    DVZ_IntegerColumn("COLUMN_SIZE"),      DVZ_IntegerColumn("BUFFER_LENGTH"),
    DVZ_SmallIntColumn("DECIMAL_DIGITS"),  DVZ_SmallIntColumn("NUM_PREC_RADIX"),
    DVZ_SmallIntColumn("NULLABLE"),        DVZ_TextColumn("REMARKS", 255),
    DVZ_TextColumn("COLUMN_DEF", 255),     DVZ_SmallIntColumn("SQL_DATA_TYPE"),
    DVZ_SmallIntColumn("SQL_DATETIME_SUB"), DVZ_IntegerColumn("CHAR_OCTET_LENGTH"),
    DVZ_IntegerColumn("ORDINAL_POSITION"), DVZ_TextColumn("IS_NULLABLE", 255),
};

// The type expression of SQLTables' type list: the types the list names
// ('VIEW', or VIEW), as alternatives of their own; any type when it names
// none.
Regex type_expression(const char* list) {
  static constexpr struct {
    const char* quoted;
    const char* plain;
    const char* alternative;
  } kTypes[] = {
      {"'VIEW'", "VIEW", "^VIEW$"},
      {"'TABLE'", "TABLE", "^TABLE$"},
      {"'SYSTEM TABLE'", "SYSTEM TABLE", "^SYSTEM TABLE$"},
  };
  // Each alternative is anchored on its own, so TABLE does not also select SYSTEM TABLE. A list
  // naming TABLE and VIEW gives ^VIEW$|^TABLE$, in the order of the array and not of the list.
  std::string expression;
  for (const auto& type : kTypes) {
    if (!list_index(list, type.quoted) && !list_index(list, type.plain)) continue;
    if (!expression.empty()) expression += '|';
    expression += type.alternative;
  }
  return Regex(re_compile(expression.empty() ? ".*" : expression.c_str()));
}

// A catalog call: resets the statement, gives it the result columns and
// the fetch source, loads the file when the connection has no rows yet and
// selects the rows `wanted` accepts. 21 for an unknown statement, else 0
// (or 16 from the result columns).
template <typename Row, size_t N, typename Wanted>
int catalog_answer(BackendHandle handle, const DvzResultColumn (&columns)[N], int32_t source,
                   Row* TableViewStore::*rows, int32_t TableViewStore::*count, const Wanted& wanted) {
  DvzStatement* statement = DVZ_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  DVZ_ResetStatement(statement);
  if (int rc = DVZ_SetResultColumns(statement, columns, static_cast<int>(N)); rc != 0) return rc;
  statement->fetchSource = source;
  statement->position = 0;
  TableViewStore& store = connection_of(statement)->tableView;
  // The file is read on the first catalog call and shared by the connection's statements
  // afterwards; a failed load leaves the store unloaded, so the next call tries again.
  if (!store.loaded()) TV_Load(statement);
  if (!store.loaded()) {
    show("** TableView: information not present");
    // The call still succeeds, and the result columns set above remain available to describe.
    return 0;
  }
  for (int32_t i = 0; i < store.*count; ++i) {
    const Row* row = &(store.*rows)[i];
    if (!wanted(*row)) continue;
    // The address of the row is stored, not the row. The store must therefore stay loaded and
    // unmoved until the statement has fetched its selection. An allocation failure here is caught
    // in TV_Tables or TV_Columns.
    mpl_grow(&statement->selection, &row, sizeof row);
    ++statement->selectedCount;
  }
  statement->selected = static_cast<const void**>(mpl_finish(&statement->selection));
  return 0;
}

// The selected rows from the statement's position, up to `rows`, each
// written by `fill`.
template <typename Row>
int fetch_selected(DvzStatement* statement, int32_t rows, Dataset* dataset, auto&& fill) {
  *dataset = Dataset{};
  if (rows <= 0) return 0;
  if (DatasetInitFromColDescs(statement->columns, statement->columnCount, rows, dataset) != 0) {
    DatasetFree(dataset);
    return DRVERR_MEMORY;
  }
  int32_t n = 0;
  // The position lives in the statement, so successive calls continue where the last one stopped:
  // 5 selected rows fetched 3 at a time give 3, 2 and then 0.
  for (; n < rows && statement->position < statement->selectedCount; ++n, ++statement->position) {
    const Row& row = *static_cast<const Row*>(statement->selected[statement->position]);
    if (int rc = fill(dataset, n, row); rc != 0) {
      DatasetFree(dataset);
      return rc;
    }
  }
  dataset->rowCount = n;
  return 0;
}

int fill_table(Dataset* d, int32_t r, const TableViewTable& t) {
  // The file has no catalog names, so TABLE_CAT is NULL in each row; the columns after it become
  // NULL when their text is empty.
  int rc = DVZ_SetTextCell(d, 0, r, DVZ_NULL_TEXT);
  if (rc == 0) rc = DVZ_SetTextCellTV(d, 1, r, t.owner);
  if (rc == 0) rc = DVZ_SetTextCellTV(d, 2, r, t.name);
  if (rc == 0) rc = DVZ_SetTextCellTV(d, 3, r, t.type);
  if (rc == 0) rc = DVZ_SetTextCellTV(d, 4, r, t.remarks);
  return rc;
}

int fill_column(Dataset* d, int32_t r, const TableViewColumn& c) {
  int rc = DVZ_SetTextCell(d, 0, r, DVZ_NULL_TEXT);
  const char* texts[] = {c.owner, c.table, c.name, c.typeName, c.remarks, c.columnDefault, c.isNullable};
  const int textColumns[] = {1, 2, 3, 5, 11, 12, 17};
  // The index arrays pair with the value arrays by position and must be changed together. With
  // columns 0 and 10 written separately, they cover the 18 columns of kColumnColumns once each.
  for (size_t i = 0; i < std::size(texts) && rc == 0; ++i) rc = DVZ_SetTextCellTV(d, textColumns[i], r, texts[i]);
  const int32_t numbers[] = {c.dataType,  c.columnSize,  c.bufferLength,    c.decimalDigits,  c.numPrecRadix,
                             c.sqlDataType, c.datetimeSub, c.charOctetLength, c.ordinalPosition};
  const int numberColumns[] = {4, 6, 7, 8, 9, 13, 14, 15, 16};
  for (size_t i = 0; i < std::size(numbers) && rc == 0; ++i) rc = DVZ_SetIntCellTV(d, numberColumns[i], r, numbers[i]);
  // NULLABLE 0 (no nulls) is an answer of its own, never NULL.
  if (rc == 0) rc = DVZ_SetIntCell(d, 10, r, c.nullable);
  return rc;
}

}  // namespace

void TV_Load(DvzStatement* statement) {
  DvzConnection* c = connection_of(statement);
  TableViewStore& store = c->tableView;
  // Starts from an empty store, because the rows of an earlier load point into the text that is
  // about to be replaced.
  store.clear();
  char* text = read_file(c->tableViewPath, &store.text);
  if (!text) {
    store.clear();
    return;
  }
  try {
    Lines lines(text);
    if (parse(lines, store, c->settings.decAsDouble != 0) == Parse::kError) {
      show("** TableView: error on read");
      store.clear();
      return;
    }
    // A sentinel byte each keeps the arrays non-null when a file has none.
    mpl_grow(&store.tables, "", 1);
    mpl_grow(&store.columns, "", 1);
    // The row pointers are taken after the last append, when the arrays can no longer grow. The
    // counts exclude the extra byte, so it is not read as a row.
    store.tableRows = static_cast<TableViewTable*>(mpl_finish(&store.tables));
    store.columnRows = static_cast<TableViewColumn*>(mpl_finish(&store.columns));
  } catch (const std::bad_alloc&) {
    show("** TableView: out of memory for buffer");
    store.clear();
  }
}

// Turns an ODBC search pattern into an anchored, upper-case expression: cust_a% becomes
// ^CUST.A.*$. An absent or empty pattern gives null, which TV_MatchUpper takes as no restriction.
// The caller frees the result with free.
RegProgram* TV_PatternToRegex(const char* pattern) {
  if (!pattern || !*pattern) return nullptr;
  auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::string expression = "^";
  for (const char* p = pattern; *p; ++p) {
    const char c = *p;
    if (word(c)) {
      expression += upper(c);
    } else if (c == '\\') {
      if (!p[1]) break;  // a trailing escape is dropped
      ++p;
      // Letters, digits and the underscore are literal in the expression and go in bare; other
      // escaped characters keep a backslash. So a\_b becomes ^A_B$ and matches a real underscore
      // only.
      if (!word(*p) && *p != '_') expression += '\\';
      expression += upper(*p);
    } else if (c == '_') {
      expression += '.';
    } else if (c == '%') {
      expression += ".*";
    } else {
      expression.append("\\").append(1, c);
    }
  }
  expression += '$';
  return re_compile(expression.c_str());
}

// The value is upper-cased to suit the expressions built above, which makes the match
// case-insensitive. An empty value matches any pattern, so tables listed without an owner are
// found whatever owner is asked for.
int TV_MatchUpper(const char* value, RegProgram* expression) {
  if (!expression || !value || !*value) return 1;
  std::string upper(value);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return re_exec(expression, upper.c_str());
}

int TV_Tables(BackendHandle handle, const CatalogArgs* args) {
  try {
    // Built inside the try block because the pattern strings can run out of memory; the owning
    // pointers free the programs on each way out.
    Regex owner(TV_PatternToRegex(args->texts[CAT_OWNER]));
    Regex name(TV_PatternToRegex(args->texts[CAT_NAME]));
    Regex types = type_expression(args->texts[CAT_TABLE_TYPES]);
    return catalog_answer(handle, kTableColumns, DVZ_FETCH_TV_TABLES, &TableViewStore::tableRows,
                          &TableViewStore::tableCount, [&](const TableViewTable& t) {
                            return TV_MatchUpper(t.owner, owner.get()) && TV_MatchUpper(t.name, name.get()) &&
                                   re_exec(types.get(), t.type);
                          });
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
}

int TV_Columns(BackendHandle handle, const CatalogArgs* args) {
  try {
    Regex owner(TV_PatternToRegex(args->texts[CAT_OWNER]));
    Regex table(TV_PatternToRegex(args->texts[CAT_NAME]));
    Regex column(TV_PatternToRegex(args->texts[CAT_COLUMN]));
    return catalog_answer(handle, kColumnColumns, DVZ_FETCH_TV_COLUMNS, &TableViewStore::columnRows,
                          &TableViewStore::columnCount, [&](const TableViewColumn& c) {
                            return TV_MatchUpper(c.owner, owner.get()) && TV_MatchUpper(c.table, table.get()) &&
                                   TV_MatchUpper(c.name, column.get());
                          });
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
}

int TV_FetchTables(DvzStatement* statement, int32_t rows, Dataset* dataset) {
  return fetch_selected<TableViewTable>(statement, rows, dataset, fill_table);
}

int TV_FetchColumns(DvzStatement* statement, int32_t rows, Dataset* dataset) {
  return fetch_selected<TableViewColumn>(statement, rows, dataset, fill_column);
}

namespace {

bool qualifier_wanted() {
  // The environment is read once per process, at the first call; later changes to the variable
  // have no effect.
  static const bool wanted = [] {
    const char* value = std::getenv("TABLEVIEW_QUALIFIER");
    return value && (value[0] == 'Y' || value[0] == 'y');
  }();
  return wanted;
}

const TableViewTable* find_table(const TableViewStore& store, std::string_view name) {
  for (int32_t i = 0; i < store.tableCount; ++i) {
    const char* t = store.tableRows[i].name;
    // Equal lengths are required first, since the name is a slice of the statement without a
    // terminator and a plain prefix must not match.
    if (std::strlen(t) == name.size() && strncasecmp(t, name.data(), name.size()) == 0) return &store.tableRows[i];
  }
  return nullptr;
}

// The table list after one " FROM ": each name with its owner in front;
// the list ends at anything other than a comma after a name. Returns the
// position after what was handled.
size_t qualify_list(std::string_view text, size_t at, const TableViewStore& store, std::string& out) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (;;) {
    size_t end = at;
    while (end < text.size() && !blank(text[end]) && text[end] != ',') ++end;
    std::string_view name = text.substr(at, end - at);
    // The whole word is compared with the bare table names, so a name already written with its
    // owner is not found and passes through unchanged. A known customer owned by SALES becomes
    // SALES.customer, in the spelling of the statement.
    if (const TableViewTable* t = name.empty() ? nullptr : find_table(store, name))
      out.append(t->owner).append(".");
    out += name;
    at = end;
    if (at < text.size() && blank(text[at])) {
      while (at < text.size() && blank(text[at])) ++at;
      // A run of blanks after a name shrinks to one space, while blanks after a comma are copied
      // as they are.
      out += ' ';
    }
    // An alias or a keyword after the name also ends the list; the caller copies the text from
    // here on.
    if (at >= text.size() || text[at] != ',') return at;
    out += ',';
    ++at;
    while (at < text.size() && blank(text[at])) out += text[at++];
  }
}

}  // namespace

void DVZ_QualifyTables(DvzStatement* statement) {
  if (!qualifier_wanted()) return;
  DvzConnection* c = connection_of(statement);
  if (!c->tableView.loaded()) TV_Load(statement);
  const std::string& text = statement->text.translated;
  if (statement->text.kind != DVZ_SQL_SELECT || DVZ_FindUnquoted(text, " FROM ") == std::string::npos) return;
  try {
    std::string out;
    size_t at = 0;
    // Each round copies the text up to and including the 6 characters of " FROM ", then lets
    // qualify_list handle the names and say where to resume. The search skips quoted text, so a
    // FROM inside a literal is left alone, and later ones, as in a subquery, get their own round.
    for (size_t from; (from = DVZ_FindUnquoted(text, " FROM ", at)) != std::string::npos;) {
      out.append(text, at, from + 6 - at);
      at = qualify_list(text, from + 6, c->tableView, out);
    }
    out.append(text, at, std::string::npos);
    // The new text replaces the old one after it is complete, because text and the slices taken
    // from it refer to the string being replaced.
    statement->text.translated = std::move(out);
  } catch (const std::bad_alloc&) {
    // The statement keeps its unqualified text.
  }
}
