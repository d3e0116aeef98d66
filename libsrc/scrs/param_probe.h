// Parameter probes: the SQL-92 back end describes a statement's parameter
// markers by the columns they are compared with or assigned to. The
// statement is parsed with the SQL analyser; every marker is paired with
// its partner (the other side of its comparison, the tested expression of
// its BETWEEN, IN or LIKE, the column it is assigned or inserted into), and
// the partners become probe queries "SELECT partners FROM tables WHERE 1=0 "
// whose described result columns are the parameters' descriptions, in
// marker order. One probe per query specification that has partners, one
// for a DELETE, UPDATE or INSERT.
//
// A marker inside a subquery or a derived table belongs to that query, not
// to the statement's tables: such a marker gets no partner, and neither
// does an operand holding several markers. The probes then do not cover
// every marker in order (`aligned` is false) and describe nothing, rather
// than give a parameter another one's type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scrs/sql_analyser.h"

// The partner of a marker without one (IS NULL, both sides markers).
inline constexpr char PB_DEFAULT_PARTNER[] = "cast (null as varchar)";

// One partner: the expression node the marker is described by (null: the
// default partner), and whether it is a subquery (written as nothing).
struct PbPartner {
  SqlTreeNode* node = nullptr;
  bool subquery = false;
  int32_t markers = 0;  // marker nodes of the operand the partner stands for
};

struct PbProbe {
  SqlAnalysis analysis;       // the parse: text, tree and error texts
  int32_t form = -1;          // the root node's kind; -1 before parsing
  std::vector<std::string> probes;
  int32_t columns = 0;        // probe columns written so far
  // INSERT ... VALUES without a column list: '?' per VALUES item holding a
  // marker, 'X' per other item; the probe's columns pair with the items.
  std::string markerMap;
  // The probes' columns stand for the statement's markers one to one, in
  // the order they appear in the text.
  bool aligned = false;

  PbProbe() { SCR_AnalysisInit(&analysis); }
  ~PbProbe() { SCR_AnalysisClear(&analysis); }
  PbProbe(const PbProbe&) = delete;
  PbProbe& operator=(const PbProbe&) = delete;
};

// Parses the text and builds the probes: 0; 68 when the text does not
// parse; 15 when a marker tested by IN has a marker as the first list item
// (nothing to describe it by); 16 when memory runs out. Forms other than
// SELECT, searched DELETE, INSERT and the two UPDATE forms build no probes.
int PbAnalyse(PbProbe* probe, const char* text);

// Appends "SELECT <partners> FROM <tables> WHERE 1=0 " and counts its
// columns. `updateTable` (the UPDATE forms) qualifies unqualified column
// partners. A probe without a partner to write is not added.
int PbBuildProbe(PbProbe* probe, const std::vector<PbPartner>& partners, const std::string& tables,
                 const std::string& updateTable);
// Appends "SELECT * FROM <table> WHERE 1=0 ", counting the marker map's
// length as its columns.
int PbTableProbe(PbProbe* probe, const std::string& table);
