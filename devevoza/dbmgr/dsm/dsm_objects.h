// Storage objects through the exported calls: creating tables, indexes and
// type-3 objects (with their `_StorageObject` record and key), deleting
// them, changing and describing them, and the object locks.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/rm/object_cache.h"

struct DsmContext;

inline constexpr int kDsmBadObjectCreate = -20001;
inline constexpr int kDsmObjectDeleteFailed = -20002;
inline constexpr int kDsmBadUnlockType = -20003;
inline constexpr int kDsmNoAreaTable = -20005;
inline constexpr int kDsmAreaOutsideTable = -20008;
inline constexpr int kDsmBadArea = -20030;
inline constexpr int kDsmBadLock = -20038;
inline constexpr int kDsmDatabaseLockRefused = -20040;
inline constexpr int kOmTypeOther = 3;

// The object's number comes back in `*number` (-1 or a free one asked for);
// `tableOrAttributes` is the object's attribute word (an index's unique and
// word-index bits), attribute 1 and 2 its 32-bit and 16-bit values.
int dsmObjectCreate(DsmContext* context, int area, int* number, int type, int tableOrAttributes, int attribute1,
                    int attribute2, int64_t* block, int64_t* root);
int dsmObjectDelete(DsmContext* context, int number, int type, int table, int* ignored);
// Rewrites the 32-bit (mask 2) and 16-bit (mask 1) values of the object's
// record; masks 4 and 8 ask for a move.
int dsmObjectUpdate(DsmContext* context, int area, int type, int number, const ObjectDescriptor& values,
                    int flags);
// Each result address may be null: area, attribute word, 16-bit value,
// 32-bit value, object block and root.
int dsmObjectInfo(DsmContext* context, int number, int type, int32_t* area, int32_t* flags, int32_t* value16,
                  int32_t* value32, int32_t* block, int32_t* root);
int dsmObjectLock(DsmContext* context, int number, int type, int64_t recordId, int mode, int wait,
                  const char* lockLabel);
int dsmObjectUnlock(DsmContext* context, int number, int type, int64_t recordId, int mode, const char* lockLabel);
