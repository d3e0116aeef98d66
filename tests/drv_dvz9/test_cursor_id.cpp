// Cursor identifiers: version and variant bits, how the timestamp advances,
// the clock sequence, and uniqueness across threads.
#include "drv_dvz9/cursor_id.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string bytes(const Uuid& id) {
  std::string b(16, '\0');
  std::memcpy(b.data(), &id, 16);
  return b;
}

uint16_t clock_seq(const Uuid& id) {
  return static_cast<uint16_t>((id.clock_seq_hi_and_reserved & 0x3F) << 8 | id.clock_seq_low);
}

// A clock the test moves by hand.
struct ManualClock {
  uint64_t now = 0x01E0000000000000ULL;
  UuidGenerator::Clock clock() {
    return [this] { return now; };
  }
};

TEST(CursorId, EveryIdentifierHasVersionOneAndTheRfcVariant) {
  for (int i = 0; i < 100; ++i) {
    Uuid id;
    UuidCreate(&id);
    std::string b = bytes(id);
    // Little-endian fields: byte 7 is the high byte of time_hi_and_version.
    EXPECT_EQ(static_cast<uint8_t>(b[7]) >> 4, 1);
    EXPECT_EQ(static_cast<uint8_t>(b[8]) >> 6, 2);
    EXPECT_TRUE(id.node[0] & 0x80);
  }
}

TEST(CursorId, TimestampCountsFromTheGregorianReform) {
  Uuid id;
  UuidCreate(&id);
  // 1582-10-15 to 1970-01-01 is 12219292800 seconds.
  auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  int64_t id_seconds = static_cast<int64_t>(UuidGenerator::timestamp_of(id) / 10000000) - 12219292800LL;
  EXPECT_NEAR(static_cast<double>(id_seconds), static_cast<double>(unix_seconds), 5.0);
}

TEST(CursorId, IdentifiersOfOneClockReadingDifferInTheirTimestamp) {
  ManualClock clock;
  UuidGenerator gen(clock.clock());
  Uuid a = gen.create(), b = gen.create();
  EXPECT_EQ(UuidGenerator::timestamp_of(a), clock.now);
  EXPECT_EQ(UuidGenerator::timestamp_of(b), clock.now + 1);
  // The next reading just behind the last timestamp does not repeat it.
  clock.now += 1;
  EXPECT_EQ(UuidGenerator::timestamp_of(gen.create()), clock.now + 1);
  EXPECT_EQ(clock_seq(a), clock_seq(b));
}

TEST(CursorId, ClockSequenceStartsRandomAndMovesWhenTheClockGoesBack) {
  struct Case {
    const char* what;
    int64_t step;     // clock change before the second identifier
    int seq_change;
  };
  const Case cases[] = {
      {"clock moves on", 1000, 0},
      {"clock stands", 0, 0},
      {"clock goes back", -100000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    uint32_t draws = 0;
    UuidGenerator gen(clock.clock(), [&draws] { return 0x2345u + draws++; });
    Uuid first = gen.create();
    // Six node bytes, then the clock sequence.
    EXPECT_EQ(clock_seq(first), (0x2345u + 6) & 0x3FFF);
    clock.now += static_cast<uint64_t>(c.step);
    Uuid second = gen.create();
    EXPECT_EQ(clock_seq(second), (clock_seq(first) + c.seq_change) & 0x3FFF);
    EXPECT_NE(bytes(first), bytes(second));
  }
}

TEST(CursorId, GeneratorsStartWithTheirOwnNodeAndSequence) {
  ManualClock clock;
  UuidGenerator a(clock.clock()), b(clock.clock());
  Uuid x = a.create(), y = b.create();
  // Same clock reading, independent random starts: 62 random bits apart.
  EXPECT_NE(bytes(x), bytes(y));
  EXPECT_TRUE(x.node[0] & 0x80);
}

TEST(CursorId, IdentifiersAreUniqueAcrossThreads) {
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) {
        Uuid id;
        UuidCreate(&id);
        made[t].push_back(bytes(id));
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : made) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
