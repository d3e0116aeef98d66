/*
 * Turns the text of an include reference into a file name with arguments and opens that file as a
 * new source frame. cmpIncludeFile settles snippet references first; otherwise it splits the text,
 * searches DVZPATH for the name and hands the found path and both argument lists to the frame. In
 * the named form values and names run in parallel, while positional arguments leave names empty.
 */
#include "devevoza/compiler/front/include_file.h"

#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/path.h"
#include "devevoza/support/path_search.h"

namespace {

bool isIncludeBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One argument from `p`, up to a blank outside double quotes: a double quote
// opens or closes a quoted part and is dropped, two in a row give one.
std::string takeQuotedValue(const char*& p) {
  std::string value;
  bool quoted = false;
  for (; *p != 0; ++p) {
    if (*p == '"') {
      if (p[1] == '"') {
        value.push_back('"');
        ++p;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    if (!quoted && isIncludeBlank(*p)) break;
    value.push_back(*p);
  }
  return value;
}

void skipBlanks(const char*& p) {
  while (*p != 0 && isIncludeBlank(*p)) ++p;
}

void parseNamed(const char* p, IncludeReference& ref) {
  for (;;) {
    while (*p != 0 && *p != '&') ++p;
    if (*p == 0) return;
    ++p;
    std::string name;
    // Blanks inside a name are dropped, so "& a b =x" gives the name "ab" with the value "x".
    for (; *p != 0 && *p != '='; ++p)
      if (!isIncludeBlank(*p)) name.push_back(*p);
    if (*p == '=') ++p;
    skipBlanks(p);
    ref.names.push_back(name);
    ref.values.push_back(takeQuotedValue(p));
  }
}

}  // namespace

IncludeReference cmpParseIncludeRef(const char* reference) {
  IncludeReference ref;
  const char* p = reference;
  skipBlanks(p);
  std::string fileName;
  while (*p != 0 && !isIncludeBlank(*p)) fileName.push_back(*p++);
  ref.values.push_back(fileName);
  skipBlanks(p);
  if (*p == '&') {
    // The file name is value 0, so an empty name 0 keeps each later name at the index of its
    // value.
    ref.names.emplace_back();
    parseNamed(p, ref);
    return ref;
  }
  while (*p != 0) {
    ref.values.push_back(takeQuotedValue(p));
    skipBlanks(p);
  }
  return ref;
}

int cmpIncludeFile(const char* reference) {
  const char* p = reference;
  while (isIncludeBlank(*p)) ++p;
  // Without a snippet file, a reference starting with "!" falls through and is searched for as an
  // ordinary file name.
  if (*p == '!' && cmpsrcSnippetFile() != nullptr) {
    const SourceFrame* file = cmpsrcCurrentFile();
    return cmpsrcPushSnippet(file != nullptr ? file->line : 0, p) == 0 ? 1 : 2;
  }
  IncludeReference ref = cmpParseIncludeRef(reference);
  const std::string& name = ref.values[0];
  if (name.size() > kMaxIncludeNameLength) {
    msgn(496, {name.c_str()});
    return 2;
  }
  char found[kPathMax] = {};
  int suffixIndex = 0;
  PathSearchResult result{};
  int status = pathSearch(name.c_str(), 0, kListDvzpath, found, "", 0, &suffixIndex, &result);
  if (status != 0) {
    msgn(status, {name.c_str()});
    return 2;
  }
  // The lists are moved out here, so name, which refers into ref.values, must not be used from
  // here on.
  if (cmpsrcOpenFile(std::move(ref.values), std::move(ref.names), found) != 0) return 2;
  cmpsrcTop()->popAtEnd = true;
  return 0;
}
