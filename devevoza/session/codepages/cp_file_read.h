// Reading the code-page table file: a kept descriptor with positioned reads,
// and the file's field forms (ASCII decimal numbers, 20-byte names,
// little-endian words).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct CpFile {
  int fd = -1;
  std::string name;

  CpFile() = default;
  CpFile(const CpFile&) = delete;
  CpFile& operator=(const CpFile&) = delete;
  ~CpFile() { close(); }

  bool open(const char* path) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    name = fd >= 0 ? path : "";
    return fd >= 0;
  }
  void adopt(int descriptor, const std::string& path) {
    close();
    fd = descriptor;
    name = path;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    name.clear();
  }
  // True when all `size` bytes at `offset` were read.
  bool read(uint64_t offset, void* into, size_t size) const {
    auto* out = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
};

// An ASCII decimal field of `width` bytes: leading blanks, then digits up to
// the field's end or a NUL. Anything else is a damaged field.
inline bool asciiNumber(const uint8_t* field, size_t width, long* value) {
  size_t at = 0;
  while (at < width && field[at] == ' ') ++at;
  const size_t first = at;
  long n = 0;
  for (; at < width && field[at] != '\0'; ++at) {
    if (field[at] < '0' || field[at] > '9') return false;
    n = n * 10 + (field[at] - '0');
  }
  *value = n;
  return at > first;
}

// A 20-byte name field; one without a NUL keeps its first 19 characters.
inline std::string nameField(const uint8_t* field) {
  size_t n = 0;
  while (n < 19 && field[n] != '\0') ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
