// The three process-wide pools of the index maintenance: the key pool (old
// and new key components of changed fields), the word pool (word lists and
// value chains) and the scratch pool (converted text). Each is one heap
// block addressed by 16-bit offsets; offset 0 means none, so a pool in use
// starts at 4. The pools are emptied after each record's index work and
// freed at session end.
#include <cstdint>
#include <cstdlib>

#include "devevoza/runtime/records.h"
#include "devevoza/runtime/word_break.h"

namespace {

constexpr uint32_t kPoolFirstOffset = 4;

struct WordPool {
  uint8_t* block = nullptr;
  uint32_t capacity = 0;
  uint32_t used = kPoolFirstOffset;
};

WordPool g_keyPool;
WordPool g_wordPool;
WordPool g_scratchPool;

void poolReset(WordPool& pool) { pool.used = kPoolFirstOffset; }

void poolFree(WordPool& pool) {
  std::free(pool.block);
  pool = WordPool{};
}

}  // namespace

void wbPoolsInit() {
  for (WordPool* pool : {&g_keyPool, &g_wordPool, &g_scratchPool}) poolReset(*pool);
}

void wbWordListsReset() {
  poolReset(g_keyPool);
  poolReset(g_wordPool);
  wbWordPoolReset();
}

void wbPoolsFree() {
  for (WordPool* pool : {&g_keyPool, &g_wordPool, &g_scratchPool}) poolFree(*pool);
}
