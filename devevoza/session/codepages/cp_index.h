// The in-memory index of the code-page table file, for the loaders of the
// code-page library (conversion, character, case and collation tables).
// The library's memory guard (cp_guard.h) comes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cp_guard.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/startup_params.h"

struct CpIndexEntry {
  std::string first;
  std::string second;
  uint32_t offset;
  char databaseUse;
  uint8_t attribute;
  int type;
  uint16_t key;
  const void* loaded;  // the table once loaded
};

// The entry of a type with both names (upper case), or null.
CpIndexEntry* cpIndexFind(int type, const std::string& first, const std::string& second);
// The entries of a type whose second name is `second`, in index order.
std::vector<CpIndexEntry*> cpIndexNamed(int type, const std::string& second);
// The version of the open file (2 or 3).
int cpTableFileVersion();
// Reads `size` bytes of the entry's record; false when fewer were read.
bool cpIndexRead(const CpIndexEntry& entry, void* into, size_t size);
// The table of a conversion entry, loaded once. 0, or 1 after messages.
int cpIndexLoadConversion(CpIndexEntry& entry, const CpTable** table);

// Takes over a descriptor open on the code-page table file, named `name`,
// and reads its index. 0, or 1 after messages.
int cpAdoptTableFile(int fd, const std::string& name);

struct CollationTable;
// Gives a loaded collation the conversion its texts go through.
void dblangSetConversion(const CollationTable* collation, const CpTable* conversion);
// The internal code page as the startup parameters name it, upper case.
std::string dblangInternalCodePage();

// A name in upper case, as the index keeps it.
std::string cpUpperName(const char* name);

// The internal code page as given: -cpinternal, else -charset, else the
// default of -cpinternal.
inline std::string cpInternalParameter() {
  if (auto given = drargsValue(StartupKey::CpInternal)) return *given;
  return drargsValue(StartupKey::Charset).value_or(drargsText(StartupKey::CpInternal));
}
