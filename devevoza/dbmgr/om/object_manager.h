// The object manager's reading side: the `_StorageObject` record of a
// storage object (type 1 table, 2 index) found through its unique index,
// whose root the master block holds, and decoded into a descriptor.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "devevoza/dbmgr/ix/index_drop.h"
#include "devevoza/dbmgr/rm/object_cache.h"

struct DsmContext;

inline constexpr int kTableStorageObjectMeta = -70;
inline constexpr int kMsgOmRecordLength = 7137;
inline constexpr int kMsgOmFieldUnknown = 7138;
inline constexpr int kMsgOmSpecialRootLock = 7139;

// The record id of the entry of an integer key (`values`, the key's
// components) in a unique index of `area` whose root is `root`: 0, -1 when
// the key cannot be built, kOmErrNotFound when the index has no such key.
int omFindIntegerKey(DsmContext* context, int index, int area, int32_t root,
                     std::initializer_list<int32_t> values, int32_t* recordId);
// A u32 of block 1 of `area` (the schema area's master block, the control
// area's control block) at `offset`, read under a share lock; 0 when the
// block cannot be locked, or fatal 7139 with `fatalWhenMissing`.
uint32_t omBlockOneU32(DsmContext* context, int area, int offset, bool fatalWhenMissing);
// A record's field read as an integer: kRecValue, kRecUnknown, or -1 when
// it does not decode.
int omRecordInteger(const uint8_t* record, int length, int field, int32_t* out);
// The dbkey of the object's `_StorageObject` record: 0, -1 when the key
// cannot be built, kOmErrNotFound when there is no such record.
int omStorageObjectKey(DsmContext* context, int type, int number, int32_t* dbkey);
// Reads the object's `_StorageObject` record: 0, kOmErrNotFound, or -1 for a
// record that cannot be read or decoded (messages 7137, 7138).
int omObjectRead(DsmContext* context, int type, int number, ObjectDescriptor* out);
// Makes a cache miss read the object's record (omObjectRead).
// Writes a rebuilt index's new root into its `_StorageObject` record: 0 or -1.
int omIndexRootWrite(DsmContext* context, int number, int32_t root);
inline void omObjectManagerInstall() {
  omSetObjectReader(omObjectRead);
  cxSetRootWriter(omIndexRootWrite);
}

// ---- Creating, changing and removing storage objects ------------------------

inline constexpr int kOmErrRecordTooLong = -20000;
inline constexpr int kOmErrMoveObject = -20042;
inline constexpr int kOmErrMoveTable = -20053;
inline constexpr int kOmErrMoveArea = -20054;
inline constexpr int kOmErrNoNumber = -20056;
inline constexpr int kOmVirtualBelow = -16384;
inline constexpr int kMsgOmNoNumber = 40;
inline constexpr int kMsgOmReadOnly = 1062;
inline constexpr uint32_t kDbFlagNumbersFrom200 = 0x2;

// Masks of omObjectUpdate.
inline constexpr int kOmUpdateValue16 = 1;
inline constexpr int kOmUpdateValue32 = 2;
inline constexpr int kOmUpdateTableArea = 4;
inline constexpr int kOmUpdateIndexArea = 8;

// The next free number of the type: from 1 (200 with the database flag),
// below 994 for an index and up to 32766 for a table; an index never gets
// 994-1093, the schema's own. 0, or kOmErrNoNumber when the range is full.
int omNextObjectNumber(DsmContext* context, int type, int* number);
// A new index of `area`: its root leaf in `*root`; `number` -1 takes the
// next free one. The number used, -1 (message 40) when none is free;
// virtual numbers come back unchanged and make nothing. Fatal 1062 in a
// read-only database.
int omObjectCreate(DsmContext* context, int attributes, int number, int area, int32_t* root);
// Logs the creation of index `number` in `area`, so that undoing it drops
// the index.
void omObjectCreateNote(DsmContext* context, int area, int number);
// Removes the object's `_StorageObject` record and its index entry: 0, or
// kOmErrNotFound.
int omStorageObjectDelete(DsmContext* context, int type, int number);
// Changes the 16-bit (mask 1) and 32-bit (mask 2) values of the object's
// record and drops its cache entry. A move to another area (masks 4 and 8)
// is checked (kOmErrMoveObject, kOmErrMoveArea, kOmErrMoveTable) and then
// refused with -1: nothing is changed. 0, kOmErrNotFound,
// kOmErrRecordTooLong, or -1.
int omObjectUpdate(DsmContext* context, int number, int type, const ObjectDescriptor& values, int mask);
