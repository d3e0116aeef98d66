/*
 * Splits connection strings into key and value pairs, looks keys up, and writes pairs back in a
 * form the parser can read. Two scans walk the text alike: to the next '=' or ';', over the value,
 * then past the following ';'. One collects the pairs, the other only looks for a brace that never
 * closes. They must keep the same brace rule, or the check would accept text that the parser then
 * reads differently.
 */
#include "odbc/conn_string.h"

#include <strings.h>

ConnStrPairs ConnStr_Parse(std::string_view text) {
  ConnStrPairs pairs;
  size_t i = 0;
  while (i < text.size()) {
    size_t key_end = text.find_first_of("=;", i);
    if (key_end == std::string_view::npos || text[key_end] == ';') {
      // A pair without '=' is skipped.
      if (key_end == std::string_view::npos) break;
      i = key_end + 1;
      continue;
    }
    std::string key(text.substr(i, key_end - i));
    std::string value;
    i = key_end + 1;
    if (i < text.size() && text[i] == '{') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += text[i++];
      }
      // The search starts after the closing brace, so the ';' in "A={x;y}z;B=1" stays in the
      // value, z is dropped and the next round begins at B.
      size_t next = text.find(';', i);
      i = next == std::string_view::npos ? text.size() : next + 1;
    } else {
      size_t next = text.find(';', i);
      size_t end = next == std::string_view::npos ? text.size() : next;
      value.assign(text.substr(i, end - i));
      i = next == std::string_view::npos ? text.size() : next + 1;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

std::string ConnStr_UnclosedKey(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t key_end = text.find_first_of("=;", i);
    if (key_end == std::string_view::npos) break;
    if (text[key_end] == ';') {
      i = key_end + 1;
      continue;
    }
    size_t value = key_end + 1;
    if (value < text.size() && text[value] == '{') {
      // Find the closing brace: "}}" stands for one '}' inside the value.
      size_t j = value + 1;
      while (j < text.size() && !(text[j] == '}' && (j + 1 >= text.size() || text[j + 1] != '}')))
        j += text[j] == '}' ? 2 : 1;
      // A doubled brace is stepped over as a pair, so "PWD={a}}" runs off the end and returns PWD,
      // while "PWD={a}" stops at its last character.
      if (j >= text.size()) return std::string(text.substr(i, key_end - i));
      value = j;
    }
    size_t next = text.find(';', value);
    if (next == std::string_view::npos) break;
    i = next + 1;
  }
  return {};
}

const std::string* ConnStr_Find(const ConnStrPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k.size() == key.size() && strncasecmp(k.data(), key.data(), key.size()) == 0) return &v;
  return nullptr;
}

std::string ConnStr_Quote(std::string_view value, bool always) {
  bool needed = always || value.find_first_of(";{}=") != std::string_view::npos ||
                (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needed) return std::string(value);
  // The value a}b comes out as {a}}b}, which ConnStr_Parse turns back into a}b.
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  quoted += '}';
  return quoted;
}

void ConnStr_Append(std::string& out, std::string_view key, std::string_view value,
                    bool alwaysQuote) {
  // Only the value is quoted; the key goes out as given, so it must hold neither '=' nor ';'.
  out.append(key).append("=").append(ConnStr_Quote(value, alwaysQuote)).append(";");
}
