#include "devevoza/dbmgr/env/shm_names.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "libsrc/util/md5.h"

namespace {

// The longest object name the system takes after its "/" (glibc adds
// "sem." to a semaphore's name, so 4 bytes are kept for it).
constexpr size_t kObjectNameLimit = NAME_MAX - 4;

std::string md5Hex(const std::string& text) {
  MD5Context md5;
  MD5Init(&md5);
  MD5Update(&md5, text.data(), text.size());
  unsigned char digest[16];
  MD5Final(digest, &md5);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace

std::string shmObjectName(const char* prefix, const std::string& path, int number) {
  std::string body = path;
  std::replace(body.begin(), body.end(), '/', '.');
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on the operator+
  // chains of short strings.
  std::string suffix;
  if (number >= 0) suffix.append(1, '.').append(std::to_string(number));
  std::string name(prefix);
  name.append(body).append(suffix);
  if (name.size() - 1 > kObjectNameLimit) name.assign(prefix).append(md5Hex(path)).append(suffix);
  return name;
}
