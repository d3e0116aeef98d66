// A chained hash table with text keys (key size 0) or fixed-size byte keys.
// The table owns its nodes and key copies; values belong to the caller.
#pragma once

#include <cstdio>

struct hash_Node {
  hash_Node* next;
  void* value;
  void* key;  // the table's copy of the key
};

struct hash_Table {
  hash_Node** buckets;
  int size;      // bucket count, at least 1
  int key_size;  // 0 for NUL-terminated text keys, else bytes of every key
  int entries;
  int collisions;  // entries added to a non-empty bucket, less those removed
                   // from a bucket that stays non-empty
};

using hash_Visit = void (*)(void* value, const void* key, void* user_data);

// A table of that many buckets (at least 1); null when memory runs out.
hash_Table* hash_New(int buckets, int key_size);
// Replaces the value of an existing key, else adds a node with a copy of the
// key at the head of its bucket. Returns the node, null when memory runs out.
hash_Node* hash_Put(hash_Table* table, const void* key, void* value);
// The key's value, or null.
void* hash_Get(const hash_Table* table, const void* key);
// 1 when the key was found and removed, else 0.
int hash_Delete(hash_Table* table, const void* key);
// Calls visit for every node, bucket by bucket, each chain from its head.
// Returns 0.
int hash_ForEach(const hash_Table* table, hash_Visit visit, void* user_data);
// Frees the nodes, key copies, buckets and the table (null is ignored).
void hash_Free(hash_Table* table);
// Prints size, entries, collisions and the fill and collision percentages.
void hash_Stats(const hash_Table* table, FILE* stream);
