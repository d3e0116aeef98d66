// A database's code page and collation at connect: its conversion and
// character tables, its collation (by name, from its own weights, or from
// dvzcoll.dat for old databases) and the adoption of the first database's
// collation as the session's.
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "cp_index.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/path_search.h"
#include "devevoza/support/stand_ins.h"

namespace {

constexpr size_t kWeights = 256;
constexpr size_t kDvzcollHeader = 6;
constexpr uint8_t kDvzcollVersion = 7;
constexpr uint8_t kZeroStandIn = 0xFE;

// The first database's collation becomes the session's when both are UTF-8
// collations or neither is; the chance passes with the first database.
void adopt(const CollationTable* collation) {
  if (!dblangFirstDatabase) return;
  const bool internalUtf8 = dblangInternalCodePage() == "UTF-8";
  if (internalUtf8 == (collation->kind == kCollUtf8)) dblangSessionCollation = collation;
  dblangFirstDatabase = false;
}

// The conversion tables and character tables of the database's code page;
// -1 after messages 4677 and 1564 when one is missing.
int loadTables(DbConnectRecord& r) {
  const std::string internal = dblangInternalCodePage();
  const int options = kCpForDatabase | kCpQuiet;
  if (cpFindTable(r.codePage.c_str(), internal.c_str(), options, &r.toInternal) != 0 ||
      cpFindTable(internal.c_str(), r.codePage.c_str(), options, &r.fromInternal) != 0 ||
      cpFindCharTable(r.codePage.c_str(), &r.chars) != 0) {
    msgn(kMsgDbNoCodePageTables, {r.dbName, r.codePage, internal});
    msgn(kMsgDbNoCodePageTablesFile, {cpTableFileName()});
    return -1;
  }
  return 0;
}

// Weights of the database's code page into the internal one: the weight
// of converted byte map[b] is the weight of b.
void remap(uint8_t* weights, const CpTable* map) {
  if (cpTableKind(map) != kCpKindByteMap || map->length != kWeights) return;
  uint8_t old[kWeights];
  std::memcpy(old, weights, kWeights);
  for (size_t b = 0; b < kWeights; ++b) weights[map->data[b]] = old[b];
}

bool isUtf8Kind(const CpTable* table) {
  const int kind = cpTableKind(table);
  return kind != kCpKindNone && (kind & 0x10) != 0;
}

// Reads dvzcoll.dat: 0 with both weight tables (0xFE read as 0 when the
// header says so) and the kind; -1 after messages.
int readDvzcoll(uint8_t* caseInsensitive, uint8_t* caseSensitive, bool* feIsZero, int* kind) {
  std::string name;
  const int fd = instFileOpen("DVZCOLL", "dvzcoll.dat", nullptr, &name);
  if (fd < 0) {
    msgn(kMsgCollFileNotOpened, {name.empty() ? "dvzcoll.dat" : name});
    return -1;
  }
  uint8_t header[kDvzcollHeader];
  uint8_t weights[2 * kWeights];
  int result = 0;
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    msgn(kMsgCollFileShort, {name});
    result = -1;
  } else if (header[2] != kDvzcollVersion) {
    msgn(kMsgCollFileVersion);
    msgn(kMsgCollFileVersionName, {name});
    result = -1;
  } else {
    const off_t at = (header[0] << 8 | header[1]) + 512;
    if (::pread(fd, weights, sizeof weights, at) != static_cast<ssize_t>(sizeof weights)) {
      msgn(kMsgCollFileShort, {name});
      result = -1;
    }
  }
  ::close(fd);
  if (result != 0) return result;
  *feIsZero = header[3] != 0;
  *kind = header[4] != 0 ? kCollUser : kCollWeights;
  std::memcpy(caseInsensitive, weights, kWeights);
  std::memcpy(caseSensitive, weights + kWeights, kWeights);
  if (*feIsZero)
    for (size_t b = 0; b < 2 * kWeights; ++b)
      if (weights[b] == kZeroStandIn) (b < kWeights ? caseInsensitive[b] : caseSensitive[b - kWeights]) = 0;
  return 0;
}

