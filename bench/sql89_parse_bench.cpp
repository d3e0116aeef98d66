// Times the SQL-89 grammar-table parser: 10,000 generated statements of
// mixed shapes parsed from their text, beside the cursor library's SQL
// analyser and SQLite's sqlite3_prepare_v2 on the same texts; then single
// statements of 1,000 to 64,000 tokens, whose time per token stays flat
// when the parse is linear.
//
//   kv_sql89_parse_bench [--runs N]   (default 3; the best run is shown)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/front/classify.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/support/heap.h"
#include "scrs/sql_analyser.h"

namespace {

// Statement shapes every contender accepts, over t(a, b, c, d) and u(a, b).
const char* const kShapes[] = {
    "SELECT a, b FROM t WHERE a = %d AND b > %d",
    "SELECT DISTINCT a FROM t WHERE c BETWEEN %d AND %d ORDER BY a",
    "SELECT a, COUNT(*) FROM t WHERE b < %d GROUP BY a HAVING COUNT(*) > %d",
    "SELECT t.a, u.b FROM t, u WHERE t.a = u.a AND t.b IN (%d, %d, 3)",
    "SELECT a FROM t WHERE EXISTS (SELECT b FROM u WHERE u.a = %d) OR a = %d",
    "INSERT INTO t (a, b, c, d) VALUES (%d, %d, 'x', NULL)",
    "UPDATE t SET a = %d, b = b + 1 WHERE c = %d",
    "DELETE FROM t WHERE a = %d OR b = %d",
    "SELECT a FROM t UNION ALL SELECT b FROM u WHERE a > %d AND b < %d",
};

// Cycles through the nine shapes, each of which must hold exactly two %d for the two numbers
// passed below. For i = 10 the shape is 10 % 9 = 1 and the numbers are 10 and 70, giving "SELECT
// DISTINCT a FROM t WHERE c BETWEEN 10 AND 70 ORDER BY a".
std::vector<std::string> mixedStatements(int count) {
  std::vector<std::string> out;
  char text[512];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, kShapes[i % std::size(kShapes)], i, i * 7 % 1000);
    out.emplace_back(text);
  }
  return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the shortest of the runs, which is the one least disturbed by other load. The first parse
// that returns false ends the series with -1, so callers test for a negative time. It needs runs
// >= 1, since with none the 1e9 starting value would come back.
template <typename Parse>
double bestOf(int runs, Parse parse) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    if (!parse()) return -1;
    best = std::min(best, secondsSince(start));
  }
  return best;
}

bool parseAllOurs(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    TokenRecord record{};
    char* input = nullptr;
    ParseNode* root = cmpParseText(text.c_str(), 0, false, &input, &record, false);
    // The buffers are released on every pass, refused statements included, so this cost is part of
    // the time. After the pool reset, root is only compared with nullptr and must not be followed.
    utHeapFree(record.tokens);
    utHeapFree(record.attrs);
    utHeapFree(input);
    cmpTreePoolReset();
    if (root == nullptr) {
      std::fprintf(stderr, "grammar parser refused: %s\n", text.c_str());
      return false;
    }
  }
  return true;
}

// The analyser refuses some statement kinds (its language is not SQL-89);
// those still count, as the time spent deciding.
int analyserRefusals = 0;

bool parseAllAnalyser(const std::vector<std::string>& texts) {
  // Starting again from 0 on each pass keeps the count to one pass over the texts, however many
  // runs bestOf makes.
  analyserRefusals = 0;
  for (const std::string& text : texts) {
    SqlAnalysis analysis;
    SCR_AnalysisInit(&analysis);
    if (SCR_AnalyseSQL(&analysis, text.c_str(), 0, 1) != 0) ++analyserRefusals;
    SCR_AnalysisClear(&analysis);
  }
  return true;
}

// Compiles each text without stepping it. SQLite resolves names while preparing, so db must
// already hold tables t and u.
bool parseAllSqlite(sqlite3* db, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite refused: %s: %s\n", text.c_str(), sqlite3_errmsg(db));
      return false;
    }
    sqlite3_finalize(statement);
  }
  return true;
}

// One SELECT whose WHERE clause has about `tokens` tokens, parsed from
// buffers large enough for it.
double parseLong(int tokens, int runs) {
  std::string text = "SELECT a FROM t WHERE a = 0";
  // Estimates three characters a token. Each added term is four tokens, so for 1000 the loop stops
  // at 3003 characters, after 257 terms and 8 + 4 * 257 = 1036 tokens.
  for (int i = 1; static_cast<int>(text.size()) / 3 < tokens; ++i) text += " AND a = " + std::to_string(i);
  // The buffers are made once, outside the timed lambda, so their allocation is not measured.
  std::vector<SourceToken> array(static_cast<size_t>(tokens) * 2 + 16);
  std::vector<TokenAttr> attrs(array.size());
  std::vector<char> input(text.size() * 2 + 64);
  return bestOf(runs, [&] {
    cmpsrcPushText(text.c_str(), false);
    // The record borrows the vectors' storage, so unlike in parseAllOurs nothing here goes to
    // utHeapFree. It is built anew for each run so that its count starts at 0.
    TokenRecord record{array.data(), attrs.data(), 0};
    cmpScanSource(input.data(), &record, static_cast<int>(array.size()) - 1, static_cast<int>(input.size()) - 8);
    cmpsrcCloseAll();
    cmpClassifyTokens(&record);
    ParseNode* root = cmpParse(record.tokens, kRootDataManipulation, record.count - 1, cmpTreePool());
    cmpTreePoolReset();
    return root != nullptr;
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      // Text that is not a number becomes 0 in atoi and is raised to 1, the least bestOf can work
      // with.
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
  // Loaded once ahead of all timing, so the figures leave this cost out.
  cmpLoadGrammar();
  const std::vector<std::string> texts = mixedStatements(10000);
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (a, b, c, d); CREATE TABLE u (a, b)", nullptr, nullptr, nullptr);

  std::printf("| parser | 10,000 mixed statements ms | statements per second |\n|---|---|---|\n");
  // The initialisers run the three measurements in the order written, all before db is closed
  // below.
  struct Row {
    const char* name;
    double seconds;
  } rows[] = {
      {"grammar-table parser", bestOf(runs, [&] { return parseAllOurs(texts); })},
      {"cursor library's SQL analyser", bestOf(runs, [&] { return parseAllAnalyser(texts); })},
      {"sqlite3_prepare_v2", bestOf(runs, [&] { return parseAllSqlite(db, texts); })},
  };
  sqlite3_close(db);
  for (const Row& row : rows) {
    // A negative time means a refused statement, already reported by the parse function.
    if (row.seconds < 0) return 1;
    // The 10000 must match the count given to mixedStatements.
    std::printf("| %s | %.1f | %.0f |\n", row.name, row.seconds * 1e3, 10000 / row.seconds);
  }
  std::printf("(the analyser refused %d of the statements)\n", analyserRefusals);

  std::printf("\n| tokens | parse ms | ns per token |\n|---|---|---|\n");
  for (int tokens : {1000, 4000, 16000, 64000}) {
    double seconds = parseLong(tokens, runs);
    if (seconds < 0) {
      std::fprintf(stderr, "the %d-token statement was refused\n", tokens);
      return 1;
    }
    // Divides by the requested token count, not by the number scanned.
    std::printf("| %d | %.2f | %.1f |\n", tokens, seconds * 1e3, seconds * 1e9 / tokens);
  }
  return 0;
}
