// Frames by name: the lookup of a statement's frame (named, default, or
// borrowed from an enclosing routine), frame creation and the scope a
// frame lives in.
#pragma once

#include <cstdint>

#include "devevoza/compiler/rcode/compile_context.h"

// Lookup kinds of cmpFindFrame.
enum FrameLookupKind : int {
  kFrameForStatement = 0,   // a named frame, else the nearest default frame
  kFrameBlockDefault = 1,   // the current block's default frame
  kFrameMarked = 2,         // as 0; a new frame is marked (frameFlags 4)
  kFrameRoutineWide = 3,    // as 0; a named frame of the routine outside the open scopes too
  kFrameRoutineWide5 = 5,
  kFrameKeepDefined = 4,    // as 3, leaving a defined frame in the defined list
  kFrameMustExist = 6,      // as 4; the frame must exist (3515)
  kFrameBorrowed = 7,       // scoped at the procedure block
  kFrameDefine = 8,         // DEFINE FRAME: this routine only; a new frame waits in the defined list
  kFrameAtProcedure = 9,    // scoped at the procedure block
  kFrameLookupOnly = 10,    // no frame is created, no message given
  kFrameBrowseNamed = 11,   // the browse frame the phrase names; must exist (3514)
  kFrameNewBrowse = 12,     // creates a browse frame
};

// FrameEntry::frameFlags.
inline constexpr uint16_t kFrameAskedKind2 = 0x0004;
inline constexpr uint16_t kFrameAggregates = 0x0008;
inline constexpr uint16_t kFrameShared = 0x2000;
inline constexpr uint16_t kFrameBrowse = 0x4000;
// FrameEntry::scopeFlags.
inline constexpr uint32_t kFrameScopeCreated = 0x0002;
inline constexpr uint32_t kFrameScopeDefined = 0x0008;
inline constexpr uint32_t kFrameScopeSharedName = 0x0040;
inline constexpr uint32_t kFrameScopeBorrowed = 0x0100;

// Messages.
inline constexpr int kMsgFrameUnusable = 231;
inline constexpr int kMsgFrameNamesDiffer = 3512;
inline constexpr int kMsgFrameDefaultOption = 3513;
inline constexpr int kMsgBrowseMissing = 3514;
inline constexpr int kMsgFrameMissing = 3515;
inline constexpr int kMsgFrameWrongSort = 3516;
inline constexpr int kMsgFrameNameIsWidget = 3517;

// Child slots of a frame phrase.
inline constexpr int kPhraseFrameName = 0;
inline constexpr int kPhraseDefaultOption = 26;
inline constexpr int kPhraseBrowse = 35;

// The statement's frame: a FrameEntry, or null after a message (kind 10:
// silently).
FrameEntry* cmpFindFrame(ParseNode* phrase, const char* name, int kind);
// Depth-first search of a scope's frames, then of its child scopes. Sort 1
// accepts frames that are not browse frames, sort 2 browse frames only; a
// frame of the name of the other sort sets *wrongKind.
FrameEntry* cmpFindFrameInScopes(ScopeRecord* scope, const char* name, int sort, bool* wrongKind);
// A frame of the routine's defined (not yet scoped) frames; with `take` it
// leaves the list and is scoped.
FrameEntry* cmpFindDefinedFrame(const char* name, int kind, bool take, bool* wrongKind);
// Puts the frame in the frame list of the scope the kind calls for.
void cmpScopeFrame(FrameNode* node, int kind);
// A menu by name; menus are never defined here, so always null.
void* cmpFindMenu(const char* name, int* menuId, bool* fromOtherRoutine);
// Frame names compare without regard to case and trailing blanks.
bool cmpSameFrameName(const char* a, const char* b);