// Index 3: the session's "V6-User-Defined" from dvzcoll.dat and the
// database's "DB-V6-User-Defined" with the same order regardless of case.
int userDefined(DbConnectRecord& r) {
  uint8_t caseInsensitive[kWeights], caseSensitive[kWeights];
  bool feIsZero = false;
  int kind = kCollWeights;
  if (readDvzcoll(caseInsensitive, caseSensitive, &feIsZero, &kind) != 0) return -1;
  remap(caseInsensitive, r.toInternal);
  remap(caseSensitive, r.toInternal);
  const std::string internal = dblangInternalCodePage();
  const uint8_t kinds[] = {static_cast<uint8_t>(kind), 0};
  const std::string name = kOldCollationNames[3];
  const CollationTable* session = nullptr;
  if (dblangLoadCollationFrom(caseInsensitive, caseSensitive, kinds, internal.c_str(), name.c_str(), &session) != 0)
    return -1;
  adopt(session);
  uint8_t identity[kWeights];
  for (size_t b = 0; b < kWeights; ++b) identity[b] = static_cast<uint8_t>(b);
  if (feIsZero) identity[kZeroStandIn] = 0;
  remap(identity, r.toInternal);
  const CollationTable* own = nullptr;
  if (dblangLoadCollationFrom(caseInsensitive, identity, kinds, internal.c_str(), ("DB-" + name).c_str(), &own) != 0)
    return -1;
  r.collation = own;
  r.collationName = own->name;
  return 0;
}

int loadDvzcoll(int index, DbConnectRecord& r) {
  if (index < 0 || index > 3) {
    msgn(kMsgCollBadIndex, {index});
    index = 0;
  }
  if (r.codePage.empty()) r.codePage = "IBM850";
  if (loadTables(r) != 0) return -1;
  if (index == 3) return userDefined(r);
  // The old collations are filed under UNDEFINED: an IBM850 session reads
  // them as they are, any other derives them.
  const std::string internal = dblangInternalCodePage();
  const std::string codePage = internal.rfind("IBM850", 0) == 0 ? "UNDEFINED" : internal;
  const CollationTable* c = nullptr;
  if (dblangLoadCollation(codePage.c_str(), kOldCollationNames[index], &c) != 0) return -1;
  r.collation = c;
  r.collationName = c->name;
  adopt(c);
  return 0;
}

int dbInit(DbConnectRecord& r) {
  if (r.collationName.empty()) r.collationName = "BASIC";
  if (r.codePage.empty()) r.codePage = "ISO8859-1";
  if (loadTables(r) != 0) {
    r.collateData.clear();
    return -1;
  }
  const std::string internal = dblangInternalCodePage();
  const CollationTable* c = nullptr;
  int result;
  if (r.collateData.size() >= 2 * kWeights) {
    std::vector<uint8_t> data = std::move(r.collateData);
    remap(data.data(), r.toInternal);
    remap(data.data() + kWeights, r.toInternal);
    const uint8_t* kinds = data.size() >= 2 * kWeights + 2 ? data.data() + 2 * kWeights : nullptr;
    const std::string& codePage = isUtf8Kind(r.toInternal) ? r.codePage : internal;
    result = dblangLoadCollationFrom(data.data(), data.data() + kWeights, kinds, codePage.c_str(),
                                     r.collationName.c_str(), &c);
  } else {
    result = dblangLoadCollation(r.codePage.c_str(), r.collationName.c_str(), &c);
  }
  r.collateData.clear();
  if (result != 0) return -1;
  if (internal == "UTF-8" && cpUpperName(r.codePage.c_str()) != "UTF-8") {
    const CpTable* conversion = r.fromInternal;
    if ((r.chars->flags & kCpShiftJisStyle) != 0 && cpUpperName(r.codePage.c_str()) != "SHIFT-JIS" &&
        cpFindTable(internal.c_str(), "SHIFT-JIS", kCpQuiet, &conversion) != 0)
      conversion = nullptr;
    dblangSetConversion(c, conversion);
  }
  if (c->kind == kCollUser) {
    if (const int error = nulUsrCollInit(); error != 0) {
      msgn(kMsgCollNoUserRoutines, {error});
      return -1;
    }
  }
  r.collation = c;
  adopt(c);
  return 0;
}

}  // namespace

int dblangLoadDvzcoll(int index, DbConnectRecord* record) {
  return cpGuarded(-1, [&] { return loadDvzcoll(index, *record); });
}

int dblangDbInit(DbConnectRecord* record) {
  return cpGuarded(-1, [&] { return dbInit(*record); });
}

