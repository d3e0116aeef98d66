/*
 * Edits, splits and compares path texts held in the caller's char buffers. The scanning helpers
 * step by dvzchar::charBytes, so a byte inside a double-byte character is not taken for a
 * separator or a dot, while the comparisons go byte by byte through the cpUpperMap table. Two
 * functions share one cleaning routine: one rewrites its buffer in place, the other first puts the
 * current directory in front of a relative name. No state is kept between calls; a walk over a
 * comma-separated list lives in the pointer the caller passes in.
 */
#include "devevoza/support/path.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "devevoza/session/codepage.h"
#include "devevoza/support/char_steps.h"
#include "devevoza/support/os_dir.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasDrivePrefix(std::string_view path) { return path.size() >= 2 && isLetter(path[0]) && path[1] == ':'; }

uint8_t folded(char c) { return cpUpperMap[static_cast<uint8_t>(c)]; }

int sign(int difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; }

// Every single-byte "\" becomes "/".
void forwardSlashes(char* path) {
  for (char* p = path; *p != '\0';) {
    size_t step = dvzchar::charBytes(p);
    if (step == 1 && *p == '\\') *p = '/';
    p += step;
  }
}

// The last single-byte character of the path that satisfies `wanted`, or
// null.
template <typename Wanted>
const char* lastChar(const char* path, Wanted wanted) {
  // Keeps the latest match while walking forward, because double-byte text cannot be scanned
  // reliably from its end.
  const char* found = nullptr;
  for (const char* p = path; *p != '\0';) {
    size_t step = dvzchar::charBytes(p);
    if (step == 1 && wanted(*p)) found = p;
    p += step;
  }
  return found;
}

bool endsWithNoCase(std::string_view path, std::string_view suffix) {
  if (suffix.size() > path.size()) return false;
  std::string_view tail = path.substr(path.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (folded(tail[i]) != folded(suffix[i])) return false;
  return true;
}

// All or nothing: when the text and its NUL do not fit, the path stays as it was. With length 6
// and a 3-byte text, size 10 is just enough.
bool appendWithin(char* path, size_t size, std::string_view text) {
  size_t length = std::strlen(path);
  if (length + text.size() + 1 > size) return false;
  std::memcpy(path + length, text.data(), text.size());
  path[length + text.size()] = '\0';
  return true;
}

// The components of a path with forward slashes, split at single-byte "/".
std::vector<std::string> components(const char* path) {
  std::vector<std::string> parts(1);
  for (const char* p = path; *p != '\0';) {
    size_t step = dvzchar::charBytes(p);
    if (step == 1 && *p == '/')
      parts.emplace_back();
    else
      parts.back().append(p, step);
    p += step;
  }
  return parts;
}

std::string normalised(const char* source) {
  std::string path(source);
  forwardSlashes(path.data());
  // Text after the drive prefix is cleaned on its own, so ".." cannot remove the "X:".
  size_t start = hasDrivePrefix(path) ? 2 : 0;
  if (start == 0 && path.starts_with("//")) {
    // A network name keeps its form.
  } else {
    std::string head = path.substr(0, start);
    bool rooted = start < path.size() && path[start] == '/';
    std::vector<std::string> kept;
    for (std::string& part : components(path.c_str() + start)) {
      if (part.empty() || part == ".") continue;
      // A ".." removes the part before it only if that part does not begin with a dot, which keeps
      // leading ".." parts stacked: "../../a" stays whole, while "C:\a\.\b\..\c" becomes "C:/a/c".
      if (part == ".." && !kept.empty() && kept.back()[0] != '.') {
        kept.pop_back();
        continue;
      }
      kept.push_back(std::move(part));
    }
    path = head + (rooted ? "/" : "");
    for (size_t i = 0; i < kept.size(); ++i) path += (i ? "/" : "") + kept[i];
  }
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool pathIsExplicit(const char* name) {
  std::string_view n(name);
  if (n == "." || n == "..") return true;
  if (!n.empty() && isSeparator(n[0])) return true;
  if (n.size() >= 2 && n[0] == '.' && isSeparator(n[1])) return true;
  if (n.size() >= 3 && n[0] == '.' && n[1] == '.' && isSeparator(n[2])) return true;
  return n.size() >= 2 && n[1] == ':';
}

void pathToBackslash(char* path) { forwardSlashes(path); }

bool pathCutSuffix(char* path, const char* suffix) {
  size_t length = std::strlen(path);
  if (!endsWithNoCase(path, suffix)) return false;
  path[length - std::strlen(suffix)] = '\0';
  return true;
}

void pathReplaceExt(char* path, size_t size, const char* suffix) {
  if (!endsWithNoCase(path, suffix)) appendWithin(path, size, suffix);
}

bool pathHasDir(char* path, size_t size) {
  size_t length = std::strlen(path);
  if (length == 0) return false;
  char last = path[length - 1];
  if (isSeparator(last) || last == ':') return false;
  return appendWithin(path, size, "/");
}

void pathAppend(char* path, size_t size, const char* text) {
  size_t length = std::strlen(path);
  // Unlike pathHasDir and pathReplaceExt, this cuts a text that is too long: size 10 and length 6
  // leave room for 3 bytes plus the NUL that strncat adds.
  size_t room = size > length + 1 ? size - length - 1 : 0;
  std::strncat(path, text, room);
  forwardSlashes(path);
}

const char* pathLastDot(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0) return name;
  const char* dot = lastChar(name, [](char c) { return c == '.'; });
  // With no dot the last character is the answer, and a dot at the very start is returned itself
  // because nothing precedes it; "ab.c" gives the "b".
  if (!dot) return name + length - 1;
  return dot == name ? dot : dot - 1;
}

void pathStripExt(char* path) {
  char* base = const_cast<char*>(pathBaseName(path));
  char* dot = const_cast<char*>(lastChar(base, [](char c) { return c == '.'; }));
  if (dot) *dot = '\0';
}

int utStrCmpWild(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = isSeparator(*a) ? '/' : *a;
    char cb = isSeparator(*b) ? '/' : *b;
    int difference = folded(ca) - folded(cb);
    if (difference != 0 || ca == '\0') return sign(difference);
  }
}

