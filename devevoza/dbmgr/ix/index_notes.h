// The writers of the index-block notes that change more than one entry: a
// block split (RL_CXSP1 on the old block, RL_CXSP2 on a new one) and an
// emptied block freed (RL_IXDBLK and the free chain).
#pragma once

#include <cstdint>

struct BufferControl;
struct DsmContext;

// Moves the entries of the exclusively held block `old` from `offset` on
// to a new index block of `area`, returned held exclusively in `*made`:
// its dbkey, or a negative check when `offset` is not an entry's.
int32_t cxSplitNote(DsmContext* context, int area, BufferControl* old, int offset, BufferControl** made);
// Frees the exclusively held, emptied index block: logs and applies
// RL_IXDBLK with `flags` (the block image from byte 16; `dbkey` at 20 when
// nonzero, else the block's own) and puts it on the free chain. A block
// on the index-delete chain is left alone. Returns 0.
int cxDeleteBlockNote(DsmContext* context, BufferControl* buffer, int flags, int32_t dbkey);
