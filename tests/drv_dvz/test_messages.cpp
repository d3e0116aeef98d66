// Back-end message lists: posting, handing over, the native-number map.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "util/log.h"

namespace {

// Walks the list from its head, so the states come out in the order the records were posted.
std::vector<std::string> states_of(const DvzDiagList& list) {
  std::vector<std::string> out;
  for (DvzDiagRecord* r = list.head; r; r = r->next) out.push_back(r->sqlstate);
  return out;
}

// Without `keep` a posting first drops what the list holds, so 10 followed by 63 leaves 23000
// alone. With it, records pile up behind the two posted beforehand.
TEST(MessageList, PostingReplacesUnlessKept) {
  struct Case {
    int32_t keep;
    std::vector<int> codes;
    std::vector<std::string> states;
  };
  const Case cases[] = {
      {0, {10, 63}, {"23000"}},
      {0, {95}, {"IM916"}},
      {1, {10, 63}, {"42S02", "23000"}},
      {1, {15, 16, 52}, {"S1000", "S1001", "08003"}},
  };
  for (const Case& c : cases) {
    DvzDiagList list;
    list.keep = c.keep;
    DVZ_PostError(&list, 15);  // already there before the postings
    DVZ_PostError(&list, 16);
    for (int code : c.codes) DVZ_PostError(&list, code);
    std::vector<std::string> expected = c.states;
    // The two earlier records survive just in the keeping lists, so their states are put in front
    // of the expected ones there.
    if (c.keep) expected.insert(expected.begin(), {"S1000", "S1001"});
    EXPECT_EQ(states_of(list), expected) << c.keep << "/" << c.codes.size();
    DVZ_ClearErrors(&list);
    EXPECT_EQ(list.head, nullptr);
  }
}

TEST(MessageList, RecordsCarryTheErrorTablesTexts) {
  DvzDiagRecord* record = DVZ_NewError(63);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->text, "Integrity violation");
  EXPECT_STREQ(record->sqlstate, "23000");
  EXPECT_EQ(record->native, 0);
  // A record that was never put on a list belongs to the caller and is a single block released
  // with free.
  std::free(record);
}

TEST(MessageList, AppendTakesAChainAtTheTail) {
  DvzDiagList list;
  DVZ_PostError(&list, 15);
  DvzDiagRecord* chain = DVZ_NewError(10);
  chain->next = DVZ_NewError(11);
  // Appending adds the whole chain behind the existing record even though `keep` is not set,
  // unlike a posting, which would replace it. From here the list owns both records, and clearing
  // it releases them.
  DVZ_AppendError(&list, chain);
  DVZ_AppendError(&list, nullptr);
  // Nothing to append is accepted even without a list.
  DVZ_AppendError(nullptr, nullptr);
  EXPECT_EQ(states_of(list), (std::vector<std::string>{"S1000", "42S02", "42S11"}));
  DVZ_ClearErrors(&list);
}

// Several native numbers may share a code: 1205 and 4365 both become 70 with state 40001. The
// number 7 is unknown, so the caller's fallback 99 comes back and the state is S1000. Number 0
// means no error and has no state at all.
TEST(MessageList, NativeNumbers) {
  struct Case {
    int number;
    int code;
    const char* state;
  };
  const Case cases[] = {{0, 0, nullptr},       {132, 63, "23000"},  {223, 59, "22005"},
                        {962, 10, "42S02"},    {963, 55, "21S01"},  {1205, 70, "40001"},
                        {4365, 70, "40001"},   {1217, 11, "42S11"}, {1986, 12, "42S12"},
                        // A text the statement scanner finds no statement in.
                        {1691, 68, "37000"},   {7, 99, "S1000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(DVZ_MapNativeError(c.number, 99), c.code) << c.number;
    if (c.state) {
      EXPECT_STREQ(DVZ_NativeState(c.number), c.state) << c.number;
    } else {
      EXPECT_EQ(DVZ_NativeState(c.number), nullptr);
    }
  }
}

// With status -1 the native number is read from the brackets in the text, and the last pair
// counts: "Nested (1) then (962)" gives 962. Without brackets it is 0 with state S1000. A status
// that is itself a number wins, so 1205 stays 1205 although the text ends in 4365.
TEST(MessageList, RuntimeMessages) {
  struct Case {
    int code;
    std::string text;
    int32_t native;
    const char* state;
  };
  const Case cases[] = {
      {-1, "Unique index violated (132)", 132, "23000"},
      {-1, "No bracket here", 0, "S1000"},
      {-1, "Nested (1) then (962)", 962, "42S02"},
      {1205, "Record locked (4365)", 1205, "40001"},
      {-1, std::string(3000, 'x'), 0, "S1000"},
  };
  for (const Case& c : cases) {
    DvzDiagList list;
    DVZ_PostRuntimeErrorText(&list, c.code, c.text.c_str());
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(list.head->native, c.native) << c.text.substr(0, 40);
    EXPECT_STREQ(list.head->sqlstate, c.state);
    // The 3000-character text is stored up to DVZ_MESSAGE_MAX; for shorter texts substr returns
    // the whole string, so one check serves both.
    EXPECT_EQ(std::string(list.head->text), c.text.substr(0, DVZ_MESSAGE_MAX));
    DVZ_PostRuntimeErrorText(&list, 0, nullptr);  // status 0 only empties
    EXPECT_EQ(list.head, nullptr);
  }
}

// Registers one record of each level. The records are members of the fixture, so removing a handle
// just ends the lookup, and the messages still on the lists are cleared separately.
class GetErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Backend_AddServer(&server, &serverHandle), 0);
    ASSERT_EQ(Backend_AddConnection(&connection, &connectionHandle), 0);
    ASSERT_EQ(Backend_AddStatement(&statement, &statementHandle), 0);
  }
  void TearDown() override {
    for (BackendHandle h : {serverHandle, connectionHandle, statementHandle}) Backend_Remove(h);
    for (DvzDiagList* list : {&server.diag, &connection.diag, &statement.diag})
      DVZ_ClearErrors(list);
  }
  BackendServer server;
  BackendConnection connection;
  BackendStatement statement;
  BackendHandle serverHandle = 0, connectionHandle = 0, statementHandle = 0;
};

