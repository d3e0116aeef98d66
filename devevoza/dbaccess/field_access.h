// Reading fields straight out of stored record images: locating field N
// (element E of an array field), its prefix sizes, extracting it into a
// value cell by data type, locating it without a copy, and compacting a
// fetched record down to a field list.
//
// Images come from the local storage manager and from servers, so every
// step is checked against the image's length (at most kRecImageMax bytes):
// a length, run or skip entry pointing outside the image, an unknown prefix
// byte or a decimal of more than 50 digits is a damaged record (message 52
// with the table and the record id) and gives kFieldDamaged, never a read
// past the buffer.
#pragma once

#include <cstdint>

struct ValueCell;

inline constexpr int kRecImageMax = 32000;

// Results of extraction and location.
inline constexpr int kFieldOk = 0;
inline constexpr int kFieldNoElement = 2;
inline constexpr int kFieldAbsent = 3;
inline constexpr int kFieldTooLong = 4;
inline constexpr int kFieldDamaged = -1;

// Element numbers with this bit give no message for a missing field.
inline constexpr int kFieldQuiet = 0x8000;

inline constexpr int kMsgFieldNotFound = 450;
inline constexpr int kMsgElementNotFound = 26;
inline constexpr int kMsgFieldTooLong = 42;
inline constexpr int kMsgFieldBadType = 52;  // also a damaged record
inline constexpr const char* kBlobExtractWarning =
    "%BWARNING: - Attempt to extract BLOB type field ignored";

// A record image in memory and what names it in a damage message.
struct RecImage {
  const uint8_t* data;
  int length;
  int table = 0;
  int64_t recid = 0;
};

// Outputs of recImageFieldLocate for the special one-byte values.
struct FieldLocation {
  const uint8_t* data = nullptr;
  int length = 0;
  int special = 0;    // 251-253
  bool marker249 = false;
};

// Field N's prefix, or null (absent, fewer fields, or damaged: *damaged
// tells, after message 52). A null image gives null with no message; msg 0
// gives no message for a missing field.
const uint8_t* recImageFieldFind(const RecImage& image, int n, int msg, bool* damaged = nullptr);
// Data length (0 for one-byte values), size with prefix, prefix length of
// a field that lies whole inside the image.
int recImageFieldLength(const uint8_t* prefix);
int recImageFieldSize(const uint8_t* prefix);
int recImageFieldPrefixLen(const uint8_t* prefix);

// Field N (element E of an array field; E with kFieldQuiet: no message for
// a missing field) into the cell by the cell's data type.
int recImageFieldExtract(const RecImage& image, int n, ValueCell* cell, int element);
// The same without a copy: the data and length for types 1-5, 7, 8, 10,
// 13 and 14; the special outputs for 249 and 251-253.
int recImageFieldLocate(const RecImage& image, int n, int element, int dataType,
                        FieldLocation* out);

// Big-endian two's complement of 0 to 4 bytes (more: the sign alone).
int32_t recImageDecodeInt(const uint8_t* data, int count);
// Sign, scale and digit nibbles into a decimal cell: kFieldOk, kFieldTooLong
// when the cell has no room, kFieldDamaged for more than 50 digits or a
// nibble above 9.
int recImageDecodeDecimal(ValueCell* cell, const uint8_t* data, int length);

// The one-time BLOB warning is given again after this (session exit).
void recImageSessionReset();

// Compacts an image in place to field 1 and the fields of the list (the
// length word, then ascending field numbers; bit 15 marks an array field
// followed by its element sub-list, which is skipped). Fields left out are
// written as runs (232, or 233 and a count), split at 16-field boundaries
// so that a kept skip table stays valid. The new length, or kFieldDamaged.
int dbRecordProject(uint8_t* image, int length, const uint16_t* list);
