/*
 * Turns a catalogue of numbered texts into the image of the runtime's message file. parseCatalogue
 * cuts the catalogue into lines and passes each message through checkMessage, stopping at the
 * first fault. buildFile then lays messages out in fixed-size records and chains the long ones; it
 * checks nothing itself, so its input has to be parsed or checked first.
 */
#include "dlcgen.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

namespace dlcgen {
namespace {

// The directive letters the runtime's formatter knows.
constexpr std::string_view kDirectives = "sCFNiDldbtpxXcnErTKkMBLGgOW";

// The letter must follow the % directly, so "%5d" and "%%" are both refused.
std::string unknownDirective(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (++i == text.size()) return "a lone % at the end";
    if (kDirectives.find(text[i]) == std::string_view::npos)
      return std::string("unknown directive %") + text[i];
  }
  return "";
}

void putBigEndian32(std::string& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

void putHeader(std::string& file, const Header& header) {
  // The digits are cut to five so that they end at byte 8, before the code page at 9. Each replace
  // puts in as many bytes as it takes out, which keeps every record at its offset.
  if (header.versionAsDigits) {
    std::string digits = std::to_string(header.version);
    file.replace(4, std::min<size_t>(digits.size(), 5), digits.substr(0, 5));
  } else {
    putBigEndian32(file, 0, static_cast<uint32_t>(header.version));
  }
  file.replace(9, std::min<size_t>(header.codePage.size(), 20), header.codePage.substr(0, 20));
}

std::string chainDigits(size_t record) {
  char digits[kChainDigits + 1];
  std::snprintf(digits, sizeof digits, "%06zu", record);
  return std::string(digits, kChainDigits);
}

}  // namespace

std::string checkMessage(const Message& message) {
  if (message.number < 1 || message.number > kMaxNumber)
    return "number " + std::to_string(message.number) + " outside 1 to 999999";
  if (message.text.size() > kMaxText)
    return "text of " + std::to_string(message.text.size()) + " bytes, more than 380";
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  if (message.text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
    return "text holds a line feed or NUL";
  if (std::string fault = unknownDirective(message.text); !fault.empty()) return fault;
  // The back end reads the native number from the last "(" of a message.
  std::string tail(1, '(');
  tail += std::to_string(message.number);
  tail += ')';
  // The number has no leading zeros here: message 42 must end in "(42)", not "(042)".
  if (!message.text.ends_with(tail)) return "text does not end with " + tail;
  return "";
}

bool parseCatalogue(std::string_view text, std::vector<Message>* messages, std::string* error) {
  std::set<int> seen;
  size_t lineNumber = 0;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
  };
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t bar = line.find('|');
    if (bar == std::string_view::npos) return fail("no '|' after the number");
    Message message;
    // The number must fill everything before the bar, so "12 |" fails here, while "-5|" parses and
    // is refused by checkMessage's range.
    auto [rest, ec] = std::from_chars(line.data(), line.data() + bar, message.number);
    if (ec != std::errc() || rest != line.data() + bar || bar == 0)
      return fail("the number is not decimal");
    // Only the first bar separates; later ones belong to the text.
    message.text = std::string(line.substr(bar + 1));
    if (std::string fault = checkMessage(message); !fault.empty()) return fail(fault);
    if (!seen.insert(message.number).second)
      return fail("number " + std::to_string(message.number) + " given twice");
    // Messages read before a fault stay in the caller's vector.
    messages->push_back(std::move(message));
  }
  return true;
}

std::string buildFile(const std::vector<Message>& messages, const Header& header) {
  size_t highest = 0;
  for (const Message& m : messages) highest = std::max(highest, static_cast<size_t>(m.number));
  // Numbers without a message keep records of NULs; with no messages only the header record
  // remains.
  std::string file(recordOffset(highest + 1), '\0');
  putHeader(file, header);
  size_t nextFree = highest + 1;
  for (const Message& m : messages) {
    std::string_view text = m.text;
    size_t record = static_cast<size_t>(m.number);
    // A text of 380 bytes gives up 75 four times and leaves 80 for its fifth record. With 100 as
    // the highest number, the first continuation goes to record 101.
    while (text.size() > kLastTextRoom) {
      // A continued record: the next record's number, then 75 text bytes
      // reaching byte 80, which is therefore never NUL.
      size_t next = nextFree++;
      if (file.size() < recordOffset(next + 1)) file.resize(recordOffset(next + 1), '\0');
      std::string body = chainDigits(next) + std::string(text.substr(0, kChainTextRoom));
      file.replace(recordOffset(record), kRecordSize, body);
      text.remove_prefix(kChainTextRoom);
      record = next;
    }
    // At most 80 bytes are left, so byte 80 stays NUL, unlike in a continued record.
    file.replace(recordOffset(record), text.size(), text);
  }
  return file;
}

}  // namespace dlcgen
