/*
 * Builds time-based identifiers from a clock reading, a clock sequence and a random node.
 * UuidCreate shares one generator across the process; create() holds the lock while it sets up the
 * node and sequence on first use, takes the next timestamp and packs the fields. The helpers
 * next_time and true_random rely on that lock.
 */
#include "drv_dvz9/cursor_id.h"

#include <chrono>

namespace {

// From 1582-10-15 (the Gregorian reform) to 1970-01-01, in 100 ns.
constexpr uint64_t kGregorianToUnix = 0x01B21DD213814000ULL;

}  // namespace

uint64_t UuidClockNow() {
  auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since_unix);
  return kGregorianToUnix + static_cast<uint64_t>(ticks.count());
}

UuidGenerator::UuidGenerator(Clock clock, Random random)
    : clock_(std::move(clock)), random_(std::move(random)), engine_(std::random_device{}()) {}

uint32_t UuidGenerator::true_random() { return random_ ? random_() : engine_(); }

uint64_t UuidGenerator::next_time() {
  uint64_t now = clock_();
  // Timestamps rise strictly within one clock sequence. Readings 5000, 5000, 4990 give 5000, 5001,
  // 5002; a reading of 3978 is then 1024 behind and starts a new sequence.
  if (now > last_time_) {
    last_time_ = now;
  } else if (last_time_ - now < kUuidsPerReading) {
    // Same reading (or one just behind the last timestamp): count on from it.
    ++last_time_;
  } else {
    // The clock went back: a new clock sequence keeps the identifiers apart.
    last_time_ = now;
    clock_seq_ = static_cast<uint16_t>(clock_seq_ + 1);
  }
  return last_time_;
}

Uuid UuidGenerator::create() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!started_) {
    for (auto& b : node_) b = static_cast<uint8_t>(true_random());
    node_[0] |= 0x80;
    clock_seq_ = static_cast<uint16_t>(true_random());
    started_ = true;
  }
  uint64_t t = next_time();
  Uuid id;
  id.time_low = static_cast<uint32_t>(t);
  id.time_mid = static_cast<uint16_t>(t >> 32);
  // Only 60 timestamp bits fit, as the top four hold the version: high bits 0x01B2 are stored as
  // 0x11B2, and timestamp_of masks the version off again.
  id.time_hi_and_version = static_cast<uint16_t>(((t >> 48) & 0x0FFF) | 0x1000);
  id.clock_seq_hi_and_reserved = static_cast<uint8_t>(((clock_seq_ >> 8) & 0x3F) | 0x80);
  id.clock_seq_low = static_cast<uint8_t>(clock_seq_);
  std::copy(node_.begin(), node_.end(), id.node);
  return id;
}

uint64_t UuidGenerator::timestamp_of(const Uuid& id) {
  return static_cast<uint64_t>(id.time_hi_and_version & 0x0FFF) << 48 |
         static_cast<uint64_t>(id.time_mid) << 32 | id.time_low;
}

void UuidCreate(Uuid* out) {
  static UuidGenerator generator;
  *out = generator.create();
}
