// Reading the statement trees the compilers are handed: a slot is looked
// at only when the node has that many children, a leaf's text may be absent.
#pragma once

#include "devevoza/compiler/front/parse_tree.h"

// Child `slot` of an interior node, or null.
inline ParseNode* cmpChild(const ParseNode* node, int slot) {
  return node && isInteriorNode(node) && node->count > slot ? node->children[slot] : nullptr;
}
// The text of a leaf; "" for anything else.
inline const char* cmpLeafText(const ParseNode* node) {
  return node && !isInteriorNode(node) && leafToken(node)->text ? leafToken(node)->text : "";
}
