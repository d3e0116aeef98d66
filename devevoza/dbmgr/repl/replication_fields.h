// The field-level routines of the replication change records: the mapping
// of meta-schema data types to record data types, the index blocks that
// describe a table's key components, the comparison of a record's old and
// new images field by field, and the time stamps the change records carry.
#pragma once

#include <cstddef>
#include <cstdint>

struct DsmContext;
struct DsmKey;
struct DsmRecordDesc;

inline constexpr int kMsgReplFieldRead = 10243;      // routine, step, field
inline constexpr int kMsgReplDataType = 10265;       // routine, step, data type
inline constexpr int kMsgReplFieldCompare = 10266;   // routine, step, field
inline constexpr int kMsgReplKeyBuild = 10252;       // routine, step, status
inline constexpr int kMsgReplKeyDelete = 10257;      // routine, step, status
inline constexpr int kMsgReplKeyCreate = 10258;      // routine, step, status
inline constexpr int kMsgReplWordIndex = 9834;       // index
inline constexpr int kMsgReplIndexEntries = 10261;   // routine, step, status
inline constexpr int kPdrDuplicateKey = 1;

// Modes of pdrCreateGenericKeyEntry.
inline constexpr int kPdrKeyCreate = 0x1;
inline constexpr int kPdrKeyDelete = 0x2;
inline constexpr int kPdrKeyQuietDuplicate = 0x4;
inline constexpr int kPdrKeyLow = 0x10;
inline constexpr int kPdrKeyHigh = 0x20;

inline constexpr int kPdrMaxComponents = 10;

// One key component of an index block.
struct PdrComponent {
  uint32_t fieldRecordId;  // 0: the `_Field` record
  int16_t dataType;        // 4: the record data type
  int16_t position;        // 6: the field's position in the record
  int16_t flag27;          // 8: the `_Field` record's field 27
  uint8_t reserved10[2];
};
static_assert(sizeof(PdrComponent) == 12);

// An index of a cached table and its components; blocks after the first
// three of an entry are chained through `next` (a reference into the
// cache's own pool, 0 at the end).
struct PdrIndexBlock {
  uint16_t indexNumber;     // 0
  uint8_t reserved2[2];
  uint32_t indexRecordId;   // 4
  uint16_t componentCount;  // 8
  uint8_t reserved10[2];
  PdrComponent components[kPdrMaxComponents];  // 12
  uint8_t reserved132[12];
  uint32_t next;            // 144
};
static_assert(sizeof(PdrIndexBlock) == 148);
static_assert(offsetof(PdrIndexBlock, components) == 12);
static_assert(offsetof(PdrIndexBlock, next) == 144);

// The record data type of a `_Field` data type; -1 after message 10265 for
// a type that has none.
int pdrConvertDataType(DsmContext* context, int fieldType);

// Whether field `position` differs between the two images (every element of
// an array field when `elements` is above 0): 0 with *changed set, or -1
// after message 10265 (a data type outside 1 to 14, or 13) or 10243 (a
// field that cannot be read).
int pdrCompareFields(DsmContext* context, int position, int dataType, int elements, const uint8_t* newRecord,
                     const uint8_t* oldRecord, bool* changed);
// The same over the components of an index block, stopping at the first
// one that differs.
int pdrCompareFieldList(DsmContext* context, const uint8_t* newRecord, const uint8_t* oldRecord,
                        const PdrIndexBlock* block, bool* changed);

// Builds the key of a record for index `index` from the block's
// components (text through the context's collation callback, at most 200
// bytes each), closed by the low or high bracket component for modes 0x10
// and 0x20; mode 0x1 then creates the index entry (message 10258 unless
// mode 0x4), 0x2 deletes it (message 10257). 0, the entry call's status,
// or -1 after message 10243 (a field), 10252 (the key) or 9834 (a word
// index).
int pdrCreateGenericKeyEntry(DsmContext* context, const DsmRecordDesc* record, const PdrIndexBlock* block,
                             int index, DsmKey* key, int mode);

// The index entries of a record that a trigger created or changed with the
// record calls: for each block with an index number the old record's key
// is deleted (with an old record) and the new record's created (`mode`
// 0x4 passed on keeps a duplicate quiet). A duplicate undoes the blocks
// already done (new keys deleted, old ones made again) and gives 1; another
// failure gives its status after message 10261.
int pdrBuildIndexes(DsmContext* context, const PdrIndexBlock* const* blocks, int count,
                    const DsmRecordDesc* newRecord, const DsmRecordDesc* oldRecord, int mode);

// The time stamp of a change: the local day number less 2433405 in the high
// 32 bits, the milliseconds since local midnight (whole seconds) in the low.
int64_t pdrTimestamp();
