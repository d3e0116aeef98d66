/*
 * Chains caller-owned entries into circular doubly linked lists, one per bucket, whose heads sit
 * in the same block as the table header. A key picks its bucket by hash modulo the bucket count,
 * and insertion, lookup and iteration then work on that ring. Memory is taken and given back
 * through the routines stored in the table, so a table and its iterators are freed the way they
 * were obtained. Entries are neither allocated nor freed here: destroying a table leaves them to
 * the caller, their links pointing into freed memory.
 */
#include "devevoza/support/hash_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <ctime>
#include <string>

#include "devevoza/support/heap.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_file.h"

namespace {

constexpr uint32_t kBucketPrimes[] = {11,   23,   47,   101,  151,  211,  307,  401,  503,  601,
                                      701,  809,  907,  1009, 1511, 2003, 2503, 3001, 3511, 4001,
                                      4507, 5003, 5501, 6007, 6521, 7001, 7507, 8009};
constexpr uint32_t kHashStart = 0x80000000;

// Needs the primes in ascending order: a hint of 100 gives 101, one of 9000 runs off the end and
// gives 8009.
uint32_t primeAtLeast(uint32_t hint) {
  for (uint32_t prime : kBucketPrimes)
    if (prime >= hint) return prime;
  return kBucketPrimes[std::size(kBucketPrimes) - 1];
}

// The last prime below the hint wins, so 100 gives 47. For a hint above 8009 this is again 8009,
// and the second attempt asks for the same size.
uint32_t primeBelow(uint32_t hint) {
  uint32_t found = kBucketPrimes[0];
  for (uint32_t prime : kBucketPrimes)
    if (prime < hint) found = prime;
  return found;
}

HashTable* makeTable(uint32_t count, HashCompare compare, HashAllocate allocate, HashFree release) {
  // One block holds the header and the bucket heads, so a single release frees both.
  void* memory = allocate(sizeof(HashTable) + count * sizeof(HashLinks));
  if (!memory) return nullptr;
  auto* table = static_cast<HashTable*>(memory);
  *table = {count, compare, allocate, release, 0, reinterpret_cast<HashLinks*>(table + 1)};
  // A head that points to itself lets insertion and removal relink neighbours without testing for
  // null.
  for (uint32_t i = 0; i < count; ++i) table->buckets[i] = {&table->buckets[i], &table->buckets[i]};
  return table;
}

void heapFree(void** pointer) {
  utHeapFree(*pointer);
  *pointer = nullptr;
}

HashLinks* links(void* entry) { return static_cast<HashLinks*>(entry); }

// The length takes part in the hash, so a lookup must pass the same length as the insertion or it
// searches another bucket.
HashLinks* bucketOf(HashTable* table, const void* key, int length) {
  return &table->buckets[hshHash(key, length) % table->bucketCount];
}

// The dump goes to the temporary directory, never the application's
// current directory.
std::string dumpPath() { return utTempDirectory() + "/" + kHashDumpFile; }

// The 24-character local time text (weekday, month, day, time, year).
std::string timeText() {
  const time_t now = static_cast<time_t>(rtHooks().clockSeconds());
  struct tm local {};
  localtime_r(&now, &local);
  char text[64];
  // %e pads the day with a blank, which keeps the text the same length on every day of the month.
  strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
  return text;
}

}  // namespace

HashTable* hshCreateEx(uint32_t hint, HashCompare compare, HashAllocate allocate, HashFree release) {
  HashTable* table = makeTable(primeAtLeast(hint), compare, allocate, release);
  return table ? table : makeTable(primeBelow(hint), compare, allocate, release);
}

HashTable* hshCreate(uint32_t hint, HashCompare compare) {
  return hshCreateEx(hint, compare, utHeapAlloc, heapFree);
}

void hshDestroy(HashTable** table) {
  // The release routine gets the caller's own pointer and clears it, so destroying the same
  // variable twice does nothing the second time.
  if (table && *table) (*table)->release(reinterpret_cast<void**>(table));
}

int hshInsert(HashTable* table, void* entry, const void* key, int length) {
  if (!entry || !key || length == 0) return 0;
  HashLinks* head = bucketOf(table, key, length);
  HashLinks* e = links(entry);
  // The entry takes over the old first entry before the head is redirected; the other order would
  // lose the chain. Its links are overwritten, so it must not be in a table already.
  e->next = head->next;
  e->previous = head;
  head->next->previous = e;
  head->next = e;
  ++table->itemCount;
  return 1;
}

