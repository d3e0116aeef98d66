// The driver description registered for a data source, which the connect
// handlers show in the login dialog when the connection string names no
// DRIVER.
#pragma once

// Looks the data source up in the data-source list: the registry
// emulation's "Software\ODBC\ODBC.INI\ODBC Data Sources" key (user scope,
// then machine scope), then odbc.ini's [ODBC Data Sources] section, then the
// "Driver" value of the data source's own odbc.ini section. At most 254
// bytes. Returns a heap text (free()), empty when nothing names the data
// source; null when memory runs out.
char* DVZ_FindDsnDriver(const char* dsn);
