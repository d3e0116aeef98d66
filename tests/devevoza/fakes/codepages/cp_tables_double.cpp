// The code-page double (the session's tables, the table lookup and
// conversion), a library of its own: a test program links it or the real
// code-page library, never both.
#include "devevoza/session/codepage.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/support/latin1_case.h"
#include "fake_calls.h"

// No code page loaded, the ISO 8859-1 case maps.
const CpCharTable* cpSessionCharTable = nullptr;
const uint8_t* cpUpperMap = kLatin1Upper.data();
const uint8_t* cpLowerMap = kLatin1Lower.data();
const CpUtf8CaseTable* cpSessionUtf8Case = nullptr;

int cpFindTable(const char* source, const char* target, int options, const CpTable** table) {
  if (table) *table = nullptr;
  return static_cast<int>(dvzfake::answer("cpFindTable", 0, {source, target, options}));
}

// Copies: the double has no conversion tables.
int cpConvert(char* target, size_t room, const char* source, size_t sourceLength,
              const CpTable* table, size_t* written) {
  int64_t result = dvzfake::answer("cpConvert", kCpDone, {sourceLength, room, static_cast<const void*>(table)});
  size_t n = sourceLength <= room ? sourceLength : room;
  for (size_t i = 0; i < n; ++i) target[i] = source[i];
  if (written) *written = n;
  return sourceLength <= room ? static_cast<int>(result) : kCpTargetTooSmall;
}

// The session's code pages: ISO 8859-1 inside, no tables.
const CpSessionPages& cpSession() {
  static const CpSessionPages pages = [] {
    CpSessionPages p;
    p.internal = "ISO8859-1";
    return p;
  }();
  return pages;
}

// The index's names are scripted as the texts "cpIndexNameList" (code pages)
// and "cpIndexNameList <code page>" (its collations).
std::string cpIndexNameList(const char* codePage) {
  const std::string key = codePage ? std::string("cpIndexNameList ") + codePage : "cpIndexNameList";
  const std::string* list = dvzfake::scripted_text(key);
  return list ? *list : std::string();
}
