/*
 * Compares the process helpers with what the system reports and with the name of the test program,
 * which must contain "test_platform".
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

namespace p = kv::platform;

TEST(Process, KnowsItsIds) {
  EXPECT_EQ(p::process_id(), static_cast<long>(::getpid()));
  EXPECT_EQ(p::thread_id(), p::process_id());  // the main thread's id is the pid
  long other = 0;
  // Joining before the comparison makes the write to other visible here.
  std::thread t([&] { other = p::thread_id(); });
  t.join();
  EXPECT_NE(other, p::thread_id());
}

TEST(Process, KnowsItsUserAndProgram) {
  EXPECT_FALSE(p::user_name().empty());
  EXPECT_FALSE(p::home_dir().empty());
  EXPECT_NE(p::command_line().find("test_platform"), std::string::npos) << p::command_line();
}

TEST(Process, ProgramPathIsTheFirstArgument) {
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(p::command_line().rfind(p::program_path(), 0), 0u);
  EXPECT_NE(p::program_path().find("test_platform"), std::string::npos);
  EXPECT_EQ(p::program_path().find(' '), std::string::npos);
}
