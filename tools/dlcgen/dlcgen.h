// Writes the runtime's message file from a catalogue of numbered texts.
// The file is a row of 81-byte records: record 0 is the header (format
// version and the code page of the texts), message n starts in record n, and
// a text longer than one record continues in records placed after the
// highest message number, each starting with the six-digit number of the
// record that follows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dlcgen {

inline constexpr size_t kRecordSize = 81;
inline constexpr size_t kLastTextRoom = 80;  // text bytes of a record that ends its message
inline constexpr size_t kChainTextRoom = 75;  // text bytes of a continued record
inline constexpr size_t kChainDigits = 6;
inline constexpr int kMaxNumber = 999999;
inline constexpr size_t kMaxRecords = 5;
inline constexpr size_t kMaxText = (kMaxRecords - 1) * kChainTextRoom + kLastTextRoom;  // 380
inline constexpr int kFormatVersion = 62;

struct Message {
  int number = 0;
  std::string text;
};

struct Header {
  int version = kFormatVersion;
  bool versionAsDigits = false;  // the version as ASCII digits from byte 4
  std::string codePage = "ISO8859-1";
};

// The problem with one message ("" when it can be written): number range,
// length, directive letters, the closing "(number)".
std::string checkMessage(const Message& message);

// Reads "number|text" lines; blank lines and lines starting with "#" are
// skipped. Every message is checked and a number may appear once. On a
// fault returns false with "line N: ..." in `error`.
bool parseCatalogue(std::string_view text, std::vector<Message>* messages, std::string* error);

// The file image of the messages, unchecked (tests write damaged files with
// it). Each text must fit kMaxRecords records.
std::string buildFile(const std::vector<Message>& messages, const Header& header = {});

// Byte offset of record n.
constexpr size_t recordOffset(size_t n) { return n * kRecordSize; }

}  // namespace dlcgen
