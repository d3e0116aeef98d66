// Seeded random token streams and mutated valid statements through the
// whole SQL compile (parse, rewrite, compile, finish, r-code check), with
// the generated-name counter started past 9999: every run ends in a
// checked procedure or in one message, never in a crash
// (KV_SQL_COMPILE_FUZZ_RUNS sets how many).
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/support/heap.h"
#include "fake_calls.h"
#include "fake_databases.h"
#include "schema/meta_rows.h"

namespace dvztest::sql_compile_fuzz {
namespace {

const char* const kValidStatements[] = {
    "SELECT name, num INTO h3, h1 FROM customer WHERE num > 10",
    "SELECT c.name, o.total INTO h3, h2 FROM customer c, orders o WHERE c.num = o.cust",
    "SELECT cust, SUM(total) INTO h1, h2 FROM orders GROUP BY cust HAVING SUM(total) > 100 ORDER BY cust",
    "SELECT COUNT(*), AVG(total), MIN(total), MAX(total) INTO h1, h2, h2, h2 FROM orders",
    "UPDATE customer SET num = num + 1, name = NULL WHERE num < 5",
    "UPDATE orders SET total = total * 2, cust = 7",
    "DELETE FROM customer WHERE num = 3",
    "SELECT name, num FROM customer WHERE num > 10 ORDER BY name",
    "INSERT INTO customer VALUES (1, 'a', NULL)",
    "INSERT INTO customer (name, num) VALUES ('b', 2)",
    "INSERT INTO orders (cust, total) SELECT num, 2.5 FROM customer",
    "SELECT c.name, o.total FROM customer c, orders o WHERE c.num = o.cust ORDER BY 2 DESC",
    "SELECT cust, SUM(total), COUNT(*) FROM orders GROUP BY cust HAVING SUM(total) > 100",
    "SELECT AVG(total), MIN(total), MAX(total) FROM orders",
    "UPDATE customer SET name = 'x' WHERE num BETWEEN 1 AND 5",
    "DELETE FROM orders WHERE total IS NULL",
    "SELECT name FROM customer WHERE name LIKE 'A%' AND num IN (1, 2, 3)",
    "SELECT name FROM customer WHERE num IN (SELECT cust FROM orders)",
    "SELECT name FROM customer WHERE EXISTS (SELECT * FROM orders WHERE cust = num)",
    "SELECT name FROM customer WHERE num > ALL (SELECT cust FROM orders)",
    "SELECT name FROM customer WHERE num = ANY (SELECT cust FROM orders)",
    "SELECT name INTO h3 FROM customer WHERE num IN (SELECT cust FROM orders WHERE cust IN (SELECT num FROM customer))",
    "SELECT num INTO h1 FROM customer WHERE EXISTS (SELECT cust, total FROM orders) AND num NOT IN (SELECT cust FROM orders)",
    "SELECT num INTO h1 FROM customer WHERE num <> ALL (SELECT cust FROM orders) OR num < (SELECT MAX(cust) FROM orders)",
    "UPDATE orders SET total = h2 INDICATOR h1 WHERE cust IN (SELECT num FROM customer)",
    "SELECT num FROM customer UNION ALL SELECT cust FROM orders UNION SELECT total FROM orders ORDER BY 1",
    "SELECT c.num, name FROM customer c UNION (SELECT cust, 'x' FROM orders UNION ALL SELECT o.cust, 'y' FROM orders o)",
};

const char* const kVocabulary[] = {
    "SELECT", "FROM", "WHERE", "GROUP", "BY", "HAVING", "ORDER", "UPDATE", "SET", "DELETE", "INTO", "INSERT", "VALUES",
    "AND", "OR", "NOT", "IN", "EXISTS", "ANY", "ALL", "BETWEEN", "LIKE", "IS", "NULL", "DISTINCT",
    "SUM", "COUNT", "AVG", "MIN", "MAX", "(", ")", ",", "*", "=", "<", ">", "+", "-", "/", "'A%'",
    "customer", "orders", "name", "num", "cust", "total", "c", "o", "c.name", "o.total", "1", "10", "2.5",
    "DESC", "ASC", "DECLARE", "CURSOR", "FOR", ":h", "UNION", "h1", "h2", "h3",
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

std::string randomStream(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> length(1, 24), pick(0, std::size(kVocabulary) - 1);
  std::vector<std::string> parts;
  for (size_t n = length(rng); n > 0; --n) parts.emplace_back(kVocabulary[pick(rng)]);
  return joined(parts);
}

// One to three edits of a valid statement: drop, repeat, swap or replace
// a word.
std::string mutated(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> which(0, std::size(kValidStatements) - 1);
  return mutatedText(rng, kValidStatements[which(rng)], kVocabulary);
}

class SqlCompileFuzzTest : public CompileTest {
 protected:
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    TableCacheEntry* customer = dbs_.table(
        sports, "customer", 1, {{"num", 4}, {"name", 1, 0, false, 0, "x(20)"}, {"phone", 1, 0, false, 0, "x(12)"}},
        kPermRead | kPermWrite | kPermDelete);
    TableCacheEntry* orders =
        dbs_.table(sports, "orders", 2, {{"cust", 4}, {"total", 5, 0, false, 2}}, kPermRead | kPermWrite | kPermDelete);
    cmpSessionSettings().currentDb = sports;
    // The field records "*" reads.
    dvzfake::meta_rows(kMetaField, customer->recordId,
                       {{{3, std::string("num")}}, {{3, std::string("name")}}, {{3, std::string("phone")}}});
    dvzfake::meta_rows(kMetaField, orders->recordId, {{{3, std::string("cust")}}, {{3, std::string("total")}}});
  }
  void TearDown() override {
    dvzfake::meta_rows_clear();
    CompileTest::TearDown();
  }

  // One statement through the whole compile, after the host variables it
  // may name; what went wrong, or "". `deep` counts the statements that
  // compiled into a whole procedure.
  std::string compileOne(const std::string& text, int* deep) {
    dvzfake::reset();
    TokenRecord record{};
    char* input = nullptr;
    const CompiledProcedure procedure = compile(
        [&] {
          cmpGeneratedCounter() = 10000;
          const int declared = declareHostVars({{"h1", HostType::Integer, Direction::Output},
                                                {"h2", HostType::Decimal, Direction::Output},
                                                {"h3", HostType::Character, Direction::Output}});
          if (declared != 0) return declared;
          ParseNode* root = cmpParseText(text.c_str(), 0, false, &input, &record, false);
          return root ? cmpCompileSqlStatement(root) : -1;
        },
        true);
    utHeapFree(input);
    utHeapFree(record.tokens);
    utHeapFree(record.attrs);
    if (procedure.produced()) {
      ++*deep;
      return procedure.findings();
    }
    const std::vector<int64_t> numbers = dvzfake::message_numbers();
    const size_t numbered = numbers.size();
    const size_t unnumbered = dvzfake::calls_of("msgt").size();
    if (numbered + unnumbered == 0) return "failed without a message";
    // A syntax error names the place (247), then what the grammar expected;
    // a work table's sort item without a column says why, then that the
    // sort order has no column to go by.
    const bool syntaxPair = numbered == 2 && numbers[0] == kMsgSyntaxError;
    const bool sortPair = numbered == 2 && (numbers[0] == 969 || numbers[0] == 3607) && numbers[1] == 4464;
    if (numbered > 1 && !syntaxPair && !sortPair) {
      std::string list;
      for (int64_t number : dvzfake::message_numbers()) list += " " + std::to_string(number);
      return "numbered messages" + list;
    }
    return "";
  }

  FakeDatabases dbs_;
};

int runs() {
  const char* text = std::getenv("KV_SQL_COMPILE_FUZZ_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 10000;
}

TEST_F(SqlCompileFuzzTest, EveryStatementEndsCheckedOrInOneMessage) {
  const char* seedText = std::getenv("KV_FUZZ_SEED");
  const uint32_t seed = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20261218u;
  std::mt19937 rng(seed);
  int failures = 0, deep = 0;
  const int n = runs();
  for (int i = 0; i < n && failures < 5; ++i) {
    const std::string text = i % 2 ? mutated(rng) : randomStream(rng);
    const std::string wrong = compileOne(text, &deep);
    if (!wrong.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " run " << i << ": " << text << ": " << wrong;
    }
  }
  // Some of the mutated statements stay valid: they must get through the
  // checks, rewrites, clauses and their query into a checked procedure.
  EXPECT_GT(deep, n / 200) << "statements that compiled into a procedure";
}

}  // namespace
}  // namespace dvztest::sql_compile_fuzz
