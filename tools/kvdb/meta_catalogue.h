// The meta-schema catalogue: every meta table a generated database
// describes in its own `_File`, `_Field`, `_Index` and `_Index-Field`
// records, with its fields (name, data type, position, extent, format,
// initial value) and indexes (number, name, unique flag, components). The
// generator writes the meta-schema from it; the schema loader, its tests
// and the catalog functions read the same tables, so this file is the one
// place a meta table's layout is written down. Header only, constexpr: any
// library may include it without linking the generator.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace meta {

// Data-type codes of `_Field` position 5 (`_dtype`).
inline constexpr int kCharacter = 1;
inline constexpr int kDate = 2;
inline constexpr int kLogical = 3;
inline constexpr int kInteger = 4;
inline constexpr int kDecimal = 5;
// The codes are not a running count: 6 is not used here. They are values kept in records, so an
// existing one cannot be renumbered without misreading them.
inline constexpr int kRecid = 7;
inline constexpr int kRaw = 8;

// Meta table numbers.
inline constexpr int kFile = -1;
// These numbers are the lookup key of tableByNumber and have gaps, so they cannot serve as places
// in kTables.
inline constexpr int kField = -2;
inline constexpr int kIndex = -3;
inline constexpr int kIndexField = -4;
inline constexpr int kDb = -6;
inline constexpr int kView = -30;
inline constexpr int kFileTrigger = -65;
inline constexpr int kFieldTrigger = -66;
inline constexpr int kSequence = -67;
inline constexpr int kStorageObject = -70;
inline constexpr int kArea = -71;
inline constexpr int kAreaExtent = -72;

// The schema area: every meta table and meta index lives there.
inline constexpr int kSchemaArea = 6;

// The tables below fill this by position, and dataType, position and extent are all int.
// Reordering those members would still compile and would silently swap their values in each row.
struct FieldDef {
  std::string_view name;
  int dataType;
  int position;  // the field number in the record (1 is the table number)
  int extent;    // 0 for a scalar field
  std::string_view format;   // empty: the data type's default format
  std::string_view initial;  // "?" the unknown value; empty: the type's default
};

// An index component: the field's position and its attributes
// (`_Index-Field` positions 5 to 7).
struct ComponentDef {
  // 0 can mark the end because position 1 is the table number and real fields start at 2. The
  // defaults let {2} stand for an ascending, unabbreviated component on position 2.
  int position = 0;  // 0 ends the list
  bool descending = false;
  bool abbreviated = false;
};

// The four-part indexes _Tbl-Col, _ProcBin-Id and _ProcText-Id fill this completely and so have no
// ending entry. Code that walks the components has to stop at this bound as well as at position 0.
inline constexpr int kMaxComponents = 4;

// In the rows below the outer braces belong to std::array and the innermost ones to a component.
// Components not written out are value-initialised, which gives them position 0.
struct IndexDef {
  int number;
  std::string_view name;
  bool unique;
  std::array<ComponentDef, kMaxComponents> components;

  int componentCount() const {
    // Counts up to the first position 0. _File-Db, with 16, 2 and 54, gives 3; an index with four
    // components stops at the bound, which is tested first so that the entry past the end is not
    // read.
    int n = 0;
    while (n < kMaxComponents && components[static_cast<size_t>(n)].position != 0) ++n;
    return n;
  }
};

// The spans refer to the constexpr arrays below and own nothing. Those arrays last as long as the
// program, so a TableDef may be copied freely.
struct TableDef {
  int number;
  std::string_view name;
  std::string_view dumpName;
  // This can lie above the last field listed: _File has 58 with its last field here at 57, and
  // _Index-Field has 12 with its last at 7. It can therefore not be worked out from the fields
  // span.
  int positions;      // `_File` position 10: the highest field position
  // An index number, not a place in the span. It repeats the number of the first entry of indexes,
  // and nothing at compile time checks that the two agree; 0 goes with a table that has no index.
  int primaryIndex;   // the index number of the primary index
  std::span<const FieldDef> fields;   // in position order
  std::span<const IndexDef> indexes;  // the primary index first
};

// ---- The tables ---------------------------------------------------------------

