/*
 * Keeps the value of a deleted unique key reserved by writing the negated transaction number over
 * the last four bytes of its leaf entry, and later removes such entries once their transaction is
 * done. cxWritePlaceholder logs the delete, changes the bytes and puts the leaf on the
 * index-delete chain. cxPurgeDeleteChain works through that chain by way of cxPurgeChainHead, and
 * cxPurgeBlock cleans one leaf and tells whether the leaf must go back on the chain.
 */
#include "devevoza/dbmgr/ix/index_placeholders.h"

#include <optional>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

namespace {

using ByteSpan = std::span<const uint8_t>;

constexpr int kEntryNoteLength = 36;

uint32_t leafRecordId(const IndexEntry& e, ByteSpan full) {
  return ixLeafRecordId(full, cxDbkeyListSearch({e.info, static_cast<size_t>(e.is)}, 0, kListFirst));
}

struct Removable {
  std::vector<uint8_t> key;
  uint32_t recordId = 0;
};

}  // namespace

// The bytes FF FF FF D6 read as -42 and so name transaction 42. INT32_MIN is left out because its
// negation does not fit in an int32_t.
int32_t cxPlaceholderTransaction(uint32_t recordId) {
  const auto value = static_cast<int32_t>(recordId);
  return value < 0 && value != INT32_MIN ? -value : 0;
}

bool cxPlaceholderEnded(DsmContext* context, int32_t transaction) {
  return transaction == context->user->transaction || tmIsDone(context, transaction);
}

void cxWritePlaceholder(DsmContext* context, BufferControl* leaf, const KeyRequest& request, int offset) {
  const auto size = static_cast<size_t>(bkAreaDescriptor(context, request.area)->blockSize);
  const ConstBlockImage block(bmBlockAddress(context, leaf), size);
  IndexEntry e;
  // The entry needs at least four bytes of key and info, because the replacement below counts back
  // four bytes from its end.
  if (ixEntryAt(block, offset, &e) < 0 || e.ks + e.is < 4) {
    rlDamagedBlock(context, request.area, bkDbkey(block), kBlockIndex, kCheckIndexEntry);
  }
  EntryNoteFields fields;
  fields.value = request.recordId;
  fields.root = static_cast<uint32_t>(request.root);
  fields.keyKind = kEntryKeyUnique;
  Note entry = noteCxEntry(kRlCxRem, fields, ixLeafKey(request.key, request.recordId), 1);
  Note note = noteMake(kRlIxDel, kNoteTransaction, kEntryNoteLength);
  putU32BE(note.bytes.data() + kNhArea, static_cast<uint32_t>(request.area));
  // Everything from byte 20 on is taken from the kRlCxRem note, so only the header and the area
  // are this note's own.
  std::copy(entry.bytes.begin() + 20, entry.bytes.end(), note.bytes.begin() + 20);
  note.data = std::move(entry.data);
  // The note goes out before the leaf changes, so the log can always put back an entry whose bytes
  // were replaced.
  rlWriteNote(context, note, nullptr);
  uint8_t negated[4];
  putU32BE(negated, static_cast<uint32_t>(-context->user->transaction));
  bkReplaceBytes(context, leaf, kIxEntries + e.offset + kIxEntryHead + e.ks + e.is - 4, negated);
  if (block[kBhChain] == kChainNone) bkChainToBottom(context, leaf);
}

bool cxPurgeBlock(DsmContext* context, BufferControl* leaf, int blockSize) {
  const BlockImage block(bmBlockAddress(context, leaf), static_cast<size_t>(blockSize));
  if (bkType(block) != kBlockIndex || !ixIsLeaf(block)) return false;
  // Each pass removes at most one entry and then scans again, since offsets found before a removal
  // no longer hold. `live` is worked out afresh on every pass.
  for (;;) {
    bool live = false;
    std::optional<Removable> next;
    int entries = 0;
    ixForEachEntry(block, [&](const IndexEntry& e, ByteSpan full) {
      ++entries;
      if (e.is < 1 || full.size() < 4) return 0;
      const uint32_t recordId = leafRecordId(e, full);
      const int32_t transaction = cxPlaceholderTransaction(recordId);
      if (transaction == 0) return 0;
      if (!tmIsDone(context, transaction)) {
        live = true;
      } else if (!next) {
        // The key is copied out, without the last three bytes of the full key, because it is used
        // only after the scan has ended.
        next = Removable{{full.begin(), full.end() - 3}, recordId};
      }
      return 0;
    });
    // A leaf below the root is never emptied here: its parent still
    // routes to it.
    if (!next || (block[kIxRootFlag] == 0 && entries == 1)) return live;
    Note note;
    if (noteCxRemoveFor(block, next->key, next->recordId, 0, &note) != 0) return live;
    putU16BE(note.bytes.data() + kNhFlags, kNoteRedo);
    // The next pass relies on this call having taken the entry out of the leaf.
    rlWriteNote(context, note, leaf);
  }
}

void cxPurgeChainHead(DsmContext* context, int area) {
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  if (descriptor == nullptr || descriptor->chainHeads[kIndexDeleteChain] == 0) return;
  BufferControl* head = bkFreeChainRemove(context, area, kBlockIndex, kIndexDeleteChain);
  if (head == nullptr) return;
  if (cxPurgeBlock(context, head, static_cast<int>(descriptor->blockSize))) bkChainToBottom(context, head);
  bmReleaseBuffer(context, head);
}

void cxPurgeDeleteChain(DsmContext* context, int area) {
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  if (descriptor == nullptr) return;
  // The count is read once, before the loop. Leaves with live placeholders return to the bottom of
  // the chain, so looping until the chain is empty might not end.
  for (uint32_t n = descriptor->chainCounts[kIndexDeleteChain]; n > 0; --n) cxPurgeChainHead(context, area);
}
