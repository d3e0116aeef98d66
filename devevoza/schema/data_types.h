// Data-type names and codes, and the default display format and initial
// value of each data type.
#pragma once

struct ValueCell;

// -1 when the value is not character, -2 when unknown, else the code of the
// name in the main table (0 when absent).
int dtCodeOfValue(const ValueCell* value);
// The main table's code of a name or abbreviation (0 when absent).
int dtCodeOfName(const char* name);
// The main table's name of the code stored into a character cell with room
// for it.
void dtNameToValue(ValueCell* value, int code);
// The code of a name in the parameter-type table (0 when absent).
int dtCodeFromKeyword(const char* text);
// The main table's name of the code's low byte, else the parameter-type
// table's; "" when neither has it.
const char* dtName(int code);
// The parameter-type, else COM-type code of a name; only 22, 24, 27, 28, 29
// and 30 are answered, everything else is 0.
int dtCode(const char* text);
const char* fmDefaultFormat(int dataType);
// Null when the data type has no default initial value.
const char* fmDefaultInitial(int dataType);