TEST_F(GetErrors, HandsTheListOverInOrderAndEmptiesIt) {
  // Needed for three records to gather; otherwise each posting would replace the one before.
  statement.diag.keep = 1;
  DVZ_PostRuntimeErrorText(&statement.diag, -1, "Table t not found (962)");
  DVZ_PostError(&statement.diag, 63);
  DVZ_PostRuntimeErrorText(&statement.diag, -1, "");  // an empty text leaves its entry null
  DrvMessages out{};
  ASSERT_EQ(DVZ_GetErrors(statementHandle, &out), 0);
  ASSERT_EQ(out.count, 3);
  // The list reports a single native number: 962 from the runtime message, not the 0 of the table
  // error behind it.
  EXPECT_EQ(out.nativeError, 962);
  EXPECT_STREQ(out.texts[0], "[Devevoza Server]Table t not found (962)[SQLSTATE:42S02]");
  EXPECT_STREQ(out.texts[1], "[Devevoza Server]Integrity violation[SQLSTATE:23000]");
  // The entry is counted although its text is null, so readers of the array must check each
  // pointer.
  EXPECT_EQ(out.texts[2], nullptr);
  EXPECT_EQ(statement.diag.head, nullptr);
  DrvMessages_Free(&out);

  // The structure is filled anew by the second call; the first result was released before, as its
  // pointers would otherwise be lost.
  ASSERT_EQ(DVZ_GetErrors(statementHandle, &out), 0);  // now empty
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.texts, nullptr);
}

TEST_F(GetErrors, FindsTheHandleOfEveryLevel) {
  DVZ_PostError(&server.diag, 53);
  DVZ_PostError(&connection.diag, 52);
  struct Case {
    BackendHandle handle;
    int result;
    const char* text;
  };
  // The upper 16 bits of a handle carry its level. The third handle has a valid statement tag but
  // a number that is not registered, and 0 has no level; both give 21.
  const Case cases[] = {
      {serverHandle, 0, "[Devevoza Server]Connection rejected by data source[SQLSTATE:08004]"},
      {connectionHandle, 0, "[Devevoza Server]Connection not open[SQLSTATE:08003]"},
      {(TAG_BACKEND_STATEMENT << 16) | 77, 21, nullptr},
      {0, 21, nullptr},
  };
  for (const Case& c : cases) {
    // Zeroed for each case so that it can be released even when the call failed and filled nothing
    // in.
    DrvMessages out{};
    EXPECT_EQ(DVZ_GetErrors(c.handle, &out), c.result);
    if (c.text) {
      ASSERT_EQ(out.count, 1);
      EXPECT_STREQ(out.texts[0], c.text);
    }
    DrvMessages_Free(&out);
  }
}

TEST(MessageList, SqlTextTrace) {
  char* captured = nullptr;
  size_t size = 0;
  // The buffer and its size are valid only after a flush or close of the stream, hence the fclose
  // before they are read. The buffer then belongs to the caller and is freed once copied.
  FILE* stream = open_memstream(&captured, &size);
  ASSERT_NE(stream, nullptr);
  LogChannel* channel = log_channel_stream_keep(stream, 7, 0xFFFFFFFFu, 0);
  DVZ_TraceSqlText("Prepare", "select 1");
  // One character over the limit: 462 are kept and the cut is marked by a blank and three dots.
  DVZ_TraceSqlText("Execute", std::string(463, 'q').c_str());
  log_channel_close(channel);
  // Closing the channel leaves the stream open, so it is closed here separately.
  std::fclose(stream);
  std::string text(captured, size);
  std::free(captured);
  EXPECT_NE(text.find("Prepare: 'select 1'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Execute: '" + std::string(462, 'q') + " ...'\n"), std::string::npos);
}

}  // namespace
