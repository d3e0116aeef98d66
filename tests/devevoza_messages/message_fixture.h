// A message context over a message file that the test writes with the
// generator, and callbacks that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/runtime_context.h"
#include "dlcgen.h"
#include "fake_calls.h"
#include "tests/support/driver_loader.h"

namespace msgtest {

// Every recording callback appends to one list, so a test can check the order across callbacks as
// well as their contents. The number stays 0 where a callback is given none.
struct Event {
  int callback;  // the callback's index
  int word;      // flags, or the route for the display
  std::string text;
  int number;
};

// Inline, so all sources that include this header share one list; SetUp empties it for each test.
inline std::vector<Event> events;
inline int displayAnswer = 1;

inline void primary(RuntimeContext*, int flags, const char* text, int length, const char*, int number) {
  events.push_back({0, flags, std::string(text, length), number});
}
// The answer goes back to the message code; a test may change displayAnswer, and SetUp puts 1
// back.
inline int display(RuntimeContext*, int route, const char* text, int length, const char*) {
  events.push_back({1, route, std::string(text, length), 0});
  return displayAnswer;
}
inline void groupLine(const char* text, int length, int number, int flags) {
  events.push_back({4, flags, std::string(text, length), number});
}
inline void preExit(int, int, int) { events.push_back({6, 0, "", 0}); }
inline void secondary(int flags, int number, const char* text) {
  events.push_back({7, flags, text, number});
}
inline void reopened() { events.push_back({3, 0, "", 0}); }

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dvzfake::reset();
    cpTablesReset();
    ASSERT_EQ(cpOpenTableFile(kv::test::built_library("dlc/convmap.cp").c_str()), 0);
    events.clear();
    displayAnswer = 1;
    msgClose();
    setCallbacks(1);
    // The process id and the test's name keep test processes running side by side from writing
    // each other's files.
    dir_ = ::testing::TempDir() + "msgtest_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    // Closed first, so that no message file is still open when the files are removed below.
    msgClose();
    msgSetOption(2, "\0");
    msgSetOption(3, "\0");
    msgSetOption(4, "");
    msgSetOption(6, "");
    for (const std::string& file : files_) std::remove(file.c_str());
    cpTablesReset();
  }

  void setCallbacks(int displayEnabled) {
    // Static, so the table outlives this call. An event's callback index is its position here:
    // reopened is fourth and records 3, secondary is eighth and records 7.
    static const MsgCallbacks callbacks{primary, display, nullptr, reopened, groupLine,
                                        nullptr, preExit, secondary, nullptr, nullptr};
    MsgRegistration block{&session_, displayEnabled, nullptr, nullptr};
    rtSetCallbacks(&callbacks, &block, 0);
  }

  // Writes a message file image and returns its path.
  std::string writeFile(const std::string& image) {
    // The suffix is the number of files written so far, so a test's second file ends in "_1" and
    // leaves the first intact.
    std::string path = dir_ + "_" + std::to_string(files_.size());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path is handed out. Binary mode keeps the record offsets as generated.
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    files_.push_back(path);
    return path;
  }
  std::string writeMessages(const std::vector<dlcgen::Message>& messages,
                            const dlcgen::Header& header = {}) {
    return writeFile(dlcgen::buildFile(messages, header));
  }
  void open(const std::string& path) {
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(msgOpen(path.c_str()), 0);
    events.clear();
  }

  // The texts given to one callback.
  static std::vector<std::string> textsOf(int callback) {
    std::vector<std::string> texts;
    for (const Event& e : events)
      if (e.callback == callback) texts.push_back(e.text);
    return texts;
  }

  SessionRecord session_{};
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace msgtest