inline constexpr FieldDef kFileFields[] = {
    {"_File-Name", kCharacter, 2, 0, "x(32)", ""},
    {"_Prime-Index", kRecid, 3, 0, "", "?"},
    {"_File-Number", kInteger, 4, 0, "->>>>9", "?"},
    {"_Dft-Pk", kLogical, 5, 0, "", ""},
    {"_numkey", kInteger, 6, 0, "", ""},
    {"_numkfld", kInteger, 7, 0, "", ""},
    {"_numkcomp", kInteger, 8, 0, "", ""},
    {"_Template", kRecid, 9, 0, "", "?"},
    {"_numfld", kInteger, 10, 0, "", ""},
    {"_Can-Create", kCharacter, 11, 0, "x(20)", "*"},
    {"_Can-Read", kCharacter, 12, 0, "x(20)", "*"},
    {"_Can-Write", kCharacter, 13, 0, "x(20)", "*"},
    {"_Can-Delete", kCharacter, 14, 0, "x(20)", "*"},
    {"_Db-recid", kRecid, 16, 0, "", "?"},
    {"_Valexp", kCharacter, 17, 0, "x(40)", "?"},
    {"_File-Label", kCharacter, 18, 0, "x(30)", "?"},
    {"_Sql-recid", kRecid, 21, 0, "", "?"},
    {"_DB-Lang", kInteger, 22, 0, "", ""},
    {"_Frozen", kLogical, 24, 0, "", ""},
    {"_Dump-name", kCharacter, 25, 0, "x(32)", "?"},
    {"_CRC", kInteger, 26, 0, "", "?"},
    {"_Cache", kRaw, 29, 0, "", "?"},
    {"_File-type", kInteger, 38, 0, "", ""},
    {"_Desc", kCharacter, 41, 0, "x(70)", ""},
    {"_Can-Dump", kCharacter, 42, 0, "x(20)", "*"},
    {"_Can-Load", kCharacter, 43, 0, "x(20)", "*"},
    {"_File-Label-SA", kCharacter, 44, 0, "x(12)", "?"},
    {"_Desc-SA", kCharacter, 45, 0, "x(12)", "?"},
    {"_Tbl-Sql-Name", kCharacter, 49, 0, "x(32)", "?"},
    {"_Tbl-Status", kCharacter, 50, 0, "x(1)", "?"},
    {"_Owner", kCharacter, 54, 0, "x(32)", "PUB"},
    {"_Tbl-Type", kCharacter, 57, 0, "x(1)", "T"},
};

// Positions have gaps: 20, 29, 30, 34 to 37, 40 and 41 are not listed. A field must be looked up
// by its position, for example with fieldAt: _Col-label is at position 21 but is entry 18 of this
// array, counted from 0.
inline constexpr FieldDef kFieldFields[] = {
    {"_File-recid", kRecid, 2, 0, "", "?"},
    {"_Field-Name", kCharacter, 3, 0, "x(32)", ""},
    {"_Data-Type", kCharacter, 4, 0, "x(32)", ""},
    {"_dtype", kInteger, 5, 0, "", ""},
    {"_Initial", kCharacter, 6, 0, "x(250)", "?"},
    {"_Label", kCharacter, 7, 0, "x(30)", "?"},
    {"_Mandatory", kLogical, 8, 0, "", ""},
    {"_Format", kCharacter, 9, 0, "x(150)", ""},
    {"_Sys-Field", kLogical, 10, 0, "", ""},
    {"_Field-rpos", kInteger, 11, 0, "", "?"},
    {"_Decimals", kInteger, 12, 0, "", "?"},
    {"_Order", kInteger, 13, 0, "", ""},
    {"_Can-Read", kCharacter, 14, 0, "x(20)", "*"},
    {"_Can-Write", kCharacter, 15, 0, "x(20)", "*"},
    {"_Extent", kInteger, 16, 0, "", ""},
    {"_Valexp", kCharacter, 17, 0, "x(40)", "?"},
    {"_Valmsg", kCharacter, 18, 0, "x(40)", "?"},
    {"_Help", kCharacter, 19, 0, "x(40)", "?"},
    {"_Col-label", kCharacter, 21, 0, "x(30)", "?"},
    {"_Fld-stdtype", kInteger, 22, 0, "", ""},
    {"_Fld-stlen", kInteger, 23, 0, "", ""},
    {"_Fld-stoff", kInteger, 24, 0, "", ""},
    {"_Fld-Misc1", kInteger, 25, 8, "", "?"},
    {"_Fld-Misc2", kCharacter, 26, 8, "x(8)", "?"},
    {"_Fld-case", kLogical, 27, 0, "", ""},
    {"_Fld-Misc3", kInteger, 28, 8, "", "?"},
    {"_For-Id", kInteger, 31, 0, "", ""},
    {"_For-Scale", kInteger, 32, 0, "", ""},
    {"_For-Spacing", kInteger, 33, 0, "", ""},
    {"_For-Retrieve", kInteger, 38, 0, "", ""},
    {"_For-Allocated", kCharacter, 39, 0, "x(1)", "?"},
    {"_Desc", kCharacter, 42, 0, "x(70)", ""},
    {"_Initial-SA", kCharacter, 43, 0, "x(12)", "?"},
    {"_Label-SA", kCharacter, 44, 0, "x(12)", "?"},
    {"_Format-SA", kCharacter, 45, 0, "x(12)", "?"},
    {"_Valmsg-SA", kCharacter, 46, 0, "x(12)", "?"},
    {"_Help-SA", kCharacter, 47, 0, "x(12)", "?"},
    {"_Col-label-SA", kCharacter, 48, 0, "x(12)", "?"},
    {"_Charset", kCharacter, 49, 0, "x(32)", "?"},
    {"_Collation", kCharacter, 50, 0, "x(32)", "?"},
    {"_Fetch-Type", kCharacter, 51, 0, "x(1)", "?"},
    {"_Width", kInteger, 52, 0, "", "?"},
    {"_Field-Physpos", kInteger, 53, 0, "", "?"},
};

