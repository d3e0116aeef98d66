// Times the cursor library's SQL analysis (parse, tree and rebuilt text,
// the SELECT analyses) and one rewrite with its rebuild on statements of
// 0.1, 1 and 10 MB, and shows the cost per megabyte, which stays flat when
// the analysis is linear in the text.
//
//   kv_sql_analyser_bench [--runs N]   (default 5; the best run is shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrs/sql_analyser.h"

namespace {

// A SELECT of about `bytes` bytes: a select list, a WHERE clause of
// comparisons joined with AND, an IN list and an ORDER BY, each taking a
// share of the text.
std::string statement(size_t bytes) {
  std::string list, condition, values;
  for (int i = 0; list.size() < bytes / 4; ++i)
    list += (i ? ", c" : "c") + std::to_string(i);
  for (int i = 0; condition.size() < bytes / 2; ++i)
    condition += (i ? " AND c" : "c") + std::to_string(i) + " = 'v" + std::to_string(i) + "'";
  for (int i = 0; values.size() < bytes / 4; ++i) values += (i ? ", " : "") + std::to_string(i);
  return "SELECT " + list + " FROM t1, t2 WHERE " + condition + " AND c0 IN (" + values +
         ") ORDER BY c1 DESC, c2";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
      return 2;
    }
  }
  std::printf("| statement | bytes | analyse ms | WHERE rewrite ms | analyse ms/MB |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const size_t target : {size_t{100000}, size_t{1000000}, size_t{10000000}}) {
    const std::string sql = statement(target);
    double analyse = 1e9, rewrite = 1e9;
    for (int run = 0; run < runs; ++run) {
      SqlAnalysis analysis;
      SCR_AnalysisInit(&analysis);
      auto start = std::chrono::steady_clock::now();
      if (SCR_AnalyseSQL(&analysis, sql.c_str(), 0, 1) != 0) {
        std::fprintf(stderr, "analysis failed: %s\n",
                     analysis.errorMessage ? analysis.errorMessage : "no memory");
        return 1;
      }
      analyse = std::min(analyse, seconds_since(start));
      start = std::chrono::steady_clock::now();
      if (SCR_WhereMark(&analysis) != 0) return 1;
      rewrite = std::min(rewrite, seconds_since(start));
      SCR_AnalysisClear(&analysis);
    }
    const double megabytes = static_cast<double>(sql.size()) / 1e6;
    std::printf("| %.1f MB | %zu | %.1f | %.1f | %.1f |\n", megabytes, sql.size(), analyse * 1e3,
                rewrite * 1e3, analyse * 1e3 / megabytes);
  }
  return 0;
}
