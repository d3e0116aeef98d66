// The large-client statement work: prepare (with its retries), describe
// results and parameters from the session's descriptor areas, execute once
// per parameter row, move to the next row's result and fetch rows.
#pragma once

#include <string>

#include "drv_dvz/dvz_records.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct SqldaEntry;

// Whether INSERT and UPDATE texts get their quoted "TRUE"/"FALSE" unquoted
// on a retry, from INSERT_LOGICAL, PB_UPDATE_LOGICAL, UPDATE_LOGICAL (the
// first set decides) or else PB_INSERT_LOGICAL.
bool DVZ_UnquoteLogicalsWanted();
// Retries of a refused prepare, on the translated text: 0 when the text
// changed, else 68.
int DVZ_UnquoteLogicals(DvzSqlText* text, bool wanted);
int DVZ_CutReadOnly(DvzSqlText* text);

// One result or parameter descriptor per entry of the area, with the
// connection's field-length and expression defaults; the host type each
// column is fetched as goes to hostTypes. 0 or 16.
int DVZ_SqldaToColDescs(const DvzConnSettings& settings, Sqlda* area, ColumnDesc** descs,
                        std::vector<int16_t>* hostTypes);
// Names result columns after the select list: "name@N" where the list
// gives "name[N]" or "name@N", and repeated names numbered @1, @2, ...
void DVZ_NameResultColumns(const std::string& selectText, ColumnDesc* columns, int count);
// A double parameter as the shortest text that reads back as the same value.
std::string DVZ_DoubleText(double value);

// Dates exchanged with the session, in the session's date order: the text
// of a date parameter, and a fetched text into a date cell {year, month, day}.
std::string DVZ_DateText(int year, unsigned month, unsigned day);
void DVZ_ParseDate(const char* text, uint8_t* cell);

int DVZ_Prepare(BackendHandle statement, const char* text);
int DVZ_Execute(BackendHandle statement);
int DVZ_ExecDirect(BackendHandle statement, const char* text, Dataset* params, int32_t count,
                   const ParamBindInfo* info, int64_t* rowCount);
int DVZ_MoreResults(BackendHandle statement);
int DVZ_Fetch(BackendHandle statement, int32_t rows, Dataset* block);