// _Active starts as yes, while _Unique has an empty initial value and so takes the default of its
// type. Positions 7, 8, 10, 11 and 13 to 15 are not listed.
inline constexpr FieldDef kIndexFields[] = {
    {"_File-recid", kRecid, 2, 0, "", "?"},
    {"_Index-Name", kCharacter, 3, 0, "x(32)", ""},
    {"_Unique", kLogical, 4, 0, "", ""},
    {"_num-comp", kInteger, 5, 0, "", ""},
    {"_idx-num", kInteger, 6, 0, "", "?"},
    {"_Active", kLogical, 9, 0, "", "yes"},
    {"_Wordidx", kInteger, 12, 0, "", "?"},
    {"_Ianum", kInteger, 16, 0, "", ""},
    {"_Idx-Area", kInteger, 17, 0, "", ""},
    {"_Idx-Owner", kCharacter, 18, 0, "x(32)", "?"},
    {"_Idx-Sql-Kind", kCharacter, 19, 0, "x(1)", "?"},
    {"_Idx-CRC", kInteger, 20, 0, "", "?"},
};

// Position 5 says ascending where ComponentDef says descending, so the flag has to be turned round
// between the two: the default false goes with yes. ComponentDef has no member for _Unsorted.
inline constexpr FieldDef kIndexFieldFields[] = {
    {"_Index-recid", kRecid, 2, 0, "", "?"},
    {"_Index-Seq", kInteger, 3, 0, "", ""},
    {"_Field-recid", kRecid, 4, 0, "", "?"},
    {"_Ascending", kLogical, 5, 0, "", "yes"},
    {"_Abbreviate", kLogical, 6, 0, "", ""},
    {"_Unsorted", kLogical, 7, 0, "", ""},
};

// _Db-collate is an array of ten raw values and sits between the two names, at position 15. The
// names on either side, 14 and 16, are where kCodePage and kCollation go.
inline constexpr FieldDef kDbFields[] = {
    {"_Db-name", kCharacter, 2, 0, "x(32)", ""},
    {"_Db-type", kCharacter, 4, 0, "x(32)", ""},
    {"_Db-stamp", kRecid, 6, 0, "", "?"},
    {"_Db-active", kLogical, 9, 0, "", "yes"},
    {"_Db-local", kLogical, 10, 0, "", ""},
    {"_Db-xl-name", kCharacter, 14, 0, "x(32)", "?"},
    {"_Db-collate", kRaw, 15, 10, "", "?"},
    {"_Db-coll-name", kCharacter, 16, 0, "x(32)", "?"},
};

// The one listed field is at position 3, not 2, so the table has 3 positions although it lists a
// single field.
inline constexpr FieldDef kViewFields[] = {
    {"_View-Name", kCharacter, 3, 0, "x(32)", ""},
};

// _File-Recid is at position 2 here and at 3 in _Field-Trig, and the later fields are shifted too:
// _Event is at 3 here and at 5 there. Code serving both tables cannot share position numbers.
inline constexpr FieldDef kFileTriggerFields[] = {
    {"_File-Recid", kRecid, 2, 0, "", "?"},
    {"_Event", kCharacter, 3, 0, "x(20)", ""},
    {"_Proc-Name", kCharacter, 4, 0, "x(32)", ""},
    {"_Override", kLogical, 5, 0, "", ""},
    {"_Trig-CRC", kInteger, 6, 0, "", "?"},
};

// Position 2 is the field's recid and position 3 the file's. The unique index below begins with
// the file and the field's _Field-Rpos, while the second index goes by the field's recid.
inline constexpr FieldDef kFieldTriggerFields[] = {
    {"_Field-Recid", kRecid, 2, 0, "", "?"},
    {"_File-Recid", kRecid, 3, 0, "", "?"},
    {"_Field-Rpos", kInteger, 4, 0, "", "?"},
    {"_Event", kCharacter, 5, 0, "x(20)", ""},
    {"_Proc-Name", kCharacter, 6, 0, "x(32)", ""},
    {"_Override", kLogical, 7, 0, "", ""},
    {"_Trig-CRC", kInteger, 8, 0, "", "?"},
};

