/*
 * Implements a chained hash table whose bucket count stays fixed, so chains lengthen as entries
 * are added. The key size chooses the hash, the copy length and the comparison together. Put, Get
 * and Delete all search through find_link, whose result lets them read a node or unlink it in
 * place. No function takes a lock, so callers that share a table between threads must serialize
 * their calls.
 */
#include "util/hash.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Text keys: h = 8h + (h >> 28, arithmetic) + c over the characters read as
// signed, in 32-bit arithmetic; a negative h picks bucket (-h) mod size.
unsigned text_bucket(const char* key, int size) {
  // For "ab", h becomes 97, then 8 * 97 + 0 + 98 = 874; with 10 buckets that is bucket 4.
  uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    // The shift gives -8 to 7 and feeds the top bits back in, since multiplying by 8 pushes three
    // of them out.
    const auto high = static_cast<uint32_t>(static_cast<int32_t>(h) >> 28);
    h = 8 * h + high + static_cast<uint32_t>(static_cast<signed char>(*p));
  }
  // Negating in unsigned arithmetic stays defined for 0x80000000, where a signed negation would
  // overflow.
  const uint32_t magnitude = static_cast<int32_t>(h) < 0 ? 0u - h : h;
  return magnitude % static_cast<uint32_t>(size);
}

// Fixed-size keys: FNV-1a over the key bytes.
unsigned bytes_bucket(const unsigned char* key, int key_size, int size) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < key_size; ++i) h = (h ^ key[i]) * 16777619u;
  return h % static_cast<uint32_t>(size);
}

unsigned bucket_of(const hash_Table* table, const void* key) {
  if (table->key_size == 0) return text_bucket(static_cast<const char*>(key), table->size);
  return bytes_bucket(static_cast<const unsigned char*>(key), table->key_size, table->size);
}

// The text length includes the NUL, because same_key runs strcmp on the stored copy.
size_t key_bytes(const hash_Table* table, const void* key) {
  return table->key_size ? static_cast<size_t>(table->key_size)
                         : std::strlen(static_cast<const char*>(key)) + 1;
}

bool same_key(const hash_Table* table, const void* stored, const void* key) {
  if (table->key_size == 0)
    return std::strcmp(static_cast<const char*>(stored), static_cast<const char*>(key)) == 0;
  // Padding inside a struct key takes part in both the hash and the comparison, so callers must
  // give it a fixed value.
  return std::memcmp(stored, key, static_cast<size_t>(table->key_size)) == 0;
}

// The link that points at the key's node (or the null link ending its chain).
hash_Node** find_link(const hash_Table* table, const void* key) {
  hash_Node** link = &table->buckets[bucket_of(table, key)];
  while (*link && !same_key(table, (*link)->key, key)) link = &(*link)->next;
  return link;
}

// A percentage with integer division, printed as a fixed-point number with
// six decimals whatever the locale.
void print_percent(FILE* stream, const char* label, int part, int whole) {
  // 100LL widens the product before it can overflow an int. One of three gives 33, printed as
  // 33.000000; a whole of zero prints 0.000000.
  const double value = whole ? static_cast<double>(part * 100LL / whole) : 0.0;
  char digits[32];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  // to_chars writes no NUL, so the precision marks where the digits end.
  std::fprintf(stream, "%s%.*s", label, static_cast<int>(result.ptr - digits), digits);
}

}  // namespace

hash_Table* hash_New(int buckets, int key_size) {
  // At least one bucket is needed, as the hashes take a remainder by the size.
  if (buckets < 1) buckets = 1;
  auto* table = static_cast<hash_Table*>(std::calloc(1, sizeof(hash_Table)));
  if (!table) return nullptr;
  table->buckets =
      static_cast<hash_Node**>(std::calloc(static_cast<size_t>(buckets), sizeof(hash_Node*)));
  if (!table->buckets) {
    std::free(table);
    return nullptr;
  }
  table->size = buckets;
  table->key_size = key_size;
  return table;
}

hash_Node* hash_Put(hash_Table* table, const void* key, void* value) {
  if (!table || !key) return nullptr;
  hash_Node** link = find_link(table, key);
  // The old value is overwritten without being released; a caller that owns it must fetch it
  // first.
  if (*link) {
    (*link)->value = value;
    return *link;
  }
  // The node and its key copy share one block.
  const size_t size = key_bytes(table, key);
  auto* node = static_cast<hash_Node*>(std::malloc(sizeof(hash_Node) + size));
  if (!node) return nullptr;
  node->key = node + 1;
  std::memcpy(node->key, key, size);
  node->value = value;
  hash_Node*& head = table->buckets[bucket_of(table, key)];
  // Counted before linking: three keys in one bucket make two collisions.
  if (head) ++table->collisions;
  node->next = head;
  head = node;
  ++table->entries;
  return node;
}

void* hash_Get(const hash_Table* table, const void* key) {
  if (!table || !key) return nullptr;
  const hash_Node* node = *find_link(table, key);
  // A stored null value looks the same as a missing key.
  return node ? node->value : nullptr;
}

int hash_Delete(hash_Table* table, const void* key) {
  if (!table || !key) return 0;
  // The key may be the node's own copy: find the bucket before the node goes.
  hash_Node*& head = table->buckets[bucket_of(table, key)];
  hash_Node** link = find_link(table, key);
  hash_Node* node = *link;
  if (!node) return 0;
  *link = node->next;
  std::free(node);
  --table->entries;
  // head refers to the bucket itself and so shows the chain after the unlinking. Removing a
  // bucket's only node leaves the count alone.
  if (head) --table->collisions;
  return 1;
}

// The next link is read after visit returns, so visit must not delete the entry it is given.
int hash_ForEach(const hash_Table* table, hash_Visit visit, void* user_data) {
  if (!table) return 0;
  for (int i = 0; i < table->size; ++i)
    for (hash_Node* node = table->buckets[i]; node; node = node->next)
      visit(node->value, node->key, user_data);
  return 0;
}

void hash_Free(hash_Table* table) {
  if (!table) return;
  for (int i = 0; i < table->size; ++i) {
    for (hash_Node* node = table->buckets[i]; node;) {
      // The link has to be read before its node is freed.
      hash_Node* next = node->next;
      std::free(node);
      node = next;
    }
  }
  std::free(table->buckets);
  std::free(table);
}

void hash_Stats(const hash_Table* table, FILE* stream) {
  std::fprintf(stream, "size=%d, entries=%d, colls=%d, ", table->size, table->entries,
               table->collisions);
  print_percent(stream, "%full=", table->entries, table->size);
  print_percent(stream, ", %coll=", table->collisions, table->entries);
  std::fputc('\n', stream);
}
