// Pointers that every process of a database can follow: a segment-table
// index in bits 27 to 31 and an offset of up to 128 MB in bits 0 to 26.
#pragma once

#include <cstdint>

using ShmPtr = uint32_t;

inline constexpr uint32_t kShmIndexShift = 27;
inline constexpr uint64_t kSegmentSpan = uint64_t{1} << kShmIndexShift;  // 128 MB