// _Seq-Max starts unknown and _Seq-Incr starts at 1. _Seq-Init and _Seq-Min leave the initial
// value empty and so take the default of an integer.
inline constexpr FieldDef kSequenceFields[] = {
    {"_Seq-Name", kCharacter, 2, 0, "x(32)", ""},
    {"_Seq-Num", kInteger, 3, 0, "", "?"},
    {"_Seq-Init", kInteger, 4, 0, "", ""},
    {"_Seq-Incr", kInteger, 5, 0, "", "1"},
    {"_Seq-Min", kInteger, 6, 0, "", ""},
    {"_Seq-Max", kInteger, 7, 0, "", "?"},
    {"_Cycle-Ok", kLogical, 8, 0, "", ""},
    {"_Seq-Misc", kCharacter, 9, 8, "x(8)", "?"},
    {"_Db-recid", kRecid, 10, 0, "", "?"},
};

// Positions 2 to 4 (database, type and number) together form the unique key _Object-Id, so the
// same object number can occur under different types.
inline constexpr FieldDef kStorageObjectFields[] = {
    {"_Db-recid", kRecid, 2, 0, "", "?"},
    {"_Object-type", kInteger, 3, 0, "", ""},
    {"_Object-number", kInteger, 4, 0, "", ""},
    {"_Object-associate", kInteger, 5, 0, "", ""},
    {"_Object-associate-type", kInteger, 6, 0, "", ""},
    {"_Area-number", kInteger, 7, 0, "", ""},
    {"_Object-block", kInteger, 8, 0, "", ""},
    {"_Object-root", kInteger, 9, 0, "", ""},
    {"_Object-attrib", kInteger, 10, 0, "", ""},
    {"_Object-system", kInteger, 11, 0, "", ""},
    {"_Object-Misc", kInteger, 12, 8, "", "?"},
};

// Only positions 3, 4, 5 and 10 are listed. The area number is at 3, with nothing listed at 2.
inline constexpr FieldDef kAreaFields[] = {
    {"_Area-number", kInteger, 3, 0, "", ""},
    {"_Area-name", kCharacter, 4, 0, "x(32)", ""},
    {"_Area-type", kInteger, 5, 0, "", ""},
    {"_Area-recbits", kInteger, 10, 0, "", ""},
};

// The area number is at position 2 here but at 3 in _Area, so matching an extent to its area
// compares two different positions.
inline constexpr FieldDef kAreaExtentFields[] = {
    {"_Area-number", kInteger, 2, 0, "", ""},
    {"_Extent-number", kInteger, 3, 0, "", ""},
    {"_Extent-type", kInteger, 6, 0, "", ""},
    {"_Extent-size", kInteger, 9, 0, "", ""},
    {"_Extent-path", kCharacter, 10, 0, "x(64)", ""},
};

// Neither index has the unique flag, so a lookup by file name alone has to be ready for more than
// one record. The second one narrows the name by database (16) and owner (54).
inline constexpr IndexDef kFileIndexes[] = {
    {1, "_File-Name", false, {{{2}}}},
    {1022, "_File-Db", false, {{{16}, {2}, {54}}}},
};
// The first key is the file's recid and then the field name, so a name must be unique within its
// file but may recur in other files. _Field-Name finds it across files and is therefore not
// unique.
inline constexpr IndexDef kFieldIndexes[] = {
    {2, "_File/Field", true, {{{2}, {3}}}},
    {3, "_Field-Name", false, {{{3}}}},
    {4, "_Field-Position", false, {{{2}, {11}}}},
};
// Index names follow the same rule as field names: unique for one _File-recid, free to repeat
// under another.
inline constexpr IndexDef kIndexIndexes[] = {
    {5, "_File/Index", true, {{{2}, {3}}}},
};
// The unique key is the index recid and then _Index-Seq, so reading it in order gives the
// components of one index in sequence. The second index answers the opposite question, which
// components use a given field.
inline constexpr IndexDef kIndexFieldIndexes[] = {
    {6, "_Index/Number", true, {{{2}, {3}}}},
    {7, "_Field", false, {{{4}}}},
};
inline constexpr IndexDef kDbIndexes[] = {
    {1023, "_Db-name", false, {{{2}}}},
};
inline constexpr IndexDef kViewIndexes[] = {
    {994, "_View-Name", true, {{{3}}}},
};
// The key allows one record for each pair of file and event.
inline constexpr IndexDef kFileTriggerIndexes[] = {
    {1000, "_File-Trig-Event", true, {{{2}, {3}}}},
};
// The primary index has to come first, which is why 1021 stands before 1020. It allows one record
// for each combination of file, field position and event.
inline constexpr IndexDef kFieldTriggerIndexes[] = {
    {1021, "_Field-Trig-Event", true, {{{3}, {4}, {5}}}},
    {1020, "_Field-Trig", false, {{{2}}}},
};
// The database recid at position 10 leads the key although it is the last field, so a sequence
// name has to be unique only within its database.
inline constexpr IndexDef kSequenceIndexes[] = {
    {1025, "_Seq-Name", true, {{{10}, {2}}}},
};
inline constexpr IndexDef kStorageObjectIndexes[] = {
    {1026, "_Object-Id", true, {{{2}, {3}, {4}}}},
};
// This index keeps areas in order of their number; the areas that kvdbCheck reports come from its
// leaves.
inline constexpr IndexDef kAreaIndexes[] = {
    {1027, "_Area-Number", true, {{{3}}}},
};
// The key sorts by area and then by extent, so extents 1 and 2 of area 7 come before extent 1 of
// area 8. kvdbCheck returns its extents in this order.
inline constexpr IndexDef kAreaExtentIndexes[] = {
    {1028, "_AreaExtent-Area", true, {{{2}, {3}}}},
};

