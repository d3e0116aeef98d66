// Cursor identifiers: every prepare gives its esql92 cursor a new 16-byte
// time-based (version 1) UUID.
//
// The generator's state (node identifier, clock sequence, last timestamp)
// lives in memory, one per process: nothing is read from or written to the
// application's current directory, and the C library's rand() is left
// alone. The node identifier is random with the 0x80 bit of its first byte
// set (it is no network address); the clock sequence starts random.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>

// Fields in the machine's byte order (no conversion to network order).
struct Uuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;        // timestamp bits 48-59, version 1 on top
  uint8_t clock_seq_hi_and_reserved;   // clock sequence bits 8-13, variant bits 10 on top
  uint8_t clock_seq_low;
  uint8_t node[6];
};
static_assert(sizeof(Uuid) == 16);

// 100-nanosecond intervals since 1582-10-15 00:00 UTC, from the system clock.
uint64_t UuidClockNow();

class UuidGenerator {
 public:
  using Clock = std::function<uint64_t()>;
  using Random = std::function<uint32_t()>;

  // A clock and a random source may be given for tests.
  explicit UuidGenerator(Clock clock = UuidClockNow, Random random = {});

  // Thread-safe.
  Uuid create();

  // The timestamp of an identifier made by create().
  static uint64_t timestamp_of(const Uuid& id);

 private:
  uint64_t next_time();  // the timestamp of the next identifier
  uint32_t true_random();

  std::mutex lock_;
  Clock clock_;
  Random random_;
  std::mt19937 engine_;
  bool started_ = false;
  std::array<uint8_t, 6> node_{};
  uint16_t clock_seq_ = 0;
  uint64_t last_time_ = 0;
};

// At most this many identifiers share one clock reading: a reading that
// comes this far behind the last timestamp means the clock went back.
constexpr uint64_t kUuidsPerReading = 1024;

// A new identifier from the process-wide generator.
void UuidCreate(Uuid* out);
