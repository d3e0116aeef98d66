// The initial-SQL file of a data source: read whole and run as one text
// (it may hold several statements) on a statement of its own right after
// the connection opens. Its outcome never fails the connect; every failure
// is logged at level 3 with the file's name.
#pragma once

#include <string>
#include <string_view>

struct QvConnection;

// The file name with its extension handled by `type`: 2 adds "." and the
// extension when the name has none, 1 replaces any extension, anything else
// removes it. The extension is what follows the last "." of the last path
// component, unless that "." begins the component.
std::string PathDefaultExt(std::string_view name, std::string_view extension, int type);

// 0 when the file ran, -1 after any failure.
int QV_RunInitialSql(QvConnection* connection, const char* fileName);
