// The ODBC installer calls the drivers make, in one place: data-source
// settings from odbc.ini and file data sources, through unixODBC's
// libodbcinst. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::platform::installer {

// One value of a section of an installer file ("odbc.ini" looks in the
// user's and the system's data sources, as the installer orders them);
// nullopt when the section or the value is absent.
std::optional<std::string> profile_string(std::string_view section, std::string_view key,
                                          std::string_view file = "odbc.ini");

// One value of a file data source's section (normally "ODBC"); nullopt when
// the file, the section or the value is absent.
std::optional<std::string> file_dsn_value(std::string_view file, std::string_view section,
                                          std::string_view key);

}  // namespace kv::platform::installer
