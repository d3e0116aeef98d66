// CREATE VIEW: the view is kept as texts in the meta-schema. The statement
// is checked and its texts (definition, base tables, WHERE, GROUP BY or
// check condition, one base text per column) worked out in terms of base
// tables; the generated procedure then creates the _view, _view-col and
// _view-ref records through generated assignments.
#pragma once

#include <string>
#include <vector>

struct ParseNode;
struct SubstList;
struct VwQuery;

struct ViewColumnDef {
  std::string name;
  std::string baseText;
  std::string baseColumn;  // the column of the base table or view it names
  std::string canCreate;
  std::string canWrite;
};

struct ViewRefDef {
  std::string table;
  std::string column;
};

// Everything the view's records receive.
struct ViewDefinition {
  std::string name;
  std::string baseTables;
  std::string where;    // empty: none
  std::string groupBy;  // the GROUP BY text, or the check condition; empty: none
  std::string definition;
  bool updatable = true;
  bool checkOption = false;
  std::string canRead;
  std::string canCreate;
  std::string canDelete;
  std::string owner;
  std::vector<ViewColumnDef> columns;
  std::vector<ViewRefDef> refs;
};

// The privilege level of the current user in a permission list of the
// database: 2 granted even when "#" entries deny, 1 granted by the plain
// check only, 0 refused.
int sqlsmPrivilegeLevel(const char* list, const char* database);

// Checks the CREATE VIEW statement (node 20081) of the user in the
// database and works out the view's records. 0, or -1 after a reported
// failure.
int sqlsmDescribeNewView(ParseNode* statement, const char* database, const char* user, ViewDefinition* view);

// The generated CREATE and assignments of the view's records in the
// database. 0, or -1 (after a message, or when the action segment is full).
int sqlsmWriteViewRecords(const ViewDefinition& view, const char* database);
