// The schema fix-up at connect: a database made by release 9.0 carries
// meta-schema and SQL-92 catalogue rows that this release describes
// differently (SQL widths and formats, data-type codes and precisions,
// large-object fetch types, a money-statistics table that no longer
// exists). The connect of a database opened for update in single-user mode
// brings them up to date once, in one storage-manager transaction, and
// records in the master block that it is done. The routines work below the
// schema cache (not loaded yet): records and index entries are read,
// changed and deleted through the storage manager directly.
#pragma once

#include <cstdint>

struct DsmContext;

// The fix-up level the master block holds once the fix-up has run.
inline constexpr int32_t kSchemaFixupDone = 3;

// Whether a connect runs the fix-up: the master block's version word (its
// low 9 bits) says 90 or 91, its fix-up level is below 3, and the connect's
// mode flags carry 0x02 (update) without 0x10.
inline bool drConnectFixupWanted(uint16_t versionWord, int32_t level, uint32_t modeFlags) {
  const int version = versionWord & 0x1FF;
  return (version == 90 || version == 91) && level < kSchemaFixupDone && (modeFlags & 0x02) != 0 &&
         (modeFlags & 0x10) == 0;
}

// The RECIDs of the SQL-92 statistics tables the widths are fixed in, and
// the money-statistics table's number (0 when the database has none).
struct SysMonTables {
  int32_t moneyTable = 0;
  int64_t numStat = 0;
  int64_t varcharStat = 0;
  int64_t nvarcharStat = 0;
  int64_t columnsFull = 0;
  int64_t trigger = 0;
};

// drConnectFixup (schema.h) runs these in order, stopping at the first
// non-zero result; each reports its own failure.
int drModFormFld(DsmContext* context);
int drFindSysMonView(DsmContext* context, SysMonTables* out);
int drModUsrWidths(DsmContext* context, const SysMonTables& tables);
int drSDTypePrecUpd(DsmContext* context, int32_t moneyTable);
int drRemoveMoneyStats(DsmContext* context, int32_t moneyTable);
// The RECID of the first record of the table (walked through the index)
// whose integer field holds the value: 0 and the RECID (0 for none), or
// the failing status.
int drGetRecidAC(DsmContext* context, int table, int field, int32_t value, int index, int64_t* recordId);
// Deletes a table's `_File` record with its indexes, their components and
// its fields, each with its index entries.
int drRemMtblSchema(DsmContext* context, int32_t table);
