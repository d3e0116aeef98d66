// The RAW-TRANSFER value: both versions read back what was written, damaged
// headers are refused with their message, and mutated values end in a
// message or a description that lies inside the value
// (KV_RAW_TRANSFER_FUZZ_RUNS sets how many).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "devevoza/runtime/raw_transfer.h"
#include "tests/devevoza/fakes/fake_calls.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Three field positions (the first unused), one array field of extent 3,
// stored out of order.
RawTransferDesc sample() {
  RawTransferDesc desc;
  desc.slots = 3;
  desc.arrays = 1;
  desc.fieldsPlusOne = 3;
  desc.kind = 0;
  desc.signature = {2, 0, 3, 0, 0, 1, 4};
  desc.positions = {0, 2, 1};
  desc.codePage = "iso8859-1";
  desc.record = {9, 0x41, 0x42, 0x43, 0xFF};
  return desc;
}

void expectSame(const RawTransferDesc& got, const RawTransferDesc& want) {
  EXPECT_EQ(got.slots, want.slots);
  EXPECT_EQ(got.arrays, want.arrays);
  EXPECT_EQ(got.fieldsPlusOne, want.fieldsPlusOne);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.signature, want.signature);
  EXPECT_EQ(got.positions, want.positions);
  EXPECT_EQ(got.codePage, want.codePage);
  EXPECT_EQ(got.record, want.record);
}

TEST(RawTransferValue, BothVersionsReadBackWhatWasWritten) {
  RawTransferDesc two = sample();
  two.kind = kRawKindOracle;
  RawTransferDesc ownPositions = sample();
  ownPositions.positions.clear();
  for (const RawTransferDesc& desc : {two, ownPositions}) {
    dvzfake::reset();
    const Bytes value = rawTransferWrite(desc, 2);
    RawTransferDesc read;
    ASSERT_EQ(rawTransferParse(value, &read), 0);
    expectSame(read, desc);
    EXPECT_TRUE(dvzfake::message_numbers().empty());
  }
  // Version 1 carries no kind, field count or positions: the reader counts
  // the fields from the type bytes.
  RawTransferDesc one = sample();
  const Bytes value = rawTransferWrite(one, 1);
  RawTransferDesc read;
  ASSERT_EQ(rawTransferParse(value, &read), 0);
  one.positions.clear();
  one.fieldsPlusOne = 3;
  expectSame(read, one);
  EXPECT_EQ(value.size() % 4, one.record.size() % 4) << "the header is padded to a multiple of 4";
}

struct Damage {
  const char* label;
  Bytes value;
  int64_t message;
};

TEST(RawTransferValue, DamagedHeadersAreRefusedWithTheirMessage) {
  const Bytes good = rawTransferWrite(sample(), 2);
  Bytes badMagic = good;
  badMagic[0] = 0x53;
  badMagic[1] = 0x71;
  Bytes version3 = good;
  version3[2] = 3;
  Bytes manySlots = good;
  manySlots[4] = 0xFF;  // the type bytes and the position map pass the end
  Bytes manyArrays = good;
  manyArrays[10] = 0x40;
  const Bytes noCodePageEnd(good.begin(), good.begin() + 12 + 8 + 6 + 3);
  const Damage cases[] = {
      {"shorter than 12 bytes", Bytes(good.begin(), good.begin() + 11), kMsgRawNotTransferValue},
      {"magic bytes swapped", badMagic, kMsgRawNotTransferValue},
      {"version 3", version3, kMsgRawVersion},
      {"slot count past the value", manySlots, kMsgRawShort},
      {"array count past the value", manyArrays, kMsgRawShort},
      {"code page without its end", noCodePageEnd, kMsgRawShort},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    RawTransferDesc read;
    EXPECT_EQ(rawTransferParse(c.value, &read), -1);
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message}));
    EXPECT_TRUE(read.record.empty());
  }
}

TEST(RawTransferValue, SignaturesMatchWithoutRegardToLetterCase) {
  const RawTransferDesc source = sample();
  RawTransferDesc upper = sample();
  upper.signature[1] = 'A';
  RawTransferDesc lower = sample();
  lower.signature[1] = 'a';
  EXPECT_TRUE(rawTransferCompatible(lower, upper));
  RawTransferDesc moreSlots = sample();
  moreSlots.slots = 4;
  moreSlots.signature.push_back(1);
  RawTransferDesc otherType = sample();
  otherType.signature[5] = 5;
  RawTransferDesc otherExtent = sample();
  otherExtent.signature[2] = 4;
  for (const RawTransferDesc* target : {&moreSlots, &otherType, &otherExtent})
    EXPECT_FALSE(rawTransferCompatible(source, *target));
  EXPECT_TRUE(rawTransferCompatible(source, sample()));
}

int fuzzRuns() {
  const char* text = std::getenv("KV_RAW_TRANSFER_FUZZ_RUNS");
  return text ? std::atoi(text) : 50000;
}

// Every mutated value ends in success or one message, and a success
// describes only bytes of the value.
TEST(RawTransferValue, MutatedValuesEndInAMessageOrSuccess) {
  std::mt19937 random(109);
  const Bytes seeds[] = {rawTransferWrite(sample(), 1), rawTransferWrite(sample(), 2), [] {
                           RawTransferDesc own = sample();
                           own.positions.clear();
                           return rawTransferWrite(own, 2);
                         }()};
  const int runs = fuzzRuns();
  for (int run = 0; run < runs; ++run) {
    Bytes value = seeds[static_cast<size_t>(run) % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (random() % 3) {
        case 0:
          if (!value.empty()) value[random() % value.size()] = static_cast<uint8_t>(random());
          break;
        case 1:
          value.resize(random() % (value.size() + 1));
          break;
        default:
          value.insert(value.begin() + static_cast<std::ptrdiff_t>(random() % (value.size() + 1)),
                       static_cast<uint8_t>(random()));
      }
    }
    dvzfake::reset();
    RawTransferDesc read;
    // A value no longer than its own bytes is read through a copy of exactly
    // that length, so that AddressSanitizer sees a read past the end.
    const Bytes exact(value);
    const int result = rawTransferParse(exact, &read);
    if (result == 0) {
      ASSERT_TRUE(dvzfake::message_numbers().empty()) << run;
      ASSERT_LE(read.signature.size() + read.positions.size() * 2 + read.codePage.size() + read.record.size(),
                exact.size())
          << run;
      ASSERT_EQ(read.signature.size(), size_t{4} * read.arrays + read.slots) << run;
      ASSERT_TRUE(read.positions.empty() || read.positions.size() == read.slots) << run;
    } else {
      ASSERT_EQ(result, -1) << run;
      ASSERT_EQ(dvzfake::message_numbers().size(), 1u) << run;
    }
  }
}

}  // namespace