// The meta tables in `_File` order of creation. The first positions that
// are not built in: `_File` 59, `_Field` 55, `_Index` 21, `_Index-Field` 13.
inline constexpr TableDef kTables[] = {
    {kFile, "_File", "_file", 58, 1, kFileFields, kFileIndexes},
    {kField, "_Field", "_field", 54, 2, kFieldFields, kFieldIndexes},
    {kIndex, "_Index", "_index", 20, 5, kIndexFields, kIndexIndexes},
    {kIndexField, "_Index-Field", "_index-field", 12, 6, kIndexFieldFields, kIndexFieldIndexes},
    {kDb, "_Db", "_db", 16, 1023, kDbFields, kDbIndexes},
    {kView, "_View", "_view", 3, 994, kViewFields, kViewIndexes},
    {kFileTrigger, "_File-Trig", "_file-trig", 6, 1000, kFileTriggerFields, kFileTriggerIndexes},
    {kFieldTrigger, "_Field-Trig", "_field-trig", 8, 1021, kFieldTriggerFields, kFieldTriggerIndexes},
    {kSequence, "_Sequence", "_sequence", 10, 1025, kSequenceFields, kSequenceIndexes},
    {kStorageObject, "_StorageObject", "_storageobject", 12, 1026, kStorageObjectFields, kStorageObjectIndexes},
    {kArea, "_Area", "_area", 10, 1027, kAreaFields, kAreaIndexes},
    {kAreaExtent, "_AreaExtent", "_areaextent", 10, 1028, kAreaExtentFields, kAreaExtentIndexes},
};

// ---- SQL-92 catalogue tables ---------------------------------------------------

// Tables a database carries when it is made with its SQL-92 catalogue
// (`kvdb create --sql92`): privileges, synonyms, triggers, stored-procedure
// texts, views and data types. Their records are described in the
// meta-schema like a user table's, in the schema area.
inline constexpr int kSysViews = -80;
inline constexpr int kSysTabAuth = -82;
inline constexpr int kSysColAuth = -83;
inline constexpr int kSysSynonyms = -84;
inline constexpr int kSysDataTypes = -91;
inline constexpr int kSysTrigger = -98;
inline constexpr int kSysProcBin = -102;
inline constexpr int kSysProcText = -103;
// An earlier release's money statistics: its stored table and the name
// of the view over it (a database made with `--release 9.0`).
inline constexpr int kSysMoneyStatStore = -111;
// The stored table and the view have different numbers but share the field list kMoneyStatFields.
inline constexpr int kSysMoneyStat = -124;
// The index entry and the table's primaryIndex both take their number from this constant, so a
// change here reaches the two together.
inline constexpr int kIxSysDataTypes = 1069;
inline constexpr int kIxMoneyStat = 1049;

