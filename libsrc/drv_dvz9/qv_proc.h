// Procedure calls of the SQL-92 back end ({call p(?, ?)}): prepared with
// every parameter described as input-output ("*U", the application's
// binding says which it is), executed with the input and input-output
// values of every parameter set, and the output and input-output values
// handed to the ODBC layer as a dataset (one column per such parameter, in
// parameter order, one row per parameter set) on its fetch of zero rows.
#pragma once

#include "odbc/dataset.h"

struct QvStatement;

// Prepares the call and describes its result columns and parameters.
int QV_PrepareCall(QvStatement* statement);
// Checks the binding records against the parameters (48 when their number
// differs or input values are missing, 15 for an unknown direction), makes
// the output dataset and runs the call.
int QV_ExecCall(QvStatement* statement);
// Moves the waiting output values into *block (the statement no longer
// holds them); false when none wait.
bool QV_TakeOutParams(QvStatement* statement, Dataset* block);
// Frees output values not handed over.
void QV_FreeOutParams(QvStatement* statement);
