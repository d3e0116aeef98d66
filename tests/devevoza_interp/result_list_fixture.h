// A result list over the real sort work file and the fake database type:
// a private directory for the sort file, the list's buffers on a table of
// the fake database, rows added from RECIDs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "../devevoza/support/fake_db_type.h"
#include "devevoza/runtime/result_list.h"
#include "devevoza/runtime/sort_file.h"
#include "devevoza/session/startup_params.h"

namespace dvztest {

constexpr int kListTable = 5;

// A BY key of one integer component, ordered as the integer.
inline std::vector<uint8_t> byKey(int32_t value) {
  const uint32_t biased = static_cast<uint32_t>(value) ^ 0x80000000u;
  return {7, 4, static_cast<uint8_t>(biased >> 24), static_cast<uint8_t>(biased >> 16),
          static_cast<uint8_t>(biased >> 8), static_cast<uint8_t>(biased), 7};
}

class ResultListTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    bfPoolReset();
    std::string pattern = (std::filesystem::temp_directory_path() / "kv_rl_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    drargs().tempDir = dir_;
    slot_ = FakeDbType::connect();
    ASSERT_GT(slot_, 0);
    FakeDbType::addTable(kListTable, "customer", 4);
  }
  void TearDown() override {
    for (ResultList& list : lists_) rlFree(&list);
    for (BufferDesc& b : buffers_) bfRelease(&b);
    srtFileClose();
    srtSetBlockKb(0);
    bfPoolReset();
    FakeDbType::disconnect();
    std::filesystem::remove_all(dir_);
    RuntimeTest::TearDown();
  }

  // Opens a list of n buffers over a sort file of the block size (KB).
  ResultList* open(int buffers, int blockKb, uint16_t flags = 0, int keyComponents = 0) {
    srtSetBlockKb(blockKb);
    EXPECT_EQ(srtFileOpen(), 0);
    buffers_.assign(static_cast<size_t>(buffers), BufferDesc{});
    pointers_.clear();
    for (BufferDesc& b : buffers_) {
      bfInitBuffer(&b, kListTable, nullptr, slot_);
      b.tableEntry = &fakeDb().tables.at(kListTable).entry;
      pointers_.push_back(&b);
    }
    pointers_.push_back(nullptr);
    lists_.emplace_back();
    ResultList* list = &lists_.back();
    *list = ResultList{};
    list->buffers = pointers_.data();
    list->bufferCount = static_cast<int16_t>(buffers);
    list->keyComponents = static_cast<int16_t>(keyComponents);
    list->flags = flags;
    EXPECT_EQ(rlOpen(list), 0);
    return list;
  }
  int64_t record(int32_t key) { return FakeDbType::addRecord(kListTable, FakeDbType::recordWithKey(kListTable, key)); }
  // Adds a row whose buffers hold the records (0: no record for that buffer).
  int add(ResultList* list, const std::vector<int64_t>& recids, const std::vector<uint8_t>* key = nullptr) {
    std::vector<picb> images(recids.size());
    for (size_t b = 0; b < recids.size(); ++b) {
      images[b].recordId = recids[b];
      buffers_[b].image = recids[b] ? &images[b] : nullptr;
    }
    const int result = rlAdd(list, key ? key->data() : nullptr);
    for (BufferDesc& b : buffers_) b.image = nullptr;
    return result;
  }
  // The key of the record buffer b holds, -1 for none.
  int32_t keyIn(int b) const {
    const picb* image = buffers_[static_cast<size_t>(b)].image;
    if (!image) return -1;
    int32_t value = 0;
    int indicator = 0;
    recGetLONG(image->data, 2, 0, &value, &indicator);
    return value;
  }
  // The numbers of every message issued since the last reset, in order.
  static std::vector<int64_t> messageNumbers() { return dvzfake::message_numbers(); }
  static int rowNumber(ResultList* list) {
    RowPosition position;
    rlCurrentRow(list, &position);
    return position.rowNumber;
  }

  std::string dir_;
  int slot_ = 0;
  std::vector<BufferDesc> buffers_;
  std::vector<BufferDesc*> pointers_;
  std::deque<ResultList> lists_;
};

}  // namespace dvztest
