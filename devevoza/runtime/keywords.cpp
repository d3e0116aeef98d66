// The runtime's side of the keyword table: the lookup that honours words
// switched off by a keyword file (-k), the keyword file itself, and the
// -zgenkwlist listing.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/keyword_table.h"
#include "devevoza/support/path_search.h"

namespace {

constexpr int kMsgKeywordFileMissing = 720;
constexpr int kMsgNotAKeyword = 721;
constexpr size_t kKeywordFileLine = 49;
constexpr size_t kListingWidth = 77;

// Entries a keyword file switched off (their token reads as 0).
std::vector<bool>& switchedOff() {
  static std::vector<bool> off(kKeywordRowCount, false);
  return off;
}

const KeywordRow* findEntry(const char* word) {
  return kwTableFind(word, kKeywordTable.rows, kKeywordTable.count, 0);
}

}  // namespace

int kwLookup(const char* word) {
  const KeywordRow* row = findEntry(word);
  if (!row || switchedOff()[static_cast<size_t>(row - kKeywordTable.rows)]) return 0;
  return row->code;
}

void kwLoadKeywordFile(const char* name) {
  char found[4096] = {};
  int suffix = 0;
  PathSearchResult result{};
  FILE* file = nullptr;
  if (pathSearch(name, 0, kListDvzpath, found, "", 0, &suffix, &result) == 0) file = std::fopen(found, "r");
  if (!file) {
    msgn(kMsgKeywordFileMissing, {name});
    return;
  }
  char line[kKeywordFileLine + 2];
  while (std::fgets(line, sizeof line, file)) {
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
    const KeywordRow* row = findEntry(line);
    if (row) {
      switchedOff()[static_cast<size_t>(row - kKeywordTable.rows)] = true;
    } else {
      msgn(kMsgNotAKeyword, {name, static_cast<const char*>(line)});
    }
  }
  std::fclose(file);
}

void kwListGenerate() {
  std::vector<KeywordRow> rows(kKeywordTable.rows, kKeywordTable.rows + kKeywordTable.count);
  // A keyword and its longer variant of the same token are listed once,
  // as the variant with the shorter abbreviation (MIN(IMUM).
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = i + 1; j < rows.size(); ++j) {
      size_t m = rows[i].minLength;
      if (rows[j].code != rows[i].code || rows[j].kind == kKeywordKindInternal) continue;
      if (std::strncmp(rows[j].name, rows[i].name, m) != 0) continue;
      if (rows[j].minLength != m && rows[j].minLength != m + 1) continue;
      rows[i].kind = kKeywordKindInternal;
      rows[j].minLength = static_cast<uint8_t>(m);
    }
  }
  const std::string prefix = "keywords=";
  std::string line = prefix;
  for (const KeywordRow& row : rows) {
    if (row.kind != kKeywordKindKeyword) continue;
    std::string entry = row.name;
    if (row.minLength < entry.size()) entry.insert(row.minLength, "(");
    std::string next = line == prefix ? line + entry : line + " " + entry;
    if (next.size() > kListingWidth && line != prefix) {
      msgt("%s", {line.c_str()});
      next = prefix + entry;
    }
    line = next;
  }
  if (line != prefix) msgt("%s", {line.c_str()});
}
