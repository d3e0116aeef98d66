// Running kv_odbc_stress and checking what it prints, shared by the stress
// tests of the test driver and of the SQL-92 drivers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/run_command.h"

namespace kv::test {

// Runs the stress program `program` (kv_odbc_stress, through the Driver
// Manager, or one linked to a driver) with `args`.
inline CommandResult run_stress(const std::string& program, std::vector<std::string> args,
                                int timeout = 60) {
  args.insert(args.begin(), built_library("tests/" + program));
  return run_command(args, "", timeout);
}

// Every failure a threads run reports ("state=<call>: <SQLSTATE> ...") is a
// refusal of a statement call (HY010), never of an allocation or a free.
inline void expect_only_refusals(const std::string& output) {
  for (const char* call : {"alloc", "free"})
    EXPECT_EQ(output.find(std::string("state=") + call + ":"), std::string::npos) << output;
  for (size_t at = 0; (at = output.find("state=", at)) != std::string::npos; ++at)
    EXPECT_EQ(output.substr(output.find(": ", at) + 2, 5), "HY010") << output;
}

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
