#include "drv_dvz/connect_keys.h"

#include <strings.h>

#include <charconv>

#include "odbc/conn_string.h"
#include "platform/installer.h"

namespace {

namespace installer = kv::platform::installer;

// At most `max` characters of a UTF-8 text.
std::string cut_chars(std::string text, int32_t max) {
  size_t at = 0;
  for (int32_t n = 0; at < text.size() && n < max; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  text.resize(at);
  return text;
}

std::string stored_value(std::span<ConnectKey> keys, ConnectKeySources sources, const ConnectKey& key) {
  const std::string& dsn = ConnectKey_Text(keys[sources.dsn]);
  const std::string& fileDsn = ConnectKey_Text(keys[sources.fileDsn]);
  std::optional<std::string> found;
  if (!dsn.empty()) {
    found = installer::profile_string(dsn, key.iniName);
    if ((!found || found->empty()) && strcasecmp(key.keyword, "UID") == 0)
      found = installer::profile_string(dsn, "LastUser");
  } else if (!fileDsn.empty()) {
    found = installer::file_dsn_value(fileDsn, "ODBC", key.keyword);
  } else {
    found = installer::profile_string("Default", key.iniName);
  }
  return cut_chars(found.value_or(std::string()), key.maxLength);
}

}  // namespace

void ConnectKeys_Clear(std::span<ConnectKey> keys) {
  for (ConnectKey& key : keys) {
    if (key.value) key.value->assign(key.value->size(), '\0');
    key.value.reset();
    key.supplied = 0;
  }
}

void ConnectKeys_ReadSupplied(std::span<ConnectKey> keys, const char* text) {
  ConnectKeys_Clear(keys);
  for (auto& [keyword, value] : ConnStr_Parse(text ? text : "")) {
    for (ConnectKey& key : keys) {
      if (strcasecmp(keyword.c_str(), key.keyword) != 0) continue;
      if (key.value) key.value->assign(key.value->size(), '\0');
      key.value = value;
      key.supplied = 1;
    }
    value.assign(value.size(), '\0');
  }
}

void ConnectKeys_Read(std::span<ConnectKey> keys, ConnectKeySources sources, const char* text) {
  ConnectKeys_ReadSupplied(keys, text);
  for (ConnectKey& key : keys)
    if (!key.supplied && key.iniName) key.value = stored_value(keys, sources, key);
}

const std::string& ConnectKey_Text(const ConnectKey& key) {
  static const std::string kEmpty;
  return key.value ? *key.value : kEmpty;
}

bool ConnectKey_IsTrue(const ConnectKey& key) {
  const std::string& text = ConnectKey_Text(key);
  return strcasecmp(text.c_str(), "TRUE") == 0 || strcasecmp(text.c_str(), "YES") == 0;
}

int32_t ConnectKey_Number(const ConnectKey& key) {
  const std::string& text = ConnectKey_Text(key);
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  const char* first = text.data() + start;
  if (*first == '+') ++first;
  long number = 0;
  std::from_chars(first, text.data() + text.size(), number);
  return static_cast<int32_t>(number);
}
