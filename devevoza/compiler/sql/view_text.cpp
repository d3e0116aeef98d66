// The substitution list and marker table of a view rewrite, and the text
// rebuild over them (see view_text.h).
#include "devevoza/compiler/sql/view_text.h"

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kFirstMarkCapacity = 16;

SubstEntry* newViewEntry() { return static_cast<SubstEntry*>(sessAllocCompile(sizeof(SubstEntry))); }

// The text an entry stands for, the label clause included when it is due.
void appendEntryText(std::string& out, SubstEntry* entry, bool withLabel) {
  if (entry->text) {
    out += entry->text;
  } else if (entry->correlation[0]) {
    out += entry->correlation;
    out += '.';
    out += entry->column;
  } else {
    if (entry->databaseGiven && entry->database[0]) {
      out += entry->database;
      out += '.';
    }
    if (entry->table[0]) {
      out += entry->table;
      out += '.';
    }
    out += entry->column;
  }
  if (!withLabel) return;
  char folded[sizeof entry->column];
  std::memcpy(folded, entry->column, sizeof folded);
  cmpFoldCaseInPlace(folded);
  out += " label \"";
  out += folded;
  out += '"';
}

// Whether a marker is keyed to a token text beginning here.
bool markedToken(const SubstList* list, const char* at) {
  for (int i = 0; i < list->markCount; ++i)
    if (list->marks[i].at == at) return true;
  return false;
}

// One walk over the bytes; both passes run it, so their lengths agree.
std::string rebuildViewText(const char* first, const char* last, SubstList* list, std::vector<bool>& labelled) {
  std::string out;
  auto emitEntry = [&](int index) {
    SubstEntry* entry = sqlsmEntryAt(list, index);
    if (!entry) return;
    const bool withLabel = entry->labelMark && !labelled[static_cast<size_t>(index)];
    if (withLabel) labelled[static_cast<size_t>(index)] = true;
    appendEntryText(out, entry, withLabel);
  };
  for (const char* p = first; p <= last;) {
    // An empty string constant's text is its NUL alone, so markers are
    // looked for before a NUL is dropped.
    if (!list || !markedToken(list, p)) {
      if (*p) out += *p;
      ++p;
      continue;
    }
    // A marked token's text begins here: its markers decide what stands for it.
    const char* end = p + std::strlen(p);
    if (end > last + 1) end = last + 1;
    const ViewMark* mark = sqlsmTokenMark(list, p);
    if (!mark) out.append(p, static_cast<size_t>(end - p));
    else if (mark->kind == ViewMarkKind::Replace) emitEntry(mark->entry);
    for (int i = 0; i < list->markCount; ++i)
      if (list->marks[i].at == p && list->marks[i].kind == ViewMarkKind::After) emitEntry(list->marks[i].entry);
    p = end == p ? p + 1 : end;
  }
  return out;
}

}  // namespace

SubstList* sqlsmNewSubstList() {
  auto* list = static_cast<SubstList*>(sessAllocCompile(sizeof(SubstList)));
  list->head = list->tail = newViewEntry();
  list->count = 1;
  return list;
}

SubstEntry* sqlsmAppendEntry(SubstList* list, int* index) {
  if (list->count >= kMaxSubstEntries) {
    msgn(kMsgNoBufferRoom);
    return nullptr;
  }
  SubstEntry* entry = newViewEntry();
  list->tail->next = entry;
  list->tail = entry;
  ++list->count;
  if (index) *index = list->count;
  return entry;
}

SubstEntry* sqlsmEntryAt(const SubstList* list, int index) {
  SubstEntry* entry = list && index >= 1 ? list->head : nullptr;
  for (int i = 1; entry && i < index; ++i) entry = entry->next;
  return entry;
}

void sqlsmMarkToken(SubstList* list, const char* tokenText, ViewMarkKind kind, int entry) {
  if (kind != ViewMarkKind::After) {
    // One Replace or Erase per token: a later one takes the earlier's place.
    for (int i = 0; i < list->markCount; ++i)
      if (list->marks[i].at == tokenText && list->marks[i].kind != ViewMarkKind::After) {
        list->marks[i].kind = kind;
        list->marks[i].entry = static_cast<uint16_t>(entry);
        return;
      }
  }
  if (list->markCount == list->markCapacity) {
    const int capacity = list->markCapacity ? list->markCapacity * 2 : kFirstMarkCapacity;
    auto* grown = static_cast<ViewMark*>(sessAllocCompile(sizeof(ViewMark) * static_cast<size_t>(capacity)));
    if (list->markCount) std::memcpy(grown, list->marks, sizeof(ViewMark) * static_cast<size_t>(list->markCount));
    list->marks = grown;
    list->markCapacity = capacity;
  }
  list->marks[list->markCount++] = {tokenText, kind, static_cast<uint16_t>(entry)};
}

const ViewMark* sqlsmTokenMark(const SubstList* list, const char* tokenText) {
  for (int i = 0; list && i < list->markCount; ++i)
    if (list->marks[i].at == tokenText && list->marks[i].kind != ViewMarkKind::After) return &list->marks[i];
  return nullptr;
}

int sqlsmReplaceToken(SubstList* list, const char* tokenText, const char* text) {
  int index = 0;
  SubstEntry* entry = sqlsmAppendEntry(list, &index);
  if (!entry) return -1;
  entry->text = sessCopyCompile(text);
  sqlsmMarkToken(list, tokenText, ViewMarkKind::Replace, index);
  return index;
}

int sqlsmAddTextEntry(SubstList* list, const char* tokenText) {
  std::string quoted = "\"";
  for (const char* c = tokenText; *c; ++c) {
    if (*c == '"') quoted += '"';
    quoted += *c;
  }
  quoted += '"';
  return sqlsmReplaceToken(list, tokenText, quoted.c_str());
}

char* sqlsmViewText(const char* first, const char* last, SubstList* list, const ParseNode* /*statement*/,
                    size_t* outLength, int arenaFlag) {
  std::vector<bool> labelled(static_cast<size_t>(list ? list->count + 1 : 1), false);
  const std::string text = rebuildViewText(first, last, list, labelled);
  if (outLength) {
    *outLength = text.size();
    return nullptr;
  }
  // The building pass uses up the label marks it carried out.
  for (size_t i = 1; i < labelled.size(); ++i)
    if (labelled[i]) sqlsmEntryAt(list, static_cast<int>(i))->labelMark = 0;
  const size_t size = text.size() + 3;
  auto* out = static_cast<char*>(arenaFlag ? sessAllocCompile(size) : sessAllocRuntime(size));
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = ' ';
  out[text.size() + 1] = 0;
  return out;
}
