// Big and deeply nested statements on a thread with a small stack, and
// parses running side by side.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sql_test_support.h"

namespace {

using sqlt::Analysis;

// The stack of the thread the analysis runs on: what a host application
// may give its worker threads.
constexpr size_t kSmallStack = 256 * 1024;

// Runs fn on a new thread with a 256 KB stack and waits for it.
void on_small_stack(const std::function<void()>& fn) {
  // A std::thread can't be given a stack size, so the attributes go through pthreads. The size
  // must be set before pthread_create, which reads it from the attributes.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes. The caller's function travels as the void* argument by address, not as a copy.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&fn)),
            0);
  // The join keeps fn, and whatever it captured by reference, alive until the thread has finished
  // with it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// The separator goes in front of each item but the first, so three numbers joined with ", " give
// "0, 1, 2". A count of 0 gives an empty string.
std::string joined(int count, const std::function<std::string(int)>& item, const char* separator) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += separator;
    out += item(i);
  }
  return out;
}

TEST(SqlAnalyserSize, InListOfHundredThousandValues) {
  const std::string values = joined(100000, [](int i) { return std::to_string(i); }, ", ");
  const std::string sql = "SELECT a FROM t WHERE a IN (" + values + ")";
  on_small_stack([&] {
    Analysis a;
    ASSERT_EQ(a.analyse(sql), 0);
    // (compared as a whole: a failure must not print a megabyte)
    EXPECT_TRUE(a.text() == "SELECT  a FROM t WHERE a IN ( " + values + " )     ");
    // The mark puts "# AND (" before the condition and ")" after it. The hundred thousand values
    // in between must come through unchanged.
    ASSERT_EQ(SCR_WhereMark(a.get()), 0);
    EXPECT_TRUE(a.text() == "SELECT  a FROM t WHERE # AND (a IN ( " + values + " ))     ");
  });
}

TEST(SqlAnalyserSize, OneMegabyteStatement) {
  // With 35000 columns the select list takes 268888 characters and the condition 747775, which
  // brings the statement to 1016701, just past the megabyte asserted below.
  const int columns = 35000;
  const std::string list = joined(columns, [](int i) { return "c" + std::to_string(i); }, ", ");
  const std::string condition = joined(
      columns, [](int i) { return "c" + std::to_string(i) + " = 'v" + std::to_string(i) + "'"; },
      " AND ");
  const std::string sql = "SELECT " + list + " FROM t WHERE " + condition + " ORDER BY c1 DESC";
  ASSERT_GT(sql.size(), 1000000u);
  on_small_stack([&] {
    Analysis a;
    ASSERT_EQ(a.analyse(sql), 0);
    EXPECT_TRUE(a.text() ==
                "SELECT  " + list + " FROM t WHERE " + condition + "    ORDER BY c1 DESC ");
    EXPECT_EQ(sqlt::select_items(a.get()).size(), static_cast<size_t>(columns));
    // Reversing turns the DESC key into an ascending one, written with no keyword, so only the end
    // of the text differs from the rebuild above.
    ASSERT_EQ(SCR_OrderByReverse(a.get()), 0);
    EXPECT_TRUE(a.text() == "SELECT  " + list + " FROM t WHERE " + condition + "    ORDER BY c1  ");
  });
}

// The parser's stacks stop at 10000 entries: deeper nesting fails cleanly
// with "memory exhausted" and frees what it built.
TEST(SqlAnalyserSize, NestingBeyondTheStackLimit) {
  struct Case {
    int depth;
    int result;
  };
  // Each open parenthesis waits on the parser's stack until its partner arrives: 2000 fit under
  // the limit of 10000, 20000 can't.
  for (const Case c : {Case{2000, 0}, Case{20000, SCR_SYNTAX_ERROR}}) {
    SCOPED_TRACE(c.depth);
    const std::string sql = "SELECT a FROM t WHERE " + std::string(c.depth, '(') + "a = 1" +
                            std::string(c.depth, ')');
    on_small_stack([&] {
      Analysis a;
      ASSERT_EQ(a.analyse(sql), c.result);
      if (c.result == 0) {
        Analysis again;
        // Parsing the rebuilt text again must give a tree of the same shape, so the rebuild lost
        // none of the nesting.
        ASSERT_EQ(again.analyse(a->root->text), 0);
        EXPECT_EQ(sqlt::shape(again->root), sqlt::shape(a->root));
      } else {
        EXPECT_STREQ(a->errorMessage, "memory exhausted");
        EXPECT_EQ(a->root, nullptr);
      }
    });
  }
}

// Eight threads analysing different statements at once get what one
// thread gets.
TEST(SqlAnalyserConcurrent, ThreadsGetTheSameResultsAsOne) {
  const std::vector<std::string> statements = {
      "SELECT a, b FROM t1, t2 WHERE t1.x = t2.x ORDER BY 2 DESC",
      "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}",
      "SELECT COUNT(*) FROM t GROUP BY b HAVING COUNT(*) > 1",
      "SELECT a FROM t WHERE b IN (1, 2, 3) AND c LIKE 'x%' ESCAPE '!'",
      "UPDATE t SET a = 1 WHERE CURRENT OF c",
      "SELECT a FROM t UNION SELECT b FROM u ORDER BY 1",
      "SELECT a FROM t WHERE b = 'unterminated",
      "SELECT x.* FROM db:own.x WHERE {fn UCASE(x.a)} = ?",
  };
  // Flattens one analysis into a single string, so that one comparison covers the result code,
  // flags, text and either the tree or the error. The tree is described only on success, and
  // tables are asked for only when the statement is a SELECT.
  auto describe = [](const std::string& sql) {
    Analysis a;
    const int result = a.analyse(sql);
    std::string out = std::to_string(result) + "/" + std::to_string(a->flags) + "/" + a.text();
    if (result == 0) {
      out += "/" + sqlt::shape(a->root);
      if (a->kind == SQLN_SELECT)
        for (const std::string& table : sqlt::tables(a.get(), 1)) out += "/" + table;
    } else {
      out += std::string("/") + a->errorMessage + "/" + a->derivedText;
    }
    return out;
  };
  // The expected strings are made before any thread starts. From then on the threads only read
  // them, so they need no lock.
  std::vector<std::string> expected;
  for (const std::string& sql : statements) expected.push_back(describe(sql));

  // Each thread writes only to its own element, and the outer vector keeps its size while they
  // run. Mismatches are gathered here and checked after the joins.
  std::vector<std::vector<std::string>> seen(statements.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < statements.size(); ++t) {
    // The index t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Starting at its own index, each thread steps through the list and wraps round: thread 3
        // in round 6 takes statement 9 % 8 = 1. In 200 rounds it analyses each of the eight
        // statements 25 times.
        const size_t which = (t + round) % statements.size();
        const std::string result = describe(statements[which]);
        if (result != expected[which]) seen[t].push_back(result);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < statements.size(); ++t) EXPECT_EQ(seen[t], std::vector<std::string>{});
}

}  // namespace
