/*
 * Checks a chained hash table through its C interface: storing, replacing, finding and deleting
 * with text keys and with keys of a fixed size, then the collision count, the walk order and the
 * statistics line. Each test builds its own table through make_table, whose pointer frees it at
 * the end of the scope. The values stored are addresses of ints, and the checks compare those
 * addresses, not the numbers behind them.
 */
#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using TablePtr = std::unique_ptr<hash_Table, decltype(&hash_Free)>;

// A key size of 0 makes a table of zero-terminated text keys; a positive one, of keys with that
// many bytes.
TablePtr make_table(int buckets, int key_size) {
  return TablePtr(hash_New(buckets, key_size), &hash_Free);
}

std::string stats_of(const hash_Table* table) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  hash_Stats(table, stream);
  // Closing the stream flushes it and settles text and size, so it must come before the copy; the
  // buffer is then the caller's to free.
  std::fclose(stream);
  std::string result(text, size);
  std::free(text);
  return result;
}

int value_a = 1, value_b = 2, value_c = 3;

TEST(Hash, TextKeysPutReplaceGetDelete) {
  auto table = make_table(101, 0);
  ASSERT_NE(table, nullptr);
  // Keys with bytes above 0x7F are read as negative characters.
  const std::vector<std::string> keys = {"alpha", "beta", "", "caf\xC3\xA9",
                                         std::string(300, '\xFF'), "a long key with blanks"};
  std::vector<int> values(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string key = keys[i];  // the table must keep its own copy
    ASSERT_NE(hash_Put(table.get(), key.c_str(), &values[i]), nullptr);
  }
  EXPECT_EQ(table->entries, static_cast<int>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(hash_Get(table.get(), keys[i].c_str()), &values[i]) << i;
  EXPECT_EQ(hash_Get(table.get(), "alph"), nullptr);

  // Putting a key that is present swaps the value in its entry, so the count stays at 6.
  hash_Node* node = hash_Put(table.get(), "beta", &value_a);
  EXPECT_EQ(node->value, &value_a);
  EXPECT_EQ(hash_Get(table.get(), "beta"), &value_a);
  EXPECT_EQ(table->entries, static_cast<int>(keys.size()));

  EXPECT_EQ(hash_Delete(table.get(), "beta"), 1);
  EXPECT_EQ(hash_Delete(table.get(), "beta"), 0);
  EXPECT_EQ(hash_Get(table.get(), "beta"), nullptr);
  EXPECT_EQ(hash_Get(table.get(), "alpha"), &values[0]);
  EXPECT_EQ(table->entries, static_cast<int>(keys.size()) - 1);
}

TEST(Hash, FixedSizeKeysCompareAllTheirBytes) {
  for (int key_size : {4, 16}) {
    auto table = make_table(101, key_size);
    unsigned char first[16] = {1, 2, 3, 4}, second[16] = {1, 2, 3, 4};
    second[key_size - 1] ^= 0x80;  // differs only in the last byte
    hash_Put(table.get(), first, &value_a);
    hash_Put(table.get(), second, &value_b);
    EXPECT_EQ(hash_Get(table.get(), first), &value_a) << key_size;
    EXPECT_EQ(hash_Get(table.get(), second), &value_b) << key_size;
    EXPECT_EQ(hash_Delete(table.get(), first), 1);
    EXPECT_EQ(hash_Get(table.get(), second), &value_b) << key_size;
  }
}

TEST(Hash, CollisionsAndForEachOrderInOneBucket) {
  auto table = make_table(0, 0);  // below 1: one bucket
  ASSERT_EQ(table->size, 1);
  hash_Put(table.get(), "a", &value_a);
  hash_Put(table.get(), "b", &value_b);
  hash_Put(table.get(), "c", &value_c);
  EXPECT_EQ(table->collisions, 2);
  // Three entries in one bucket give 3/1 = 300 %; two collisions among three entries show as 66,
  // the fraction dropped.
  EXPECT_EQ(stats_of(table.get()),
            "size=1, entries=3, colls=2, %full=300.000000, %coll=66.000000\n");

  std::string order;
  hash_ForEach(
      table.get(),
      [](void*, const void* key, void* user) {
        *static_cast<std::string*>(user) += static_cast<const char*>(key);
      },
      &order);
  EXPECT_EQ(order, "cba");  // each chain from its head, newest first

  // Removing from a bucket that stays non-empty takes back a collision.
  const int expected_collisions[] = {1, 0, 0};
  // The chain is c, b, a. Taking b leaves two entries (collisions 2 to 1), taking c leaves one (1
  // to 0), and taking a empties the bucket, which leaves the count at 0.
  const char* removed[] = {"b", "c", "a"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hash_Delete(table.get(), removed[i]), 1);
    EXPECT_EQ(table->collisions, expected_collisions[i]) << removed[i];
  }
  EXPECT_EQ(table->entries, 0);
}

TEST(Hash, DeleteWithTheTablesOwnKeyCopy) {
  auto table = make_table(7, 0);
  hash_Put(table.get(), "x", &value_a);
  hash_Node* node = hash_Put(table.get(), "y", &value_b);
  // The argument is the key held by the very node being removed, so the delete must not read it
  // again once that node is freed.
  EXPECT_EQ(hash_Delete(table.get(), node->key), 1);
  EXPECT_EQ(hash_Get(table.get(), "x"), &value_a);
}

TEST(Hash, StatsOfAnEmptyTableAreZeros) {
  auto table = make_table(101, 0);
  EXPECT_EQ(stats_of(table.get()),
            "size=101, entries=0, colls=0, %full=0.000000, %coll=0.000000\n");
}

}  // namespace
