// An application's text argument as the UTF-8 the layer works in: narrow
// text is taken as it is, wide text converted.
#pragma once

#include <sqltypes.h>

#include <string>

// False, leaving *out untouched, for a null text or a negative length other
// than SQL_NTS; std::bad_alloc when memory runs out.
bool TextArg(const SQLCHAR* text, SQLLEN length, std::string* out);
bool TextArg(const SQLWCHAR* text, SQLLEN length, std::string* out);