// The unique index covers name, owner and _Seq, so one view can have several rows that are told
// apart by _Seq.
inline constexpr FieldDef kSysViewsFields[] = {
    {"_Viewname", kCharacter, 2, 0, "x(32)", ""},
    {"_Creator", kCharacter, 3, 0, "x(32)", ""},
    {"_Owner", kCharacter, 4, 0, "x(32)", ""},
    {"_Seq", kInteger, 5, 0, "", ""},
    {"_Viewtext", kCharacter, 6, 0, "x(2000)", ""},
};
// Entries are laid out two to a line and read left to right, so positions still rise through the
// array as TableDef requires.
inline constexpr FieldDef kSysTabAuthFields[] = {
    {"_grantor", kCharacter, 2, 0, "x(32)", ""},  {"_grantee", kCharacter, 3, 0, "x(32)", ""},
    {"_tblowner", kCharacter, 4, 0, "x(32)", ""}, {"_tbl", kCharacter, 5, 0, "x(32)", ""},
    {"_ins", kCharacter, 6, 0, "x(1)", ""},       {"_del", kCharacter, 7, 0, "x(1)", ""},
    {"_upd", kCharacter, 8, 0, "x(1)", ""},       {"_sel", kCharacter, 9, 0, "x(1)", ""},
    {"_exe", kCharacter, 10, 0, "x(1)", ""},      {"_ndx", kCharacter, 11, 0, "x(1)", ""},
    {"_alt", kCharacter, 12, 0, "x(1)", ""},      {"_ref", kCharacter, 13, 0, "x(1)", ""},
};
// Fields with the same name as in _SysTabAuth are not all at the same position: _sel is at 9 in
// both, but _upd is at 7 here and 8 there, and _ref at 8 here and 13 there.
inline constexpr FieldDef kSysColAuthFields[] = {
    {"_grantor", kCharacter, 2, 0, "x(32)", ""},  {"_grantee", kCharacter, 3, 0, "x(32)", ""},
    {"_tblowner", kCharacter, 4, 0, "x(32)", ""}, {"_tbl", kCharacter, 5, 0, "x(32)", ""},
    {"_col", kCharacter, 6, 0, "x(32)", ""},      {"_upd", kCharacter, 7, 0, "x(1)", ""},
    {"_ref", kCharacter, 8, 0, "x(1)", ""},       {"_sel", kCharacter, 9, 0, "x(1)", ""},
};
inline constexpr FieldDef kSysSynonymsFields[] = {
    {"_sname", kCharacter, 2, 0, "x(32)", ""},     {"_sowner", kCharacter, 3, 0, "x(32)", ""},
    {"_screator", kCharacter, 4, 0, "x(32)", ""},  {"_stbl", kCharacter, 5, 0, "x(32)", ""},
    {"_stblowner", kCharacter, 6, 0, "x(32)", ""}, {"_ispublic", kLogical, 7, 0, "", ""},
    {"_sremdb", kCharacter, 8, 0, "x(32)", ""},
};
// The three fields correspond to the name, code and precision of a SqlTypeRow.
inline constexpr FieldDef kSysDataTypesFields[] = {
    {"_DhTypeName", kCharacter, 2, 0, "x(32)", ""},
    {"_Datatype", kInteger, 3, 0, "", ""},
    {"_TypePrecision", kInteger, 4, 0, "", ""},
};
// _tbl comes before _tblowner in the record, while the index on this table takes the owner (6)
// first and then the table (5).
inline constexpr FieldDef kSysTriggerFields[] = {
    {"_triggerid", kInteger, 2, 0, "", ""},           {"_triggername", kCharacter, 3, 0, "x(32)", ""},
    {"_owner", kCharacter, 4, 0, "x(32)", ""},        {"_tbl", kCharacter, 5, 0, "x(32)", ""},
    {"_tblowner", kCharacter, 6, 0, "x(32)", ""},     {"_triggertime", kCharacter, 7, 0, "x(1)", ""},
    {"_triggerevent", kCharacter, 8, 0, "x(1)", ""},  {"_referstoold", kCharacter, 9, 0, "x(32)", ""},
    {"_referstonew", kCharacter, 10, 0, "x(32)", ""}, {"_statementorrow", kCharacter, 11, 0, "x(1)", ""},
    {"_rssid", kInteger, 12, 0, "", ""},              {"_fire_4gl", kLogical, 13, 0, "", ""},
};
// The same layout as _SysProcText except at position 6, which is raw here and character there.
// Both tables are indexed on positions 2 to 5, so a change to one key probably concerns the other.
inline constexpr FieldDef kSysProcBinFields[] = {
    {"_rssid", kInteger, 2, 0, "", ""}, {"_id", kInteger, 3, 0, "", ""},
    {"_proctype", kCharacter, 4, 0, "x(1)", ""}, {"_seq", kInteger, 5, 0, "", ""},
    {"_procbin", kRaw, 6, 0, "", ""},
};
inline constexpr FieldDef kSysProcTextFields[] = {
    {"_rssid", kInteger, 2, 0, "", ""}, {"_id", kInteger, 3, 0, "", ""},
    {"_proctype", kCharacter, 4, 0, "x(1)", ""}, {"_seq", kInteger, 5, 0, "", ""},
    {"_proctext", kCharacter, 6, 0, "x(2000)", ""},
};
inline constexpr FieldDef kMoneyStatFields[] = {
    {"_Tbl", kCharacter, 2, 0, "x(32)", ""},
    {"_Money-Count", kInteger, 3, 0, "", ""},
};