int pathCopyMb(char* buffer, size_t size, const char* name) {
  size_t length = std::strlen(name);
  if (length + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return 4;
  }
  std::memcpy(buffer, name, length + 1);
  return 0;
}

size_t pathListNext(const char** list, char* buffer, size_t size) {
  const char* entry = *list;
  if (!entry) {
    if (size > 0) buffer[0] = '\0';
    return 0;
  }
  // The list "a," gives "a" and then one empty entry, since the text after the comma is still a
  // list; only an entry with no comma after it sets *list to null.
  const char* comma = std::strchr(entry, ',');
  size_t length = comma ? static_cast<size_t>(comma - entry) : std::strlen(entry);
  size_t copied = size == 0 ? 0 : (length < size ? length : size - 1);
  if (size > 0) {
    std::memcpy(buffer, entry, copied);
    buffer[copied] = '\0';
  }
  *list = comma ? comma + 1 : nullptr;
  // The full length even if the buffer got less, so a result of size or more tells the caller that
  // the entry was cut.
  return length;
}

int pathCmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int difference = folded(*a) - folded(*b);
    if (difference != 0 || *a == '\0') return sign(difference);
  }
}

bool pathHasSuffix(const char* path, const char* suffix) {
  std::string_view base(pathBaseName(path));
  // The strict comparison refuses a name that is nothing but the suffix: ".p" does not have the
  // suffix ".p".
  return base.size() > std::strlen(suffix) && endsWithNoCase(base, suffix);
}

const char* pathBaseName(const char* path) {
  // The prefix test proves two bytes, so path[2] can be read. The answer here is a literal, not a
  // pointer into the path.
  if (hasDrivePrefix(path) && path[2] == '\0') return ".";
  const char* separator = lastChar(path, isSeparator);
  const char* base = separator ? separator + 1 : path;
  return hasDrivePrefix(base) ? base + 2 : base;
}

size_t utStrLen2(const char* text) { return std::strlen(text); }

void pathNormalise(char* path) {
  std::string result = normalised(path);
  // Cleaning only drops or replaces bytes, so the result never outgrows the text it came from.
  std::memcpy(path, result.c_str(), result.size() + 1);
}

bool pathMakeAbsolute(char* destination, size_t size, const char* name, const char* suffix) {
  std::string path;
  const char* rest = name;
  const char* colon = std::strchr(name, ':');
  const char* separator = lastChar(name, isSeparator);
  // A colon counts as a prefix only before the first separator: with "/work" current, "C:x"
  // becomes "C:/work/x", while the colon in "a/b:c" is left alone.
  if (colon && (!separator || colon < std::strpbrk(name, "/\\"))) {
    path.assign(name, static_cast<size_t>(colon - name) + 1);
    rest = colon + 1;
  }
  if (!isSeparator(rest[0])) {
    char current[kPathMax];
    if (!osCurrentDir(current, sizeof current)) return false;
    path += current;
    if (path.back() != '/') path += '/';
  }
  path += rest;
  if (suffix) path += suffix;
  std::string result = normalised(path.c_str());
  if (result.size() + 1 > size) return false;
  std::memcpy(destination, result.c_str(), result.size() + 1);
  return true;
}
