// The double of the settings source: answers what the test scripted under
// "iniGetStartup:<name>". An object of its own so that a test program of the
// real settings source links that instead.
#include "devevoza/session/settings.h"
#include "fake_calls.h"

std::unique_ptr<std::string> iniGetStartup(const char* name) {
  dvzfake::record("iniGetStartup", {name});
  const std::string* value = dvzfake::scripted_text(std::string("iniGetStartup:") + name);
  if (!value || value->empty()) return nullptr;
  return std::make_unique<std::string>(*value);
}