inline constexpr IndexDef kSysViewsIndexes[] = {{1031, "_Viewname", true, {{{2}, {4}, {5}}}}};
// The unique key is table owner, table and grantee. The grantor is not part of it, so a table and
// grantee have one row whoever made the grant. The second index starts from the grantee, for
// finding what one user holds.
inline constexpr IndexDef kSysTabAuthIndexes[] = {
    {1061, "_Tbl-Grantee", true, {{{4}, {5}, {3}}}},
    {1060, "_Grantee-Tbl", false, {{{3}, {4}, {5}}}},
};
// All four component places are used, so componentCount stops here at its bound and not at a
// position 0.
inline constexpr IndexDef kSysColAuthIndexes[] = {{1062, "_Tbl-Col", false, {{{4}, {5}, {6}, {3}}}}};
// The owner leads and the name follows, so different owners may each have a synonym of the same
// name.
inline constexpr IndexDef kSysSynonymsIndexes[] = {{1063, "_Synonym", true, {{{3}, {2}}}}};
// This must not be unique: in the release 9.0 rows money and decimal both have type code 3, and a
// unique index on the code would have no room for the second.
inline constexpr IndexDef kSysDataTypesIndexes[] = {{kIxSysDataTypes, "IDXSYSDATATYPES", false, {{{3}}}}};
inline constexpr IndexDef kSysTriggerIndexes[] = {{1064, "_Trigger-Tbl", false, {{{6}, {5}, {3}}}}};
inline constexpr IndexDef kSysProcBinIndexes[] = {{1065, "_ProcBin-Id", false, {{{2}, {3}, {4}, {5}}}}};
inline constexpr IndexDef kSysProcTextIndexes[] = {{1066, "_ProcText-Id", false, {{{2}, {3}, {4}, {5}}}}};
// Only the stored table uses this index; the view over it is entered without one.
inline constexpr IndexDef kMoneyStatIndexes[] = {{kIxMoneyStat, "_MoneyStat-Tbl", false, {{{2}}}}};

inline constexpr TableDef kSql92Tables[] = {
    {kSysViews, "_SysViews", "_sysviews", 6, 1031, kSysViewsFields, kSysViewsIndexes},
    {kSysTabAuth, "_SysTabAuth", "_systabauth", 13, 1061, kSysTabAuthFields, kSysTabAuthIndexes},
    {kSysColAuth, "_SysColAuth", "_syscolauth", 9, 1062, kSysColAuthFields, kSysColAuthIndexes},
    {kSysSynonyms, "_SysSynonyms", "_syssynonyms", 8, 1063, kSysSynonymsFields, kSysSynonymsIndexes},
    {kSysDataTypes, "_SysDataTypes", "_sysdatatypes", 4, kIxSysDataTypes, kSysDataTypesFields,
     kSysDataTypesIndexes},
    {kSysTrigger, "_SysTrigger", "_systrigger", 13, 1064, kSysTriggerFields, kSysTriggerIndexes},
    {kSysProcBin, "_SysProcBin", "_sysprocbin", 6, 1065, kSysProcBinFields, kSysProcBinIndexes},
    {kSysProcText, "_SysProcText", "_sysproctext", 6, 1066, kSysProcTextFields, kSysProcTextIndexes},
};
// The view has primary index 0 and an empty index span. A loop over its indexes does nothing, but
// code that takes the first index directly has to test for an empty span before doing so.
inline constexpr TableDef kRelease90Tables[] = {
    {kSysMoneyStatStore, "_Sysmoneystat", "_sysmoneystat", 3, kIxMoneyStat, kMoneyStatFields, kMoneyStatIndexes},
    {kSysMoneyStat, "SYSMONEYSTAT", "sysmoneystat", 3, 0, kMoneyStatFields, {}},
};

// The data types of the SQL-92 type table: the name, the code and
// precision this release writes, and those of release 9.0 (a row that
// release 9.0 had and this one dropped has no code of its own: 0).
struct SqlTypeRow {
  std::string_view name;
  // 0 marks a row that this release does not write, as with money and decimal, so a writer for the
  // current release has to skip such rows and not store a type with code 0.
  int code;
  int precision;
  int code90;
  int precision90;
};
// The codes of the two releases can differ while the precision stays: timestamp is 93 now and 11
// in release 9.0, with 23 in both. For varchar it is the precision that changes, from 2000 to
// 31995, and integer is the same throughout.
inline constexpr SqlTypeRow kSqlTypeRows[] = {
    {"varchar", 12, 31995, 12, 2000},       {"numeric", 2, 50, 2, 32},
    {"integer", 4, 10, 4, 10},              {"float", 8, 15, 6, 15},
    {"date", 91, 10, 9, 10},                {"time", 92, 8, 10, 8},
    {"timestamp", 93, 23, 11, 23},          {"varbinary", -3, 31995, -3, 2000},
    {"lvarbinary", -4, 2000000000, -4, 1000000},
    {"money", 0, 0, 3, 19},                 {"decimal", 0, 0, 3, 32},
};

