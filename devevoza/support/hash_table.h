// A chained hash table over entries that the caller owns: an entry's first
// two words are its links, the rest (its key among it) is the caller's. The
// caller supplies the compare routine and may supply the memory routines.
#pragma once

#include <cstddef>
#include <cstdint>

// The links that begin every entry; a bucket is a pair of links heading a
// circular list (an empty bucket points to itself).
struct HashLinks {
  HashLinks* next;
  HashLinks* previous;
};

// Nonzero when the entry holds the key.
using HashCompare = int (*)(const void* entry, const void* key);
using HashAllocate = void* (*)(size_t size);
// Frees what *pointer designates and clears the pointer.
using HashFree = void (*)(void** pointer);

struct HashTable {
  uint32_t bucketCount;  // a prime of the bucket-size table
  HashCompare compare;
  HashAllocate allocate;
  HashFree release;
  uint32_t itemCount;
  HashLinks* buckets;  // right behind the header, in the same allocation
};

struct HashIter {
  HashTable* table;
  uint32_t bucket;
  HashLinks* current;
  HashLinks* next;
  int done;
};

// The table with the first bucket-size prime at least the hint (the largest,
// 8009, for larger hints); when that allocation fails, once more with the
// largest prime below the hint (11 when there is none). Null when both fail.
HashTable* hshCreateEx(uint32_t hint, HashCompare compare, HashAllocate allocate, HashFree release);
// The same on the runtime's heap.
HashTable* hshCreate(uint32_t hint, HashCompare compare);
void hshDestroy(HashTable** table);

// Links the entry at the front of the key's bucket; 0 (nothing done) for a
// null entry or key or a zero length. Equal keys are all kept.
int hshInsert(HashTable* table, void* entry, const void* key, int length);
// The first entry of the key's bucket that holds the key (the latest
// inserted), or null.
void* hshFind(HashTable* table, const void* key, int length);
// Unlinks the entry and clears its links; returns 1.
int hshRemove(HashTable* table, void* entry);

// Iteration: buckets in order, each from its latest entry. The successor is
// saved before an entry is handed out, so the caller may remove it.
HashIter* hshIterNew(HashTable* table);
void hshIterInit(HashIter* iter, HashTable* table);
void hshIterReset(HashIter* iter);
int hshIterNext(HashIter* iter);
void* hshIterCurrent(const HashIter* iter);
void hshIterFree(HashIter** iter);

// The 32-bit hash of a key shorter than 32768 bytes, whatever its alignment.
uint32_t hshHash(const void* key, int length);

// The dump's file, appended to in the temporary directory.
inline constexpr char kHashDumpFile[] = "HASHDUMP.LOG";
// Appends the table's bucket and item counts and each bucket's length.
void hshDump(const HashTable* table);
