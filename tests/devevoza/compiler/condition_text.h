// SQL conditions printed back as text for the tests of the rewrites that
// move them about: field references as table.field, leaves by their text
// (AND leaves the compiler makes read as written ones), a call with its
// arguments in brackets, an aggregate as function(argument), NOT before its factor and a sub-query as "(sub)".
#pragma once

#include <string>

#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"

namespace dvztest {

inline std::string conditionText(const ParseNode* node) {
  if (!node) return "";
  if (!isInteriorNode(node)) return node->code == 6002 ? "AND" : cmpLeafText(node);
  if (node->code == kNodeFieldReference) {
    const std::string table = cmpLeafText(cmpChild(node, kRefTable));
    return (table.empty() ? "" : table + ".") + cmpLeafText(cmpChild(node, kRefField));
  }
  if (node->code == 20057) return "(sub)";
  if (node->code == kNodeAggregate) return conditionText(cmpChild(node, 2)) + "(" + conditionText(cmpChild(node, 0)) + ")";
  const ParseNode* negation = node->code == 20044 ? cmpChild(node, 1) : nullptr;
  if (negation && !isInteriorNode(negation)) return std::string(cmpLeafText(negation)) + " " + conditionText(node->children[0]);
  std::string out;
  const ParseNode* head = cmpChild(node, 0);
  const bool call = node->code == 20049 && head && !isInteriorNode(head);
  for (int i = 0; i < node->count; ++i) {
    const std::string part = conditionText(node->children[i]);
    if (part.empty()) continue;
    if (!out.empty()) out += call && i == 1 ? "(" : " ";
    out += part;
  }
  return call ? out + ")" : out;
}

}  // namespace dvztest
