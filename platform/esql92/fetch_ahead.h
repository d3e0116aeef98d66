// How many rows the FETCH sent ahead of a server cursor asks for. The first
// block ahead is the caller's block; each later one doubles while its rows
// fit in kAheadBytes, so a long forward read pays a round trip for many of
// the caller's blocks, a short one asks the server for little it does not
// read, and wide rows keep the held result small. Larger blocks measured
// slower: the caller waits longer for each, and the server waits on full
// socket buffers while the caller works. The count stays a multiple of the
// caller's block, which then never needs a FETCH of its own to fill up.
#pragma once

#include <algorithm>
#include <cstdint>

namespace esql92 {

constexpr int64_t kAheadBytes = int64_t{1} << 18;
constexpr int kAheadRowsMax = 1024;

// `wanted`: the caller's block; `previous`: rows the last block ahead asked
// for (0 before the first); `row_bytes`: what a row of the last block takes.
constexpr int next_ahead_rows(int wanted, int previous, int64_t row_bytes) {
  if (wanted <= 0) return 0;
  if (previous < wanted) return wanted;
  const int64_t fitting = std::min<int64_t>(kAheadBytes / std::max<int64_t>(row_bytes, 1), kAheadRowsMax);
  const int64_t blocks = std::max<int64_t>(1, std::min<int64_t>(int64_t{2} * previous, fitting) / wanted);
  return static_cast<int>(blocks * wanted);
}

}  // namespace esql92
