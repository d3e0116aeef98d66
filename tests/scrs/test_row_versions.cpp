// The row-version table over the recording fake back end: the digests, the
// handle texts that keep processes apart, and what a fetch's comparison
// sends to KVARVC.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drv_dvz/dvz_messages.h"
#include "fake_statement.h"
#include "recording_backend.h"
#include "scrs/dataset_rows.h"
#include "scrs/row_versions.h"
#include "scrs/wrap.h"

namespace KV_TEST_FILE_ID {

// Key into the fake's scripted numbers. The verify test sets it to 1 before the pass that runs an
// UPDATE.
constexpr OptionId kRowsAffected = 0x32010000;

// A dataset of text columns (type 17), one optional text per cell.
Dataset* texts(const std::vector<std::vector<std::optional<std::string>>>& rows) {
  auto* d = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  // The first row sets the column count, so later rows need at least as many cells. An empty list
  // still gives one column.
  const int columns = rows.empty() ? 1 : static_cast<int>(rows[0].size());
  DatasetInit(d, columns);
  d->colCount = static_cast<uint16_t>(columns);
  for (int c = 0; c < columns; ++c) {
    d->columns[c].type = DST_CSTRING;
    // The strcpy below checks no length, so test texts must fit 16 bytes with their terminator.
    d->columns[c].width = 16;
  }
  DatasetRowsAlloc(d, static_cast<int32_t>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r)
    for (int c = 0; c < columns; ++c) {
      const auto& cell = rows[r][static_cast<size_t>(c)];
      // An empty text gets indicator 0 and only nullopt gets DATASET_NULL, so the two differ here
      // even though their digests agree.
      d->columns[c].indicators[r] = cell ? 0 : DATASET_NULL;
      if (cell) std::strcpy(reinterpret_cast<char*>(Dataset_Cell(d->columns[c], static_cast<int32_t>(r))), cell->c_str());
    }
  d->rowCount = static_cast<int32_t>(rows.size());
  return d;
}

void drop(Dataset* d) {
  // The struct itself came from calloc in texts(), so it is freed separately, after DatasetFree
  // has used it.
  DatasetFree(d);
  std::free(d);
}

std::string digest_of(const Dataset* d, int32_t row) {
  uint8_t digest[16];
  EXPECT_EQ(RVC_RowDigest(d, row, digest), 0);
  return RVC_Hex(digest);
}

TEST(RowVersions, RowDigests) {
  // Published MD5 values of no bytes and of "abc", so the digest is checked against the standard
  // rather than against itself.
  const std::string md5Empty = "D41D8CD98F00B204E9800998ECF8427E";
  const std::string md5Abc = "900150983CD24FB0D6963F7D28E17F72";
  Dataset* d = texts({{"abc"}, {std::nullopt}, {""}, {"ab"}});
  EXPECT_EQ(digest_of(d, 0), md5Abc);
  EXPECT_EQ(digest_of(d, 1), md5Empty);  // NULL adds nothing, as an empty text
  EXPECT_EQ(digest_of(d, 2), md5Empty);
  drop(d);
  // Two columns "a", "bc" digest as "abc"; a long column takes no part.
  d = texts({{"a", "bc"}});
  EXPECT_EQ(digest_of(d, 0), md5Abc);
  DatasetInsertColumn(d, 2, DST_LONG_CHAR, sizeof(DatasetLongValue));
  char* held = strdup("long");
  // The length 4 leaves out the terminator. The strdup copy is handed to the cell, and the test
  // does not free it itself.
  Dataset_SetLong(d->columns[2], 0, DatasetLongValue{4, held});
  d->columns[2].indicators[0] = 0;
  EXPECT_EQ(digest_of(d, 0), md5Abc);
  drop(d);
}

TEST(RowVersions, HandleTextsKeepProcessesApart) {
  // Taken before the fork: a process part computed once and kept would be inherited by the child,
  // and the comparison at the end would fail.
  const std::string mine = RVC_HandleText(0x1234);
  ASSERT_EQ(mine.size(), 16u);
  EXPECT_EQ(mine.substr(8), "00001234");
  // Two handles of one process share the first eight characters; the last eight are the handle in
  // hex, 0x1234 giving "00001234".
  EXPECT_EQ(RVC_HandleText(0xABCDEF01).substr(0, 8), mine.substr(0, 8));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string theirs = RVC_HandleText(0x1234);
    ssize_t written = write(pipeEnds[1], theirs.data(), theirs.size());
    // _exit skips the exit handlers and buffered output inherited from the test runner; the child
    // reports through the pipe alone.
    _exit(written == 16 ? 0 : 1);
  }
  // With the parent's write end closed, the read below meets end of file instead of blocking if
  // the child dies before writing.
  close(pipeEnds[1]);
  char theirs[17] = {};
  EXPECT_EQ(read(pipeEnds[0], theirs, 16), 16);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_NE(std::string(theirs), mine);
  EXPECT_EQ(std::string(theirs).substr(8), "00001234");
}

