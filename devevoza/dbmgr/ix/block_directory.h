// A faster search of index blocks that stay unchanged: for a block searched
// a second time with the same image, every eighth entry's offset and full
// key are kept (per thread, in a small table of recent blocks), so that a
// search finds the last kept entry below its key by bisection and walks on
// from there instead of from the block's first entry.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/format/index_block.h"

struct BufferControl;

// cxSearchBlock on the image of a held buffer whose block passed the
// whole-block check; the same results.
int cxDirectorySearch(const BufferControl* buffer, ConstBlockImage b, std::span<const uint8_t> key, BlockSearch* out);

// Whether the directory of the buffer's block describes its image now.
bool cxDirectoryCurrent(const BufferControl* buffer, ConstBlockImage b);
// After an entry note that inserted a new entry (or, with `listByte`, added
// a low byte to the entry) at `offset` of a block whose directory was
// current, with the entry area `usedBefore` bytes long: the kept entries
// behind it move, and the directory describes the new image.
void cxDirectoryInserted(const BufferControl* buffer, ConstBlockImage b, int offset, bool listByte, int usedBefore);
