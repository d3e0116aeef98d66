// The installation settings: the "Startup" section of the settings file
// (DEVEVOZA.INI) or of the settings key.
#pragma once

#include <memory>
#include <string>

// Looks a value up in the "Startup" section. Null when the value is absent
// or empty.
std::unique_ptr<std::string> iniGetStartup(const char* name);
