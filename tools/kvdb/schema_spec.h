// The tables a new database describes in its meta-schema, as the generator
// writes them: the meta tables of the catalogue (meta_catalogue.h) and the
// user tables of a schema file, and the reader of schema files.
//
// Schema file: one statement a line, words separated by blanks, texts in
// double quotes (a doubled quote stands for one), "#" to the end of the line
// a comment, keywords in any case:
//
//   TABLE <name> [AREA <n>] [NUMBER <n>] [DUMP <name>] [OWNER <name>] [DESC "<text>"]
//   FIELD <name> <data type> [EXTENT <n>] [FORMAT "<f>"] [INITIAL "<v>"]
//         [LABEL "<l>"] [DECIMALS <n>] [MANDATORY] [DESC "<text>"]
//   INDEX <name> [UNIQUE] [PRIMARY] [WORD] [AREA <n>] ON <field> [DESCENDING] [ABBREVIATED] ...
//   TRIGGER <event> "<procedure>" [OVERRIDABLE] [CRC <n>]
//   TRIGGER ASSIGN <field> "<procedure>" [OVERRIDABLE] [CRC <n>]
//
//   VIEW <name>
//   DATABASE <name> [TYPE <type>] [INACTIVE]
//
// TABLE ... DB <name> puts a table in the schema of a DATABASE given
// above it (a `_Db` record of its own, active unless INACTIVE, type
// DEVEVOZA unless TYPE); VIEW gives a `_View` record. Trigger events: CREATE, DELETE, FIND, WRITE, REPLICATION-CREATE,
// REPLICATION-DELETE, REPLICATION-WRITE (a table trigger) and ASSIGN (a
// field trigger); each sets its bit in the table's `_Cache` bytes.
//
// FIELD, INDEX and TRIGGER belong to the TABLE above them. A table without an index
// gets the index "default" over the pseudo field; the first index is the
// primary one unless another says PRIMARY. Fields take positions from 2 in
// the order given; tables numbers from 1 unless NUMBER gives one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "meta_catalogue.h"

// The generator's own names, kept apart from the schema library's.
namespace kvspec {

struct FieldSpec {
  std::string name;
  int dataType = meta::kCharacter;
  int position = 0;
  int extent = 0;
  int decimals = -1;  // -1 unknown
  bool mandatory = false;
  std::string format;   // the data type's default when empty
  std::string initial;  // "?" the unknown value
  std::string label;    // empty: unknown
  std::string desc;
};

struct ComponentSpec {
  int position = 0;  // the field's position; 0 the pseudo field
  bool descending = false;
  bool abbreviated = false;
};

struct IndexSpec {
  int number = -1;  // -1: the next free number
  std::string name;
  bool unique = false;
  bool word = false;
  int area = 0;     // 0: the table's area
  std::vector<ComponentSpec> components;
};

struct TriggerSpec {
  std::string event;      // upper case
  std::string procedure;
  int position = 0;       // ASSIGN: the field's position
  bool overridable = false;
  int crc = -1;           // -1 unknown
};

// The bit of a table-trigger event in byte 0 of `_Cache`; 0 for none.
// ASSIGN sets 0x10 there and 0x04 in its field's byte.
int schemaTriggerBit(std::string_view event);

struct TableSpec {
  int number = 0;
  std::string name;
  std::string dumpName;
  std::string owner = "PUB";
  std::string desc;
  std::string db;  // the DATABASE it belongs to; empty: this database
  int area = meta::kSchemaArea;
  int positions = 0;           // the highest field position
  bool meta = false;
  bool defaultIndex = false;   // its only index is "default"
  std::vector<FieldSpec> fields;
  std::vector<IndexSpec> indexes;  // the primary index first
  std::vector<TriggerSpec> triggers;
};

struct DatabaseSpec {
  std::string name;
  std::string type = "DEVEVOZA";
  bool active = true;
};

// Everything a new database's meta-schema describes.
struct SchemaSpec {
  std::vector<TableSpec> tables;
  std::vector<DatabaseSpec> databases;  // other schemas this one holds
  std::vector<std::string> views;
  // The SQL-92 catalogue's tables and rows; 90: release 9.0's rows, widths
  // and money statistics.
  bool sql92 = false;
  int release = 0;
};

// The catalogue's meta tables as specs.
std::vector<TableSpec> metaTableSpecs();
// The tables of a catalogue list described like user tables (their own
// storage objects and templates), in the schema area.
std::vector<TableSpec> catalogueTableSpecs(std::span<const meta::TableDef> list);

// The data-type code of a name or an abbreviation of one (at least the
// type's shortest form); 0 when none.
int schemaDataTypeCode(std::string_view name);
// The data type's name as `_Field` position 4 holds it.
std::string_view schemaDataTypeName(int code);
// The default display format and initial value of a data type.
std::string_view schemaDefaultFormat(int code);
std::string_view schemaDefaultInitial(int code);

// Reads a schema file's text: 0, or 1 with "line N: ..." in `error`.
// `firstArea` is the area a table without AREA goes to.
int schemaParse(std::string_view text, int firstArea, SchemaSpec* schema, std::string* error);

}  // namespace kvspec
