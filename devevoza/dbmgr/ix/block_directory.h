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
