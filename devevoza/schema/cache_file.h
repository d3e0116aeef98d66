// The local schema cache file: a connection may name a file that holds its
// database's schema cache, read instead of the meta-schema when its schema
// stamp is the database's. The file is big-endian: a header, the code-page
// name, then framed records of typed items, whose layouts are the table
// below (the reader and any writer share it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t kCacheFileMagic = 0x644a4d1b;
inline constexpr uint16_t kCacheFileVersion = 3;
inline constexpr int kCacheHeaderSize = 16;
inline constexpr int kCacheReadRoom = 2048;      // the first read buffer
inline constexpr uint32_t kCacheRecordMax = 30720;  // the longest record read
inline constexpr uint16_t kCacheItemHeaderValue = 6;
inline constexpr uint16_t kCacheNoValue = 0xFFFF;   // a variable value that is absent
inline constexpr uint16_t kCacheNoIndexList = 0xFFFF;
inline constexpr uint16_t kCacheNoTableTriggers = 0xFFFF;
inline constexpr int kCacheTriggerSlots = 7;
inline constexpr int kCacheTypeSectionSize = 2;  // the engine's own type section

// Item tags.
inline constexpr uint16_t kTagDbDesc = 0x7B01;
inline constexpr uint16_t kTagTableDesc = 0x7B02;
inline constexpr uint16_t kTagViewList = 0x7B04;
inline constexpr uint16_t kTagComponent = 0x7B04;  // the same tag, told apart by place
inline constexpr uint16_t kTagIndex = 0x7B05;
inline constexpr uint16_t kTagIndexField = 0x7B06;
inline constexpr uint16_t kTagTableTrigger = 0x7B09;
inline constexpr uint16_t kTagFieldTrigger = 0x7B0A;

// Value kinds of an item.
enum class CacheValueKind : uint8_t {
  kFixedText,   // `size` bytes, NUL-padded
  kFixedBytes,  // `size` bytes
  kU16,
  kU32,
  kByte,
  kVarText,     // u16 length (0xFFFF none), the bytes
  kVarBytes,    // u16 length (0xFFFF none), the bytes
};

struct CacheValueLayout {
  CacheValueKind kind;
  uint16_t size;  // fixed kinds only
};

struct CacheItemLayout {
  uint16_t tag;
  const char* name;
  std::span<const CacheValueLayout> values;
};

// Layouts by item.
enum class CacheItem : uint8_t { kDbDesc, kViewList, kTableDesc, kComponent, kIndex, kIndexField,
                                 kTableTrigger, kFieldTrigger };
const CacheItemLayout& scCacheItemLayout(CacheItem item);

// One decoded value: a number, or a text or bytes (`none` for an absent
// variable value).
struct CacheValue {
  uint32_t number = 0;
  std::string text;
  bool none = false;
};

// Item reader statuses.
inline constexpr int kCacheShortItem = -1004;
inline constexpr int kCacheWrongTag = -1007;
inline constexpr int kCacheBadHeader = -1003;
inline constexpr int kCacheNoMemory = -1005;
inline constexpr int kCacheUnfilled = -1006;
inline constexpr int kCacheUnknownKind = -1008;
inline constexpr int kCacheBadCrc = -2001;

// Decodes the item at `data` (`room` bytes left in its record): the bytes
// it used, 0 for an empty item (`values` cleared), or a status above.
int scCacheItemRead(CacheItem item, const uint8_t* data, size_t room, std::vector<CacheValue>* values);
// Encodes an item (an empty one for no values).
std::vector<uint8_t> scCacheItemWrite(CacheItem item, const std::vector<CacheValue>& values);

// Messages.
inline constexpr int kMsgCacheFileBad = 823;       // the file name
inline constexpr int kMsgCacheHeaderCrc = 825;     // the file name
inline constexpr int kMsgCacheStampFailed = 839;   // status, file name
inline constexpr int kMsgCacheStale = 840;         // the file name
inline constexpr int kMsgCacheTooLong = 841;
inline constexpr int kMsgCacheFailed = 842;        // status, file name
inline constexpr int kMsgCacheRecordLength = 843;
inline constexpr int kMsgCacheShortRead = 844;     // count read, error number
inline constexpr int kMsgCacheTypeSection = 871;
inline constexpr int kMsgCacheNoStamp = 976;
inline constexpr int kMsgCacheCodePage = 1668;     // the file's code page, the session's
inline constexpr int kMsgCacheNotUsed = 6126;      // the file name
