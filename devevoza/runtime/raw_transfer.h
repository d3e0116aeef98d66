// The value RAW-TRANSFER stores in a RAW field: a header describing the
// source table's field signature (array fields, a data type per field
// position, where each field is stored, the source database's code page)
// followed by the stored record. Values come back from applications'
// fields, so every part of the header is checked against the value's
// length before it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr uint16_t kRawTransferMagic = 0x5371;
inline constexpr int kRawTransferHeadMinimum = 12;

inline constexpr int kMsgRawNotTransferValue = 4952;
inline constexpr int kMsgRawSignatureDiffers = 4955;
inline constexpr int kMsgRawVersion = 5059;
inline constexpr int kMsgRawShort = 5060;

// The source database's kind in a version 2 value.
inline constexpr int16_t kRawKindDevevoza = 0;
inline constexpr int16_t kRawKindOracle = 1;
inline constexpr int16_t kRawKindAs400 = 2;
inline constexpr int16_t kRawKindOther = -1;

// A transferred record in memory.
struct RawTransferDesc {
  std::string codePage;
  std::vector<uint8_t> signature;  // the array entries (4 bytes each), then one type byte per position
  std::vector<int16_t> positions;  // stored position per field position; empty: each at its own
  std::vector<uint8_t> record;
  uint16_t slots = 0;              // field positions n
  uint16_t arrays = 0;             // array fields m
  uint16_t fieldsPlusOne = 0;
  int16_t kind = kRawKindDevevoza;
};

// Reads a RAW value into `out`: 0, or -1 after message 4952 (no transfer
// value), 5059 (version) or 5060 (a header part runs past the value).
int rawTransferParse(std::span<const uint8_t> value, RawTransferDesc* out);
// The value of that version (1 or 2) for the description.
std::vector<uint8_t> rawTransferWrite(const RawTransferDesc& desc, int version);
// Two signatures allow a transfer when the slot and array counts agree and
// the source's signature bytes equal the target's, letters without case.
bool rawTransferCompatible(const RawTransferDesc& source, const RawTransferDesc& target);