class RowVersionHandle : public FakeStatement {
 protected:
  void SetUp() override {
    FakeStatement::SetUp();
    ASSERT_EQ(RVC_Open(&handle, SCR_BackendOps(), connection, statement, false), 0);
    // Forgets the calls made while opening, so prepared() lists just what the test itself causes.
    fake::calls().clear();
    fake::script().takesParams = true;
  }
  void TearDown() override {
    // Closed before the base class tears down, because the handle was opened on its connection and
    // statement.
    RVC_Close(&handle);
    FakeStatement::TearDown();
  }
  std::vector<std::string> prepared() {
    std::vector<std::string> texts;
    for (const fake::Call& c : fake::calls_of(11)) texts.push_back(c.args[1]);
    return texts;
  }
  std::string cursor() { return "HCONN = '" + RVC_HandleText(connection) + "' AND HCURS = '" + RVC_HandleText(statement) + "'"; }

  ScrRowVersions* handle = nullptr;
};

// The first fetch records every row; a row whose digest changed is updated
// and reported so; two rows for one key are an error.
TEST_F(RowVersionHandle, VerifyRecordsComparesAndReports) {
  Dataset* keys = texts({{"1"}, {"2"}});
  Dataset* rows = texts({{"v1"}, {"v2"}});
  const std::string row1 = digest_of(rows, 0), row2 = digest_of(rows, 1);
  const fake::Result none{{false}, {}};
  // Filler values, so the expected statuses must have been written by RVC_Verify.
  uint16_t statuses[2] = {9, 9};

  fake::script().executed = {none, none, none, none};  // two SELECTs, two INSERTs
  EXPECT_EQ(RVC_Verify(handle, keys, rows, statuses), 0);
  EXPECT_EQ(statuses[0], ROW_SUCCESS);
  EXPECT_EQ(statuses[1], ROW_SUCCESS);
  const std::string select = "SELECT ROWVER FROM KVARVC WHERE " + cursor() + " AND KEYVER = ?";
  const std::string insert = "INSERT INTO KVARVC VALUES ( '" + RVC_HandleText(connection) + "', '" +
                             RVC_HandleText(statement) + "', ?, ?)";
  // Four executions but two prepared texts: both statements are prepared once and run for two
  // rows.
  EXPECT_EQ(prepared(), (std::vector<std::string>{select, insert}));
  ASSERT_EQ(fake::params().size(), 4u);
  EXPECT_EQ(fake::params()[2].size(), 2u * 32u + 1u);  // KEYVER,ROWVER as 32 digits each

  fake::calls().clear();
  // Row 1's stored digest matches; row 2's reads "0123", which differs from row2 and leads to the
  // one UPDATE.
  fake::script().executed = {fake::Result{{false}, {{row1}}}, fake::Result{{false}, {{"0123"}}}, none};
  fake::script().numbers[kRowsAffected] = 1;
  EXPECT_EQ(RVC_Verify(handle, keys, rows, statuses), 0);
  EXPECT_EQ(statuses[0], ROW_SUCCESS);
  EXPECT_EQ(statuses[1], ROW_UPDATED);
  const std::string update = "UPDATE KVARVC SET ROWVER = ? WHERE " + cursor() + " AND KEYVER = ?";
  EXPECT_EQ(prepared(), (std::vector<std::string>{select, update}));
  // ROWVER is the first parameter of the UPDATE, so the new digest fills the first 32 characters.
  EXPECT_EQ(fake::params().back().substr(0, 32), row2);

  fake::script().executed = {fake::Result{{false}, {{row1}, {row1}}}};
  EXPECT_EQ(RVC_Verify(handle, keys, rows, statuses), 15);
  drop(keys);
  drop(rows);
}

TEST_F(RowVersionHandle, DeleteAllFailingNamesTheTable) {
  fake::script().executed = {};
  EXPECT_EQ(RVC_DeleteAll(handle, Backend_Statement(statement)), 0);
  EXPECT_EQ(prepared().back(), "DELETE FROM KVARVC WHERE " + cursor());
  // Makes call 13 return 10, which RVC_DeleteAll must pass on as well as adding its own
  // diagnostic.
  fake::script().results[13] = 10;
  EXPECT_EQ(RVC_DeleteAll(handle, Backend_Statement(statement)), 10);
  // Walks to the tail of the list, where the newest record is expected.
  const DvzDiagRecord* last = Backend_Statement(statement)->diag.head;
  while (last && last->next) last = last->next;
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->sqlstate, "IM926");
  EXPECT_NE(std::strstr(last->text, "KVARVC"), nullptr);
}

}  // namespace
