// The object manager's reading side: the `_StorageObject` record of a
// storage object (type 1 table, 2 index) found through its unique index,
// whose root the master block holds, and decoded into a descriptor.
#pragma once

#include <cstdint>
#include <initializer_list>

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
inline void omObjectManagerInstall() { omSetObjectReader(omObjectRead); }