int dblangTempDbInit(DbConnectRecord* record) {
  return cpGuarded(-1, [&] {
    // The session collation serves when it has a conversion, or once the
    // -cpcoll collation of the internal code page loads.
    const std::string internal = dblangInternalCodePage();
    const CollationTable* c = dblangSessionCollation;
    if (c == nullptr || c->conversion == nullptr) {
      const CollationTable* named = nullptr;
      const std::string name = drargsText(StartupKey::CpColl);
      if (dblangLoadCollation(internal.c_str(), name.c_str(), &named) != 0) return -1;
      if (c == nullptr) c = named;
    }
    record->collation = c;
    record->collationName = c->name;
    record->codePage = internal;
    return 0;
  });
}

namespace {

constexpr int kFieldCodePage = 14;
constexpr int kFieldCollate = 15;
constexpr int kFieldCollation = 16;

// A stored value: its bytes, or nothing for the unknown value, an empty
// value or a missing field.
struct StoredValue {
  bool known = false;
  const uint8_t* data = nullptr;
  size_t length = 0;
};

StoredValue decode(const uint8_t* p) {
  StoredValue v;
  if (p == nullptr || *p == kRecLeadUnknown) return v;
  if (*p == kRecLeadLong || *p == kRecLeadSkipTable || *p == kRecLeadArray) {
    v = {true, p + 3, static_cast<size_t>(p[1] << 8 | p[2])};
  } else if (*p < kRecLeadLong) {
    v = {true, p + 1, *p};
  }
  return v;
}

std::string textOf(const StoredValue& v) {
  return v.known ? std::string(reinterpret_cast<const char*>(v.data), v.length) : std::string();
}

bool sameText(const std::string& a, const char* b) { return cpUpperName(a.c_str()) == cpUpperName(b); }

// The code-page names of older releases.
std::string codePageName(const std::string& stored) {
  if (sameText(stored, "ISO 8859-1") || sameText(stored, "ISO-Latin-1")) return "ISO8859-1";
  if (sameText(stored, "Codepage 850")) return "IBM850";
  if (sameText(stored, "None")) return "Undefined";
  return stored;
}

// The code page, collation name and _Db-collate weights of a _Db record.
int readDbRecord(const uint8_t* record, DbConnectRecord& r) {
  r.codePage = codePageName(textOf(decode(recFieldFind(record, kFieldCodePage))));
  r.collationName = textOf(decode(recFieldFind(record, kFieldCollation)));
  r.collateData.clear();
  const uint8_t* collate = recFieldFind(record, kFieldCollate);
  if (collate == nullptr || *collate == kRecLeadUnknown) return 0;
  const StoredValue caseInsensitive = decode(recArrayElementFind(collate, 1));
  const StoredValue caseSensitive = decode(recArrayElementFind(collate, 2));
  const StoredValue kinds = decode(recArrayElementFind(collate, 5));
  for (int element = 6; element <= 10; ++element)
    if (decode(recArrayElementFind(collate, element)).known) {
      msgt(kDbCollateUnexpectedText);
      return -1;
    }
  if (caseInsensitive.length != kWeights || caseSensitive.length != kWeights) return 0;
  r.collateData.assign(caseInsensitive.data, caseInsensitive.data + kWeights);
  r.collateData.insert(r.collateData.end(), caseSensitive.data, caseSensitive.data + kWeights);
  if (kinds.length >= 2) r.collateData.insert(r.collateData.end(), kinds.data, kinds.data + 2);
  return 0;
}

}  // namespace

int dblangSetDbCodepage(int kind, const uint8_t* dbRecord, int index, DbConnectRecord* record) {
  return cpGuarded(-1, [&] {
    DbConnectRecord& r = *record;
    auto given = r.options.find("-cpdb");
    const bool named = kind == kDbKindNamed512 || kind == kDbKindNamed4000 || kind == kDbKindNamed8000;
    if (named) {
      if (given != r.options.end() && !given->second.empty()) {
        msgn(kMsgDbCodePageGiven, {given->second});
        r.options.erase(given);
      }
      if (readDbRecord(dbRecord, r) != 0) return -1;
      if (r.codePage.empty()) r.codePage = "ISO8859-1";
      return 0;
    }
    r.codePage = given != r.options.end() && !given->second.empty() ? given->second : "IBM850";
    r.collationName = kOldCollationNames[index >= 0 && index <= 3 ? index : 0];
    return 0;
  });
}
