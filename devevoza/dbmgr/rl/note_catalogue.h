// The note catalogue: for each of the 81 note types its name and the
// routines that apply a note (redo) and take it back (undo). The block
// routines run the format library's change of the image and keep the area
// descriptor's copies of the object block's chain heads, counts and
// high-water mark in step; a routine that meets a note it cannot apply to
// its block ends in the damaged-block message and the fatal exit.
#pragma once

#include <cstdint>
#include <span>

#include "devevoza/dbmgr/format/block_notes.h"

struct DsmContext;

inline constexpr int kNoteTypes = 82;

// Note types beside the block types of the format library.
inline constexpr uint8_t kRlNull = 0;
inline constexpr uint8_t kRlIxIns = 2;
inline constexpr uint8_t kRlTbgn = 14;
inline constexpr uint8_t kRlTend = 15;
inline constexpr uint8_t kRlJmp = 27;
inline constexpr uint8_t kRlXtdb = 28;
inline constexpr uint8_t kRlLstMod = 30;
inline constexpr uint8_t kRlTabrt = 39;
inline constexpr uint8_t kRlCtend = 40;
inline constexpr uint8_t kRlRtend = 41;
inline constexpr uint8_t kRlCxRoot = 46;
inline constexpr uint8_t kRlTlOn = 72;
inline constexpr uint8_t kRlGtbgn = 73;
inline constexpr uint8_t kRlGxid = 74;
inline constexpr uint8_t kRlGend = 75;
inline constexpr uint8_t kRlGjoin = 76;
inline constexpr uint8_t kRlGresume = 77;
inline constexpr uint8_t kRlGsuspend = 78;
inline constexpr uint8_t kRlGprep = 79;
inline constexpr uint8_t kRlGtend = 80;
// The XA table's checkpoint, after the catalogue's older types.
inline constexpr uint8_t kRlGtab = 81;
inline constexpr uint8_t kRlInmem = 13;
inline constexpr uint8_t kRlIxDel = 21;
inline constexpr uint8_t kRlIxFilc = 22;
inline constexpr uint8_t kRlIxKil = 23;
inline constexpr uint8_t kRlIxUkl = 24;
inline constexpr uint8_t kRlRcomm = 38;
inline constexpr uint8_t kRlSeAsn = 48;
inline constexpr uint8_t kRlPbkout = 17;
inline constexpr uint8_t kRlPbkend = 18;
inline constexpr uint8_t kRlAiext = 47;
inline constexpr uint8_t kRlSeAdd = 51;
inline constexpr uint8_t kRlSeDel = 52;
inline constexpr uint8_t kRlSeUpd = 53;
inline constexpr uint8_t kRlRctab = 54;
inline constexpr uint8_t kRlBkAreaAdd = 58;
inline constexpr uint8_t kRlBkExtentCreate = 59;
inline constexpr uint8_t kRlBkWriteAreaBlock = 60;
inline constexpr uint8_t kRlBkWriteObjectBlock = 61;
inline constexpr uint8_t kRlTmSave = 62;
inline constexpr uint8_t kRlOmCreate = 63;
inline constexpr uint8_t kRlOmUpdate = 64;
inline constexpr uint8_t kRlBkAreaDelete = 65;
inline constexpr uint8_t kRlBkExtentDelete = 66;
inline constexpr uint8_t kRlCxTempRoot = 71;

// A note routine: the note (header, fixed body and data) and the block image
// it applies to (empty for a note without a block).
using NoteRoutine = void (*)(DsmContext* context, const Note& note, BlockImage block);

struct NoteCatalogueRow {
  const char* name;
  NoteRoutine redo;
  NoteRoutine undo;
};

std::span<const NoteCatalogueRow, kNoteTypes> rlNoteCatalogue();
// The row of a type; a type beyond the catalogue is the damaged-note exit.
const NoteCatalogueRow& rlNoteRow(DsmContext* context, int type);
void rlNoteRedo(DsmContext* context, const Note& note, BlockImage block);
void rlNoteUndo(DsmContext* context, const Note& note, BlockImage block);

// The routine of a slot with nothing to do.
void rlNoteNothing(DsmContext* context, const Note& note, BlockImage block);

// The damaged-block message for a block of the area and the fatal exit: an
// offset, length, count or dbkey read from the block failed its check.
[[noreturn]] void rlDamagedBlock(DsmContext* context, int area, uint32_t dbkey, int type, int check);
