// The intrusive hash table: bucket counts, the hash, equal keys, removing
// while iterating, allocation failure and the dump.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "devevoza/session/startup_params.h"
#include "devevoza/support/hash_table.h"
#include "runtime_fixture.h"

namespace {

// The links sit inside the entry, so a table holds the tests' own Items and not copies. An Item
// has to stay at its address for as long as it is in a table.
struct Item {
  HashLinks links;
  int key;
};

// The table passes its entry and the caller's key as untyped pointers, so a table made with this
// function may hold nothing but Items. Nonzero means equal.
int sameKey(const void* entry, const void* key) {
  return static_cast<const Item*>(entry)->key == *static_cast<const int*>(key);
}

bool insert(HashTable* table, Item& item) { return hshInsert(table, &item, &item.key, sizeof item.key) == 1; }

// Allocation that refuses the first `refusals` requests and records sizes.
struct CountingAlloc {
  // Static, because the table gets the two functions without a context argument. The values
  // outlive a case, so each case sets refusals and clears sizes before it creates its table.
  static inline int refusals = 0;
  static inline std::vector<size_t> sizes;
  static void* allocate(size_t size) {
    sizes.push_back(size);
    if (refusals > 0) {
      --refusals;
      return nullptr;
    }
    return std::malloc(size);
  }
  static void release(void** pointer) {
    std::free(*pointer);
    *pointer = nullptr;
  }
};

class HashTables : public dvztest::RuntimeTest {};

TEST_F(HashTables, BucketCountsFromTheHint) {
  struct Case {
    uint32_t hint;
    uint32_t buckets;
  };
  // The count is the first prime of the table's series that is not below the hint: 11 stays 11, 12
  // goes up to 23. 8009 is the ceiling, so a hint of 8010 gets fewer buckets than it asks for.
  const Case cases[] = {{100, 101}, {8010, 8009}, {0, 11}, {11, 11}, {12, 23}, {8009, 8009}};
  for (const Case& c : cases) {
    HashTable* table = hshCreate(c.hint, sameKey);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->bucketCount, c.buckets) << c.hint;
    EXPECT_EQ(table->itemCount, 0u);
    hshDestroy(&table);
    EXPECT_EQ(table, nullptr);
  }
}

TEST_F(HashTables, AllocationFailureRetriesWithTheSmallerPrime) {
  struct Case {
    uint32_t hint;
    int refusals;
    uint32_t firstTry;
    uint32_t buckets;  // 0: no table
  };
  // Hint 100 asks for 101 buckets, then for 47 after one refusal; a second refusal ends without a
  // table. Nothing smaller than 11 exists for hint 5, and 9000, cut to 8009, also repeats its
  // first size.
  const Case cases[] = {{100, 1, 101, 47}, {100, 2, 101, 0}, {5, 1, 11, 11}, {9000, 1, 8009, 8009}};
  for (const Case& c : cases) {
    CountingAlloc::refusals = c.refusals;
    CountingAlloc::sizes.clear();
    HashTable* table = hshCreateEx(c.hint, sameKey, CountingAlloc::allocate, CountingAlloc::release);
    EXPECT_EQ(table ? table->bucketCount : 0u, c.buckets) << c.hint;
    ASSERT_EQ(CountingAlloc::sizes.size(), c.refusals == 0 ? 1u : 2u);
    // Header and buckets in one request, sized for 64-bit links.
    EXPECT_EQ(CountingAlloc::sizes[0], sizeof(HashTable) + c.firstTry * 2 * sizeof(void*));
    if (table) hshDestroy(&table);
  }
}

TEST_F(HashTables, TheHash) {
  // The top bit is set in the result even when there are no bytes to mix in.
  EXPECT_EQ(hshHash("", 0), 0x80000000u);
  const uint8_t five[] = {1, 2, 3, 4, 5};
  // 0x04030201 in, then 5 into the lowest byte, which holds 1 ^ 5 = 4.
  EXPECT_EQ(hshHash(five, 5), 0x84030204u);
  // The first byte lands lowest: 1 and 2 give 0x0201, plus the top bit.
  EXPECT_EQ(hshHash(five, 2), 0x80000201u);
  // The same five bytes one address further on: the hash must not depend on how the key is
  // aligned.
  uint8_t shifted[8] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(hshHash(shifted + 1, 5), hshHash(five, 5));
}

