// Release records: each deliverable carries the release of the runtime it
// was linked with, readable from the built library file; this test program
// links the 9.1D record.
#include <gtest/gtest.h>

#include <string>

#include "devevoza/support/release.h"
#include "tests/support/driver_loader.h"
#include "tests/support/text_files.h"

namespace {

// The release named by the identification text inside a built file ("" when
// there is none, "several" when the texts disagree).
std::string release_in_file(const std::string& path) {
  std::string bytes = kv::test::read_file(path);
  std::string found;
  std::string ident = kRuntimeReleaseIdent;
  for (size_t at = bytes.find(ident); at != std::string::npos; at = bytes.find(ident, at + 1)) {
    std::string release = bytes.c_str() + at + ident.size();
    if (!found.empty() && found != release) return "several";
    found = release;
  }
  return found;
}

TEST(Release, TwoDeliverablesReportTheirOwnReleases) {
  struct Case {
    const char* library;
    const char* release;
  };
  const Case cases[] = {{"drivers/libkvlarge91d.so", "9.1D"}, {"drivers/libkvlarge90b.so", "9.0B"}};
  for (const Case& c : cases)
    EXPECT_EQ(release_in_file(kv::test::built_library(c.library)), c.release) << c.library;
  // The SQL-92 deliverables carry no runtime.
  EXPECT_EQ(release_in_file(kv::test::built_library("drivers/libkvsql92a.so")), "");
}

TEST(Release, LinkedRecordOf91D) {
  const RuntimeRelease& release = rtRelease();
  EXPECT_STREQ(release.version, "9.1D");
  EXPECT_FALSE(release.before91d);
  EXPECT_STREQ(release.settingsKey, "SOFTWARE\\ZIV\\DEVEVOZA\\9.1D");
  EXPECT_EQ(release.maxBlockRequest, 65526u);
  EXPECT_EQ(release.blockTooLargeMessage, 9874);
}

}  // namespace
