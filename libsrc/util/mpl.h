// An arena ("mpl") for objects whose final size is only known once they are
// finished: an object is grown in place at the end of the current chunk and
// moved only when the chunk overflows. Finished objects stay until the whole
// arena is released; they are never freed one by one.
//
// A chunk is one zeroed heap block: its first word links to the previous
// chunk (null for the oldest), its second word is the chunk's end, and its
// data starts at the first 16-byte boundary after those two words. Every
// object starts on a 16-byte boundary.
//
// An arena belongs to one owner and is not shared between threads. When
// memory runs out the routines log "out of memory" at level 3 and throw
// std::bad_alloc; the arena is left as it was.
#pragma once

#include <cstddef>

struct MplArena {
  char* chunk;   // current (newest) chunk, null when the arena is empty
  char* object;  // start of the object under construction
  char* grow;    // next free byte
  char* end;     // end of the current chunk
};

// Sets the header to empty (no chunk).
void mpl_init(MplArena* arena);
// Frees every chunk and sets the header to empty.
void mpl_free(MplArena* arena);

// Appends n bytes to the object under construction (bytes may be null when n is 0).
void mpl_grow(MplArena* arena, const void* bytes, size_t n);
// Reserves n bytes in the object under construction and returns their
// address; the growth position then moves to the next 16-byte boundary.
void* mpl_blank(MplArena* arena, size_t n);
// Moves the growth position to the next 16-byte boundary.
void mpl_align(MplArena* arena);
// Closes the object under construction and returns its start; the next
// object starts at the next 16-byte boundary.
void* mpl_finish(MplArena* arena);
// As mpl_finish, also storing the object's size.
void* mpl_finish_size(MplArena* arena, size_t* size);
// Reserves n bytes and closes the object at once; returns its start.
void* mpl_alloc(MplArena* arena, size_t n);
// Bytes grown so far in the object under construction.
size_t mpl_object_size(const MplArena* arena);

// Null discards the object under construction (chunks are kept). Otherwise
// frees every chunk newer than the one holding the object, and the object
// becomes the start of the next construction; an object found in no chunk
// empties the arena.
void mpl_free_to(MplArena* arena, void* object);

// A zeroed heap block (free()-compatible); throws std::bad_alloc after
// logging when memory runs out.
void* mpl_calloc(size_t size);
void mpl_freemem(void* block);
