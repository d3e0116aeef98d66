// Small helpers every name lookup of the compiler shares: names compared
// as the language compares them, abbreviations, and the source position a
// message about a node takes.
#pragma once

#include <cstring>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/support/text.h"

// The alias the session gives its first database.
inline constexpr char kDictDbAlias[] = "dictdb";

// Names are equal without regard to case or trailing blanks.
inline bool cmpSameName(const char* a, const char* b) { return utStrCmpNoCaseTrim(a ? a : "", b ? b : "") == 0; }

// Whether `written` is a proper abbreviation of `full`.
inline bool cmpAbbreviates(const char* written, const char* full) {
  return written && full && utStrCmpNoCase(written, full) == kCmpFirst &&
         utStrCollateN(full, written, std::strlen(written)) == 0;
}

// Messages about a node take the position of its first leaf.
inline void cmpMarkSource(const ParseNode* node) {
  while (node && isInteriorNode(node)) {
    const ParseNode* next = nullptr;
    for (int i = 0; i < node->count && !next; ++i) next = node->children[i];
    node = next;
  }
  if (!node) return;
  const SourceToken* token = leafToken(node);
  cmpsrcSetLineInfo(token->line, token->column, token->offset);
}