void* hshFind(HashTable* table, const void* key, int length) {
  if (!key) return nullptr;
  HashLinks* head = bucketOf(table, key, length);
  // The compare routine is not given the length; it has to know the key's extent itself.
  for (HashLinks* e = head->next; e != head; e = e->next)
    if (table->compare(e, key)) return e;
  return nullptr;
}

// Needs no key or search because the neighbours are reached through the entry's own links. The
// entry must therefore be linked in this very table, whose count drops unconditionally.
int hshRemove(HashTable* table, void* entry) {
  HashLinks* e = links(entry);
  e->previous->next = e->next;
  e->next->previous = e->previous;
  e->next = e->previous = nullptr;
  --table->itemCount;
  return 1;
}

HashIter* hshIterNew(HashTable* table) {
  auto* iter = static_cast<HashIter*>(table->allocate(sizeof(HashIter)));
  if (iter) hshIterInit(iter, table);
  return iter;
}

void hshIterInit(HashIter* iter, HashTable* table) {
  iter->table = table;
  hshIterReset(iter);
}

void hshIterReset(HashIter* iter) {
  iter->bucket = 0;
  // Standing on the head means that no entry has been handed out yet, so hshIterCurrent answers
  // null until the first hshIterNext.
  iter->current = &iter->table->buckets[0];
  iter->next = iter->current->next;
  iter->done = 0;
}

int hshIterNext(HashIter* iter) {
  if (iter->done) return 0;
  HashTable* table = iter->table;
  iter->current = iter->next;
  // Reaching the head means the bucket is used up or empty. With buckets 0 and 1 empty and an
  // entry in bucket 2, the loop runs twice and stops on that entry.
  while (iter->current == &table->buckets[iter->bucket]) {
    if (iter->bucket + 1 == table->bucketCount) {
      iter->done = 1;
      return 0;
    }
    ++iter->bucket;
    iter->current = table->buckets[iter->bucket].next;
  }
  // Only the entry just handed out may be removed before the next call; removing its successor
  // would leave this saved pointer on an unlinked entry.
  iter->next = iter->current->next;
  return 1;
}

void* hshIterCurrent(const HashIter* iter) {
  if (iter->done || iter->current == &iter->table->buckets[iter->bucket]) return nullptr;
  return iter->current;
}

void hshIterFree(HashIter** iter) {
  if (iter && *iter) (*iter)->table->release(reinterpret_cast<void**>(iter));
}

// XORs the key in as groups of four bytes, lowest byte first, built byte by byte so that alignment
// and machine byte order don't matter. "AB" gives 0x80000000 ^ 0x41 ^ 0x4200 = 0x80004241, which
// is bucket 1 of 11. Exchanging two whole groups gives the same hash, so the compare routine must
// tell such keys apart.
uint32_t hshHash(const void* key, int length) {
  const auto* p = static_cast<const uint8_t*>(key);
  uint32_t h = kHashStart;
  int i = 0;
  for (; i + 4 <= length; i += 4)
    h ^= uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 3]} << 24;
  // At most three bytes are left, so the shift never passes 16.
  for (int shift = 0; i < length; ++i, shift += 8) h ^= uint32_t{p[i]} << shift;
  return h;
}

void hshDump(const HashTable* table) {
  // Appended, never through a link planted in a shared temporary directory.
  int fd = open(dumpPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  FILE* file = fdopen(fd, "a");
  if (!file) {
    // Without a stream the descriptor still has to be closed here; otherwise fclose closes both.
    close(fd);
    return;
  }
  // Taken once so that the opening and closing lines carry the same time.
  const std::string when = timeText();
  std::fprintf(file, "=== HASH DUMP BEGIN === %s\n", when.c_str());
  std::fprintf(file, " %lu = nbrOfBuckets\n", static_cast<unsigned long>(table->bucketCount));
  std::fprintf(file, " %lu = currentNbrOfItems\n", static_cast<unsigned long>(table->itemCount));
  for (uint32_t b = 0; b < table->bucketCount; ++b) {
    unsigned long items = 0;
    const HashLinks* head = &table->buckets[b];
    for (const HashLinks* e = head->next; e != head; e = e->next) ++items;
    // Buckets are numbered from 1 in the dump but from 0 in the array.
    std::fprintf(file, " %lu items in bucket %lu\n", items, static_cast<unsigned long>(b + 1));
  }
  std::fprintf(file, "=== HASH DUMP END === %s\n", when.c_str());
  std::fclose(file);
}
