// Delete placeholders of unique indexes: a key deleted inside a transaction
// keeps its entry, its record id replaced by the negated number of the
// deleting transaction, so that the key value stays reserved until that
// transaction has ended. The leaf goes on the area's index-delete chain,
// from which ended placeholders are purged.
#pragma once

#include <cstdint>

struct DsmContext;
struct BufferControl;
struct KeyRequest;

// A leaf entry's record id read as a placeholder: the deleting transaction,
// or 0 for an ordinary record id.
int32_t cxPlaceholderTransaction(uint32_t recordId);
// Whether a placeholder may give way: its transaction has ended, or it is
// the caller's own.
bool cxPlaceholderEnded(DsmContext* context, int32_t transaction);
// Turns the whole leaf entry at `offset` (the request's key and record id)
// into the caller's placeholder: the logical note that puts the entry back
// on backout, then the record id's bytes replaced.
void cxWritePlaceholder(DsmContext* context, BufferControl* leaf, const KeyRequest& request, int offset);
// Removes the ended placeholders of a locked leaf (never a non-root leaf's
// last entry): whether live ones remain.
bool cxPurgeBlock(DsmContext* context, BufferControl* leaf, int blockSize);