TEST_F(HashTables, EqualKeysAreKeptAndTheLaterIsFound) {
  HashTable* table = hshCreate(0, sameKey);
  Item first{{}, 7};
  Item second{{}, 7};
  Item other{{}, 8};
  ASSERT_TRUE(insert(table, first));
  ASSERT_TRUE(insert(table, second));
  ASSERT_TRUE(insert(table, other));
  EXPECT_EQ(table->itemCount, 3u);
  int key = 7;
  EXPECT_EQ(hshFind(table, &key, sizeof key), &second);
  hshRemove(table, &second);
  EXPECT_EQ(second.links.next, nullptr);
  EXPECT_EQ(hshFind(table, &key, sizeof key), &first);
  key = 9;
  EXPECT_EQ(hshFind(table, &key, sizeof key), nullptr);
  EXPECT_EQ(hshFind(table, nullptr, 4), nullptr);
  EXPECT_EQ(hshInsert(table, nullptr, &key, sizeof key), 0);
  EXPECT_EQ(hshInsert(table, &other, nullptr, 4), 0);
  EXPECT_EQ(hshInsert(table, &other, &key, 0), 0);
  // What remains is first and other. The refused inserts must not count, nor relink other, which
  // is still in the table.
  EXPECT_EQ(table->itemCount, 2u);
  hshDestroy(&table);
}

TEST_F(HashTables, IterationSurvivesRemovingTheCurrentEntry) {
  HashTable* table = hshCreate(0, sameKey);
  HashIter iter;
  hshIterInit(&iter, table);
  EXPECT_EQ(hshIterNext(&iter), 0);  // empty
  EXPECT_EQ(hshIterCurrent(&iter), nullptr);

  // Sized once, since growing the vector would move entries whose addresses the table holds. With
  // 60 entries in 11 buckets, some buckets must hold several.
  std::vector<Item> items(60);
  for (int i = 0; i < 60; ++i) {
    items[static_cast<size_t>(i)].key = i % 40;  // some equal keys share a bucket
    ASSERT_TRUE(insert(table, items[static_cast<size_t>(i)]));
  }
  hshIterReset(&iter);
  // A multiset, so that an entry visited twice shows as a count of 2 instead of vanishing.
  std::multiset<const void*> visited;
  int removed = 0;
  while (hshIterNext(&iter)) {
    void* entry = hshIterCurrent(&iter);
    visited.insert(entry);
    if (static_cast<Item*>(entry)->key % 2 == 0) {
      // Removing clears the entry's next link, so the iterator cannot rely on that link to go on.
      hshRemove(table, entry);
      ++removed;
    }
  }
  EXPECT_EQ(visited.size(), 60u);
  for (const Item& item : items) EXPECT_EQ(visited.count(&item), 1u);
  // Keys 0 to 19 occur twice and 20 to 39 once, so 20 + 10 even entries go and 30 stay.
  EXPECT_EQ(table->itemCount, 60u - static_cast<uint32_t>(removed));
  // A second pass sees only what stayed.
  hshIterReset(&iter);
  uint32_t left = 0;
  while (hshIterNext(&iter)) ++left;
  EXPECT_EQ(left, table->itemCount);
  EXPECT_EQ(hshIterNext(&iter), 0);
  HashIter* own = hshIterNew(table);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(hshIterNext(own), 1);
  hshIterFree(&own);
  EXPECT_EQ(own, nullptr);
  hshDestroy(&table);
}

int64_t fixedClock() { return 1700000000; }

TEST_F(HashTables, DumpAppendsToTheTemporaryDirectory) {
  char dir[] = "/tmp/kv_hashdump_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  drargs().tempDir = dir;
  rtSetHooks({nullptr, fixedClock, nullptr, nullptr, nullptr, nullptr});

  HashTable* table = hshCreate(0, sameKey);
  Item a{{}, 1};
  Item b{{}, 1};
  insert(table, a);
  insert(table, b);
  hshDump(table);
  hshDump(table);
  hshDestroy(&table);
  // Done before the assertions below, as a failed ASSERT leaves the test at once and would keep
  // the fixed clock installed.
  rtResetHooks();

  const std::string path = std::string(dir) + "/" + kHashDumpFile;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const time_t when = 1700000000;
  char expected[32];
  struct tm local {};
  localtime_r(&when, &local);
  strftime(expected, sizeof expected, "%a %b %e %H:%M:%S %Y", &local);
  // One dump is a begin line, two totals, 11 bucket lines and an end line, 15 in all. The second
  // dump must append and not overwrite.
  ASSERT_EQ(lines.size(), 2u * 15u);
  EXPECT_EQ(lines[0], std::string("=== HASH DUMP BEGIN === ") + expected);
  EXPECT_EQ(std::string(expected).size(), 24u);
  EXPECT_EQ(lines[1], " 11 = nbrOfBuckets");
  EXPECT_EQ(lines[2], " 2 = currentNbrOfItems");
  // Both items have key 1, so a single bucket holds 2 and the others 0. The dump numbers buckets
  // from 1, the modulus from 0.
  const uint32_t bucket = hshHash(&a.key, sizeof a.key) % 11;
  for (uint32_t i = 0; i < 11; ++i)
    EXPECT_EQ(lines[3 + i], " " + std::to_string(i == bucket ? 2 : 0) + " items in bucket " + std::to_string(i + 1));
  EXPECT_EQ(lines[14], std::string("=== HASH DUMP END === ") + expected);
  EXPECT_EQ(lines[15], lines[0]);
  // The file goes first because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
