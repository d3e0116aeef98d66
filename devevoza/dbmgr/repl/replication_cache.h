// The replication cache: one per process, it holds what the change-record
// routines need of the replication tables and the replicated tables (their
// numbers, index layouts, settings, fragments, foreign-key components, the
// local site id and the change-id sequences), read once from the
// meta-schema and the replication tables through the storage-manager calls
// and rebuilt whole when the schema stamp changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devevoza/dbmgr/repl/replication_fields.h"

struct DsmContext;
struct DsmRecordDesc;

inline constexpr int kMsgReplRecordGet = 10254;      // routine, step, status
inline constexpr int kMsgReplFind = 10255;           // routine, step, status
inline constexpr int kMsgReplCursor = 10251;         // routine, step, status
inline constexpr int kMsgReplMemory = 10250;         // routine, step, size
inline constexpr int kMsgReplIndexInfo = 10263;      // routine, step, status
inline constexpr int kMsgReplTableLookup = 10264;    // routine, step, table name
inline constexpr int kMsgReplSchemaStamp = 10408;    // routine, step, status
inline constexpr int kMsgReplFixedEntry = 10517;     // routine, step
inline constexpr int kMsgReplCacheBuild = 10518;     // routine, step

// The replication state of the open database: 0 no version record, 1
// recording, 2 stopped (a failed cache build or a deleted version record).
inline constexpr int kPdrStateOff = 0;
inline constexpr int kPdrStateOn = 1;
inline constexpr int kPdrStateStopped = 2;
inline constexpr int kPdrOff = -2;

// Kinds of pdrCacheFileName.
inline constexpr int kPdrFixedTable = 1;
inline constexpr int kPdrChangeTable = 2;
inline constexpr int kPdrReplicatedTable = 3;

// The replication tables, in lookup order.
enum PdrTable { kDVer, kDWsts, kDFragF, kDFKey, kDQueue, kDCnf, kDIdb, kDIdbDef, kPdrTables };

// A field named by a fragment or a foreign-key component.
struct PdrField {
  int16_t extent = 0;         // `_Field` field 16
  uint32_t fieldRecordId = 0;
  int16_t dataType = 0;       // the record data type
  int16_t position = 0;       // the field's position in the record
  int16_t flag27 = 0;         // `_Field` field 27
};

struct PdrFragment {
  uint32_t number = 0;
  std::vector<PdrField> fields;
};

// One cached table.
struct PdrTableEntry {
  int16_t table = 0;
  int16_t changeTable = 0;      // the change table's number (replicated tables)
  uint32_t tableId = 0;         // field 2 of its dWSTS record
  uint32_t fileRecordId = 0;
  uint32_t templateRecordId = 0;
  int kind = 0;
  std::string name;             // "owner.name" or the name alone
  // Replication settings from the table's dWSTS record (fields 6 to 11).
  uint32_t fragmentParent = 0;
  uint8_t ownFragment = 0;
  uint8_t parentFragment = 0;
  uint8_t hasFragmentSetting = 0;
  uint32_t foreignKeyParent = 0;
  uint8_t foreignKey37 = 0;
  uint8_t foreignKey38 = 0;
  uint8_t hasForeignKeySetting = 0;
  uint16_t blocksFilled = 0;
  PdrIndexBlock prime{};        // the prime index
  PdrIndexBlock ctt{};          // change tables: the index named "CTT..."
  PdrIndexBlock cti{};          // change tables: the index named "CTI..."
  std::vector<PdrIndexBlock> others;  // change tables: their other indexes
  uint32_t sequenceRecordId = 0;      // change tables: the change-id sequence
  int32_t sequence = -1;
  std::string sequenceName;           // "$" and the id-range name
  std::vector<PdrFragment> fragments;
  PdrIndexBlock foreignKeys[2]{};     // relation 1 and relation 2 components
  std::vector<PdrField> foreignKeyFields[2];
};

// Answers 1 for a replication table (and while one of them is missing,
// looking again at the next call), 0 otherwise; looks them up first when
// not done yet or when `refresh` is set, setting the replication state
// from whether dVer holds a record.
int pdrIsReplTable(DsmContext* context, int table, bool refresh);
// Makes the cache valid for the current schema stamp: 0, or -2 when
// replication is off or stopped.
int pdrCacheSetup(DsmContext* context);
int pdrFindByTableNumber(DsmContext* context, int table, PdrTableEntry** entry);
int pdrFindByTableId(DsmContext* context, uint32_t tableId, bool changeTable, PdrTableEntry** entry);
// Makes one entry of `kind` for table `owner.name` (owner empty: any), with
// the settings of the dWSTS record for kinds 2 and 3; links it into the
// cache: 0 or -1.
int pdrCacheFileName(DsmContext* context, PdrTableEntry** entry, const std::string& owner, const std::string& name,
                     const DsmRecordDesc* wsts, int kind);
// The `_File` record of a table by name (without regard to case) and
// owner (empty: any): 0 or -1.
struct PdrFileInfo {
  uint32_t recordId = 0;
  int table = 0;
  uint32_t primeRecordId = 0;
  int primeIndex = 0;
  uint32_t templateRecordId = 0;
  std::string owner;            // field 54
};
int pdrGetFileNum(DsmContext* context, const std::string& owner, const std::string& name, PdrFileInfo* out);
int pdrCacheIndexInfo(DsmContext* context, PdrTableEntry* entry);
int pdrCacheKeyComps(DsmContext* context, uint32_t indexRecordId, PdrIndexBlock* block);
int pdrGetFieldData(DsmContext* context, uint32_t fileRecordId, const std::string& name, PdrField* out);
int pdrSetInfo(DsmContext* context, PdrTableEntry* entry, const DsmRecordDesc* wsts);
int pdrCacheSiteID(DsmContext* context);
int pdrCacheSeqId(DsmContext* context);
int pdrGetFragInfo(DsmContext* context);
int pdrCacheFKeyInfo(DsmContext* context);

// The change table's entry whose change ids come from `sequence`, or null.
const PdrTableEntry* pdrFindBySequence(int sequence);
// The local site id (0: none configured).
int pdrSiteId();
// The replication state of the open database, and its change (a dVer
// record made or deleted).
int pdrReplicationState(DsmContext* context);
void pdrSetReplicationState(DsmContext* context, int state);
// The replication tables' numbers (0 until found) and the user-name filter.
int pdrTableNumber(PdrTable which);
const std::string& pdrUserFilter();
// The lock-mode option added to the lock flags of replication finds.
int pdrLockOption();
// Frees the whole cache (the next setup rebuilds it).
void pdrCacheFree();
