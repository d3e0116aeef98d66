// Checks of what kv_odbc_stress prints, shared by the stress tests of the
// test driver and of the SQL-92 drivers.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kv::test {

// Every failure a cancel loop reports ("state=<call>: <SQLSTATE> ...") is a
// cancel (HY008), or unixODBC's own refusal of a fetch after a cancel that
// met the statement between calls (the Driver Manager then takes the
// statement for closed). A failure whose record is gone ("?") is one whose
// records unixODBC dropped at the next SQLCancel, before the loop read them.
inline void expect_only_cancels(const std::string& output) {
  for (size_t at = 0; (at = output.find("state=", at)) != std::string::npos; ++at) {
    std::string line = output.substr(at, output.find('\n', at) - at);
    bool cancelled = line.find(": HY008 ") != std::string::npos;
    bool closed_by_dm = line.starts_with("state=fetch: HY010 [unixODBC][Driver Manager]");
    bool record_dropped = line.find(": ? (") != std::string::npos;
    EXPECT_TRUE(cancelled || closed_by_dm || record_dropped) << output;
  }
}

}  // namespace kv::test