// The table of a number, or null (the SQL-92 catalogue's and the earlier
// release's tables too).
constexpr const TableDef* tableByNumber(int number) {
  // The three arrays differ in length and so in type; wrapping each in a span lets one loop cover
  // them. The numbers do not repeat across the lists, so their order does not affect the result.
  for (const auto list : {std::span<const TableDef>(kTables), std::span<const TableDef>(kSql92Tables),
                          std::span<const TableDef>(kRelease90Tables)}) {
    for (const TableDef& t : list) {
      // t is a reference into a static array, so the returned pointer stays valid for the life of
      // the program. With a copy in the loop it would dangle.
      if (t.number == number) return &t;
    }
  }
  // Reached for user tables, for 0 and also for virtual tables, which have a lookup of their own:
  // -16385 gives null here.
  return nullptr;
}

// A table's field at a position, or null.
constexpr const FieldDef* fieldAt(const TableDef& table, int position) {
  // A search and not an index, because positions have gaps. In _File, position 16 gives _Db-recid,
  // while 15 is not listed and gives null, as does position 1; callers have to test for that.
  for (const FieldDef& f : table.fields) {
    if (f.position == position) return &f;
  }
  return nullptr;
}

// ---- Virtual system tables ------------------------------------------------------

// The read-only tables a database builds from its live state, numbered
// -16385 downward: their names and the number of fields a row is formatted
// with (field 1 the record header, field 2 the row number). The three
// replication tables are served by their plug-in, which sets their fields.
struct VirtualTableDef {
  // Outside the number range of the tables above, and kept in a separate type because these tables
  // have no stored field or index definitions here.
  int number;
  std::string_view name;
  int fields;  // 0: set by the plug-in
};

// The numbers skip -16414: _Trans at -16413 is entry 28, counted from 0, and _TableStat at -16415
// is entry 29. A table's place can therefore not be computed from its number.
inline constexpr VirtualTableDef kVirtualTables[] = {
    {-16385, "_Connect", 21},        {-16386, "_MstrBlk", 26},       {-16387, "_DbStatus", 42},
    {-16388, "_BuffStatus", 14},     {-16389, "_Logging", 30},       {-16390, "_Segments", 8},
    {-16391, "_Servers", 12},        {-16392, "_Startup", 23},       {-16393, "_Filelist", 10},
    {-16394, "_UserLock", 10},       {-16395, "_ActSummary", 22},    {-16396, "_ActServer", 14},
    {-16397, "_ActBuffer", 17},      {-16398, "_ActPWs", 17},        {-16399, "_ActBILog", 19},
    {-16400, "_ActAILog", 14},       {-16401, "_ActLock", 23},       {-16402, "_ActIOType", 14},
    {-16403, "_ActIOFile", 14},      {-16404, "_ActSpace", 19},      {-16405, "_ActIndex", 12},
    {-16406, "_ActRecord", 18},      {-16407, "_ActOther", 10},      {-16408, "_Block", 12},
    {-16409, "_UserIO", 13},         {-16410, "_LockReq", 14},       {-16411, "_Checkpoint", 11},
    {-16412, "_Lock", 11},           {-16413, "_Trans", 13},         {-16415, "_TableStat", 7},
    {-16416, "_IndexStat", 8},       {-16417, "_Latch", 14},         {-16418, "_Resrc", 7},
    {-16419, "_TxeLock", 10},        {-16420, "_StatBase", 5},       {-16421, "_UserStatus", 9},
    {-16422, "_MyConnection", 7},    {-16423, "_AreaStatus", 11},    {-16424, "_ReplServer", 0},
    {-16425, "_ReplAgentControl", 0}, {-16426, "_ReplAgent", 0},
};

// The virtual table of a number, or null.
constexpr const VirtualTableDef* virtualTableByNumber(int number) {
  // kvdb show uses this to accept or refuse a number typed by the user, so a table missing from
  // the list cannot be shown by number or by name.
  for (const VirtualTableDef& t : kVirtualTables) {
    if (t.number == number) return &t;
  }
  return nullptr;
}

// The pseudo field of default indexes: the one `_Field` record whose
// position 2 (`_File-recid`) is 0.
inline constexpr FieldDef kDefaultIndexField = {"", kCharacter, 0, 0, "x(8)", ""};

// The collation the generator writes into `_Db` (positions 14 and 16).
inline constexpr std::string_view kCodePage = "ISO8859-1";
inline constexpr std::string_view kCollation = "BASIC";
inline constexpr std::string_view kDbType = "DEVEVOZA";

}  // namespace meta
