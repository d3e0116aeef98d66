// Dropping an index: every block of its tree is freed (children first, the
// root last), each with a note that carries its image, and, when asked,
// the records its leaves list are deleted first. A backout rebuilds the
// tree from those images in newly taken blocks.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;

inline constexpr int kMsgIxDropRecord = 2678;
inline constexpr int kMsgIxRebuildLeafParent = 638;
inline constexpr int kMsgIxRebuildNoParent = 641;
inline constexpr int kMsgIxRebuildNotRoot = 804;
inline constexpr int kMsgIxRebuildNone = 805;
inline constexpr int kMsgIxRebuildType = 807;

void cxIndexKill(DsmContext* context, int area, int32_t root, int indexNumber, bool deleteRecords, int recordArea);
// Frees the blocks of the tree under `dbkey`, children first, each with a
// note that carries its image (`root` is the tree's root).
void cxFreeIndexBlocks(DsmContext* context, int area, int32_t dbkey, int indexNumber, int32_t root);
// Deletes the records one leaf image lists (area 6 when `recordArea` is 0).
void cxDeleteLeafRecords(DsmContext* context, ConstBlockImage leaf, int recordArea);
// The logical undo of RL_IXKIL, RL_IXUKL, RL_IXDBLK and RL_IXIBLK.
void cxIndexNoteUndo(DsmContext* context, const Note& note);
// The offset in the branch image of the entry whose child is `dbkey`
// (fatal 638 for a leaf, 641 when there is none).
int cxFindChildEntry(DsmContext* context, ConstBlockImage branch, uint32_t dbkey);
// The child dbkey of the n-th entry of a branch image; 0 when it has fewer.
uint32_t cxNthChild(ConstBlockImage branch, int n);

// Writes an index's new root into its `_StorageObject` record: installed by
// the object manager, which owns that record.
using CxRootWriter = int (*)(DsmContext* context, int indexNumber, int32_t root);
void cxSetRootWriter(CxRootWriter writer);
