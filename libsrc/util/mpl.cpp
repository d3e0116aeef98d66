#include "util/mpl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/log.h"

namespace {

constexpr uintptr_t kAlign = 16;
constexpr size_t kChunkUnit = 4096;
// Slack added to every new chunk so that small objects do not force a new
// chunk at each growth step.
constexpr size_t kChunkSlack = 100;

// The two words at the start of every chunk.
struct ChunkHeader {
  char* previous;
  char* end;
};

char* align_up(char* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return p + ((kAlign - v % kAlign) % kAlign);
}

ChunkHeader* header_of(char* chunk) { return reinterpret_cast<ChunkHeader*>(chunk); }

char* data_start(char* chunk) { return align_up(chunk + sizeof(ChunkHeader)); }

[[noreturn]] void out_of_memory(int line) {
  util_log(3, __FILE__, line, "out of memory");
  throw std::bad_alloc();
}

// The smallest multiple of kChunkUnit not below used + used/8 + n + slack,
// or 0 when that does not fit in a size_t.
size_t chunk_size_for(size_t used, size_t n) {
  size_t want = used + used / 8;
  if (want < used || SIZE_MAX - want < n || SIZE_MAX - want - n < kChunkSlack + kChunkUnit) return 0;
  want += n + kChunkSlack;
  return (want + kChunkUnit - 1) / kChunkUnit * kChunkUnit;
}

// Moves the object under construction into a new chunk with room for n more
// bytes. The old chunk is freed when it held nothing but that object.
void new_chunk(MplArena* arena, size_t n) {
  size_t used = static_cast<size_t>(arena->grow - arena->object);
  size_t size = chunk_size_for(used, n);
  char* block = size ? static_cast<char*>(std::calloc(1, size)) : nullptr;
  if (!block) out_of_memory(__LINE__);

  // Keep the end on a boundary so that aligning the growth position can
  // never step past it.
  char* end = block + size;
  end -= reinterpret_cast<uintptr_t>(end) % kAlign;
  ChunkHeader* header = header_of(block);
  header->end = end;
  char* data = data_start(block);
  if (used) std::memcpy(data, arena->object, used);

  char* old = arena->chunk;
  if (old && arena->object == data_start(old)) {
    header->previous = header_of(old)->previous;
    std::free(old);
  } else {
    header->previous = old;
  }
  arena->chunk = block;
  arena->object = data;
  arena->grow = data + used;
  arena->end = end;
}

// One byte of a chunk always stays free.
void ensure_room(MplArena* arena, size_t n) {
  if (!arena->chunk || n >= static_cast<size_t>(arena->end - arena->grow)) new_chunk(arena, n);
}

// Whether an address lies in a chunk's data (its end included: an empty
// object finished at the very end of a chunk starts there).
bool holds(char* chunk, const char* p) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return v >= reinterpret_cast<uintptr_t>(data_start(chunk)) &&
         v <= reinterpret_cast<uintptr_t>(header_of(chunk)->end);
}

void free_chunks_until(MplArena* arena, char* keep) {
  char* chunk = arena->chunk;
  while (chunk && chunk != keep) {
    char* previous = header_of(chunk)->previous;
    std::free(chunk);
    chunk = previous;
  }
}

}  // namespace

void mpl_init(MplArena* arena) { *arena = MplArena{nullptr, nullptr, nullptr, nullptr}; }

void mpl_free(MplArena* arena) {
  free_chunks_until(arena, nullptr);
  mpl_init(arena);
}

void mpl_grow(MplArena* arena, const void* bytes, size_t n) {
  ensure_room(arena, n);
  if (n) std::memcpy(arena->grow, bytes, n);
  arena->grow += n;
}

void* mpl_blank(MplArena* arena, size_t n) {
  ensure_room(arena, n);
  char* reserved = arena->grow;
  arena->grow = align_up(reserved + n);
  return reserved;
}

void mpl_align(MplArena* arena) { arena->grow = align_up(arena->grow); }

void* mpl_finish_size(MplArena* arena, size_t* size) {
  // An empty arena gets its first chunk here so that a finished object is
  // never a null pointer.
  if (!arena->chunk) new_chunk(arena, 0);
  char* object = arena->object;
  if (size) *size = static_cast<size_t>(arena->grow - object);
  arena->grow = align_up(arena->grow);
  arena->object = arena->grow;
  return object;
}

void* mpl_finish(MplArena* arena) { return mpl_finish_size(arena, nullptr); }

void* mpl_alloc(MplArena* arena, size_t n) {
  ensure_room(arena, n);
  arena->grow += n;
  return mpl_finish(arena);
}

size_t mpl_object_size(const MplArena* arena) {
  return static_cast<size_t>(arena->grow - arena->object);
}

void mpl_free_to(MplArena* arena, void* object) {
  if (!object) {
    arena->grow = arena->object;
    return;
  }
  char* target = static_cast<char*>(object);
  char* holder = arena->chunk;
  while (holder && !holds(holder, target)) holder = header_of(holder)->previous;
  free_chunks_until(arena, holder);
  if (!holder) {
    mpl_init(arena);
    return;
  }
  arena->chunk = holder;
  arena->end = header_of(holder)->end;
  arena->object = arena->grow = target;
}

void* mpl_calloc(size_t size) {
  void* block = std::calloc(1, size ? size : 1);
  if (!block) out_of_memory(__LINE__);
  return block;
}

void mpl_freemem(void* block) { std::free(block); }
